// The card's personal-space page: its layout rules as a table, and the page
// against a real HTTP server on loopback (tests/cards/sns_peer.py): photos
// laid out and framed, hostile picture names, addresses that must not be
// opened, restarted loads, oversize and slow replies, and a page that goes
// while its worker runs. Screenshots land in <build>/test-artefacts.
#include "cards/mini_sns.h"
#include "cards/popup_card.h"
#include "cards/sns_layout.h"

#include "message/stanza_readers.h"
#include "platform/text.h"
#include "richedit/small_edits.h"

#include "testsupport/fixtures.h"
#include "testsupport/ports.h"
#include "testsupport/qt_app.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::ArtefactDir;

// Tests the personal-space page in two layers. The layout tests call pure functions on hand-made
// replies. The page tests start loads by uid against one Python server shared by the whole suite,
// where the uid picks the reply. A load runs in a worker thread, so a test waits with the event
// loop running until the page is loaded or its workers are gone, and only then checks layout,
// photos and files. Opened addresses are recorded instead of reaching a browser, and pictures go
// to a temporary folder.
QApplication& TestApp() { return testsupport::TestApplication("cards_tests"); }

// Fills the blog texts even when blog is false, so a layout that looked at the texts instead of
// hasBlog would be caught. Links and images are filled in step: the same index means the same
// photo.
SnsInfoRecord Reply(bool blog, int photos, std::wstring subject = L"标题", std::wstring pre = L"正文")
{
    SnsInfoRecord r;
    r.hasBlog = blog;
    r.blogSubject = std::move(subject);
    r.blogPreface = std::move(pre);
    r.blogLink = L"http://blog.example.org/1";
    for (int i = 0; i < photos; ++i) {
        r.hasPhoto = 1;
        r.photoLinks.push_back(L"http://photo.example.org/" + std::to_wstring(i));
        r.photoImages.push_back(L"http://photo.example.org/" + std::to_wstring(i) + L".jpg");
    }
    return r;
}

TEST(SnsLayout, PhotoRowsTitlesAndPreviews)
{
    struct Case {
        const char* what;
        SnsInfoRecord reply;
        int photoCount;
        std::vector<SnsRect> rects;  // only the first and the last are checked
        SnsRect text;
    };
    // Columns are 55 apart (x = 5, 60, 115, 170) and rows 52 apart (y = 2, 54); under a blog the
    // single row starts at 66. The sixth photo has index 5, so row 1, column 1: (60, 54). Of
    // twelve, eight are kept, and index 7 lands in row 1, column 3: (170, 54).
    const Case cases[] = {
        {"6 photos without a blog: two rows, 4 + 2", Reply(false, 6), 6, {{5, 2, 50, 50}, {60, 54, 50, 50}}, {}},
        {"6 photos with a blog: the first 4 under the text", Reply(true, 6), 4,
         {{5, 66, 50, 50}, {170, 66, 50, 50}}, {2, 0, 222, 66}},
        {"12 photos without a blog: 8", Reply(false, 12), 8, {{5, 2, 50, 50}, {170, 54, 50, 50}}, {}},
        {"3 photos without a blog: one row at the top", Reply(false, 3), 3,
         {{5, 2, 50, 50}, {115, 2, 50, 50}}, {}},
        {"a blog alone: the tall text box", Reply(true, 0), 0, {}, {2, 0, 222, 114}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SnsPageLayout l = LayOutSpace(c.reply);
        EXPECT_EQ(l.photoCount, c.photoCount);
        // Has to stop the case on a mismatch, since front and back below are undefined on an empty
        // vector. The blog-only case has no rectangles and skips them.
        ASSERT_EQ(static_cast<int>(l.photoRects.size()), c.photoCount);
        if (!c.rects.empty()) {
            EXPECT_EQ(l.photoRects.front(), c.rects.front());
            EXPECT_EQ(l.photoRects.back(), c.rects.back());
        }
        EXPECT_EQ(l.textRect, c.text);
    }

    struct Text {
        std::wstring subject, pre;
        int photos;
        std::wstring title, preview;
    };
    const std::wstring p60(60, L'文'), p120(120, L'文');
    // A title of 15 characters stays whole, while one of 16 is cut to its first 12 plus three
    // dots. Previews hold 50 characters beside photos and 100 without: 60 characters are cut with
    // one photo and kept with none. Line breaks inside the texts are dropped, and the title gets a
    // single one at its end.
    const Text texts[] = {
        {L"十五个字的标题正好十五个字的标", L"短", 0, L"十五个字的标题正好十五个字的标\r\n", L"短"},
        {L"十六个字的标题正好十六个字的标题", L"短", 0, L"十六个字的标题正好十六个...\r\n", L"短"},
        {L"a\r\nb\nc\rd", L"x\r\ny", 1, L"abcd\r\n", L"xy"},
        {L"t", p60, 1, L"t\r\n", std::wstring(50, L'文') + L"..."},
        {L"t", p60, 0, L"t\r\n", p60},
        {L"t", p120, 0, L"t\r\n", std::wstring(100, L'文') + L"..."},
    };
    for (const Text& t : texts) {
        const SnsPageLayout l = LayOutSpace(Reply(true, t.photos, t.subject, t.pre));
        EXPECT_EQ(l.title, t.title);
        EXPECT_EQ(l.preview, t.preview);
    }
}

TEST(SnsLayout, OnlyWebAddressesAreBrowsable)
{
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"http://space.example.org/p/1", true}, {L"HTTPS://space.example.org", true},
        {L"file:///etc/passwd", false},          {L"javascript:alert(1)", false},
        {L"http://", false},                     {L"http:///path", false},
        {L"http://host/a b", false},             {L"ftp://host/x", false},
        {L"", false},                            {L"--help", false},
    };
    for (const auto& [address, browsable] : cases)
        EXPECT_EQ(IsBrowsableAddress(address), browsable) << platform::W2UTF8(address);
}

