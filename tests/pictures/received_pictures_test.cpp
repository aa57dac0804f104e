// A chat of large pictures, through the client as the program assembles it,
// signed in as alice: a friend (bob) and a stranger (dave, in no roster of
// alice's) each send one message of blank 5000 x 5000 PNG pictures, each a
// hundred kilobytes that decode to a hundred megabytes. The chat window
// shows every one of them, each decoded no larger than the box a
// conversation shows a picture in, the message within its budget of decoded
// pixels and the process's memory with them; the files as they came stay
// whole in the picture folder for "save as". The message is laid out at
// once, each picture a placeholder of its final box, and the pictures are
// decoded on workers and swapped in as they arrive; a window closed or
// destroyed while they are decoded does not receive them. However many
// pictures come, none is decoded on the window's thread; animations are
// decoded there too, within their bound; a window holds its pictures to a
// budget that comes back when it closes; a picture of a colour table keeps
// its colours.
#include "signed_in_fixture.h"

#include "blank_png.h"
#include "largest_allocation.h"

#include "chat/held_messages.h"
#include "msgflow/msg_cache.h"
#include "platform/bounded_picture.h"
#include "platform/folders.h"
#include "platform/picture_decode_queue.h"
#include "platform/text.h"
#include "richedit/picture_objects.h"
#include "richedit/vis_rich_edit.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTimer>
#include <QImageReader>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <set>

using namespace mwtest;
using imtest::SampleId;

namespace {

// The process's resident memory in bytes, from /proc.
int64_t ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}

// The most resident memory the process has had, from /proc.
int64_t PeakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}

