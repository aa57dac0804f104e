/*
 * Checks the readers for presence, vcards, business cards, avatars and sns information. Most cases
 * parse a stanza with Stanza, call a reader and compare the record, including the parts a failed
 * read has already filled. The business card reader also writes to an INI file in the temporary
 * folder, one file per account with a section per uid. Its fixture therefore gives the running
 * test an account of its own, removes the file before and after, and reads single values back from
 * disk.
 */
#include "message/stanza_readers.h"
#include "stanza.h"

#include "common/ini_helper.h"
#include "platform/folders.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A stanza with a single presence and the record expected from it. Name and gender are compared
// with slots s1 and s5 of the record's vcard.
struct PresenceRow {
    const char* what;
    const char* xml;
    const wchar_t* from;
    const wchar_t* status;
    const wchar_t* mood;
    const wchar_t* avatar;
    const wchar_t* name;
    const wchar_t* gender;
    // One bit for each part found: 0x01 status, 0x02 mood, 0x04 avatar, 0x08 name and 0x10 gender,
    // together 0x1F. The bits separate an empty element from a missing one: three empty children
    // give 0x01 + 0x02 + 0x04 = 0x07 with empty texts. From and awaytime have no bit.
    uint32_t present;
    int32_t awaytime;
};

const PresenceRow kPresenceRows[] = {
    {"status and awaytime only", R"(<presence from="u1" awaytime="300"><status>away</status></presence>)", L"u1",
     L"away", L"", L"", L"", L"", 0x01, 300},
    {"everything", R"(<presence from="u2" awaytime="5"><status>online</status><mood>m</mood><avatar>abc</avatar><vcard><name>N</name><gender>F</gender></vcard></presence>)",
     L"u2", L"online", L"m", L"abc", L"N", L"F", 0x1F, 5},
    {"vcard with a name only", R"(<presence from="u3"><vcard><name>Ann</name></vcard></presence>)", L"u3", L"", L"",
     L"", L"Ann", L"", 0x08, 0},
    {"empty children count as present", R"(<presence from="u4"><status/><mood></mood><avatar/></presence>)", L"u4",
     L"", L"", L"", L"", L"", 0x07, 0},
    {"awaytime not a number", R"(<presence from="u5" awaytime="soon"/>)", L"u5", L"", L"", L"", L"", L"", 0, 0},
    {"awaytime with trailing text", R"(<presence from="u6" awaytime="42s"/>)", L"u6", L"", L"", L"", L"", L"", 0, 42},
    {"values given as attributes instead of children are not read", R"(<presence from="u8" status="online" mood="m"/>)",
     L"u8", L"", L"", L"", L"", L"", 0, 0},
    {"a vcard that is text, not elements", R"(<presence from="u9"><vcard>Ann</vcard></presence>)", L"u9", L"", L"", L"",
     L"", L"", 0, 0},
    {"unknown elements are ignored", R"(<presence from="u7"><x/><status>s</status><extra a="1">t</extra></presence>)",
     L"u7", L"s", L"", L"", L"", L"", 0x01, 0},
};

// Without user children the presence element itself becomes the one entry of the list.
TEST(PresenceReader, FillsTheRecordAndItsPresentBits)
{
    for (const PresenceRow& row : kPresenceRows) {
        SCOPED_TRACE(row.what);
        auto doc = Stanza(row.xml);
        std::vector<PresenceRecord> list;
        ASSERT_TRUE(UnPackPresenceList(*doc, list));
        ASSERT_EQ(list.size(), 1u);
        const PresenceRecord& r = list[0];
        EXPECT_EQ(r.from, row.from);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.mood, row.mood);
        EXPECT_EQ(r.avatar, row.avatar);
        EXPECT_EQ(r.vcard.s1, row.name);
        EXPECT_EQ(r.vcard.s5, row.gender);
        // A presence fills only name and gender of its vcard; the slots between them stay empty.
        EXPECT_TRUE(r.vcard.s2.empty() && r.vcard.s3.empty() && r.vcard.s4.empty());
        EXPECT_EQ(r.present, row.present);
        EXPECT_EQ(r.awaytime, row.awaytime);
    }
}

