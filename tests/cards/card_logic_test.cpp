// The contact card's decisions: cache freshness, what the business-card page
// shows, which vCard replies may fill it, and the mail link's action.
#include "cards/card_cache.h"
#include "cards/popup_card_logic.h"

#include "message/stanza_readers.h"
#include "platform/folders.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace {

// Drives the card's decision logic with its peer, clock and UI-thread queue all replaced by
// members of one fixture, so a test decides when a reply arrives and when posted work runs.
// Showing a contact may record a request and its handler; answering it parses the XML, calls that
// handler and then runs the queue. Cached cards go through a real file, whose stamps are
// wall-clock times, so a test that wants a cached card must write it and set the clock before
// showing the contact. The placement cases at the end use plain rectangles and share none of this
// state.
std::string Utf8(const std::wstring& text)
{
    return platform::W2UTF8(text);
}

// A vCard reply as the server sends it.
std::string Reply(const std::wstring& uid, const std::wstring& realname, const std::wstring& email = L"",
                  const std::string& type = "ok", int id = 0)
{
    // The uid, name and address go in unescaped, while the fixed department and duty carry escaped
    // ampersands. A bare "&" in a caller's name therefore reaches the parser as it is.
    return "<iq type=\"" + type + "\" id=\"" + std::to_string(id) + "\"><vcard><uid>" + Utf8(uid)
           + "</uid><realname>" + Utf8(realname) + "</realname><department>R&amp;D</department>"
           + "<duty>Lead &amp; Chair</duty><email>" + Utf8(email)
           + "</email><telephone>010-1</telephone><extension>88</extension>"
           + "<mobilephone>13900000000</mobilephone></vcard></iq>";
}

class CardLogicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Naming the account after the running test gives each test its own cache file, and the
        // removal below clears what an aborted run may have left.
        m_account = L"me-" + platform::UTF82W(info->name());
        m_cacheFile = BusinessCardCachePath(m_account);
        std::filesystem::remove(Utf8(m_cacheFile));
        m_settings.ownAccount = m_account;
        m_settings.showMailAddr = true;
        m_settings.enableSendmail = true;
        m_settings.showTel = true;
        m_settings.showPho = true;
        // Must come after the cache path is set, because the card is constructed with it. The
        // settings can still change later, since the card fetches them through a callback.
        MakeCard();
    }
    void TearDown() override
    {
        // The card goes first, while the members its callbacks capture are still alive and before
        // its cache file is deleted.
        m_card.reset();
        std::filesystem::remove(Utf8(m_cacheFile));
    }

    void MakeCard()
    {
        CPopupCardLogic::Peer peer;
        // Increments before returning, so the first request of a test is 101 and the second 102.
        peer.nextId = [this] { return ++m_nextId; };
        peer.registerResult = [this](int id, platform::ResultHandler handler, platform::ResultOwner*) {
            // Handlers are never removed, so a test can answer the same request more than once.
            m_handlers.emplace_back(id, std::move(handler));
            return 0;
        };
        // Does nothing on purpose for these tests: the handler of an abandoned request stays
        // callable, which is how a late reply is played.
        peer.unregister = [](int) {};
        peer.send = [this](const std::wstring& text) {
            m_sent.push_back(text);
            return static_cast<int>(text.size());
        };
        // Puts uid and id in a short readable form, for example "u1#101", so one comparison checks
        // both.
        peer.buildRequest = [](const std::wstring& uid, int id) { return uid + L"#" + std::to_wstring(id); };
        m_card = std::make_unique<CPopupCardLogic>(
            m_cacheFile, [this]() -> std::optional<CardSettings> {
                // The flag is read at each call, so a test can take the settings away after the
                // card is made.
                if (!m_haveSettings)
                    return std::nullopt;
                return m_settings;
            },
            peer, [this](std::function<void()> fn) { m_posted.push_back(std::move(fn)); }, m_clock);
    }

    // Delivers a reply to the handler registered for request `id`, as the
    // parse thread would, then runs what it posted to the UI thread.
    bool Answer(int id, const std::string& xml)
    {
        for (auto& [handlerId, handler] : m_handlers) {
            if (handlerId != id)
                continue;
            CXmlDocument doc(xml);
            doc.Load();
            const bool result = handler(doc);
            // Runs before returning, so the caller's next check already sees what the reply
            // changed on the card. The returned value is the handler's own.
            RunPosted();
            return result;
        }
        // An id without a handler means the card never asked, which fails the test rather than
        // passing as a false result.
        ADD_FAILURE() << "no handler for " << id;
        return false;
    }
    void RunPosted()
    {
        // The queue is moved out before it runs, so work posted by a running function waits for
        // the next call instead of changing the vector being walked. The clear brings the
        // moved-from vector back to a known empty state.
        auto posted = std::move(m_posted);
        m_posted.clear();
        for (auto& fn : posted)
            fn();
    }

    // Writes a card into the cache the way a reply does; its stamp.
    int64_t CacheByReply(const std::wstring& uid, const std::wstring& realname, const std::wstring& email = L"")
    {
        CXmlDocument doc(Reply(uid, realname, email));
        doc.Load();
        SevenStringRecord record;
        // Unpacks the reply without going through the card, so no request is recorded and the
        // card's texts stay as they were. The account selects the file that is read back below.
        EXPECT_TRUE(UnPackBusinessCard(doc, record, m_account));
        auto entry = ReadCardCacheEntry(m_cacheFile, uid);
        EXPECT_TRUE(entry && entry->tick);
        return entry && entry->tick ? *entry->tick : 0;
    }

    // Status 1 is shown as 在线 and 0 as 离线.
    static UserEntry User(const std::wstring& uid, const std::wstring& nickname = L"", int status = 1)
    {
        UserEntry entry;
        entry.uid = uid;
        entry.nickname = nickname;
        entry.status = status;
        return entry;
    }

    std::wstring m_account;
    std::wstring m_cacheFile;
    CardSettings m_settings;
    bool m_haveSettings = true;
    platform::ManualClock m_clock;
    int m_nextId = 100;
    std::vector<std::pair<int, platform::ResultHandler>> m_handlers;
    std::vector<std::wstring> m_sent;
    // Work meant for the UI thread, held here until RunPosted.
    std::vector<std::function<void()>> m_posted;
    // Declared last, so it is destroyed before the members its callbacks use.
    std::unique_ptr<CPopupCardLogic> m_card;
};