class ReceivedPicturesTest : public SignedInTest {
protected:
    // The body of a chat message of `count` blank pictures sent as custom
    // faces.
    static std::string PictureBody(const std::vector<std::string>& pictures)
    {
        std::string body = "&lt;OvikRichEditFormat&gt;&lt;Object type=\"0\"&gt;pictures&lt;/Object&gt;";
        for (const std::string& png : pictures)
            body += "&lt;Object type=\"2\" Data=\"" + QByteArray::fromStdString(png).toBase64().toStdString() +
                    "\"/&gt;";
        body += "&lt;/OvikRichEditFormat&gt;";
        return body;
    }
    // That message as a user sends it, and as the server relays it from
    // `from`.
    static std::string PictureMessage(const std::vector<std::string>& pictures)
    {
        return "<message to=\"alice\" type=\"chat\"><body>" + PictureBody(pictures) + "</body></message>";
    }
    static std::string PictureStanza(const std::string& from, const std::vector<std::string>& pictures)
    {
        return "<message from=\"" + from + "\" to=\"" + SampleId("alice") + "\" type=\"chat\"><body>" +
               PictureBody(pictures) + "</body></message>";
    }
    // The pictures the view holds that show received files: those stored in
    // the picture folder, and those waiting, which are stored as they are
    // decoded.
    static std::vector<const CPictureObjects::Object*> ShownPictures(CVisRichEditCtrl& view)
    {
        std::vector<const CPictureObjects::Object*> shown;
        const std::wstring folder = platform::GetPictureDir();
        CPictureObjects& pictures = view.Pictures();
        for (int i = 0, seen = 0; static_cast<size_t>(seen) < pictures.Count() && i < 10000; ++i) {
            const CPictureObjects::Object* object = pictures.ObjectByInsertion(i);
            if (!object)
                continue;
            ++seen;
            if (CPictureObjects::IsWaiting(*object) || object->tag.path.rfind(folder, 0) == 0)
                shown.push_back(object);
        }
        return shown;
    }
    // What the view holds at the moment a message's edit ends, before the
    // UI thread has done anything else: the pictures placed, and of them
    // those still waiting for their decode, with their sizes.
    struct AtShown {
        size_t placed = 0;
        size_t waiting = 0;
        std::vector<QSize> sizes;
    };
    // `then`, when given, is posted to run once the view's thread is back
    // in its event loop.
    static QMetaObject::Connection WatchShown(CVisRichEditCtrl& view, size_t count, AtShown& at,
                                              std::function<void()> then = {})
    {
        return QObject::connect(view.document(), &QTextDocument::contentsChanged, &view, [&view, count, &at, then] {
            const std::vector<const CPictureObjects::Object*> shown = ShownPictures(view);
            if (at.placed != 0 || shown.size() < count)
                return;
            at.placed = shown.size();
            for (const CPictureObjects::Object* object : shown) {
                at.waiting += CPictureObjects::IsWaiting(*object) ? 1 : 0;
                at.sizes.push_back(view.Pictures().SizeOf(*object));
            }
            if (then)
                QMetaObject::invokeMethod(qApp, then, Qt::QueuedConnection);
        });
    }
    // The decoded pixels the view's received pictures hold.
    static int64_t HeldPixels(CVisRichEditCtrl& view)
    {
        int64_t held = 0;
        for (const CPictureObjects::Object* object : ShownPictures(view))
            held += int64_t(object->still.width()) * object->still.height();
        return held;
    }
    // The pictures the view shows as their placeholder text.
    static int NotShown(CVisRichEditCtrl& view)
    {
        return static_cast<int>(view.toPlainText().count(QString::fromWCharArray(richedit::kCustomFaceText)));
    }
    static size_t WaitingIn(CVisRichEditCtrl& view)
    {
        const std::vector<const CPictureObjects::Object*> shown = ShownPictures(view);
        return static_cast<size_t>(std::count_if(shown.begin(), shown.end(), [](const CPictureObjects::Object* object) {
            return CPictureObjects::IsWaiting(*object);
        }));
    }
    static bool AllArrived(CVisRichEditCtrl& view) { return WaitingIn(view) == 0; }
    // Pumps until every picture of the view has arrived. The safety net
    // runs from the last picture that came in, not from the start: a chat
    // of large pictures takes the workers as long as the machine needs, and
    // only a wait in which none arrives is a fault.
    static bool WaitAllArrived(CVisRichEditCtrl& view)
    {
        for (size_t left = WaitingIn(view); left != 0; left = WaitingIn(view))
            if (!PumpUntil([&] { return WaitingIn(view) < left; }))
                return false;
        return true;
    }
    // The same for the decode queue emptying.
    static bool WaitQueueEmpty()
    {
        for (int left = platform::QueuedPictureDecodes(); left != 0; left = platform::QueuedPictureDecodes())
            if (!PumpUntil([&] { return platform::QueuedPictureDecodes() < left; }))
                return false;
        return true;
    }
    static std::set<std::string> FolderContents()
    {
        std::set<std::string> contents;
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator(platform::W2UTF8(platform::GetPictureDir()), ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            contents.insert(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        return contents;
    }
};

// `count` blank pictures of `side` x `side`, each marked apart from the
// others from `firstMark` on.
std::vector<std::string> BlankPictures(int count, int side, int firstMark)
{
    std::vector<std::string> pictures;
    for (int i = 0; i < count; ++i)
        pictures.push_back(picturetest::BlankPng(side, side, static_cast<unsigned char>(firstMark + i)));
    return pictures;
}

TEST_F(ReceivedPicturesTest, AChatOfLargePicturesCostsWhatItsViewShows)
{
    SignIn();
    struct Case {
        const char* what;
        const char* sender;
        int pictures;
    } cases[] = {
        {"a friend's message of twenty", "bob", 20},
        {"a stranger's message of three", "dave", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PeerChat sender = ChatWith(c.sender);
        ASSERT_NE(sender.chat, nullptr);
        CVisRichEditCtrl& view = *sender.chat->HistoryView();
        const std::vector<std::string> pictures = BlankPictures(c.pictures, 5000, 1);

        const int64_t before = ResidentBytes();
        // How long the window goes without answering while the message is
        // shown: the longest gap between ticks of a timer on its thread.
        // Measured and printed, not asserted.
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, &ticks, [&] {
            longestGap = std::max(longestGap, sinceTick.restart());
        });
        AtShown atShown;
        const QMetaObject::Connection watch = WatchShown(view, pictures.size(), atShown);
        QElapsedTimer shownAfter;
        shownAfter.start();
        sinceTick.start();
        ticks.start(10);
        ASSERT_TRUE(sender.client->send(PictureMessage(pictures)));
        ASSERT_TRUE(PumpUntil([&] { return atShown.placed >= pictures.size(); }))
            << ShownPictures(view).size() << " pictures shown";
        const qint64 shown = shownAfter.elapsed();
        QObject::disconnect(watch);
        // The message was laid out before any picture was decoded, each
        // picture in the box it ends in: 5000 x 5000 fits 800 x 800.
        EXPECT_EQ(atShown.waiting, pictures.size());
        for (const QSize& size : atShown.sizes)
            EXPECT_EQ(size, QSize(platform::kShownPictureSide, platform::kShownPictureSide));

        ASSERT_TRUE(WaitAllArrived(view));
        const qint64 arrived = shownAfter.elapsed();
        Pump();
        ticks.stop();
        const int64_t after = ResidentBytes();
        std::printf("%s: laid out after %lld ms, pictures in after %lld ms, the window answered within %lld ms at "
                    "most, resident memory %lld MB -> %lld MB\n",
                    c.what, static_cast<long long>(shown), static_cast<long long>(arrived),
                    static_cast<long long>(longestGap), static_cast<long long>(before >> 20),
                    static_cast<long long>(after >> 20));

        int64_t decoded = 0;
        for (const CPictureObjects::Object* object : ShownPictures(view)) {
            // Each shown as the still it was decoded to, scaled to the box.
            EXPECT_FALSE(object->still.isNull());
            EXPECT_EQ(object->still.size(), QSize(platform::kShownPictureSide, platform::kShownPictureSide));
            const QSize size = view.Pictures().SizeOf(*object);
            decoded += int64_t(size.width()) * size.height();
        }
        EXPECT_LE(decoded, platform::kMessagePicturePixels);
        // Each picture would be 100 MB decoded, twice over in the view: the
        // message costs a small part of one.
        EXPECT_LT(after - before, int64_t(512) << 20) << "resident memory grew by " << ((after - before) >> 20)
                                                      << " MB";

        // The files as they came are kept whole, for "save as".
        const std::set<std::string> kept = FolderContents();
        for (const std::string& png : pictures)
            EXPECT_EQ(kept.count(png), 1u) << "a received picture kept whole";
        sender.chat->close();
        Pump();
    }
}

// A picture whose header reads but whose data is cut short takes its box
// while it is checked and then shows as its placeholder, stored nowhere;
// the message's other picture is shown all the same.
TEST_F(ReceivedPicturesTest, APictureCutShortShowsItsPlaceholderAndIsNotStored)
{
    SignIn();
    const PeerChat bob = ChatWith("bob");
    ASSERT_NE(bob.chat, nullptr);
    CVisRichEditCtrl& view = *bob.chat->HistoryView();
    const std::string whole = picturetest::BlankPng(1200, 600, 90);
    const std::string cut = picturetest::BlankPng(1000, 1000, 91).substr(0, 80);
    ASSERT_TRUE(QImage::fromData(QByteArray::fromStdString(cut)).isNull());
    AtShown atShown;
    const QMetaObject::Connection watch = WatchShown(view, 2, atShown);
    ASSERT_TRUE(bob.client->send(PictureMessage({cut, whole})));
    ASSERT_TRUE(PumpUntil([&] { return atShown.placed >= 2; }));
    QObject::disconnect(watch);
    EXPECT_EQ(atShown.sizes, (std::vector<QSize>{QSize(800, 800), QSize(800, 400)}));
    ASSERT_TRUE(WaitAllArrived(view));
    ASSERT_EQ(view.Pictures().Count(), 2u);
    const CPictureObjects::Object* refused = nullptr;
    for (int i = 0; !refused && i < 10000; ++i)
        refused = view.Pictures().ObjectByInsertion(i);
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->still.isNull());
    EXPECT_TRUE(refused->tag.path.empty());
    EXPECT_EQ(refused->placeholder, QString::fromWCharArray(richedit::kCustomFaceText));
    const std::vector<const CPictureObjects::Object*> shown = ShownPictures(view);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->still.size(), QSize(800, 400));
    EXPECT_EQ(FolderContents(), std::set<std::string>{whole});
}