// Once there are user children, the outer element serves only as a container: its sender, status
// and awaytime are not handed down. Entry "a" therefore has awaytime 0, not 9. New entries go
// behind those already in the list.
TEST(PresenceReader, UserChildrenAreReadInOrderAndThePresenceItselfIsNot)
{
    auto doc = Stanza(R"(<presence from="outer" awaytime="9"><status>x</status>)"
                      R"(<user from="a"><status>online</status></user><user from="b"><mood>hi</mood></user></presence>)");
    std::vector<PresenceRecord> list(1); // an earlier entry stays
    ASSERT_TRUE(UnPackPresenceList(*doc, list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].from, L"a");
    EXPECT_EQ(list[1].status, L"online");
    EXPECT_EQ(list[1].present, 0x01u);
    EXPECT_EQ(list[1].awaytime, 0);
    EXPECT_EQ(list[2].from, L"b");
    EXPECT_EQ(list[2].present, 0x02u);
}

TEST(PresenceReader, AStanzaWithoutPresenceFails)
{
    // Another root, text that is no XML and an empty string all end the same way, with false and
    // no entry added.
    for (const char* xml : {"<message from='a'/>", "not xml", ""}) {
        SCOPED_TRACE(xml);
        auto doc = Stanza(xml);
        std::vector<PresenceRecord> list;
        EXPECT_FALSE(UnPackPresenceList(*doc, list));
        EXPECT_TRUE(list.empty());
    }
}

// The slots are name, avatar md5, an unused one, department and gender. The md5 sits one level
// deeper, inside avatar.
TEST(VCardReader, ReadsNameAvatarDepartmentAndGender)
{
    auto doc = Stanza(R"(<iq type="ok"><vcard><name>Li</name><gender>M</gender><avatar><md5>0123</md5></avatar>)"
                      R"(<department>R&amp;D</department><other/></vcard></iq>)");
    FiveStringRecord r;
    // The reader never writes s3, so a value put there by the caller survives.
    r.s3 = L"kept";
    ASSERT_TRUE(UnPackVCard(*doc, r));
    EXPECT_EQ(r.s1, L"Li");
    EXPECT_EQ(r.s2, L"0123");
    EXPECT_EQ(r.s3, L"kept");
    EXPECT_EQ(r.s4, L"R&D");
    EXPECT_EQ(r.s5, L"M");
}

TEST(VCardReader, MissingParts)
{
    {
        SCOPED_TRACE("no avatar: fails after name and gender");
        // Name and gender are read before the avatar and the department after it. The missing
        // avatar ends the read in between, so s4 stays empty although the stanza has a department.
        auto doc = Stanza("<iq><vcard><name>Li</name><gender>F</gender><department>D</department></vcard></iq>");
        FiveStringRecord r;
        EXPECT_FALSE(UnPackVCard(*doc, r));
        EXPECT_EQ(r.s1, L"Li");
        EXPECT_EQ(r.s5, L"F");
        EXPECT_EQ(r.s4, L"");
    }
    {
        SCOPED_TRACE("avatar without md5 reads as empty");
        auto doc = Stanza("<iq><vcard><name>Li</name><avatar/></vcard></iq>");
        FiveStringRecord r;
        // An avatar element without md5 is enough to succeed, but the old value must not pass for
        // the new one.
        r.s2 = L"old";
        EXPECT_TRUE(UnPackVCard(*doc, r));
        EXPECT_EQ(r.s2, L"");
    }
    {
        SCOPED_TRACE("no vcard");
        auto doc = Stanza("<iq type='ok'/>");
        FiveStringRecord r;
        r.s1 = L"old";
        EXPECT_FALSE(UnPackVCard(*doc, r));
        EXPECT_EQ(r.s1, L"old");
    }
}

// Keeps the cache file on disk apart from other tests and cleans it up on both sides, so a file
// left by an interrupted run cannot affect the next one.
class BusinessCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests run side by side in separate processes: each its own account.
        m_account = platform::UTF82W(::testing::UnitTest::GetInstance()->current_test_info()->name());
        m_path = BusinessCardCachePath(m_account);
        ASSERT_FALSE(m_path.empty());
        std::filesystem::remove(std::filesystem::path(m_path));
    }
    void TearDown() override { std::filesystem::remove(std::filesystem::path(m_path)); }

    // Reads one value back from the file itself, not through the reader. Two marker texts keep a
    // missing file and a missing key apart from an empty value.
    std::wstring Value(const wchar_t* section, const wchar_t* key)
    {
        IniPtr ini = CreateIni();
        if (!LoadIni(m_path, ini.get()))
            return L"<no file>";
        // The null default is what makes a missing key visible. The text is converted before ini
        // goes out of scope.
        const char* value = ini->GetValue(platform::W2UTF8(section).c_str(), platform::W2UTF8(key).c_str(), nullptr);
        return value ? platform::UTF82W(value) : L"<absent>";
    }

    // The "%s" is only a marker that gets replaced in the string; no printf formatting is
    // involved.
    static constexpr const char* kCard =
        R"(<iq type="ok"><vcard><uid>%s</uid><realname>Wang Fang</realname><department>Sales</department>)"
        R"(<duty>Lead</duty><email>w@example.org</email><telephone>010-1</telephone><extension>88</extension>)"
        R"(<mobilephone>139</mobilephone></vcard></iq>)";

    // The uid is inserted as raw XML, so characters special to XML have to be escaped by the
    // caller.
    std::unique_ptr<CXmlDocument> Card(const std::string& uid)
    {
        std::string xml(kCard);
        xml.replace(xml.find("%s"), 2, uid);
        return Stanza(xml);
    }

    std::wstring m_account;
    std::wstring m_path;
};