TEST_F(CardLogicTest, ACachedCardServesForThirtySecondsThenTheServerIsAsked)
{
    const int64_t stamp = CacheByReply(L"u1", L"Wang Fang");
    // The stamp is wall-clock time, so it means the same after a restart.
    EXPECT_GT(stamp, int64_t{1600000000000});

    // The limit is inclusive: an age of exactly kCardFreshMs is still fresh, and one millisecond
    // more, set below, is stale.
    m_clock.set(stamp + kCardFreshMs);
    const UserEntry u1 = User(L"u1", L"Fang");
    EXPECT_EQ(m_card->ShowUser(&u1, false), 1);
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(m_card->Texts().name, L"Wang Fang");

    m_clock.set(stamp + kCardFreshMs + 1);
    // Passing false says the card is not visible; with true, the same contact would be ignored and
    // no request sent.
    EXPECT_EQ(m_card->ShowUser(&u1, false), 1);
    ASSERT_EQ(m_sent.size(), 1u);
    // Id 101 also shows that the cached display above used up no request id.
    EXPECT_EQ(m_sent[0], L"u1#101");

    // A stamp in the future is stale too (a clock set back, or a file
    // written elsewhere).
    m_clock.set(stamp - 1);
    EXPECT_EQ(m_card->ShowUser(&u1, false), 1);
    EXPECT_EQ(m_sent.size(), 2u);
}

TEST_F(CardLogicTest, ASectionWithoutStampIsNeverUsed)
{
    // This writer stores the fields without a stamp, so the age of the section cannot be judged.
    // The stored name must stay off the card and the server must be asked.
    ASSERT_TRUE(WriteOwnCardCache(m_cacheFile, L"u2", OwnCardFields{L"Li", L"Dev", L"l@x.org", L"1", L"2", L"3"}));
    const UserEntry u2 = User(L"u2");
    m_card->ShowUser(&u2, false);
    EXPECT_EQ(m_sent.size(), 1u);
    EXPECT_TRUE(m_card->Texts().name.empty());
}

