// Pages of a peer's pictures kept in the history, through the history
// manager's main window as the program builds it: a page of large pictures
// and a big animation is laid out at once, each picture a placeholder of
// the box it is shown in, and the pictures are decoded on the picture
// decode queue's workers, none on the window's thread, and swapped in as
// they arrive; the animation is decoded there too, within its bound. A page
// replaced, or a window gone, while its pictures are being decoded decodes
// no more of them than had started, and gives back what it held.
#include "testsupport/qt_app.h"
#include "blank_png.h"
#include "ledra_support.h"
#include "main_window.h"

#include "platform/bounded_picture.h"
#include "platform/folders.h"
#include "platform/picture_decode_queue.h"
#include "richedit/packed_picture.h"
#include "richedit/picture_objects.h"
#include "testsupport/event_loop.h"

#include <QElapsedTimer>
#include <QTextBrowser>

#include <algorithm>
#include <memory>

using namespace ledratest;

namespace {

constexpr int64_t kShownPixels = int64_t(platform::kShownPictureSide) * platform::kShownPictureSide;
constexpr int kRecords = 20;            // one page
constexpr int kPicturesPerRecord = 3;   // 60 on the page
// The pictures the decode queue hands to its workers at once.
constexpr int kDecodeWorkers = 2;

class HistoryPicturesTest : public LedraFixture {
protected:
    void SetUp() override
    {
        testsupport::TestApplication("ledra_tests");
        LedraFixture::SetUp();
        // The data folder is the account's personal folder, as the client
        // gives it: the pictures of the records land in its picture folder.
        ASSERT_TRUE(platform::CreateIMDirsBy(DataFolder()));
    }

    // A record from `peer` of a line of text and `pictures` (the files' bytes).
    his_feild_st PictureRecord(const std::wstring& peer, int64_t time, const std::vector<std::string>& pictures)
    {
        std::vector<RichObject> objects{{L"0", {}, L"pictures"}};
        for (const std::string& picture : pictures)
            objects.push_back({L"3", {{L"Data", PackedPicture(m_root, {{"p.png", picture}})}}, L""});
        return Record(L"single", time, peer, L"me", TextBody(RichText(objects)));
    }

    // A page of blank 5000 x 5000 pictures from `peer`, each a hundred
    // kilobytes that decodes to a hundred megabytes, marked apart from
    // `firstMark` on; the last record also carries `extra`, when given.
    std::vector<his_feild_st> PicturePage(const std::wstring& peer, int64_t start, int firstMark,
                                          const std::string& extra = {})
    {
        std::vector<his_feild_st> records;
        for (int r = 0; r < kRecords; ++r) {
            std::vector<std::string> pictures;
            for (int p = 0; p < kPicturesPerRecord; ++p)
                pictures.push_back(picturetest::BlankPng(
                    5000, 5000, static_cast<unsigned char>(firstMark + r * kPicturesPerRecord + p)));
            if (r == kRecords - 1 && !extra.empty())
                pictures.push_back(extra);
            records.push_back(PictureRecord(peer, start + r, pictures));
        }
        return records;
    }

    // u3's history window as the program opens it, timed by a clock started
    // just before it is made and left running: `laidOut` is when its first
    // page was laid out. The window is null when it did not open.
    struct Opened {
        std::unique_ptr<CMainWnd> window;
        QElapsedTimer clock;
        qint64 laidOut = 0;
    };
    Opened OpenHistoryOfU3()
    {
        Opened opened;
        opened.clock.start();
        opened.window = std::make_unique<CMainWnd>(HistoryOptions{DataFolder(), L"me", L"u3", L""}, AppFolder());
        const ConversationTree::Status status = opened.window->Init();
        opened.laidOut = opened.clock.elapsed();
        if (status != ConversationTree::kOk) {
            ADD_FAILURE() << "the window did not open: " << static_cast<int>(status);
            opened.window.reset();
        }
        return opened;
    }