// The record and the file name things differently: realname is stored under "name", telephone
// under "telphone" and mobilephone under "mobphone". In the record the mobile number comes before
// the extension, although the stanza has them the other way round.
TEST_F(BusinessCardTest, FillsTheRecordAndCachesTheCardUnderItsUid)
{
    auto doc = Card("u1");
    SevenStringRecord r;
    ASSERT_TRUE(UnPackBusinessCard(*doc, r, m_account));
    EXPECT_EQ(r.s1, L"Wang Fang");
    EXPECT_EQ(r.s2, L"Sales");
    EXPECT_EQ(r.s3, L"Lead");
    EXPECT_EQ(r.s4, L"w@example.org");
    EXPECT_EQ(r.s5, L"010-1");
    EXPECT_EQ(r.s6, L"139");
    EXPECT_EQ(r.s7, L"88");
    EXPECT_EQ(Value(L"u1", L"name"), L"Wang Fang");
    EXPECT_EQ(Value(L"u1", L"telphone"), L"010-1");
    EXPECT_EQ(Value(L"u1", L"mobphone"), L"139");
    EXPECT_EQ(Value(L"u1", L"extension"), L"88");
    // Only the presence of the key is checked, not its value.
    EXPECT_NE(Value(L"u1", L"tick"), L"<absent>");

    // A second card joins the first in the same file.
    auto second = Card("u2");
    SevenStringRecord r2;
    ASSERT_TRUE(UnPackBusinessCard(*second, r2, m_account));
    EXPECT_EQ(Value(L"u1", L"name"), L"Wang Fang");
    EXPECT_EQ(Value(L"u2", L"name"), L"Wang Fang");
}

// The uid becomes a section name, so it must stand unchanged inside one "[...]" line. One that
// cannot is not cached, while the read still succeeds and fills the record.
TEST_F(BusinessCardTest, AUidThatIsNoSectionNameNeverRewritesAnotherCard)
{
    auto good = Card("victim");
    SevenStringRecord r;
    ASSERT_TRUE(UnPackBusinessCard(*good, r, m_account));
    // Brackets or a line break would end the header early: the first uid would close "victim" and
    // open a section "other". Outer blanks could be trimmed down to "victim". The character
    // references become a real line break and tab during parsing, so the parsed uid is what
    // counts.
    for (const char* uid : {"victim]\n[other", "x]", "line&#10;break", "", "[victim", " victim", "victim&#9;"}) {
        SCOPED_TRACE(uid);
        std::string xml(kCard);
        xml.replace(xml.find("%s"), 2, uid);
        // The new name makes any write into the existing section visible. 9 is the length of "Wang
        // Fang".
        xml.replace(xml.find("Wang Fang"), 9, "Forged");
        auto doc = Stanza(xml);
        SevenStringRecord forged;
        EXPECT_TRUE(UnPackBusinessCard(*doc, forged, m_account));
        EXPECT_EQ(forged.s1, L"Forged"); // the record is still filled
        EXPECT_EQ(Value(L"victim", L"name"), L"Wang Fang");
        EXPECT_EQ(Value(L"other", L"name"), L"<absent>");
    }
}

// The uid stands outside a vcard here, which is not enough: the read fails before any file is
// created.
TEST_F(BusinessCardTest, NoVcardMeansNoFile)
{
    auto doc = Stanza("<iq type='ok'><uid>u1</uid></iq>");
    SevenStringRecord r;
    EXPECT_FALSE(UnPackBusinessCard(*doc, r, m_account));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_path)));
}

