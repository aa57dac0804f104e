// A chat of large pictures, through the client as the program assembles it,
// signed in as alice: a friend (bob) and a stranger (dave, in no roster of
// alice's) each send one message of blank 5000 x 5000 PNG pictures, each a
// hundred kilobytes that decode to a hundred megabytes. The chat window
// shows every one of them, each decoded no larger than the box a
// conversation shows a picture in, the message within its budget of decoded
// pixels and the process's memory with them; the files as they came stay
// whole in the picture folder for "save as".
#include "signed_in_fixture.h"

#include "blank_png.h"

#include "platform/bounded_picture.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "richedit/picture_objects.h"
#include "richedit/vis_rich_edit.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QImageReader>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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

class ReceivedPicturesTest : public SignedInTest {
protected:
    // One chat message of `count` blank pictures sent as custom faces.
    static std::string PictureMessage(const std::vector<std::string>& pictures)
    {
        std::string body = "&lt;OvikRichEditFormat&gt;&lt;Object type=\"0\"&gt;pictures&lt;/Object&gt;";
        for (const std::string& png : pictures)
            body += "&lt;Object type=\"2\" Data=\"" + QByteArray::fromStdString(png).toBase64().toStdString() +
                    "\"/&gt;";
        body += "&lt;/OvikRichEditFormat&gt;";
        return "<message to=\"alice\" type=\"chat\"><body>" + body + "</body></message>";
    }
    // The pictures the view holds that show received files.
    static std::vector<const CPictureObjects::Object*> ShownPictures(CVisRichEditCtrl& view)
    {
        std::vector<const CPictureObjects::Object*> shown;
        const std::wstring folder = platform::GetPictureDir();
        CPictureObjects& pictures = view.Pictures();
        for (int i = 0; static_cast<size_t>(shown.size()) < pictures.Count() && i < 10000; ++i)
            if (const CPictureObjects::Object* object = pictures.ObjectByInsertion(i);
                object && object->tag.path.rfind(folder, 0) == 0)
                shown.push_back(object);
        return shown;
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
        auto sender = Other(c.sender);
        CChatDialog* chat = OpenChat(SampleId(platform::UTF82W(c.sender)));
        ASSERT_NE(chat, nullptr);
        CVisRichEditCtrl& view = *chat->HistoryView();
        std::vector<std::string> pictures;
        for (int i = 0; i < c.pictures; ++i)
            pictures.push_back(picturetest::BlankPng(5000, 5000, static_cast<unsigned char>(i + 1)));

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
        QElapsedTimer shownAfter;
        shownAfter.start();
        sinceTick.start();
        ticks.start(10);
        ASSERT_TRUE(sender->send(PictureMessage(pictures)));
        ASSERT_TRUE(PumpUntil([&] { return ShownPictures(view).size() >= static_cast<size_t>(c.pictures); }))
            << ShownPictures(view).size() << " pictures shown";
        const qint64 elapsed = shownAfter.elapsed();
        Pump();
        ticks.stop();
        const int64_t after = ResidentBytes();
        std::printf("%s: shown after %lld ms, the window answered within %lld ms at most, resident memory %lld MB -> "
                    "%lld MB\n",
                    c.what, static_cast<long long>(elapsed), static_cast<long long>(longestGap),
                    static_cast<long long>(before >> 20), static_cast<long long>(after >> 20));

        int64_t decoded = 0;
        for (const CPictureObjects::Object* object : ShownPictures(view)) {
            const QSize size = view.Pictures().SizeOf(*object);
            EXPECT_LE(size.width(), platform::kShownPictureSide);
            EXPECT_LE(size.height(), platform::kShownPictureSide);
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
        chat->close();
        Pump();
    }
}

} // namespace
