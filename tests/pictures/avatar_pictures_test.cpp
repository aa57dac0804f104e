// A friend's avatar of any size, through the client as the program
// assembles it, signed in as alice: bob sets a blank PNG of 5000 x 5000
// pixels (about 100 KB, 100 MB decoded), then one of 5600 x 5600, about
// the most a decoder may read whole (kPictureDecodeBytes), as his avatar, and alice's client fetches each when his presence tells of it.
// Chats from bob while his window is not shown each give his icon to the
// list of waiting messages on the session's thread; the chat window shows
// the avatar beside the conversation. The avatar is decoded once, on the
// avatar store's worker, to the largest an avatar is shown at; neither the
// window's thread nor the session's decodes any of it, and neither waits
// for it.
#include "signed_in_fixture.h"

#include "blank_png.h"

#include "avatars/avatar_pictures.h"
#include "chat/chat_ui.h"
#include "msgflow/msg_cache.h"
#include "platform/bounded_picture.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "trayext/varn.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace mwtest;
using imtest::SampleId;

namespace {

class AvatarPicturesTest : public SignedInTest {
protected:
    static IMMsgCacheMgr& Index() { return *CUserApp::Existing()->GetMsgCacheMgr(); }
    static std::string ChatFrom(const std::string& text)
    {
        return "<message to=\"alice\" type=\"chat\"><body>" + text + "</body></message>";
    }
    // Signed in as alice with the parts made in the program's order: its
    // assembly before the application, so that the application takes the
    // program's skin resources, which make the icons of the list of
    // waiting messages (senders' avatars among them). The fixture's opened
    // skin stands for the one the start-up opens.
    void SignInInTheProgramsOrder()
    {
        ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder(), nullptr));
        org.Install(server);
        WriteImset(server.port());
        program::ProgramOptions options;
        options.printEvents = false;
        m_assembly = std::make_unique<program::ClientAssembly>(std::move(options));
        ASSERT_EQ(CUserApp::Existing(), nullptr);
        CUserApp::Instance();
        SetAppSkinRes(&resources);
        ASSERT_EQ(dynamic_cast<CPlainSkin*>(CUserApp::Existing()->GetSkinRes()), nullptr) << "the program's skin";
        COvikIMDlg* window = m_assembly->MakeMainWindow();
        m_window.reset(window);
        ASSERT_EQ(window->CreateWnd(), 0);
        window->AddObserver(RecordingObserver());
        m_assembly->Assemble(*window);
        SignInAsAlice(*window);
    }
};

TEST_F(AvatarPicturesTest, AHugeAvatarIsDecodedOnceOffTheWindowAndSessionThreads)
{
    SignInInTheProgramsOrder();
    if (HasFatalFailure())
        return;
    AvatarPictures* avatars = AvatarPictures::Instance();
    ASSERT_NE(avatars, nullptr);
    auto bob = Other("bob");
    const std::wstring bobId = SampleId(L"bob");
    struct Case {
        const char* what;
        int side;
    } cases[] = {
        {"5000 x 5000", 5000},
        {"5600 x 5600", 5600},
    };
    // One more chat from bob, counted while his window is not shown.
    const auto chatCounted = [&](const std::string& text) {
        const int before = std::max(0, Index().GetUnreadCount(bobId));
        return bob->send(ChatFrom(text)) && PumpUntil([&] { return Index().GetUnreadCount(bobId) == before + 1; });
    };
    // A first chat makes bob's window, and the window shown once pays for
    // the skin's pictures any chat window shows, before the counts start.
    ASSERT_TRUE(chatCounted("hello"));
    ASSERT_NE(OpenChat(bobId), nullptr);
    Chat(bobId)->close();
    Pump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray png = QByteArray::fromStdString(picturetest::BlankPng(c.side, c.side, 3));
        const std::string md5 = QCryptographicHash::hash(png, QCryptographicHash::Md5).toHex().toStdString();
        ASSERT_TRUE(bob->send("<iq type=\"set\" method=\"avatar\" id=\"901\"><md5>" + md5 + "</md5><data>"
                              + png.toBase64().toStdString() + "</data></iq>"));
        ASSERT_TRUE(bob->send("<presence id=\"902\"><status>available</status><avatar>" + md5 + "</avatar></presence>"));
        const QString file = QString::fromStdWString(platform::GetAvatarDir()) + QString::fromStdString(md5);
        ASSERT_TRUE(PumpUntil([&] {
            return QFileInfo(file).isFile() && CUserApp::Existing()->GetUser()->user().GetFriendAvatar(bobId) == platform::UTF82W(md5);
        })) << "the avatar fetched and stored";
        Pump();

        // How long the window goes without answering: the longest gap
        // between ticks of a timer on its thread. Printed, not asserted.
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, &ticks,
                         [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
        const int64_t decodedInAll = platform::DecodedPicturePixels();
        const int64_t decodedHere = platform::DecodedPicturePixelsOnThisThread();
        sinceTick.start();
        ticks.start(10);

        // Three chats while bob's window is not shown: each is counted,
        // with bob's icon made on the session's thread.
        QElapsedTimer counted;
        counted.start();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(chatCounted("hello " + std::to_string(i)));
        const qint64 countedAfter = counted.elapsed();
        EXPECT_NE(Chat(bobId), nullptr);
        EXPECT_FALSE(Chat(bobId) && Chat(bobId)->isVisible());
        ASSERT_TRUE(PumpUntil([&] { return !avatars->Picture(file).isNull(); })) << "decoded elsewhere";
        EXPECT_EQ(avatars->Picture(file).size(), QSize(platform::kAvatarPictureSide, platform::kAvatarPictureSide));

        // The window shows it, as it is, at once.
        CChatDialog* chat = OpenChat(bobId);
        ASSERT_NE(chat, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return chat->NormalPane()->FrontEnd()->Shown(true) == L"file:" + file.toStdWString(); }));
        ticks.stop();
        EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), decodedHere) << "nothing decoded on the window's thread";
        EXPECT_EQ(platform::DecodedPicturePixels() - decodedInAll,
                  int64_t(platform::kAvatarPictureSide) * platform::kAvatarPictureSide)
            << "decoded once for the list, the session's icons and the window, on none of their threads";
        std::printf("%s avatar: three chats counted after %lld ms, the window answered within %lld ms at most\n",
                    c.what, static_cast<long long>(countedAfter), static_cast<long long>(longestGap));

        // Bob's icon, now that the avatar is there, is his avatar (a black
        // picture) reduced.
        chat->close();
        Pump();
        ASSERT_TRUE(chatCounted("once more"));
        const QIcon icon = clientext::IconFromHandle(Index().GetSenderIcon(bobId));
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::black));
    }
}

} // namespace