// A chat window that goes while its message's pictures are being decoded:
// closed (back to the program's pool of windows), or destroyed with every
// window as at sign-out. The decodes finish and their pictures go nowhere;
// under the address sanitizer a picture handed to a view that is gone
// would be a use after free.
TEST_F(ReceivedPicturesTest, AWindowGoneBeforeItsPicturesAreDecodedDoesNotGetThem)
{
    SignIn();
    auto bob = Other("bob");
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "closed");
        CChatDialog* chat = OpenChat(SampleId(L"bob"));
        ASSERT_NE(chat, nullptr);
        CVisRichEditCtrl& view = *chat->HistoryView();
        const std::vector<std::string> pictures = BlankPictures(12, 5000, destroyed ? 40 : 20);
        // The window goes as soon as the message is laid out.
        AtShown atShown;
        int inFlight = -1;
        bool gone = false;
        const QMetaObject::Connection watch = WatchShown(view, pictures.size(), atShown, [&, chat] {
            inFlight = platform::QueuedPictureDecodes();
            if (destroyed)
                GetAppDialogManager()->DestroyAll();
            else
                chat->close();
            gone = true;
        });
        ASSERT_TRUE(bob->send(PictureMessage(pictures)));
        ASSERT_TRUE(PumpUntil([&] { return gone; }));
        QObject::disconnect(watch);
        EXPECT_EQ(atShown.waiting, pictures.size());
        // The window went with decodes still to finish, or the case shows nothing.
        EXPECT_GT(inFlight, 0);
        ASSERT_TRUE(WaitQueueEmpty());
        Pump();
        if (!destroyed) {
            // The closed window is kept by the pool: none of the pictures
            // decoded after it closed was swapped into its view.
            const std::vector<const CPictureObjects::Object*> shown = ShownPictures(view);
            EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](const CPictureObjects::Object* object) {
                return CPictureObjects::IsWaiting(*object);
            })) << "a picture decoded after its window closed was shown in it";
        }
        // A destroyed window's view is gone: a picture handed to it would be
        // a use after free, which the address sanitizer reports.
    }
}

