// The own-details editor's decisions: the check of the entered details, the
// fields at opening and what OK sends and writes.
#include "cards/own_details.h"

#include "message/stanza_readers.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

// Tests the decisions behind the own-details editor without a window. One test runs the check of
// the entered fields over a table. The other takes one user through a round trip: load without a
// cache file, edit, commit, read the cache entry, load again, commit unmodified. What a commit
// sends goes through the callbacks of a sink, which append to one vector, so the calls, their
// arguments and their order are compared together.
TEST(OwnDetails, TheEnteredDetailsAreChecked)
{
    struct Case {
        const wchar_t* email;
        const wchar_t* telephone;
        const wchar_t* mobile;
        OwnDetailsFault fault;
    };
    // Empty fields pass. The rows that test a number carry a valid address, because the address is
    // checked first; in the last row all three fields are bad and Email is reported.
    const Case cases[] = {
        {L"", L"", L"", OwnDetailsFault::None},
        {L"me@x.org", L"(010)6234-88", L"13900000000", OwnDetailsFault::None},
        {L"me@x", L"", L"", OwnDetailsFault::Email},
        {L"me@x.org", L"010 6234", L"", OwnDetailsFault::Telephone},   // a space
        {L"me@x.org", L"010a", L"", OwnDetailsFault::Telephone},       // a letter
        {L"me@x.org", L"０１０", L"", OwnDetailsFault::Telephone},      // wide digits
        {L"me@x.org", L"010", L"1390000000", OwnDetailsFault::Mobile}, // 10 characters
        {L"bad", L"x", L"1", OwnDetailsFault::Email},                  // the first fault wins
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckOwnDetails(c.email, c.telephone, c.mobile), c.fault) << (&c - cases);
    EXPECT_STREQ(OwnDetailsFaultText(OwnDetailsFault::Mobile), L"请输入11位的手机号码");
    EXPECT_STREQ(OwnDetailsFaultText(OwnDetailsFault::None), L"");
}

TEST(OwnDetails, OpeningShowsTheCachedCardWithTheUidAsAddressAndOkWritesTheCache)
{
    const std::wstring uid = L"own-details-me";
    const std::wstring file = BusinessCardCachePath(uid);
    // A file left by an earlier run would fill the fields, and the load below is meant to find no
    // cache.
    std::filesystem::remove(platform::W2UTF8(file));

    // Without a cache the name is empty, the address falls back to the uid, the department comes
    // from the argument, and an empty gender counts as male.
    OwnDetails fresh = LoadOwnDetails(file, uid, L"Sales", L"");
    EXPECT_TRUE(fresh.name.empty());
    EXPECT_EQ(fresh.email, uid);
    EXPECT_EQ(fresh.department, L"Sales");
    EXPECT_TRUE(fresh.male);

    std::vector<std::wstring> calls;
    OwnDetailsSink sink;
    sink.sendBusinessCard = [&](const std::wstring& to, const std::wstring& department, const std::wstring& realname,
                                const std::wstring& name, const std::wstring& duty, const std::wstring& email,
                                const std::wstring& telephone, const std::wstring& mobile) {
        // Joins the arguments in the order received, so two swapped fields would show. The edited
        // name arrives as realname, while the nickname passed to the commit, Fang, arrives as
        // name.
        calls.push_back(L"card " + to + L"|" + department + L"|" + realname + L"|" + name + L"|" + duty + L"|" + email
                        + L"|" + telephone + L"|" + mobile);
    };
    sink.storeGender = [&](const std::wstring& g) { calls.push_back(L"gender " + g); };
    sink.settingsChanged = [&] { calls.push_back(L"changed"); };
    sink.sendVCard = [&] { calls.push_back(L"vcard"); };

    OwnDetails d = fresh;
    d.name = L"王芳";
    d.duty = L"Lead";
    d.telephone = L"010-1";
    d.extension = L"88";
    d.mobile = L"13900000000";
    d.male = false;
    ASSERT_TRUE(CommitOwnDetails(d, true, file, uid, L"Fang", sink));
    EXPECT_EQ(calls, (std::vector<std::wstring>{
                         L"card " + uid + L"|Sales|王芳|Fang|Lead|" + uid + L"|010-1|13900000000",
                         L"gender F", L"changed", L"vcard"}));
    auto entry = ReadCardCacheEntry(file, uid);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, L"王芳");
    EXPECT_EQ(entry->extension, L"88");
    EXPECT_EQ(entry->mobphone, L"13900000000");
    EXPECT_FALSE(entry->tick);  // never served by the hover card

    // Reopened: the cached card, the address still the uid.
    OwnDetails again = LoadOwnDetails(file, uid, L"Sales", L"F");
    EXPECT_EQ(again.name, L"王芳");
    EXPECT_EQ(again.telephone, L"010-1");
    EXPECT_EQ(again.email, uid);
    EXPECT_FALSE(again.male);

    // Unmodified: no business card, the rest as before.
    calls.clear();
    ASSERT_TRUE(CommitOwnDetails(again, false, file, uid, L"Fang", sink));
    EXPECT_EQ(calls, (std::vector<std::wstring>{L"gender F", L"changed", L"vcard"}));
    std::filesystem::remove(platform::W2UTF8(file));
}

} // namespace