TEST_F(CardLogicTest, CachedValuesAreCutAmpersandsDoubledAndTheUidStandsForAMissingAddress)
{
    // 203 characters in all. The cut at 127 leaves "A&B" and 124 x, and doubling then makes 128
    // characters; doubling before the cut would leave only 123 x.
    const std::wstring longName = L"A&B" + std::wstring(200, L'x');
    const int64_t stamp = CacheByReply(L"u3", longName);
    m_clock.set(stamp);
    m_settings.showTel = false;
    const UserEntry u3 = User(L"u3");
    ASSERT_EQ(m_card->ShowUser(&u3, false), 1);
    ASSERT_TRUE(m_sent.empty());
    const CardPageTexts& t = m_card->Texts();
    // Cut to 127 characters first, then "&" doubled for the label.
    EXPECT_EQ(t.name, L"A&&B" + std::wstring(124, L'x'));
    // Unlike the name and the duty, the department keeps its single "&".
    EXPECT_EQ(t.department, L"R&D");
    EXPECT_EQ(t.duty, L"Lead && Chair");
    EXPECT_EQ(t.mailLink, L"u3");
    EXPECT_EQ(m_card->MailAddress(), L"u3");
    EXPECT_EQ(m_card->MailMode(), MailRowMode::Link);
    // showTel governs both the telephone and the extension; the mobile number follows showPho,
    // which is still on.
    EXPECT_TRUE(t.telephone.empty());
    EXPECT_TRUE(t.extension.empty());
    EXPECT_EQ(t.mobile, L"13900000000");
    // The name is the nickname, or the uid without one.
    EXPECT_EQ(m_card->NameText(), L"u3");
    EXPECT_EQ(m_card->StateText(), L"在线");
}

TEST_F(CardLogicTest, HiddenAddressAndPhoneSettingsKeepTheRowsEmpty)
{
    m_settings.showMailAddr = false;
    m_settings.showPho = false;
    m_settings.showTel = false;
    const UserEntry u = User(L"u4", L"Four", 0);
    m_card->ShowUser(&u, false);
    // The reply does carry an address and numbers, so the empty rows below come from the settings
    // and not from missing data.
    ASSERT_TRUE(Answer(101, Reply(L"u4", L"Four Full", L"f@x.org")));
    const CardPageTexts& t = m_card->Texts();
    EXPECT_EQ(t.name, L"Four Full");
    EXPECT_TRUE(t.mailLink.empty());
    EXPECT_TRUE(t.mailText.empty());
    EXPECT_TRUE(t.telephone.empty() && t.extension.empty() && t.mobile.empty());
    EXPECT_EQ(m_card->MailMode(), MailRowMode::Unchanged);
    EXPECT_EQ(m_card->StateText(), L"离线");
    // Sending mail is still enabled here; with the address hidden, the link does nothing all the
    // same.
    EXPECT_EQ(m_card->OnMailLink(), MailAction::None);
}

TEST_F(CardLogicTest, AnErrorReplyClearsTheCardAndOtherTypesChangeNothing)
{
    const UserEntry u = User(L"u5");
    m_card->ShowUser(&u, false);
    ASSERT_TRUE(Answer(101, Reply(L"u5", L"Five", L"five@x.org")));
    EXPECT_EQ(m_card->Texts().name, L"Five");
    EXPECT_EQ(m_card->Texts().mailLink, L"five@x.org");

    m_card->ShowUser(&u, false); // not visible: asks again
    // An unhandled type still returns true and leaves the old texts, while the error reply below
    // returns false and empties them. The result does not tell whether the card changed.
    EXPECT_TRUE(Answer(102, Reply(L"u5", L"Other", L"", "result")));
    EXPECT_EQ(m_card->Texts().name, L"Five");
    EXPECT_FALSE(Answer(102, Reply(L"u5", L"", L"", "error")));
    EXPECT_TRUE(m_card->Texts().name.empty());
    EXPECT_TRUE(m_card->Texts().duty.empty());
    EXPECT_TRUE(m_card->Texts().telephone.empty());
    // With the address cleared, the uid stands in for it again.
    EXPECT_EQ(m_card->MailAddress(), L"u5");
    // Not XML at all.
    EXPECT_FALSE(Answer(102, "not xml"));
}