// A small PNG whose compressed text chunks inflate to megabytes each, as a
// stranger sends it: it is placed at its size and shown, and nothing of its
// text is inflated, neither while its header is read on the window's
// thread nor while it is decoded.
TEST_F(ReceivedPicturesTest, APictureOfCompressedTextIsShownWithoutInflatingIt)
{
    SignIn();
    const PeerChat dave = ChatWith("dave");
    ASSERT_NE(dave.chat, nullptr);
    CVisRichEditCtrl& view = *dave.chat->HistoryView();
    constexpr size_t kTextBytes = size_t(15) << 19; // 7.5 MiB a chunk
    const std::string png = picturetest::TextPng(64, 64, 3, kTextBytes);
    ASSERT_LT(png.size(), 64u * 1024);
    AtShown atShown;
    const QMetaObject::Connection watch = WatchShown(view, 1, atShown);
    picturetest::LargestAllocation largest;
    ASSERT_TRUE(dave.client->send(PictureMessage({png})));
    ASSERT_TRUE(PumpUntil([&] { return atShown.placed == 1; }));
    QObject::disconnect(watch);
    EXPECT_EQ(atShown.sizes, std::vector<QSize>{QSize(64, 64)});
    ASSERT_TRUE(WaitAllArrived(view));
    const size_t largestBlock = largest.Bytes();

    const CPictureObjects::Object& shown = *ShownPictures(view).front();
    ASSERT_EQ(shown.still.size(), QSize(64, 64));
    // A decoder that read the text keeps it with the picture.
    EXPECT_TRUE(shown.still.textKeys().isEmpty());
    if (picturetest::LargestAllocation::Available()) {
        EXPECT_LT(largestBlock, kTextBytes / 4) << "a block the size of the inflated text";
    }
}