    static std::vector<const CPictureObjects::Object*> Objects(const CMainWnd& window)
    {
        std::vector<const CPictureObjects::Object*> objects;
        const CPictureObjects& pictures = *window.Pictures();
        for (int i = 0; i < pictures.NextInsertionIndex(); ++i)
            if (const CPictureObjects::Object* object = pictures.ObjectByInsertion(i))
                objects.push_back(object);
        return objects;
    }
    static size_t Waiting(const CMainWnd& window)
    {
        const std::vector<const CPictureObjects::Object*> objects = Objects(window);
        return static_cast<size_t>(std::count_if(objects.begin(), objects.end(), [](const auto* object) {
            return CPictureObjects::IsWaiting(*object);
        }));
    }
    // Pixels decoded by the decode queue's workers (every thread but this).
    static int64_t DecodedOffThisThread()
    {
        return platform::DecodedPicturePixels() - platform::DecodedPicturePixelsOnThisThread();
    }
    static bool QueueIdle() { return platform::QueuedPictureDecodes() == 0; }
    // Waits until no picture of the page waits any more. The safety net
    // runs from the last picture that came in, not from the start: a page
    // of large pictures takes its workers as long as the machine needs, and
    // only a wait in which none arrives is a fault.
    static bool AllArrived(const CMainWnd& window)
    {
        for (size_t left = Waiting(window); left != 0; left = Waiting(window))
            if (!testsupport::PumpUntil([&] { return Waiting(window) < left; }))
                return false;
        return true;
    }
};

TEST_F(HistoryPicturesTest, APageOfLargePicturesIsDecodedOffTheWindowsThread)
{
    // 40 frames of 2000 x 2000, 160 M pixels as they come.
    const std::string gif = picturetest::BlankGif(2000, 2000, 40);
    Write(PicturePage(L"u3", m_now - kDay, 1, gif));
    const int64_t onThisThread = platform::DecodedPicturePixelsOnThisThread();
    const int64_t unpacked = richedit::ArchivesUnpackedOnThisThread();

    const Opened opened = OpenHistoryOfU3();
    ASSERT_TRUE(opened.window);
    CMainWnd& window = *opened.window;
    ASSERT_EQ(window.Browser().Page().entries.size(), size_t(kRecords));

    // The page is laid out before any picture is unpacked or decoded, each
    // picture (kept zipped) in the box a packed picture waits in.
    const size_t count = kRecords * kPicturesPerRecord + 1;
    ASSERT_EQ(Objects(window).size(), count);
    EXPECT_EQ(Waiting(window), count);
    for (const CPictureObjects::Object* object : Objects(window))
        EXPECT_EQ(window.Pictures()->SizeOf(*object), CPictureObjects::kPackedBox);
    EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), onThisThread) << "pixels decoded on the UI thread";
    EXPECT_EQ(richedit::ArchivesUnpackedOnThisThread(), unpacked) << "pictures unpacked on the UI thread";

    window.show();
    ASSERT_TRUE(AllArrived(window)) << Waiting(window) << " still waiting";
    std::printf("a page of %zu pictures laid out after %lld ms, all in after %lld ms\n", count,
                static_cast<long long>(opened.laidOut), static_cast<long long>(opened.clock.elapsed()));
    EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), onThisThread) << "pixels decoded on the UI thread";
    EXPECT_EQ(richedit::ArchivesUnpackedOnThisThread(), unpacked) << "pictures unpacked on the UI thread";

    // 5000 x 5000 and 2000 x 2000 are shown in 800 x 800.
    const std::vector<const CPictureObjects::Object*> objects = Objects(window);
    int64_t held = 0;
    for (const CPictureObjects::Object* object : objects) {
        for (const QImage& frame : object->frames.empty() ? std::vector<QImage>{object->still} : object->frames) {
            EXPECT_EQ(frame.size(), QSize(platform::kShownPictureSide, platform::kShownPictureSide));
            held += int64_t(frame.width()) * frame.height();
        }
    }
    // The animation, last on the page, keeps the frames one animation may
    // decode to, each reduced to the box.
    EXPECT_EQ(objects.back()->frames.size(), size_t(platform::kAnimationPicturePixels / kShownPixels));
    EXPECT_LE(held, platform::kWindowPicturePixels);
    EXPECT_FALSE(window.View()->toPlainText().contains(QString::fromWCharArray(kPictureText)));
}