TEST_F(CardLogicTest, TheOwnAccountAndTheShownContactChangeNothing)
{
    const UserEntry a = User(L"a", L"Alpha");
    m_card->ShowUser(&a, false);
    const uint64_t revision = m_card->Revision();
    const UserEntry me = User(m_account, L"Me");
    // The own account gives 1 and the contact already shown gives 0, yet neither alters the card,
    // as the unchanged revision and the single request confirm.
    EXPECT_EQ(m_card->ShowUser(&me, true), 1);
    EXPECT_EQ(m_card->CurrentUid(), L"a");
    EXPECT_EQ(m_card->ShowUser(&a, true), 0);
    EXPECT_EQ(m_card->Revision(), revision);
    EXPECT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_card->ShowUser(nullptr, false), 0);

    m_haveSettings = false;
    const UserEntry b = User(L"b", L"Beta");
    // Without settings the call returns 0 and sends nothing, but the name still moves on to the
    // new contact.
    EXPECT_EQ(m_card->ShowUser(&b, false), 0);
    EXPECT_EQ(m_card->NameText(), L"Beta");
    EXPECT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_card->OnMailLink(), MailAction::NoSettings);
}

TEST_F(CardLogicTest, ALateReplyForAnEarlierContactIsNotShownButStillCached)
{
    const UserEntry a = User(L"a", L"Alpha");
    const UserEntry b = User(L"b", L"Beta");
    m_card->ShowUser(&a, false);
    m_card->ShowUser(&b, true);
    ASSERT_EQ(m_sent.size(), 2u);
    // A's answer arrives after the card moved on to B.
    EXPECT_TRUE(Answer(101, Reply(L"a", L"Alpha Full")));
    EXPECT_TRUE(m_card->Texts().name.empty());
    auto cached = ReadCardCacheEntry(m_cacheFile, L"a");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->name, L"Alpha Full");
    // A reply to B's request that names someone else is not shown either.
    EXPECT_TRUE(Answer(102, Reply(L"c", L"Gamma")));
    EXPECT_TRUE(m_card->Texts().name.empty());
    EXPECT_TRUE(Answer(102, Reply(L"b", L"Beta Full")));
    EXPECT_EQ(m_card->Texts().name, L"Beta Full");
}

TEST_F(CardLogicTest, AReplyAfterTheCardIsGoneIsDropped)
{
    const UserEntry a = User(L"a");
    m_card->ShowUser(&a, false);
    auto handler = m_handlers.at(0).second;
    CXmlDocument doc(Reply(L"a", L"Alpha"));
    doc.Load();
    EXPECT_TRUE(handler(doc));
    // The card is destroyed between the handler's run and the work it posted, so that work must
    // notice this before touching the card. The cache entry is there regardless.
    m_card.reset();
    RunPosted(); // finds the card gone
    EXPECT_TRUE(ReadCardCacheEntry(m_cacheFile, L"a"));
}