// A stranger's chat of forty JPEGs of two hundred bytes each, every one
// stating 8192 x 8192 in progressive CMYK: decoding one would make libjpeg
// hold half a gigabyte of coefficients whatever the box. Each is placed in
// its box, none is decoded, no block of that size is allocated; a picture
// of the same message is shown as ever.
TEST_F(ReceivedPicturesTest, PicturesWhoseDecoderWouldHoldHalfAGigabyteAreNotDecoded)
{
    SignIn();
    const PeerChat dave = ChatWith("dave");
    ASSERT_NE(dave.chat, nullptr);
    CVisRichEditCtrl& view = *dave.chat->HistoryView();
    std::vector<std::string> pictures(40, picturetest::HeaderOnlyJpeg(8192, 8192, 4, true));
    ASSERT_LT(pictures.front().size(), 300u);
    pictures.push_back(picturetest::BlankPng(1200, 1200, 7));
    AtShown atShown;
    const QMetaObject::Connection watch = WatchShown(view, pictures.size(), atShown);
    picturetest::LargestAllocation largest;
    const int64_t residentBefore = ResidentBytes();
    ASSERT_TRUE(dave.client->send(PictureMessage(pictures)));
    ASSERT_TRUE(PumpUntil([&] { return atShown.placed == pictures.size(); })) << atShown.placed;
    QObject::disconnect(watch);
    ASSERT_TRUE(WaitAllArrived(view)) << WaitingIn(view) << " still waiting";
    ASSERT_TRUE(WaitQueueEmpty());
    const size_t largestBlock = largest.Bytes();
    EXPECT_EQ(atShown.sizes.front(), QSize(800, 800));
    int decoded = 0;
    for (const CPictureObjects::Object* object : ShownPictures(view))
        decoded += object->still.isNull() ? 0 : 1;
    EXPECT_EQ(decoded, 1) << "only the PNG";
    EXPECT_LE(platform::PeakPictureDecodeBytes(), platform::kProcessPictureDecodeBytes);
    if (picturetest::LargestAllocation::Available()) {
        EXPECT_LT(largestBlock, size_t(32) << 20) << "a decoder's whole-picture buffer";
    }
    std::printf("forty such pictures: resident %lld MB before, peak %lld MB\n",
                static_cast<long long>(residentBefore >> 20), static_cast<long long>(PeakResidentBytes() >> 20));
}

// A JPEG with comments and metadata blocks, as a stranger sends it: the
// shown picture holds none of their text.
TEST_F(ReceivedPicturesTest, AJpegsCommentsAreNotKeptWithTheShownPicture)
{
    SignIn();
    const PeerChat dave = ChatWith("dave");
    ASSERT_NE(dave.chat, nullptr);
    CVisRichEditCtrl& view = *dave.chat->HistoryView();
    QImage picture(600, 400, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    picture.setText(QStringLiteral("Description"), QString(4000, QLatin1Char('d')));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "jpeg"));
    for (int i = 0; i < 20; ++i)
        jpeg.insert(2, QByteArray::fromStdString(picturetest::JpegSegment(0xFE, "note: " + std::string(4000, 'c'))));
    ASSERT_FALSE(QImage::fromData(jpeg).textKeys().isEmpty()) << "text a decoder reads";

    ASSERT_TRUE(dave.client->send(PictureMessage({jpeg.toStdString()})));
    ASSERT_TRUE(PumpUntil([&] { return ShownPictures(view).size() == 1 && AllArrived(view); }));
    const QImage shown = ShownPictures(view).front()->still;
    ASSERT_EQ(shown.size(), QSize(600, 400));
    EXPECT_TRUE(shown.textKeys().isEmpty()) << shown.textKeys().join(QLatin1Char(' ')).toStdString();
}

// Chats of more large pictures than the decode queue's workers can take at
// once, from a friend and from a stranger: every picture is decoded on a
// worker, none on the window's thread, however many wait.
TEST_F(ReceivedPicturesTest, EveryPictureOfAChatIsDecodedOffTheWindowsThread)
{
    SignIn();
    struct Case {
        const char* what;
        const char* sender;
        int pictures;
    } cases[] = {
        {"a friend's message of eighty", "bob", 80},
        {"a stranger's message of seventy", "dave", 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PeerChat sender = ChatWith(c.sender);
        ASSERT_NE(sender.chat, nullptr);
        CVisRichEditCtrl& view = *sender.chat->HistoryView();
        const std::vector<std::string> pictures = BlankPictures(c.pictures, 1200, 1);
        const int64_t onThisThread = platform::DecodedPicturePixelsOnThisThread();
        ASSERT_TRUE(sender.client->send(PictureMessage(pictures)));
        ASSERT_TRUE(PumpUntil([&] { return ShownPictures(view).size() >= pictures.size(); }))
            << ShownPictures(view).size() << " pictures shown";
        ASSERT_TRUE(WaitAllArrived(view)) << WaitingIn(view) << " still waiting";
        EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), onThisThread) << "pixels decoded on the UI thread";
        for (const CPictureObjects::Object* object : ShownPictures(view))
            EXPECT_EQ(object->still.size(), QSize(800, 800));
        sender.chat->close();
        Pump();
    }
}