class SnsPageTest : public ::testing::Test {
protected:
    // Runs once for the suite, so all page tests share one server process and port. The
    // application is made first because the tests construct widgets.
    static void SetUpTestSuite()
    {
        TestApp();
        s_port = testsupport::FreePort();
        s_peer = new testsupport::PythonPeer(std::string(OVIK_SOURCE_DIR) + "/tests/cards/sns_peer.py",
                                             {std::to_string(s_port)});
    }
    static void TearDownTestSuite()
    {
        delete s_peer;
        s_peer = nullptr;
    }

    std::unique_ptr<CMiniSns> MakePage()
    {
        // The callbacks capture the fixture, so a page must not outlive it. Tests hold the page in
        // a local variable, which is destroyed before the fixture.
        auto page = std::make_unique<CMiniSns>([this] { ++m_cancels; }, nullptr);
        page->resize(226, 120);
        // Needs no capture: s_port is static and is read at the time of the call.
        page->spaceUrl = [](const std::wstring& uid) {
            return "http://127.0.0.1:" + std::to_string(s_port) + "/space/" + platform::W2UTF8(uid);
        };
        page->openUrl = [this](const std::string& url) {
            m_opened.push_back(url);
            return true;
        };
        page->photoFolder = m_folder.str();
        return page;
    }

    // qWaitFor processes events while it polls, so results handed to the GUI thread can arrive; a
    // plain sleep would block them. It gives up after 20 seconds.
    static bool WaitLoaded(CMiniSns& page) { return QTest::qWaitFor([&] { return page.Loaded(); }, 20000); }
    static bool WaitWorkersGone(CMiniSns& page)
    {
        // ReapWorkers is both the action and the test: each poll collects ended workers and
        // returns how many remain.
        return QTest::qWaitFor([&] { return page.ReapWorkers() == 0; }, 20000);
    }

    static uint16_t s_port;
    static testsupport::PythonPeer* s_peer;
    testsupport::TempDir m_folder;
    std::vector<std::string> m_opened;
    int m_cancels = 0;
};

uint16_t SnsPageTest::s_port = 0;
testsupport::PythonPeer* SnsPageTest::s_peer = nullptr;