TEST_F(CardLogicTest, CacheReadsBackWideCharactersWholeAndIsPrivate)
{
    // The last character lies outside the Basic Multilingual Plane and takes four bytes in UTF-8,
    // so a cut or a conversion that splits characters would show up here.
    CacheByReply(L"u6", L"王芳 李娜 𠀋");
    auto entry = ReadCardCacheEntry(m_cacheFile, L"u6");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, L"王芳 李娜 𠀋");
    struct stat st {};
    ASSERT_EQ(::stat(Utf8(m_cacheFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The folder is the user's own, not the shared temporary folder.
    ASSERT_EQ(::stat(Utf8(platform::GetTempDir()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());

    // A second writer on the existing file must keep both its owner-only mode and the other
    // contact's section.
    ASSERT_TRUE(WriteOwnCardCache(m_cacheFile, m_account, OwnCardFields{L"我", L"", L"", L"", L"", L""}));
    ASSERT_EQ(::stat(Utf8(m_cacheFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadCardCacheEntry(m_cacheFile, L"u6")->name, L"王芳 李娜 𠀋");
}

TEST_F(CardLogicTest, TheMailLinkChoosesComposerOrWebmail)
{
    struct Case {
        const wchar_t* type;
        const wchar_t* email;
        MailAction action;
    };
    const Case cases[] = {
        {L"1124", L"x@y.org", MailAction::Composer},
        {L"2", L"x@y.org", MailAction::WebmailCompose},
        {L"2", nullptr, MailAction::WebmailInbox},  // the own account's address
    };
    for (const Case& c : cases) {
        m_settings.sendmailType = c.type;
        const UserEntry u = User(L"w" + std::wstring(c.type));
        m_card->ShowUser(&u, false);
        SevenStringRecord card;
        // A null address in the table becomes the own account, which leads to the inbox instead of
        // a new message.
        card.s4 = c.email ? c.email : m_account;
        m_card->ShowVCard(card);
        EXPECT_EQ(m_card->OnMailLink(), c.action) << platform::W2UTF8(c.type);
    }
    // Takes effect without showing the contact again, and overrides whatever mail type is set.
    m_settings.enableSendmail = false;
    EXPECT_EQ(m_card->OnMailLink(), MailAction::None);
}

} // namespace

namespace {

using windowplace::Box;

// Turns a position and size into the edges Box holds: Frame(42, 200, 228, 300) has its right edge
// at 270, just touching a main window that starts there.
Box Frame(int x, int y, int w, int h) { return Box{x, y, x + w, y + h}; }

} // namespace

// The hover card beside the main window, level with the row, in a work area
// of 1280 x 776 with clients that stay on top side by side.
TEST(CardPlaceTest, BesideTheMainWindowLevelWithTheRowAndNeverOverIt)
{
    const Box area = Frame(0, 0, 1280, 776);
    const int w = 228, h = 300;
    // Four main windows on top: no free strip is as wide as the card.
    const std::vector<Box> four = {Frame(0, 0, 260, 776), Frame(540, 0, 260, 776), Frame(1018, 0, 262, 776)};
    struct Case {
        Box main;
        int rowTop;
        std::vector<Box> onTop;
        Box expected;
        // True when the place overlaps neither a window on top nor the main window; the too-wide
        // case is false with nothing on top.
        bool clear;
        const char* what;
    };
    // On the left, the card starts at the main window's left edge less 228: 270 gives 42, 228
    // gives 0. 227 would give -1, so the right edge, 227 + 253 = 480, is used. A row at 600 would
    // end at 900, so the top moves up to 776 - 300 = 476. A main window from 100 to 1200 leaves
    // 100 and 80 at its sides; the left is wider, and the card is held at 0 there.
    const Case cases[] = {
        {Frame(270, 0, 260, 776), 200, four, Frame(42, 200, w, h), false,
         "between windows on top: on the left, over the neighbour, level with the row"},
        {Frame(0, 0, 260, 776), 200, {Frame(270, 0, 260, 776), Frame(540, 0, 260, 776)}, Frame(260, 200, w, h), false,
         "at the area's left edge: on the right, over the neighbour, not over the main window"},
        {Frame(1018, 0, 262, 776), 600, four, Frame(790, 476, w, h), false,
         "at the right edge, a row near the bottom: moved up inside the area"},
        {Frame(300, 0, 250, 400), 120, {Frame(0, 0, 290, 400)}, Frame(550, 120, w, h), true,
         "the left side covered, the right one free: the free one"},
        {Frame(300, 0, 250, 400), 120, {}, Frame(72, 120, w, h), true, "nothing on top: on the left"},
        {Frame(227, 100, 253, 600), 100, {}, Frame(480, 100, w, h), true, "one pixel short of room on the left"},
        {Frame(228, 100, 252, 600), 100, {}, Frame(0, 100, w, h), true, "exactly room on the left"},
        {Frame(100, 0, 1100, 776), 50, {}, Frame(0, 50, w, h), false,
         "a main window too wide for either side: the wider side, inside the area"},
    };
    for (const Case& c : cases) {
        const CardPlace place = PlaceCardBeside(area, c.main, c.rowTop, w, h, c.onTop);
        EXPECT_EQ(place.rect, c.expected) << c.what;
        EXPECT_EQ(place.clear, c.clear) << c.what;
    }
}