// Messages that each fit their budget but together decode to more than a
// window holds: the pictures past the window's budget are shown as their
// placeholder text, and the window's budget comes back when it closes.
TEST_F(ReceivedPicturesTest, AWindowHoldsItsPicturesToABudgetThatComesBackWhenItCloses)
{
    SignIn();
    auto bob = Other("bob");
    constexpr int kPerMessage = 60; // 800 x 800 each, 38.4 M pixels a message
    const int64_t each = 800 * 800;
    const auto message = [](int first) {
        return PictureMessage(BlankPictures(kPerMessage, 1200, first));
    };
    const auto heldPixels = [](CVisRichEditCtrl& view) {
        int64_t held = 0;
        for (const CPictureObjects::Object* object : ShownPictures(view))
            held += int64_t(object->still.width()) * object->still.height();
        return held;
    };
    const auto notShown = [](CVisRichEditCtrl& view) {
        return view.toPlainText().count(QString::fromWCharArray(richedit::kCustomFaceText));
    };
    const int fit = static_cast<int>(platform::kWindowPicturePixels / each);
    ASSERT_LT(fit, 2 * kPerMessage);

    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(bob->send(message(1)));
    ASSERT_TRUE(PumpUntil([&] { return ShownPictures(*chat->HistoryView()).size() >= size_t(kPerMessage); }));
    ASSERT_TRUE(bob->send(message(101)));
    ASSERT_TRUE(PumpUntil([&] { return notShown(*chat->HistoryView()) >= 2 * kPerMessage - fit; }));
    ASSERT_TRUE(WaitAllArrived(*chat->HistoryView()));
    EXPECT_EQ(ShownPictures(*chat->HistoryView()).size(), size_t(fit));
    EXPECT_EQ(notShown(*chat->HistoryView()), 2 * kPerMessage - fit);
    EXPECT_LE(heldPixels(*chat->HistoryView()), platform::kWindowPicturePixels);

    // Closed, the window holds no picture; open again, it shows a whole
    // message once more.
    chat->close();
    Pump();
    EXPECT_EQ(chat->HistoryView()->Pictures().Count(), 0u);
    chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(bob->send(message(201)));
    ASSERT_TRUE(PumpUntil([&] {
        return ShownPictures(*chat->HistoryView()).size() >= size_t(kPerMessage) && AllArrived(*chat->HistoryView());
    }));
    EXPECT_EQ(notShown(*chat->HistoryView()), 0);
    EXPECT_EQ(heldPixels(*chat->HistoryView()), kPerMessage * each);
}

// A large picture of a colour table with a transparent entry, reduced to
// its box, keeps its colours: each quarter above a strip of many colours is
// one colour of the table.
TEST_F(ReceivedPicturesTest, APictureOfAColourTableKeepsItsColoursWhenReduced)
{
    SignIn();
    const PeerChat bob = ChatWith("bob");
    ASSERT_NE(bob.chat, nullptr);
    CVisRichEditCtrl& view = *bob.chat->HistoryView();
    const QRgb colours[] = {qRgb(0xf0, 0x64, 0xe6), qRgb(0x1e, 0x90, 0xff), qRgb(0xff, 0xd7, 0x00),
                            qRgb(0x2e, 0x8b, 0x57)};
    QList<QRgb> entries(std::begin(colours), std::end(colours));
    for (int i = 4; i < 255; ++i)
        entries.append(qRgb(i, 255 - i, (i * 37) & 0xff));
    entries.append(qRgba(0, 0, 0, 0));
    QImage table(2000, 1000, QImage::Format_Indexed8);
    table.setColorTable(entries);
    for (int y = 0; y < table.height(); ++y)
        for (int x = 0; x < table.width(); ++x)
            table.setPixel(x, y, y >= 900 ? 4 + (x * 7 + y * 13) % 252 : (y < 450 ? 0 : 2) + (x < 1000 ? 0 : 1));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(table.save(&buffer, "png"));
    ASSERT_EQ(QImage::fromData(png).format(), QImage::Format_Indexed8) << "a PNG of a colour table";

    ASSERT_TRUE(bob.client->send(PictureMessage({png.toStdString()})));
    ASSERT_TRUE(PumpUntil([&] { return ShownPictures(view).size() == 1 && AllArrived(view); }));
    const QImage shown = ShownPictures(view).front()->still;
    ASSERT_EQ(shown.size(), QSize(800, 400));
    struct Case {
        const char* what;
        QPoint at;
        QRgb colour;
    } cases[] = {
        {"top left", {200, 90}, colours[0]},     {"top right", {600, 90}, colours[1]},
        {"bottom left", {200, 270}, colours[2]}, {"bottom right", {600, 270}, colours[3]},
        {"by the top left corner", {5, 5}, colours[0]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown.pixel(c.at), c.colour)
            << std::hex << shown.pixel(c.at) << " for " << c.colour;
    }
}