// A page of pictures padded far past their end (64 x 64 pictures of 8 MiB
// each): it is laid out without any of them unpacked on the window's
// thread, each then shows as the placeholder text, and none is written.
TEST_F(HistoryPicturesTest, APageOfPaddedPicturesShowsAtOnceAndStoresNothing)
{
    std::vector<his_feild_st> records;
    for (int r = 0; r < 10; ++r) {
        std::string padded = picturetest::BlankPng(64, 64, static_cast<unsigned char>(r));
        padded.resize(size_t(8) << 20, '\0');
        records.push_back(PictureRecord(L"u3", m_now - kDay + r, {padded}));
    }
    Write(records);
    const int64_t unpacked = richedit::ArchivesUnpackedOnThisThread();
    const Opened opened = OpenHistoryOfU3();
    ASSERT_TRUE(opened.window);
    CMainWnd& window = *opened.window;
    ASSERT_EQ(Objects(window).size(), records.size());
    EXPECT_EQ(Waiting(window), records.size());
    EXPECT_EQ(richedit::ArchivesUnpackedOnThisThread(), unpacked) << "pictures unpacked on the UI thread";
    ASSERT_TRUE(AllArrived(window));
    std::printf("a page of %zu padded pictures laid out after %lld ms, all refused after %lld ms\n", records.size(),
                static_cast<long long>(opened.laidOut), static_cast<long long>(opened.clock.elapsed()));
    for (const CPictureObjects::Object* object : Objects(window)) {
        EXPECT_TRUE(object->still.isNull());
        EXPECT_EQ(object->placeholder, QString::fromWCharArray(kPictureText));
    }
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(platform::W2UTF8(DataFolder() + platform::kPictureFolderName), ec) || ec)
        << "a padded picture was written";
}

// The page of pictures goes as soon as it is laid out: paged away from,
// left for another contact's view, or with its window. Only the pictures
// already handed to the workers (two) are decoded; the view holds no
// picture of the page and its budget is whole again.
TEST_F(HistoryPicturesTest, APageReplacedOrAWindowGoneMidDecodeDecodesNoMoreOfIt)
{
    std::vector<his_feild_st> records = Chat(L"u3", kRecords, m_now - 3 * kDay);   // page 1: text
    const std::vector<his_feild_st> pictures = PicturePage(L"u3", m_now - kDay, 100);  // page 2
    records.insert(records.end(), pictures.begin(), pictures.end());
    const std::vector<his_feild_st> other = Chat(L"u1", 3, m_now - 2 * kDay);
    records.insert(records.end(), other.begin(), other.end());
    Write(records);

    enum class Then { PagedBack, OtherContact, WindowGone };
    const struct Case {
        const char* what;
        Then then;
    } cases[] = {
        {"paged back", Then::PagedBack},
        {"another contact's view", Then::OtherContact},
        {"the window gone", Then::WindowGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testsupport::PumpUntil(QueueIdle));
        const int64_t before = DecodedOffThisThread();
        std::unique_ptr<CMainWnd> window = OpenHistoryOfU3().window;
        ASSERT_TRUE(window);
        ASSERT_EQ(window->Browser().Page().page, 2);
        ASSERT_EQ(Waiting(*window), size_t(kRecords * kPicturesPerRecord));
        switch (c.then) {
        case Then::PagedBack:
            window->PageKey(false);
            EXPECT_EQ(window->Browser().Page().page, 1);
            break;
        case Then::OtherContact:
            window->OpenNode(L"frd_msg*u1");
            EXPECT_TRUE(window->View()->toPlainText().contains(QStringLiteral("msg 2")));
            break;
        case Then::WindowGone:
            window.reset();
            break;
        }
        EXPECT_LE(platform::QueuedPictureDecodes(), kDecodeWorkers)
            << "the page's pictures that had not started were dropped";
        if (window) {
            EXPECT_EQ(window->Pictures()->Count(), 0u);
            EXPECT_EQ(window->Pictures()->PixelsLeft(), platform::kWindowPicturePixels);
        }
        ASSERT_TRUE(testsupport::PumpUntil(QueueIdle));
        QCoreApplication::processEvents();
        const int64_t decoded = DecodedOffThisThread() - before;
        std::printf("%s: %lld of the page's pictures decoded\n", c.what,
                    static_cast<long long>(decoded / kShownPixels));
        EXPECT_LE(decoded, kDecodeWorkers * kShownPixels);
        if (window) {
            EXPECT_EQ(window->Pictures()->Count(), 0u);
        }
    }
}

} // namespace