// The account becomes part of a file name, "~" + account + ".eul", appended straight to the folder
// text. Empty names, dot names, either kind of slash and a line break give an empty path, which
// means no cache.
TEST(BusinessCardPath, AnAccountThatWouldLeaveTheTemporaryFolderHasNoCache)
{
    EXPECT_EQ(BusinessCardCachePath(L"a1"), platform::GetTempDir() + L"~a1.eul");
    for (const wchar_t* account : {L"", L".", L"..", L"../x", L"a/b", L"a\\b", L"a\nb"})
        EXPECT_EQ(BusinessCardCachePath(account), L"") << platform::W2UTF8(account);
}

TEST(AvatarReader, ReadsIdAndData)
{
    auto doc = Stanza("<iq type='ok' from='u1'><md5>abc</md5><data>QUJD</data></iq>");
    std::wstring id, data;
    ASSERT_TRUE(UnPackAvatar(*doc, id, data));
    EXPECT_EQ(id, L"abc");
    EXPECT_EQ(data, L"QUJD");

    // Missing data still succeeds and empties the text left from the read above, so a caller has
    // to check data itself.
    auto noData = Stanza("<iq type='ok'><md5>abc</md5></iq>");
    ASSERT_TRUE(UnPackAvatar(*noData, id, data));
    EXPECT_EQ(data, L"");

    auto wrongRoot = Stanza("<presence><md5>abc</md5></presence>");
    id = L"kept";
    EXPECT_FALSE(UnPackAvatar(*wrongRoot, id, data));
    EXPECT_EQ(id, L"kept");
}

// There is room for one blog only, so each blog overwrites the one before. Photos are collected in
// two parallel vectors, and a photo without an image adds an empty string to keep the indexes
// matched.
TEST(SnsReader, TheLastBlogWinsAndEveryPhotoIsListed)
{
    auto doc = Stanza(R"(<ovik><sns><bloglist>)"
                      R"(<blog><subject>one</subject><pre>p1</pre><url>u1</url></blog>)"
                      R"(<blog><subject>two</subject><pre>p2</pre><url>u2</url></blog>)"
                      R"(<blog><subject>three</subject><pre>p3</pre><url>u3</url></blog>)"
                      R"(</bloglist><photolist><photo><url>l1</url><img>i1</img></photo><photo><url>l2</url></photo>)"
                      R"(</photolist></sns></ovik>)");
    SnsInfoRecord r;
    ASSERT_TRUE(UnPackSnsInfo(*doc, r));
    EXPECT_EQ(r.hasBlog, 1);
    EXPECT_EQ(r.blogSubject, L"three");
    EXPECT_EQ(r.blogPreface, L"p3");
    EXPECT_EQ(r.blogLink, L"u3");
    EXPECT_EQ(r.hasPhoto, 1);
    EXPECT_EQ(r.photoLinks, (std::vector<std::wstring>{L"l1", L"l2"}));
    EXPECT_EQ(r.photoImages, (std::vector<std::wstring>{L"i1", L""}));
}

// The blog list is read first, then the photo list, and both must exist for a true result.
// Whatever was stored before the missing one stays.
TEST(SnsReader, MissingLists)
{
    {
        SCOPED_TRACE("blogs but no photolist: the blog is kept, the result false");
        auto doc = Stanza("<ovik><sns><bloglist><blog><subject>s</subject></blog></bloglist></sns></ovik>");
        SnsInfoRecord r;
        EXPECT_FALSE(UnPackSnsInfo(*doc, r));
        EXPECT_EQ(r.hasBlog, 1);
        EXPECT_EQ(r.blogSubject, L"s");
    }
    {
        SCOPED_TRACE("empty lists: both flags clear");
        auto doc = Stanza("<ovik><sns><bloglist/><photolist/></sns></ovik>");
        SnsInfoRecord r;
        // Set beforehand to show that an empty list resets the flag instead of leaving it.
        r.hasBlog = 1;
        EXPECT_TRUE(UnPackSnsInfo(*doc, r));
        EXPECT_EQ(r.hasBlog, 0);
        EXPECT_EQ(r.hasPhoto, 0);
    }
    {
        SCOPED_TRACE("no bloglist");
        // The read ends at the missing bloglist, so the photo that follows is never reached.
        auto doc = Stanza("<ovik><sns><photolist><photo/></photolist></sns></ovik>");
        SnsInfoRecord r;
        EXPECT_FALSE(UnPackSnsInfo(*doc, r));
        EXPECT_EQ(r.hasPhoto, 0);
    }
}

} // namespace