TEST_F(SnsPageTest, ShowsTheLastBlogAndFramedThumbnailsOnTheCard)
{
    // The card with its three pages; the space page loads whoever it shows.
    CardSettings settings;
    settings.ownAccount = L"me";
    settings.enableSns = true;
    // A peer that answers nothing: the card can make its requests, but no business card arrives,
    // so what the test sees comes from the space page.
    CPopupCardLogic::Peer peer;
    peer.nextId = [] { return 1; };
    peer.registerResult = [](int, platform::ResultHandler, platform::ResultOwner*) { return 0; };
    peer.send = [](const std::wstring& text) { return static_cast<int>(text.size()); };
    peer.buildRequest = [](const std::wstring& uid, int) { return uid; };
    // The process id in the name keeps test runs at the same time from sharing a cache file.
    const std::wstring cache = BusinessCardCachePath(L"sns-view-test-" + std::to_wstring(::getpid()));
    CPopupCard card(cache, [&]() -> std::optional<CardSettings> { return settings; }, peer);
    CMiniSns* page = card.SpacePage();
    ASSERT_NE(page, nullptr);
    page->spaceUrl = [](const std::wstring& uid) {
        return "http://127.0.0.1:" + std::to_string(s_port) + "/space/" + platform::W2UTF8(uid);
    };
    page->photoFolder = m_folder.str();
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    // The space header, clicked as a person does: the pointer comes first.
    QTest::mouseMove(&card, QPoint(101, 241));
    QTest::mouseMove(&card, QPoint(100, 240));
    QTest::mousePress(&card, Qt::LeftButton, {}, QPoint(100, 240));
    QTest::mouseRelease(&card, Qt::LeftButton, {}, QPoint(100, 240));
    ASSERT_EQ(card.SelectedPage(), 2);
    UserEntry user;
    user.uid = L"sixblog";
    user.nickname = L"Li Na";
    user.status = 1;
    // The space page is already selected, so showing the user starts its load at once, and the
    // next grab catches the loading state.
    card.ShowUser(user);
    EXPECT_EQ(page->Uid(), L"sixblog");
    ASSERT_TRUE(card.grab().save(ArtefactDir() + "/card_space_loading.png"));
    ASSERT_TRUE(WaitLoaded(*page));

    // The last blog entry wins; with photos the preview is cut to 50 characters.
    EXPECT_EQ(page->Layout().title, L"春天的第一次远足记录\r\n");
    // 50 characters of text plus the three dots.
    EXPECT_EQ(page->Layout().preview.size(), 53u);
    EXPECT_EQ(page->TextBox()->Address(), platform::UTF82W("http://127.0.0.1:" + std::to_string(s_port) + "/blog/1"));
    ASSERT_EQ(page->Layout().photoCount, 4);
    for (const QImage& photo : page->Photos()) {
        ASSERT_FALSE(photo.isNull());
        EXPECT_EQ(photo.size(), QSize(50, 50));
    }
    // Lets events still queued, such as repaints, run before the card is grabbed.
    QTest::qWait(0);
    const QImage shot = card.grab().toImage();
    ASSERT_TRUE(shot.save(ArtefactDir() + "/card_space.png"));
    // A frame around the first thumbnail, and its picture inside.
    const QPoint origin = page->mapTo(&card, QPoint(0, 0));
    const SnsRect r = page->Layout().photoRects[0];
    // The rectangle covers the thumbnail itself and the frame lies outside it, so x - 1 hits the
    // frame's left edge and (25, 25) the middle of the picture. The origin turns page coordinates
    // into those of the card.
    EXPECT_EQ(shot.pixelColor(origin + QPoint(r.x - 1, r.y + 10)), QColor(169, 181, 201));
    EXPECT_EQ(shot.pixelColor(origin + QPoint(r.x + 25, r.y + 25)), QColor(61, 124, 201));
    std::filesystem::remove(platform::W2UTF8(cache));
}

TEST_F(SnsPageTest, TwoRowsWithoutABlogAndEightOfTwelve)
{
    auto page = MakePage();
    page->show();
    page->StartLoad(L"six");
    ASSERT_TRUE(WaitLoaded(*page));
    EXPECT_EQ(page->Layout().photoCount, 6);
    EXPECT_FALSE(page->TextBox()->isVisible());
    ASSERT_TRUE(page->grab().save(ArtefactDir() + "/space_two_rows.png"));
    page->StartLoad(L"twelve");
    // Checked without a wait in between: StartLoad itself clears the old photos, before the new
    // reply can arrive.
    EXPECT_FALSE(page->Loaded()) << "a new load clears the page";
    EXPECT_TRUE(page->Photos().empty());
    ASSERT_TRUE(WaitLoaded(*page));
    EXPECT_EQ(page->Layout().photoCount, 8);
    // The links are cut to the same eight as the layout, so an index into the one fits the other.
    EXPECT_EQ(page->PhotoLinks().size(), 8u);
}