// An animation a peer sends: placed at once in its box and decoded on a
// worker, its frames each reduced to the box and together no more than one
// animation may decode to, then played in the view.
TEST_F(ReceivedPicturesTest, AnAnimationIsDecodedOffTheWindowsThreadWithinItsBound)
{
    SignIn();
    const PeerChat bob = ChatWith("bob");
    ASSERT_NE(bob.chat, nullptr);
    CVisRichEditCtrl& view = *bob.chat->HistoryView();
    // 40 frames of 2000 x 2000, 160 M pixels as they come.
    const std::string gif = picturetest::BlankGif(2000, 2000, 40);
    ASSERT_LT(gif.size(), 4096u);
    AtShown atShown;
    const QMetaObject::Connection watch = WatchShown(view, 1, atShown);
    const int64_t onThisThread = platform::DecodedPicturePixelsOnThisThread();
    ASSERT_TRUE(bob.client->send(PictureMessage({gif})));
    ASSERT_TRUE(PumpUntil([&] { return atShown.placed == 1; }));
    QObject::disconnect(watch);
    EXPECT_EQ(atShown.waiting, 1u);
    EXPECT_EQ(atShown.sizes, std::vector<QSize>{QSize(800, 800)});
    ASSERT_TRUE(WaitAllArrived(view));
    EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), onThisThread) << "pixels decoded on the UI thread";

    const CPictureObjects::Object& shown = *ShownPictures(view).front();
    EXPECT_EQ(shown.frames.size(), size_t(platform::kAnimationPicturePixels / (800 * 800)));
    for (const QImage& frame : shown.frames)
        EXPECT_EQ(frame.size(), QSize(800, 800));
    // Played: the view is shown the next frame.
    QSignalSpy stepped(&view.Pictures(), &CPictureObjects::FramesStepped);
    ASSERT_TRUE(stepped.wait());
    EXPECT_EQ(shown.still.pixel(0, 0), shown.frames[shown.frame].pixel(0, 0));
    EXPECT_NE(shown.frames[0].pixel(0, 0), shown.frames[1].pixel(0, 0)) << "frames of their own";
}

// The client stops just after a chat window closed while its pictures were
// being decoded: once the program has taken itself down no decode runs or
// waits, so none meets what the process's end takes away.
TEST_F(ReceivedPicturesTest, AClientStoppedAfterAWindowClosedMidDecodeDecodesNoMore)
{
    SignIn();
    const PeerChat bob = ChatWith("bob");
    ASSERT_NE(bob.chat, nullptr);
    CVisRichEditCtrl& view = *bob.chat->HistoryView();
    const std::vector<std::string> pictures = BlankPictures(16, 5000, 60);
    AtShown atShown;
    bool closed = false;
    const QMetaObject::Connection watch = WatchShown(view, pictures.size(), atShown, [&] {
        bob.chat->close();
        closed = true;
    });
    ASSERT_TRUE(bob.client->send(PictureMessage(pictures)));
    ASSERT_TRUE(PumpUntil([&] { return closed && view.Pictures().Count() == 0; }));
    QObject::disconnect(watch);
    const int inFlight = platform::QueuedPictureDecodes();
    EXPECT_GT(inFlight, 0) << "the window closed with pictures being decoded";
    EXPECT_LE(inFlight, 2) << "the closed window's pictures that had not started were dropped";
    m_assembly.reset();
    EXPECT_EQ(platform::QueuedPictureDecodes(), 0);
}

// Chats of large pictures from three strangers whose windows are not open:
// each waits in a hidden window that decodes nothing, however many pictures
// it holds, until the user opens it. Opened, the windows hold what their
// pictures decode to within the client's one budget, whatever number of
// peers sent them: a window opened once the others have taken it shows its
// pictures past it as their placeholder text. Closed, they give it back.
TEST_F(ReceivedPicturesTest, WindowsNotShownDecodeNothingAndAllWindowsShareOneBudget)
{
    SignIn();
    IMMsgCacheMgr& pending = *CUserApp::Existing()->GetMsgCacheMgr();
    const std::wstring account = Settings().account;
    constexpr int kPerMessage = 60; // 800 x 800 each, 38.4 M pixels a message
    const int64_t each = 800 * 800;
    const std::vector<std::wstring> senders = {L"stranger1", L"stranger2", L"stranger3"};
    ASSERT_GT(int64_t(senders.size()) * kPerMessage * each, platform::kClientPicturePixels);
    const int64_t decodedBefore = platform::DecodedPicturePixels();
    for (size_t i = 0; i < senders.size(); ++i)
        ASSERT_TRUE(server.send(PictureStanza(platform::W2UTF8(senders[i]),
                                              BlankPictures(kPerMessage, 1200, 1 + 100 * static_cast<int>(i)))));
    for (const std::wstring& sender : senders)
        ASSERT_TRUE(PumpUntil([&] {
            return pending.GetUnreadCount(sender) == 1 && Chat(sender)
                   && chat::HeldMessages().Count(account, sender) == 1;
        })) << platform::W2UTF8(sender);
    Pump();
    for (const std::wstring& sender : senders) {
        SCOPED_TRACE(platform::W2UTF8(sender));
        EXPECT_FALSE(Chat(sender)->isVisible());
        EXPECT_EQ(Chat(sender)->HistoryView()->Pictures().Count(), 0u);
    }
    EXPECT_EQ(platform::QueuedPictureDecodes(), 0);
    // (An avatar or icon of a few pixels may be decoded meanwhile.)
    EXPECT_LT(platform::DecodedPicturePixels() - decodedBefore, each) << "pixels decoded for windows not shown";
    EXPECT_EQ(CPictureObjects::HeldPixels(), 0);

    // Opened one after the other: the first shows its whole message, the
    // second what is left of the client's budget, the third nothing more.
    std::vector<int64_t> heldBy;
    for (const std::wstring& sender : senders) {
        SCOPED_TRACE(platform::W2UTF8(sender));
        pending.OpenSender(sender);
        CChatDialog* chat = Chat(sender);
        ASSERT_NE(chat, nullptr);
        EXPECT_TRUE(chat->isVisible());
        CVisRichEditCtrl& view = *chat->HistoryView();
        ASSERT_TRUE(PumpUntil([&] {
            return static_cast<int>(ShownPictures(view).size()) + NotShown(view) >= kPerMessage && AllArrived(view);
        })) << ShownPictures(view).size() << " shown, " << NotShown(view) << " not";
        heldBy.push_back(HeldPixels(view));
        const int64_t held = std::accumulate(heldBy.begin(), heldBy.end(), int64_t(0));
        EXPECT_LE(held, platform::kClientPicturePixels);
        EXPECT_EQ(CPictureObjects::HeldPixels(), held);
    }
    EXPECT_EQ(heldBy[0], kPerMessage * each);
    EXPECT_EQ(heldBy[0] + heldBy[1], platform::kClientPicturePixels / each * each);
    EXPECT_EQ(heldBy[2], 0);
    EXPECT_EQ(NotShown(*Chat(senders[2])->HistoryView()), kPerMessage);

    // Closed, each window gives back what it held.
    Chat(senders[0])->close();
    Pump();
    EXPECT_EQ(CPictureObjects::HeldPixels(), heldBy[1]);
    for (const std::wstring& sender : {senders[1], senders[2]})
        if (CChatDialog* chat = Chat(sender))
            chat->close();
    Pump();
    EXPECT_EQ(CPictureObjects::HeldPixels(), 0);
    EXPECT_EQ(platform::ClientPictureBudget().Left(), platform::kClientPicturePixels);
}

} // namespace