TEST_F(SnsPageTest, HostilePictureNamesNeverChooseAPath)
{
    auto page = MakePage();
    page->StartLoad(L"hostile");
    ASSERT_TRUE(WaitLoaded(*page));
    ASSERT_EQ(page->Layout().photoCount, 3);
    // The wide picture is cut to its middle square: blue, with the red third gone but one column.
    ASSERT_FALSE(page->Photos()[2].isNull());
    EXPECT_EQ(page->Photos()[2].pixelColor(25, 25), QColor(30, 30, 200));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_folder.path()))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u) << "only the picture that arrived is stored";
    // The stored name is built from the process id and the picture's index in the reply, here 2
    // for the third. Nothing in it comes from the address the server sent.
    EXPECT_EQ(names[0], "photo-" + std::to_string(::getpid()) + "-2.bmp");
    for (const char* escaped : {"evil0.png", "escape.png", "abs.png"}) {
        // The folder above and /tmp are where a name with a parent step or an absolute path would
        // have landed.
        EXPECT_FALSE(fs::exists(m_folder.path().parent_path() / escaped));
        EXPECT_FALSE(fs::exists(fs::path("/tmp") / escaped));
    }
}

TEST_F(SnsPageTest, OnlyWebAddressesAreOpenedAndNothingBeforeTheReply)
{
    auto page = MakePage();
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    page->StartLoad(L"slow");
    // The middle of the first thumbnail in a layout without a blog: 5 + 25 = 30 and 2 + 25 = 27.
    // The click would hit a photo if one were there already.
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, QPoint(30, 27));
    EXPECT_TRUE(m_opened.empty()) << "a click before the reply opens nothing";

    page->StartLoad(L"links");
    ASSERT_TRUE(WaitLoaded(*page));
    ASSERT_EQ(page->Layout().photoCount, 3);
    for (const SnsRect& r : page->Layout().photoRects)
        QTest::mouseClick(page.get(), Qt::LeftButton, {}, QPoint(r.x + 25, r.y + 25));
    // Three photos are clicked but one address is recorded: the other two links are refused.
    EXPECT_EQ(m_opened, (std::vector<std::string>{"http://127.0.0.1:" + std::to_string(s_port) + "/photo/ok"}));
    // The blog's javascript: address is not kept, so its text opens nothing.
    EXPECT_TRUE(page->TextBox()->Address().empty());
    // The click goes to the viewport, the child widget that receives the mouse in a Qt scroll
    // area.
    QTest::mouseClick(page->TextBox()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
    EXPECT_EQ(m_opened.size(), 1u);
}

TEST_F(SnsPageTest, ARestartedLoadDropsTheOlderWorkersPage)
{
    auto page = MakePage();
    page->StartLoad(L"slow");
    const uint64_t older = page->Generation();
    page->StartLoad(L"twelve");
    ASSERT_TRUE(WaitLoaded(*page));
    ASSERT_TRUE(WaitWorkersGone(*page)) << "the stopped worker ends without waiting for its reply";
    // Runs whatever the stopped worker may still have queued, so a late result would show up in
    // the checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(page->Uid(), L"twelve");
    EXPECT_EQ(page->Layout().photoCount, 8);
    // A page that an older load finished is not taken.
    SnsPage late;
    late.generation = older;
    late.layout.photoCount = 6;
    EXPECT_FALSE(page->Deliver(late));
    EXPECT_EQ(page->Layout().photoCount, 8);
}

TEST_F(SnsPageTest, OversizeSlowAndBrokenRepliesKeepTheLoadingText)
{
    auto page = MakePage();
    // The slow reply takes about 4 seconds, so half a second makes it run into the timeout.
    page->limits.replyTimeoutMs = 500;
    for (const wchar_t* name : {L"big", L"slow", L"notxml", L"missing"}) {
        SCOPED_TRACE(platform::W2UTF8(name));
        page->StartLoad(name);
        // Waits for the workers, not for Loaded, which stays false in all four cases and would
        // cost the full 20 seconds each time.
        ASSERT_TRUE(WaitWorkersGone(*page));
        QCoreApplication::processEvents();
        EXPECT_FALSE(page->Loaded());
    }
    ASSERT_TRUE(page->grab().save(ArtefactDir() + "/space_loading.png"));
}

TEST_F(SnsPageTest, APageThatGoesStopsAndJoinsItsWorker)
{
    auto threads = [] {
        // Linux lists one directory per thread of the process here, so the distance is the current
        // thread count.
        return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
    };
    // Taken before the page exists, so that the worker accounts for the one extra thread, and the
    // count must be back to this once the page is destroyed.
    const auto before = threads();
    auto page = MakePage();
    page->StartLoad(L"slow");
    EXPECT_EQ(page->Workers(), 1u);
    EXPECT_EQ(threads(), before + 1);
    // The reply is 4 s away: a worker left running (not stopped and joined)
    // would still be a thread of the process when the page is gone.
    page.reset();
    EXPECT_EQ(threads(), before);
}

} // namespace
