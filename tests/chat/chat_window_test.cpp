// The chat window on the offscreen platform: its front end's clicks, the
// notice strip's geometry, sizes and cascading, closing during a transfer,
// sending (and a send the session refuses), receiving, notices, nudges,
// typing, recycling, and the screenshots of a conversation.
#include "chat_fixture.h"
#include "font_dialog_driver.h"

#include "avatars/avatar_pictures.h"
#include "chat/held_messages.h"
#include "message/records.h"
#include "msgflow/incoming_batch.h"
#include "platform/bounded_picture.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "richedit/small_edits.h"
#include "richedit/rich_format.h"
#include "richedit/rules.h"
#include "richedit/vis_rich_edit.h"
#include "ui/element_pictures.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testsupport/qt_app.h"
#include "testsupport/text_clicks.h"

namespace {

// A window that records the messages the front end posts.
class RecordingOwner : public platform::CWindowBase {
public:
    RecordingOwner() { CreateWindowHandle(); }
    ~RecordingOwner() override { DestroyWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t, intptr_t lParam) override
    {
        messages.push_back(message);
        if (message == WM_CHAT_FACE)
            delete reinterpret_cast<NotifyPoint*>(lParam);
        return 0;
    }
    std::vector<uint32_t> messages;
};

TEST_F(ChatWindowTest, EveryButtonPostsItsMessage)
{
    QWidget host;
    host.resize(chat::kChatWidth, chat::kChatHeight);
    RecordingOwner owner;
    CChatDlgUI frontEnd;
    ASSERT_EQ(frontEnd.Init(&host, owner.GetSafeHwnd()), 1);
    host.show();
    PumpEvents();
    const std::vector<std::pair<const wchar_t*, uint32_t>> buttons = {
        {L"BtnCloseChat", 3127}, {L"BtnChatClose", 3127}, {L"BtnChatMin", 3128},   {L"CbkChatMax", 3129},
        {L"BtnChatFind", 3130},  {L"BtnFileSend", 3131},  {L"BtnChatSet", 3136},   {L"BtnChatFont", 3137},
        {L"BtnChatFace", 3138},  {L"BtnChatShock", 3139}, {L"BtnChatOpen", 3140},  {L"BtnChatSnap", 3141},
        {L"BtnChatRecord", 3143}, {L"BtnChatSend", 3144}, {L"BtnChatSendDown", 3145}, {L"BtnChat_Email", 3173},
        {L"BtnChatFoldRight", 3174},
    };
    for (const auto& [name, message] : buttons) {
        SCOPED_TRACE(QString::fromWCharArray(name).toStdString());
        owner.messages.clear();
        Click(frontEnd, name);
        ASSERT_TRUE(PumpUntil([&] { return !owner.messages.empty(); }));
        EXPECT_EQ(owner.messages, std::vector<uint32_t>{message});
    }
}

// Assistive tools read a button's name: a button that shows a symbol or a
// single letter for its action is named by its tip, one that shows words
// by them.
TEST_F(ChatWindowTest, ToolButtonsAreNamedInWords)
{
    CChatDialog* window = Open(L"bob");
    ASSERT_NE(window, nullptr);
    const std::map<QString, QString> expected = {
        {QStringLiteral("字体"), QStringLiteral("字体")},         {QStringLiteral("表情"), QStringLiteral("表情")},
        {QStringLiteral("闪屏振动"), QStringLiteral("闪屏振动")}, {QStringLiteral("发送图片"), QStringLiteral("发送图片")},
        {QStringLiteral("截图"), QStringLiteral("截图")},         {QStringLiteral("发送方式"), QStringLiteral("发送方式")},
        {QStringLiteral("显示消息记录"), QStringLiteral("消息记录")}, {QStringLiteral("发送消息"), QStringLiteral("发送")},
    };
    std::set<QString> seen;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        const QString tip = button->toolTip();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(accessible, nullptr);
        const QString name = accessible->text(QAccessible::Name);
        SCOPED_TRACE(tip.toStdString() + " / " + button->text().toStdString());
        if (!tip.isEmpty()) {
            EXPECT_GT(name.toUcs4().size(), 1) << "a single letter or symbol is no name";
        }
        if (auto it = expected.find(tip); it != expected.end()) {
            EXPECT_EQ(name, it->second);
            seen.insert(tip);
        }
    }
    EXPECT_EQ(seen.size(), expected.size());
}

TEST_F(ChatWindowTest, StatusPictureAndSignatureStrip)
{
    CChatDialog* window = Open(L"bob");
    ASSERT_NE(window, nullptr);
    CChatDlgUI& ui = *window->FrontEnd();
    ui.SetStatusImage(2);
    EXPECT_EQ(ui.StatusImageNumber(), 1);
    ui.SetStatusImage(4);
    EXPECT_EQ(ui.StatusImageNumber(), 1) << "an unknown status leaves the picture";
    ui.SetStatusImage(-1);
    EXPECT_EQ(ui.StatusImageNumber(), 1);

    ISkinElement* strip = ui.GetHndChatSign();
    const int width = strip->GetRect()->GetWidth();
    ui.FitSignatureHeight(width * 3 / 2);
    EXPECT_EQ(strip->GetRect()->GetHeight(), 38);
    EXPECT_EQ(ui.GetHndInterface()->GetRect()->GetTop(), strip->GetRect()->GetBottom() + 5);
    ui.FitSignatureHeight(width);
    EXPECT_EQ(strip->GetRect()->GetHeight(), 18);
    ui.SetSignatureLines(0);
    EXPECT_EQ(strip->GetRect()->GetHeight(), 0);
    EXPECT_EQ(ui.GetHndInterface()->GetRect()->GetTop(), strip->GetRect()->GetTop());
}

TEST_F(ChatWindowTest, PeerHeaderAndTheStrangersNotice)
{
    CChatDialog* window = Open(L"bob");
    EXPECT_EQ(window->FrontEnd()->TitleText(), L"Bob");
    EXPECT_EQ(window->windowTitle().toStdWString(), L"Bob");
    EXPECT_EQ(StripText(*window), L"Bob<bob> 在开会");
    EXPECT_EQ(window->NormalPane()->FrontEnd()->Shown(true), L"default:online,male");

    chat::PeerEntry carol;
    carol.status = 0;
    env.directory[L"carol"] = carol;
    CChatDialog* stranger = Open(L"carol");
    EXPECT_EQ(stranger->FrontEnd()->TitleText(), L"carol");
    EXPECT_EQ(StripText(*stranger), chat::kNoticeNotFriend);
    EXPECT_EQ(stranger->Strip().Saved(), L"carol<carol> ");
    EXPECT_EQ(stranger->FrontEnd()->StatusImageNumber(), 3);
}

// The mean colour of a region of a picture.
QColor MeanColour(const QImage& picture, const QRect& region)
{
    long long r = 0, g = 0, b = 0, n = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x, ++n) {
            const QColor c = picture.pixelColor(x, y);
            r += c.red();
            g += c.green();
            b += c.blue();
        }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

int ColourDistance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The pictures land on the element of their side, inside the pane's 7-pixel
// frame; the default picture is the skin's one for the presence and gender.
TEST_F(ChatWindowTest, AvatarPictures)
{
    CChatDialog* window = Open(L"bob");
    CChatNormalDialog& pane = *window->NormalPane();
    CChatNormalUI& ui = *pane.FrontEnd();
    QWidget* form = ui.GetForm()->GetWidget();
    auto placeOf = [](ISkinElement* element) {
        ISkinRect* r = element->GetRect();
        return QRect(QPoint(r->GetLeft(), r->GetTop()), QPoint(r->GetRight() - 1, r->GetBottom() - 1));
    };
    const QRect peerPlace = placeOf(ui.GetLogPic1());
    const QRect ownPlace = placeOf(ui.GetLogPic2());
    ASSERT_GT(ownPlace.width(), 2 * 7 + 4);
    ASSERT_GT(peerPlace.width(), 2 * 7 + 4);
    auto shot = [&] {
        PumpEvents();
        return form->grab().toImage();
    };

    // The avatar store decodes a picture elsewhere: the pane takes it once
    // it has arrived.
    AvatarPictures* avatars = AvatarPictures::Instance();
    ASSERT_NE(avatars, nullptr);
    auto decoded = [&](const QString& file) {
        return PumpUntil([&] { return !avatars->Picture(file).isNull(); });
    };

    EXPECT_FALSE(pane.SetAvatarFile((dir.path() + "/missing.png").toStdWString(), true));
    const QColor green(0, 100, 0);
    QImage face(48, 48, QImage::Format_RGB32);
    face.fill(green);
    const QString path = dir.filePath("avatar.png");
    ASSERT_TRUE(face.save(path, "PNG"));
    const QImage before = shot();
    EXPECT_FALSE(pane.SetAvatarFile(path.toStdWString(), false)) << "not decoded yet";
    ASSERT_TRUE(decoded(path));
    EXPECT_TRUE(pane.SetAvatarFile(path.toStdWString(), false));
    QImage picture = shot();
    EXPECT_EQ(picture.pixelColor(ownPlace.center()), green) << "the own picture fills its element";
    EXPECT_EQ(picture.pixelColor(ownPlace.topLeft() + QPoint(8, 8)), green);
    EXPECT_EQ(picture.pixelColor(ownPlace.topLeft() + QPoint(3, 3)), before.pixelColor(ownPlace.topLeft() + QPoint(3, 3)))
        << "the frame stays the pane's";
    EXPECT_NE(picture.pixelColor(peerPlace.center()), green) << "the peer's element keeps its picture";

    // The skin's default pictures for the peer: offline female, then online male.
    CSkinRes* skin = GetAppSkinRes();
    ASSERT_NE(skin, nullptr);
    auto skinMean = [&](bool online, bool male) {
        const QImage image = skin->GetBitmap(skin->GetImageName(DefaultAvatarImageId(online, male))).toImage();
        return MeanColour(image.convertToFormat(QImage::Format_RGB32), image.rect());
    };
    const QColor offlineFemale = skinMean(false, false);
    const QColor onlineMale = skinMean(true, true);
    ASSERT_GT(ColourDistance(offlineFemale, onlineMale), 20) << "the skin's two pictures tell apart";
    const QRect inner = peerPlace.adjusted(7, 7, -7, -7);
    EXPECT_TRUE(pane.SetDefaultAvatar(false, true, false));
    picture = shot();
    EXPECT_LE(ColourDistance(MeanColour(picture, inner), offlineFemale), 8);
    EXPECT_EQ(picture.pixelColor(ownPlace.center()), green) << "the own picture stays";
    EXPECT_TRUE(pane.SetDefaultAvatar(true, true, true));
    EXPECT_LE(ColourDistance(MeanColour(shot(), inner), onlineMale), 8);

    // A huge picture from the peer is decoded no larger than its element
    // shows it, and shows in its colour.
    const QColor blue(20, 40, 200);
    QImage huge(5000, 5000, QImage::Format_RGB32);
    huge.fill(blue);
    const QString hugePath = dir.filePath("huge.png");
    ASSERT_TRUE(huge.save(hugePath, "PNG"));
    huge = QImage();
    const int64_t decodedBefore = platform::DecodedPicturePixels();
    const int64_t decodedHere = platform::DecodedPicturePixelsOnThisThread();
    EXPECT_FALSE(pane.SetAvatarFile(hugePath.toStdWString(), true));
    ASSERT_TRUE(decoded(hugePath));
    EXPECT_TRUE(pane.SetAvatarFile(hugePath.toStdWString(), true));
    const int64_t decodedPixels = platform::DecodedPicturePixels() - decodedBefore;
    EXPECT_GT(decodedPixels, 0) << "through the bounded decode";
    EXPECT_LE(decodedPixels, int64_t(platform::kAvatarPictureSide) * platform::kAvatarPictureSide);
    EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), decodedHere) << "nothing decoded on the window's thread";
    EXPECT_EQ(shot().pixelColor(peerPlace.center()), blue);

    // A front end without its form (a skin without the elements) refuses both.
    CChatNormalUI bare;
    EXPECT_FALSE(bare.SetAvatarPicture(path.toStdWString(), true));
    EXPECT_FALSE(bare.SetDefaultAvatar(true, true, true));
}

// A peer's avatar of any size costs the window's thread nothing: the window
// shows the default picture while the avatar store decodes the avatar
// elsewhere, and the avatar once it has arrived. A window opened later for
// the same avatar shows it at once, decoded once for both.
TEST_F(ChatWindowTest, APeersHugeAvatarIsDecodedOffTheWindowThread)
{
    const QColor blue(20, 40, 200);
    QImage huge(5000, 5000, QImage::Format_RGB32);
    huge.fill(blue);
    const std::wstring name = L"huge-avatar-" + std::to_wstring(QCoreApplication::applicationPid());
    const QString file = QString::fromStdWString(platform::GetAvatarDir() + name);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdWString(platform::GetAvatarDir())));
    ASSERT_TRUE(huge.save(file, "PNG"));
    huge = QImage();
    for (const wchar_t* peer : {L"bob", L"carol"})
        env.friends[peer] = chat::PeerEntry{peer, L"", 1, name, true};
    // A window for a peer without an avatar first: what any window costs
    // (its skin's pictures) is paid before the count starts.
    env.friends[L"dave"] = chat::PeerEntry{L"dave", L"", 1, L"", true};
    ASSERT_NE(Open(L"dave"), nullptr);

    const int64_t decodedHere = platform::DecodedPicturePixelsOnThisThread();
    const int64_t decodedInAll = platform::DecodedPicturePixels();
    CChatDialog* window = Open(L"bob");
    ASSERT_NE(window, nullptr);
    CChatNormalUI& ui = *window->NormalPane()->FrontEnd();
    EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), decodedHere) << "nothing decoded on the window's thread";
    const std::wstring shownFile = L"file:" + platform::GetAvatarDir() + name;
    EXPECT_EQ(ui.Shown(true), L"default:online,male") << "the default picture while it is decoded";
    ASSERT_TRUE(PumpUntil([&] { return ui.Shown(true) == shownFile; })) << "the window takes the avatar when it arrives";
    ISkinRect* place = ui.GetLogPic1()->GetRect();
    const QPoint centre((place->GetLeft() + place->GetRight()) / 2, (place->GetTop() + place->GetBottom()) / 2);
    PumpEvents();
    EXPECT_EQ(ui.GetForm()->GetWidget()->grab().toImage().pixelColor(centre), blue);

    CChatDialog* second = Open(L"carol");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->NormalPane()->FrontEnd()->Shown(true), shownFile) << "shown at once";
    EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), decodedHere) << "nothing decoded on the window's thread";
    EXPECT_EQ(platform::DecodedPicturePixels() - decodedInAll,
              int64_t(platform::kAvatarPictureSide) * platform::kAvatarPictureSide)
        << "decoded once, to the largest an avatar is shown";
    QFile::remove(file);
}

TEST_F(ChatWindowTest, PresenceUpdates)
{
    CChatDialog* window = Open(L"bob");
    env.friends[L"bob"].mood = L"下班了";
    env.friends[L"bob"].status = 3;
    PresenceRecord presence;
    presence.from = L"bob";
    presence.status = L"away";
    EXPECT_EQ(platform::SendMessage(window->Handle(), WM_CHAT_PRESENCE, 0, reinterpret_cast<intptr_t>(&presence)), 1);
    EXPECT_EQ(StripText(*window), L"Bob<bob> 下班了");
    EXPECT_EQ(window->FrontEnd()->StatusImageNumber(), 2);

    env.friends.clear();
    env.directory.clear();
    EXPECT_EQ(platform::SendMessage(window->Handle(), WM_CHAT_PRESENCE, 0, reinterpret_cast<intptr_t>(&presence)), 0);
    EXPECT_EQ(StripText(*window), L"Bob<bob> 下班了") << "a stranger nobody knows changes nothing";
}

TEST_F(ChatWindowTest, ReusedWindowsStartAt540By492CentredAndCascade)
{
    CChatDialog* first = Open(L"bob", false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size(), QSize(540, 492));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint centred = screen.center() - QPoint(540 / 2, 492 / 2);
    EXPECT_LE((first->pos() - centred).manhattanLength(), 2);
    first->show();
    PumpEvents();
    EXPECT_LE((first->pos() - centred).manhattanLength(), 2) << "the first of a run stands where it was put";
    // The next one opened while it shows stands a step right of and below it.
    CChatDialog* second = Open(L"dave", false);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    second->show();
    PumpEvents();
    EXPECT_EQ(second->pos() - first->pos(), QPoint(20, 20));

    first->resize(800, 600);
    ASSERT_EQ(manager.Recycle(first, DLG_CHAT), 2); // kept idle
    CChatDialog* reused = Open(L"carol", false);
    EXPECT_EQ(reused, first);
    EXPECT_EQ(reused->size(), QSize(540, 492));
    EXPECT_EQ(reused->PeerId(), L"carol");
    manager.Recycle(second, DLG_CHAT);
}

// A window the last chat left maximised (or minimised) opens for the next
// peer at its normal size.
TEST_F(ChatWindowTest, APooledWindowOpensAtItsNormalSize)
{
    struct Case {
        const char* name;
        std::function<void(CChatDialog&)> leave;
    };
    const std::vector<Case> cases = {
        {"maximised by its button", [](CChatDialog& window) { Click(*window.FrontEnd(), L"CbkChatMax"); }},
        {"minimised", [](CChatDialog& window) { window.showMinimized(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CChatDialog* first = Open(L"bob");
        ASSERT_NE(first, nullptr);
        c.leave(*first);
        ASSERT_TRUE(PumpUntil([&] { return first->isMaximized() || first->isMinimized(); }));
        ASSERT_EQ(manager.Recycle(first, DLG_CHAT), 2); // kept idle
        CChatDialog* reused = Open(L"carol", false);
        ASSERT_EQ(reused, first);
        // Handed out, it is normal also in the window system, which shows it
        // as it has it.
        ASSERT_NE(reused->windowHandle(), nullptr);
        EXPECT_EQ(reused->windowHandle()->windowStates(), Qt::WindowNoState);
        reused->OpenChatDialog();
        PumpEvents();
        EXPECT_FALSE(reused->isMaximized());
        EXPECT_FALSE(reused->isMinimized());
        EXPECT_EQ(reused->size(), QSize(540, 492));
        EXPECT_EQ(reused->FrontEnd()->GetCbkChatMax()->GetCheck(), 0);
        // The maximise button maximises it again.
        Click(*reused->FrontEnd(), L"CbkChatMax");
        EXPECT_TRUE(PumpUntil([&] { return reused->isMaximized(); }));
        ASSERT_EQ(manager.Recycle(reused, DLG_CHAT), 2);
    }
}

TEST_F(ChatWindowTest, MinimumWidthsAndTheHistoryPane)
{
    CChatDialog* window = Open(L"bob");
    window->resize(400, 492);
    PumpEvents();
    EXPECT_EQ(window->width(), 540) << "springs back";

    platform::SendMessage(window->Handle(), WM_CHAT_HISTORY, 0, 0);
    EXPECT_EQ(window->PaneMode(), 2);
    EXPECT_EQ(window->width(), 716);
    EXPECT_TRUE(window->HistoryPane()->isVisible());
    window->resize(600, 492);
    PumpEvents();
    EXPECT_EQ(window->width(), 716) << "the minimum with history";

    platform::SendMessage(window->Handle(), WM_CHAT_HISTORY, 0, 0);
    EXPECT_EQ(window->PaneMode(), 0);
    EXPECT_EQ(window->width(), 540);

    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    window->resize(screenWidth, 492);
    PumpEvents();
    platform::SendMessage(window->Handle(), WM_CHAT_HISTORY, 0, 0);
    EXPECT_EQ(window->width(), screenWidth) << "a full-screen-wide window keeps its width";
}

// A transfer that ends while the history pane shows gives back the normal
// pane and the width the window had before the history pane opened; the
// history pane opened again widens it once, not twice.
TEST_F(ChatWindowTest, ATransferEndingUnderTheHistoryPaneNarrowsTheWindowBack)
{
    CChatDialog* window = Open(L"bob");
    window->EnsureFilePane();
    window->ShowSidePane(1);
    platform::SendMessage(window->Handle(), WM_CHAT_HISTORY, 0, 0);
    ASSERT_EQ(window->PaneMode(), 2);
    ASSERT_EQ(window->width(), 716);

    platform::SendMessage(window->Handle(), WM_CHAT_CLOSE_FILE_PANE, 0, 0);
    EXPECT_EQ(window->PaneMode(), 0);
    EXPECT_EQ(window->FilePane(), nullptr);
    EXPECT_FALSE(window->HistoryPane()->isVisible());
    EXPECT_TRUE(window->NormalPane()->isVisible());
    EXPECT_EQ(window->width(), 540);

    platform::SendMessage(window->Handle(), WM_CHAT_HISTORY, 0, 0);
    EXPECT_EQ(window->PaneMode(), 2);
    EXPECT_EQ(window->width(), 716);
    platform::SendMessage(window->Handle(), WM_CHAT_HISTORY, 0, 0);
    EXPECT_EQ(window->width(), 540);
}

TEST_F(ChatWindowTest, FoldingTheRightArea)
{
    CChatDialog* window = Open(L"bob");
    ISkinElement* right = window->FrontEnd()->GetRightRectHwnd();
    ASSERT_TRUE(right->IsVisible());
    platform::SendMessage(window->Handle(), WM_CHAT_FOLD_RIGHT, 0, 0);
    EXPECT_FALSE(right->IsVisible());
    EXPECT_FALSE(window->NormalPane()->isVisible());
    platform::SendMessage(window->Handle(), WM_CHAT_FOLD_RIGHT, 0, 0);
    EXPECT_TRUE(right->IsVisible());
    EXPECT_TRUE(window->NormalPane()->isVisible());
}

TEST_F(ChatWindowTest, ClosingDuringATransferAsks)
{
    CChatDialog* window = Open(L"bob");
    window->EnsureFilePane();
    window->ShowSidePane(1);
    env.answer = false;
    platform::SendMessage(window->Handle(), WM_CHAT_CLOSE, 0, 0);
    PumpEvents();
    EXPECT_EQ(env.questions, std::vector<std::wstring>{chat::kCloseDuringTransfer});
    EXPECT_EQ(manager.Find(DLG_CHAT, L"bob"), window) << "No keeps the window and the transfer";
    EXPECT_EQ(window->PaneMode(), 1);

    env.answer = true;
    platform::SendMessage(window->Handle(), WM_CHAT_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return manager.Find(DLG_CHAT, L"bob") == nullptr; }));
}

TEST_F(ChatWindowTest, OfflineAndNetworkNotices)
{
    CChatDialog* window = Open(L"bob");
    window->EnsureFilePane();
    window->ShowSidePane(1);
    manager.NotifyAll(NOTIFY_OFFLINE, 0);
    EXPECT_EQ(window->PaneMode(), 0);
    EXPECT_EQ(window->FilePane(), nullptr);
    EXPECT_EQ(ViewText(*window).find(chat::kNoticeNetLost), std::wstring::npos) << "2009 adds no notice";

    window->EnsureFilePane();
    window->ShowSidePane(1);
    manager.NotifyAll(NOTIFY_NET_ERROR, 0);
    EXPECT_EQ(window->FilePane(), nullptr);
    EXPECT_NE(ViewText(*window).find(chat::kNoticeNetLost), std::wstring::npos);

    // The peer going offline only closes the pane, with its own notice.
    window->EnsureFilePane();
    window->ShowSidePane(1);
    env.friends[L"bob"].status = 0;
    PresenceRecord presence;
    presence.from = L"bob";
    presence.status = L"unavailable";
    EXPECT_EQ(platform::SendMessage(window->Handle(), WM_CHAT_PRESENCE, 0, reinterpret_cast<intptr_t>(&presence)), 1);
    EXPECT_EQ(window->FilePane(), nullptr);
    EXPECT_EQ(window->PaneMode(), 0);
    EXPECT_NE(ViewText(*window).find(chat::kNoticePeerLeftTransfer), std::wstring::npos);
}

TEST_F(ChatWindowTest, SendingEchoesAndRecords)
{
    CChatDialog* window = Open(L"bob");
    window->InputBox()->setFocus();
    QTest::keyClicks(window->InputBox(), "hello");
    Click(*window->FrontEnd(), L"BtnChatSend");
    ASSERT_TRUE(PumpUntil([&] { return !env.history.empty(); }));
    ASSERT_FALSE(env.packets.empty());
    const std::wstring& packet = env.packets.back();
    EXPECT_NE(packet.find(L"to=\"bob\""), std::wstring::npos);
    EXPECT_NE(packet.find(L"hello"), std::wstring::npos);
    EXPECT_EQ(packet.find(L"offline"), std::wstring::npos);
    EXPECT_TRUE(window->InputBox()->toPlainText().isEmpty());
    EXPECT_NE(ViewText(*window).find(L"Alice  15:04:05"), std::wstring::npos);
    EXPECT_NE(ViewText(*window).find(L"hello"), std::wstring::npos);
    EXPECT_EQ(env.recent, std::vector<std::wstring>{L"bob"});
    const his_feild_st& record = env.history.back();
    EXPECT_EQ(record.type, L"single");
    EXPECT_EQ(record.from, L"alice");
    EXPECT_EQ(record.to, L"bob");
    EXPECT_NE(record.content.find(L"hello"), std::wstring::npos);
    EXPECT_FALSE(window->HistoryOffNoticeShown());
}

TEST_F(ChatWindowTest, ASendTheSessionRefusesKeepsTheInput)
{
    CChatDialog* window = Open(L"bob");
    env.sendResult = -1;
    window->InputBox()->setPlainText(QStringLiteral("lost?"));
    EXPECT_EQ(window->_ChatSendImpl(), -1);
    EXPECT_EQ(ChatPackets(), 1);
    EXPECT_EQ(window->InputBox()->toPlainText(), QStringLiteral("lost?"));
    EXPECT_EQ(ViewText(*window).find(L"lost?"), std::wstring::npos) << "nothing echoed";
    EXPECT_TRUE(env.history.empty()) << "nothing recorded";
    EXPECT_EQ(StripText(*window), chat::kNoticeSendFailed);
}

TEST_F(ChatWindowTest, SendChecks)
{
    CChatDialog* window = Open(L"bob");
    EXPECT_EQ(window->_ChatSendImpl(), -1) << "an empty input box";
    EXPECT_TRUE(env.packets.empty());

    env.signedIn = false;
    window->InputBox()->setPlainText(QStringLiteral("x"));
    EXPECT_EQ(window->_ChatSendImpl(), 1);
    EXPECT_EQ(StripText(*window), chat::kNoticeSignedOut);
    EXPECT_EQ(window->InputBox()->toPlainText(), QStringLiteral("x"));
    env.signedIn = true;

    env.friends[L"bob"].status = 0;
    EXPECT_EQ(window->_ChatSendImpl(), 0);
    EXPECT_NE(env.packets.back().find(L"offline"), std::wstring::npos);
    EXPECT_EQ(env.history.size(), 1u) << "still recorded";

    env.settings.nickname.clear();
    env.friends[L"bob"].status = 2;
    window->InputBox()->setPlainText(QStringLiteral("y"));
    EXPECT_EQ(window->_ChatSendImpl(), 0);
    EXPECT_NE(ViewText(*window).find(L"alice  15:04:05"), std::wstring::npos) << "the account without a nickname";
}

TEST_F(ChatWindowTest, ThePictureLimitKeepsTheInput)
{
    CChatDialog* window = Open(L"bob");
    env.settings.SetOption({L"limit_send_picture", L"yes", L"2"});
    // A 3 MB picture file: noise does not compress.
    const QString path = dir.filePath("big.bmp");
    QImage big(1024, 768, QImage::Format_RGB32);
    uint32_t seed = 7;
    for (int y = 0; y < big.height(); ++y)
        for (int x = 0; x < big.width(); ++x)
            big.setPixel(x, y, (seed = seed * 1103515245u + 12345u) >> 8);
    ASSERT_TRUE(big.save(path, "BMP"));
    env.picture = path;
    platform::SendMessage(window->Handle(), WM_CHAT_PICTURE, 0, 0);
    EXPECT_EQ(env.bitmapFilters, std::vector<bool>{true}) << "a bitmap-only filter beside all pictures";
    ASSERT_FALSE(window->InputBox()->Content().empty());
    EXPECT_EQ(window->_ChatSendImpl(), -1);
    EXPECT_EQ(env.boxes, std::vector<std::wstring>{L" 发送消息中包含的图片大小超过2M, 请重新选择一个。"});
    EXPECT_EQ(ChatPackets(), 0);
    EXPECT_FALSE(window->InputBox()->Content().empty()) << "the input keeps its picture";
}

TEST_F(ChatWindowTest, TheHistoryOffNoticeIsShownOnce)
{
    env.settings.bSaveHistoryPath = false;
    CChatDialog* window = Open(L"bob");
    for (const char* text : {"one", "two"}) {
        window->InputBox()->setPlainText(QString::fromUtf8(text));
        ASSERT_EQ(window->_ChatSendImpl(), 0);
    }
    const std::wstring view = ViewText(*window);
    const size_t first = view.find(chat::kHistoryOffText);
    ASSERT_NE(first, std::wstring::npos);
    EXPECT_EQ(view.find(chat::kHistoryOffText, first + 1), std::wstring::npos);
    const auto& links = window->HistoryView()->Links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].kind, 10);
    EXPECT_EQ(links[0].target, L"set_history");
    EXPECT_EQ(env.history.size(), 2u) << "records are written whatever the switch";
}

TEST_F(ChatWindowTest, TheSendKeyMenu)
{
    CChatDialog* window = Open(L"bob");
    platform::SendMessage(window->Handle(), richedit::kWmCommand, kCmdCtrlEnterSends, 0);
    EXPECT_TRUE(env.settings.bCtrlEnter);
    EXPECT_EQ(CVisRichEditCtrl::SendKeyFlag(), 1);
    platform::SendMessage(window->Handle(), richedit::kWmCommand, kCmdEnterSends, 0);
    EXPECT_FALSE(env.settings.bCtrlEnter);
    EXPECT_EQ(CVisRichEditCtrl::SendKeyFlag(), 0);
    window->InputBox()->setFocus();
    QTest::keyClicks(window->InputBox(), "enter sends");
    QTest::keyClick(window->InputBox(), Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&] { return !env.packets.empty(); }));
    EXPECT_NE(env.packets.back().find(L"enter sends"), std::wstring::npos);
}

// The font button's dialog offers the effects; what the user picks there,
// the colour too, is what the typed text shows in and what is sent.
TEST_F(ChatWindowTest, TheFontDialogsColourAndEffectsTravelWithTheMessage)
{
    CChatDialog* window = Open(L"bob");
    window->InputBox()->setFocus();
    QTest::keyClicks(window->InputBox(), "typed first");
    QString startFace, startSize, startColour;
    bool opened = false;
    fonttest::WhenFontDialogOpens(
        [&](CChatFontDialog& dialog) {
            startFace = dialog.faces->currentItem() ? dialog.faces->currentItem()->text() : QString();
            startSize = dialog.sizes->currentItem() ? dialog.sizes->currentItem()->text() : QString();
            startColour = dialog.colours->currentText();
            fonttest::ClickBox(*dialog.strikeout);
            QTest::keyClick(&dialog, Qt::Key_C, Qt::AltModifier); // 颜色(&C):
            QTest::keyClick(dialog.colours, Qt::Key_Home);
            for (int step = 0; step < 12; ++step) // the thirteenth colour, blue
                QTest::keyClick(dialog.colours, Qt::Key_Down);
            EXPECT_EQ(dialog.colours->currentText(), QStringLiteral("蓝色"));
            SaveScreenshot(dialog, "font_dialog");
            QTest::keyClick(dialog.colours, Qt::Key_Return); // the dialog's OK
        },
        opened);
    Click(*window->FrontEnd(), L"BtnChatFont");
    ASSERT_TRUE(PumpUntil([&] { return opened; }));
    // It started from the user's chat font.
    EXPECT_EQ(startFace, QString::fromStdWString(ChatCharFormat().szFaceName));
    EXPECT_EQ(startSize, QStringLiteral("10"));
    EXPECT_EQ(startColour, QStringLiteral("黑色"));
    EXPECT_EQ(env.settings.charFormat.crTextColor, 0xFF0000u);
    EXPECT_EQ(env.settings.charFormat.dwEffects, CFE_STRIKEOUT);
    // The text already typed shows in the new format.
    QTextCursor typed(window->InputBox()->document());
    typed.movePosition(QTextCursor::NextCharacter);
    EXPECT_EQ(typed.charFormat().foreground().color(), QColor(Qt::blue));
    EXPECT_TRUE(typed.charFormat().fontStrikeOut());

    Click(*window->FrontEnd(), L"BtnChatSend");
    ASSERT_TRUE(PumpUntil([&] { return ChatPackets() == 1; }));
    const std::wstring& packet = env.packets.back();
    EXPECT_NE(packet.find(L"typed first"), std::wstring::npos);
    EXPECT_NE(packet.find(L"color=\"16711680\""), std::wstring::npos) << platform::W2UTF8(packet);
    EXPECT_NE(packet.find(L"strikeout=\"true\""), std::wstring::npos) << platform::W2UTF8(packet);

    // Cancelling leaves everything as it was.
    fonttest::WhenFontDialogOpens(
        [&](CChatFontDialog& dialog) {
            fonttest::ClickBox(*dialog.underline);
            QTest::mouseClick(dialog.buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        },
        opened);
    Click(*window->FrontEnd(), L"BtnChatFont");
    ASSERT_TRUE(PumpUntil([&] { return opened; }));
    EXPECT_EQ(env.settings.charFormat.dwEffects, CFE_STRIKEOUT);
    EXPECT_EQ(env.settings.charFormat.crTextColor, 0xFF0000u);
}

TEST_F(ChatWindowTest, TheFaceButtonTogglesThePicker)
{
    CChatDialog* window = Open(L"bob");
    Click(*window->FrontEnd(), L"BtnChatFace");
    ASSERT_TRUE(PumpUntil([&] { return window->FacePickerShown(); }));
    Click(*window->FrontEnd(), L"BtnChatFace");
    ASSERT_TRUE(PumpUntil([&] { return !window->FacePickerShown(); })) << "the second click closes it";
    // A chosen face goes into the input box.
    platform::SendMessage(window->Handle(), WM_CHAT_FACE_CHOSEN, 0, 9005);
    const auto content = window->InputBox()->Content();
    ASSERT_EQ(content.size(), 1u);
    EXPECT_TRUE(content[0].isObject);
    ASSERT_TRUE(content[0].record);
    EXPECT_EQ(content[0].record->faceIndex, 9005);
    EXPECT_EQ(content[0].record->kind, 1);
    EXPECT_EQ(QFileInfo(QString::fromStdWString(content[0].record->path)).isAbsolute(), true)
        << "face files are opened by absolute path";
}

// The input box holds at most 4096 characters: when it is full, the face
// button, the picture button and the screenshot button each say so and add
// nothing.
TEST_F(ChatWindowTest, AFullInputBoxTakesNoFacePictureOrScreenshot)
{
    CChatDialog* window = Open(L"bob");
    window->InputBox()->setPlainText(QString(4096, QLatin1Char('x')));
    env.boxes.clear();
    Click(*window->FrontEnd(), L"BtnChatFace");
    PumpEvents();
    platform::SendMessage(window->Handle(), WM_CHAT_PICTURE, 0, 0);
    platform::SendMessage(window->Handle(), WM_CHAT_SCREENSHOT, 0, 0);
    const std::vector<std::wstring> expected{L"输入数据超长，不能插入表情", L"输入数据超长，不能插入图片",
                                             L"输入数据超长，不能插入截图"};
    EXPECT_EQ(env.boxes, expected);
    EXPECT_FALSE(window->FacePickerShown());
    EXPECT_EQ(window->InputBox()->toPlainText().size(), 4096);

    // One character fewer leaves room: the picker opens.
    window->InputBox()->setPlainText(QString(4095, QLatin1Char('x')));
    Click(*window->FrontEnd(), L"BtnChatFace");
    EXPECT_TRUE(PumpUntil([&] { return window->FacePickerShown(); }));
    EXPECT_EQ(env.boxes.size(), 3u);
}

// The input box refuses what goes past 4096 characters and keeps what the
// user typed: keys at the start of a full box go nowhere, a paste keeps what
// fits of it.
TEST_F(ChatWindowTest, TheInputBoxKeepsItsLimitWithoutTakingTextAway)
{
    CChatDialog* window = Open(L"bob");
    CVisRichEditCtrl* input = window->InputBox();
    input->setFocus();
    QString full(4095, QLatin1Char('x'));
    full += QLatin1Char('z');
    input->setPlainText(full);
    input->moveCursor(QTextCursor::Start);
    QTest::keyClicks(input, "ab");
    EXPECT_EQ(input->toPlainText(), full);

    input->ClearContent();
    auto* data = new QMimeData;
    data->setText(QString(40000, QLatin1Char('y')));
    QApplication::clipboard()->setMimeData(data);
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(input->toPlainText(), QString(4096, QLatin1Char('y')));
}

// The input box undoes its last 50 edits and no older one, by the keys and
// by the menu; a redo gives one undo back, and a new edit after undoing
// all it may starts a new history.
TEST_F(ChatWindowTest, TheInputBoxUndoesItsLast50Edits)
{
    CChatDialog* window = Open(L"bob");
    CVisRichEditCtrl* input = window->InputBox();
    input->setFocus();
    // Each letter at the start of the box is an undo step of its own.
    const auto type = [&](int edits) {
        for (int i = 0; i < edits; ++i) {
            QTest::keyClick(input, Qt::Key_Home, Qt::ControlModifier);
            QTest::keyClick(input, Qt::Key_A);
        }
    };
    const auto undo = [&](int times) {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(input, Qt::Key_Z, Qt::ControlModifier);
    };
    type(60);
    ASSERT_EQ(input->toPlainText(), QString(60, QLatin1Char('a')));
    undo(49);
    EXPECT_EQ(input->toPlainText().size(), 11);
    undo(5);
    EXPECT_EQ(input->toPlainText().size(), 10) << "the 50th undo is the last";
    input->ExecuteCommand(richedit::kCmdUndo);
    EXPECT_EQ(input->toPlainText().size(), 10) << "the menu's undo keeps to the limit too";

    QTest::keyClick(input, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(input->toPlainText().size(), 11) << "redone";
    undo(3);
    EXPECT_EQ(input->toPlainText().size(), 10);

    type(2);
    undo(5);
    EXPECT_EQ(input->toPlainText().size(), 10) << "the two new edits only";
    // Text cleared with its history: a short history undoes whole.
    input->ClearContent();
    type(3);
    undo(5);
    EXPECT_TRUE(input->toPlainText().isEmpty());
}

TEST_F(ChatWindowTest, AltHotKeysSendAndClose)
{
    CChatDialog* window = Open(L"bob");
    window->InputBox()->setPlainText(QStringLiteral("by hot key"));
    QTest::keyClick(window->InputBox(), Qt::Key_S, Qt::AltModifier); // hk_sendmsg 'S'
    EXPECT_EQ(ChatPackets(), 1);
    EXPECT_TRUE(window->InputBox()->toPlainText().isEmpty());
    QTest::keyClick(window->InputBox(), Qt::Key_C, Qt::AltModifier); // hk_closechatdlg 'C'
    ASSERT_TRUE(PumpUntil([&] { return manager.Find(DLG_CHAT, L"bob") == nullptr; }));
}

TEST_F(ChatWindowTest, AHeldBackWindowIgnoresTheShowNotice)
{
    CChatDialog* window = Open(L"bob", false);
    window->SetShowState(-1);
    manager.NotifyAll(NOTIFY_SHOW_WINDOW, 5);
    PumpEvents();
    EXPECT_FALSE(window->isVisible());
    window->SetShowState(0);
    manager.NotifyAll(NOTIFY_SHOW_WINDOW, 5);
    PumpEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->ShowState(), 1);
}

// A chat window that notes what its ShowRecvMessage was given.
class NotingChat : public CChatDialog {
public:
    void ShowRecvMessage(ChatMessageRecord&& record) override
    {
        noted.push_back(record.body);
        CChatDialog::ShowRecvMessage(std::move(record));
    }
    std::vector<std::wstring> noted;
};

// The message layer's posted record reaches ShowRecvMessage, for a window on
// screen and for one not yet seen; the one not yet seen also keeps it whole
// for the sender's next window.
TEST_F(ChatWindowTest, APostedMessageGoesThroughShowRecvMessage)
{
    manager.SetWindowClass(DLG_CHAT, []() -> COvikIMDialogBase* { return new NotingChat; });
    env.pending.insert(L"bob");
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "not yet seen");
        auto* window = dynamic_cast<NotingChat*>(Open(L"bob", shown));
        ASSERT_NE(window, nullptr);
        const std::wstring body = shown ? L"on screen" : L"kept for later";
        auto record = std::make_unique<ChatMessageRecord>();
        record->from = L"bob";
        record->time = std::to_wstring(static_cast<long long>(env.now));
        record->body = body;
        platform::PostRecord(window->Handle(), WM_CHAT_MESSAGE, 0, std::move(record));
        ASSERT_TRUE(PumpUntil([&] { return !window->noted.empty(); }));
        EXPECT_EQ(window->noted, std::vector<std::wstring>{body});
        // A window not yet seen lays nothing out: the message waits as its
        // record until the window is shown.
        EXPECT_EQ(ViewText(*window).find(body) != std::wstring::npos, shown);
        window->PrepareReclaim();
        const std::vector<ChatMessageRecord> held = chat::HeldMessages().Take(env.settings.account, L"bob");
        if (shown) {
            EXPECT_TRUE(held.empty());
        } else {
            ASSERT_EQ(held.size(), 1u);
            EXPECT_EQ(held[0].body, body);
        }
        manager.DestroyAll();
        PumpEvents();
    }
}

// A long backlog of held messages is laid out a few at a time across turns
// of the window thread when the window first shows (laid out at once it held
// the thread for seconds), in the order the messages came; one that comes
// meanwhile goes after them.
TEST_F(ChatWindowTest, HeldMessagesAreLaidOutAcrossTurnsInOrder)
{
    CChatDialog* window = Open(L"bob", false);
    ASSERT_NE(window, nullptr);
    const auto post = [&](std::wstring body) { PostChat(*window, L"bob", std::move(body)); };
    const int count = 60;
    for (int i = 0; i < count; ++i)
        post(L"held-" + std::to_wstring(1000 + i) + L" " + std::wstring(20000, L'w'));
    ASSERT_TRUE(PumpUntil([&] { return chat::HeldMessages().Count(env.settings.account, L"bob") == count; }));

    window->show();
    const size_t shownAtFirst = count - chat::HeldMessages().Count(env.settings.account, L"bob");
    EXPECT_GE(shownAtFirst, 1u) << "the first of them show with the window";
    EXPECT_LT(shownAtFirst, static_cast<size_t>(count)) << "all laid out in the turn that shows the window";
    post(L"came-while-laying-out");
    ASSERT_TRUE(PumpUntil([&] { return ViewText(*window).find(L"came-while-laying-out") != std::wstring::npos; }));
    const std::wstring text = ViewText(*window);
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const size_t found = text.find(L"held-" + std::to_wstring(1000 + i), at);
        ASSERT_NE(found, std::wstring::npos) << i;
        at = found;
    }
    EXPECT_GT(text.find(L"came-while-laying-out"), at);
    EXPECT_EQ(chat::HeldMessages().Count(env.settings.account, L"bob"), 0u);
}

// A long held message (kept as UTF-8 until shown) shows its bounded part
// and the line that tells how much was left out, between the messages held
// before and after it.
TEST_F(ChatWindowTest, ALongHeldMessageShowsBoundedBetweenThoseAroundIt)
{
    CChatDialog* window = Open(L"bob", false);
    ASSERT_NE(window, nullptr);
    const auto post = [&](std::wstring body) { PostChat(*window, L"bob", std::move(body)); };
    const std::wstring half(150000, L'字');
    post(L"first-held");
    post(half + L"\r\n" + half + L"尾");
    post(L"last-held");
    ASSERT_TRUE(PumpUntil([&] { return chat::HeldMessages().Count(env.settings.account, L"bob") == 3; }));

    window->show();
    CVisRichEditCtrl& view = *window->HistoryView();
    ASSERT_TRUE(PumpUntil([&] {
        return chat::HeldMessages().Count(env.settings.account, L"bob") == 0 && !view.HasPendingSlices();
    }));
    // Read as copied: the paragraphs a long line was cut into joined again.
    std::wstring shown;
    for (const richedit::ContentPiece& piece : view.Content())
        shown += piece.text;
    const size_t first = shown.find(L"first-held");
    // Its characters as sent, its CR LF two of them.
    const size_t sent = 2 * half.size() + 3;
    const size_t body = shown.find(half.substr(0, CVisRichEditCtrl::kShownMessageChars) + L"\n……（此条消息过长，以下 " +
                                   std::to_wstring(sent - CVisRichEditCtrl::kShownMessageChars) +
                                   L" 个字未显示，导出聊天记录可得全文）");
    const size_t last = shown.find(L"last-held");
    ASSERT_NE(first, std::wstring::npos);
    ASSERT_NE(body, std::wstring::npos) << "the long message's bounded part and notice";
    ASSERT_NE(last, std::wstring::npos);
    EXPECT_LT(first, body);
    EXPECT_LT(body, last);
}

// A chat of 16 MiB in lines of about a hundred characters, shown live:
// the view's deferred work goes in bounded steps. Each turn of the event
// loop lays out at most a few paragraphs of a bounded number of characters,
// and the message is held in about one paragraph per part, not one per
// line: the layout walks every paragraph after the place it lays out, so a
// step's cost grows with the paragraphs that follow. The view shows its
// beginning in order and the line that tells how much was left out (the
// history store, which the message layer writes, keeps it whole).
TEST_F(ChatWindowTest, ALive16MiBChatIsLaidOutInBoundedSteps)
{
    CChatDialog* window = Open(L"bob");
    ASSERT_NE(window, nullptr);
    CVisRichEditCtrl& view = *window->HistoryView();
    const std::wstring line = L"下午三点开会，请带上季度报告和预算表。Please bring the Q3 report and the budget sheet.\r\n";
    const size_t lineBytes = platform::W2UTF8(line).size();
    const size_t lines = ((size_t(16) << 20) - 4096) / lineBytes;
    std::wstring text;
    text.reserve(lines * line.size() + 16);
    for (size_t i = 0; i < lines; ++i)
        text += line;
    text += L"the last line";
    PostChat(*window, L"bob", L"<OvikRichEditFormat><Object type=\"0\">" + text + L"</Object></OvikRichEditFormat>");
    text = std::wstring();
    ASSERT_TRUE(PumpUntil([&] { return view.HasDeferredText(); }));

    // The first paragraph still hidden; what lies between it and the one
    // hidden before the turn was laid out in that turn (with a slice's
    // shown tail, which goes in laid out).
    QTextDocument& document = *view.document();
    QTextBlock hidden = document.begin();
    int paragraphs = 0;
    int characters = 0;
    const auto nextHidden = [&] {
        paragraphs = characters = 0;
        for (; hidden.isValid() && hidden.isVisible(); hidden = hidden.next()) {
            ++paragraphs;
            characters += hidden.length();
        }
    };
    nextHidden();
    int steps = 0;
    int mostParagraphs = 0;
    int mostCharacters = 0;
    while (view.HasDeferredText()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        nextHidden();
        mostParagraphs = std::max(mostParagraphs, paragraphs);
        mostCharacters = std::max(mostCharacters, characters);
        ++steps;
        ASSERT_LT(steps, 100000) << "the deferred work does not end";
    }
    EXPECT_LE(mostParagraphs, 8);
    EXPECT_LE(mostCharacters, CVisRichEditCtrl::kRevealChars + 2 * CVisRichEditCtrl::kPartChars);
    EXPECT_LE(document.blockCount(), document.characterCount() / (CVisRichEditCtrl::kPartChars / 2) + 16)
        << "paragraphs of about a part each, not one a line";

    // Its beginning in order, as many characters as the bound holds (the
    // body read as XML, each CR LF is one line break), then the notice.
    std::wstring shown;
    for (const richedit::ContentPiece& piece : view.Content())
        shown += piece.text;
    const std::wstring lineShown = line.substr(0, line.size() - 2) + L"\n";
    std::wstring expected;
    while (expected.size() < CVisRichEditCtrl::kShownMessageChars)
        expected += lineShown;
    expected.resize(CVisRichEditCtrl::kShownMessageChars);
    const size_t sent = lines * lineShown.size() + 13;
    expected += L"\n……（此条消息过长，以下 " + std::to_wstring(sent - CVisRichEditCtrl::kShownMessageChars) +
                L" 个字未显示，导出聊天记录可得全文）";
    const size_t at = shown.find(expected);
    ASSERT_NE(at, std::wstring::npos);
    EXPECT_EQ(shown.find(L"Q3 report"), at + lineShown.find(L"Q3 report"));
    EXPECT_EQ(shown.find(L"the last line"), std::wstring::npos);
}

// Six chats of 16 MiB, each one line, shown live: the view holds a bounded
// part of each and the line that tells how much was left out, so opening
// and closing 消息记录 (the window widens and narrows, the focus leaves the
// view) and resizing the window lay out a bounded text, and the newest chat
// stays in sight at the bottom.
TEST_F(ChatWindowTest, SixLive16MiBChatsStayBoundedBesideTheHistoryPane)
{
    CChatDialog* window = Open(L"bob");
    ASSERT_NE(window, nullptr);
    CVisRichEditCtrl& view = *window->HistoryView();
    QTextDocument& document = *view.document();
    const std::string words = "Please bring the Q3 report and the budget sheet. ";
    std::string line;
    line.reserve(size_t(16) << 20);
    while (line.size() + words.size() <= (size_t(16) << 20) - 4096)
        line += words;
    const auto text = [&](int chat) { return "chat " + std::to_string(chat) + ": " + line + "end of chat " + std::to_string(chat); };
    constexpr int kChats = 6;
    for (int chat = 1; chat <= kChats; ++chat) {
        auto record = std::make_unique<ChatMessageRecord>();
        record->from = L"bob";
        record->utf8Body = "<OvikRichEditFormat><Object type=\"0\">" + text(chat) + "</Object></OvikRichEditFormat>";
        platform::PostRecord(window->Handle(), WM_CHAT_MESSAGE, 0, std::move(record));
    }
    const size_t lineChars = line.size(); // ASCII: a character a byte
    line = std::string();
    ASSERT_TRUE(PumpUntil([&] { return ViewText(*window).find(L"chat 6: ") != std::wstring::npos; }));
    // The six bounded parts, their headers and notices.
    const int bound = kChats * static_cast<int>(CVisRichEditCtrl::kShownMessageChars + 1024);
    ASSERT_LE(document.characterCount(), bound) << "more than a bounded part of each chat";
    view.setFocus();

    // The newest chat's notice at the bottom, in sight, once the view's
    // deferred work and its layout for the new width are done.
    const auto newestInSight = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_LE(document.characterCount(), bound);
        const QTextCursor notice = document.find(QStringLiteral("导出聊天记录可得全文"), document.characterCount() - 1,
                                                 QTextDocument::FindBackward);
        ASSERT_FALSE(notice.isNull());
        const QTextCursor header = document.find(QStringLiteral("chat 6: "), notice, QTextDocument::FindBackward);
        EXPECT_FALSE(header.isNull());
        QScrollBar& bar = *view.verticalScrollBar();
        EXPECT_TRUE(PumpUntil([&] {
            return !view.HasDeferredText() && view.viewport()->rect().intersects(view.cursorRect(notice)) &&
                   bar.value() == bar.maximum();
        })) << "the newest chat's end is out of sight: " << view.cursorRect(notice).y() << " in a viewport "
            << view.viewport()->height() << " high, scrolled to " << bar.value() << " of " << bar.maximum();
    };
    newestInSight("shown");
    // Read as copied: the paragraphs a long line was cut into joined again.
    std::wstring shown;
    for (const richedit::ContentPiece& piece : view.Content())
        shown += piece.text;
    for (int chat = 1; chat <= kChats; ++chat) {
        const size_t characters = text(chat).size() + lineChars;
        const std::wstring notice = L"……（此条消息过长，以下 " +
                                    std::to_wstring(characters - CVisRichEditCtrl::kShownMessageChars) +
                                    L" 个字未显示，导出聊天记录可得全文）";
        const size_t begins = shown.find(L"chat " + std::to_wstring(chat) + L": Please bring");
        ASSERT_NE(begins, std::wstring::npos) << chat;
        EXPECT_EQ(shown.find(notice, begins), begins + CVisRichEditCtrl::kShownMessageChars + 1) << chat;
        EXPECT_EQ(shown.find(L"end of chat " + std::to_wstring(chat)), std::wstring::npos) << chat;
    }

    Click(*window->FrontEnd(), L"BtnChatRecord");
    ASSERT_TRUE(PumpUntil([&] { return window->PaneMode() == 2 && window->HistoryPane()->isVisible(); }));
    EXPECT_EQ(window->width(), 716);
    newestInSight("the history pane opened");

    view.setFocus();
    Click(*window->FrontEnd(), L"BtnChatRecord");
    ASSERT_TRUE(PumpUntil([&] { return window->PaneMode() != 2 && !window->HistoryPane()->isVisible(); }));
    EXPECT_EQ(window->width(), 540);
    newestInSight("the history pane closed");

    // Wider and taller, within the screen.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize larger(std::min(screen.width(), window->width() + 200), std::min(screen.height(), window->height() + 80));
    window->resize(larger);
    ASSERT_TRUE(PumpUntil([&] { return window->size() == larger; }));
    newestInSight("the window resized");
}

// One stranger's large chats for windows not shown leave a friend's short
// message whole: what passes the client's bound is taken from the stranger,
// whose window says what it left out and where it is.
TEST_F(ChatWindowTest, AStrangersTextLeavesAFriendsHeldMessageAndSaysWhatItLeftOut)
{
    CChatDialog* friendly = Open(L"bob", false);
    CChatDialog* stranger = Open(L"mallory", false);
    ASSERT_TRUE(friendly && stranger);
    const auto post = [&](CChatDialog* window, const std::wstring& from, std::wstring body) {
        PostChat(*window, from, std::move(body));
    };
    post(friendly, L"bob", L"IMPORTANT from bob");
    ASSERT_TRUE(PumpUntil([&] { return chat::HeldMessages().Count(env.settings.account, L"bob") == 1; }));
    // Five chats of 15 MiB: past the bound for the whole client.
    const size_t large = 15u * 1024u * 1024u;
    for (int i = 0; i < 5; ++i) {
        post(stranger, L"mallory", std::wstring(large, L'a' + i));
        PumpEvents();
    }
    ASSERT_TRUE(PumpUntil([&] {
        return chat::HeldMessages().Waiting(env.settings.account, L"mallory") &&
               chat::HeldMessages().Count(env.settings.account, L"mallory") < 5;
    }));
    EXPECT_LE(chat::HeldBudget().Bytes(), chat::HeldBudget().Max());

    friendly->show();
    ASSERT_TRUE(PumpUntil([&] { return ViewText(*friendly).find(L"IMPORTANT from bob") != std::wstring::npos; }));
    EXPECT_EQ(ViewText(*friendly).find(L"未在此显示"), std::wstring::npos);

    const size_t kept = chat::HeldMessages().Count(env.settings.account, L"mallory");
    stranger->show();
    ASSERT_TRUE(PumpUntil([&] { return ViewText(*stranger).find(L"未在此显示") != std::wstring::npos; }));
    const std::wstring text = ViewText(*stranger);
    const std::wstring line = L"暂存的未读消息过多，有 " + std::to_wstring(5 - kept) + L" 条消息";
    EXPECT_NE(text.find(line), std::wstring::npos) << platform::W2UTF8(text.substr(0, 200));
    EXPECT_NE(text.find(L"可在历史记录中查看"), std::wstring::npos);
    // The line goes before what the stranger still has (its newest).
    const std::wstring firstKept(4, static_cast<wchar_t>(L'a' + (5 - kept)));
    EXPECT_LT(text.find(L"未在此显示"), text.find(firstKept));
    EXPECT_EQ(text.find(L"aaaa"), std::wstring::npos) << "the oldest was left out";
    manager.DestroyAll();
    PumpEvents();
    chat::HeldMessages().Clear();
}

TEST_F(ChatWindowTest, ReceivedMessagesAndTheAttentionRule)
{
    CChatDialog* window = Open(L"bob");
    auto post = [&](std::time_t when, std::wstring body) {
        auto record = std::make_unique<ChatMessageRecord>();
        record->from = L"bob";
        record->time = std::to_wstring(static_cast<long long>(when));
        record->body = std::move(body);
        record->color = 0x000000FF;
        platform::PostRecord(window->Handle(), WM_CHAT_MESSAGE, 0, std::move(record));
        PumpEvents();
    };
    // Another window is in front: the message asks for attention.
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.show();
    other.activateWindow();
    PumpUntil([&] { return QApplication::activeWindow() == &other; });
    post(env.now - 60, L"today's");
    post(env.now - 86400, L"yesterday's");
    const std::wstring view = ViewText(*window);
    EXPECT_NE(view.find(L"Bob  15:03:05\ntoday's"), std::wstring::npos) << QString::fromStdWString(view).toStdString();
    EXPECT_NE(view.find(L"Bob  2026-03-08 15:04:05\nyesterday's"), std::wstring::npos);
    EXPECT_EQ(env.alerts, 2);

    env.locked = true;
    post(env.now, L"locked");
    EXPECT_EQ(env.alerts, 2) << "locked: rendered without flashing";
    EXPECT_NE(ViewText(*window).find(L"locked"), std::wstring::npos);
    env.locked = false;

    // The window itself is in front and holds the focus: no flash.
    window->activateWindow();
    window->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == window; }));
    post(env.now, L"focused");
    EXPECT_EQ(env.alerts, 2);

    env.friends.clear();
    post(env.now, L"from a stranger");
    EXPECT_NE(ViewText(*window).find(L"bob  15:04:05\nfrom a stranger"), std::wstring::npos);
}

// A burst the message layer hands on in slices (on a clock that does not
// move, slices of 64 items) is shown whole and in order, each message headed
// with the moment it came, and the view takes each slice as one edit: laid
// out, scrolled to and told to the accessibility bus once a slice, not once
// a message. A notice given in its turn inside a slice stands between the
// messages around it.
TEST_F(ChatWindowTest, ABurstIsShownWholeInOrderAsOneEditASlice)
{
    CChatDialog* window = Open(L"bob");
    ASSERT_NE(window, nullptr);
    CVisRichEditCtrl& view = *window->HistoryView();
    platform::ManualClock still;
    CIncomingBatch batch(still);
    int edits = 0;
    QObject::connect(view.document(), &QTextDocument::contentsChange, window, [&] { ++edits; });
    const int count = 200;
    const std::time_t first = env.now - count;
    for (int i = 0; i < count; ++i) {
        if (i == count / 2)
            batch.Call([&] { window->AddHistoryNotice(chat::kIconInfo, L"notice-in-turn", false); });
        auto record = std::make_unique<ChatMessageRecord>();
        record->from = L"bob";
        record->body = L"burst-" + std::to_wstring(1000 + i);
        record->arrived = first + i;
        batch.Post(window->Handle(), WM_CHAT_MESSAGE, 0, reinterpret_cast<intptr_t>(record.release()),
                   [](intptr_t p) { delete reinterpret_cast<ChatMessageRecord*>(p); });
    }
    ASSERT_TRUE(PumpUntil([&] { return batch.Waiting() == 0; }));
    PumpEvents();

    const std::wstring text = ViewText(*window);
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        if (i == count / 2) {
            const size_t notice = text.find(L"notice-in-turn", at);
            ASSERT_NE(notice, std::wstring::npos) << "the notice is not after message " << i - 1;
            at = notice;
        }
        const std::wstring shown =
            L"Bob  " + chat::FormatMessageTime(first + i, env.now) + L"\nburst-" + std::to_wstring(1000 + i);
        const size_t found = text.find(shown, at);
        ASSERT_NE(found, std::wstring::npos) << "message " << i << " missing, out of order or not headed with "
                                             << "the moment it came";
        at = found;
    }
    const uint64_t slices = batch.WakesPosted();
    EXPECT_GT(slices, 1u);
    EXPECT_EQ(edits, static_cast<int>(slices)) << "the view was not given one edit a slice";
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum()) << "not scrolled to the end";
}

// Web and mail addresses in a chat, received or sent, are links a click
// opens; the words after one, and an address of another kind (it may come
// from a peer), stay plain.
TEST_F(ChatWindowTest, AddressesInAChatOpenOnAClick)
{
    CChatDialog* window = Open(L"bob");
    ASSERT_NE(window, nullptr);
    CVisRichEditCtrl& view = *window->HistoryView();
    std::vector<std::string> opened;
    view.SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    PostChat(*window, L"bob", L"看https://example.com/a?b=1，好的 then words");
    PostChat(*window, L"bob",
             L"<OvikRichEditFormat><Object type=\"0\">mail mailto:bob@example.com. or file:///etc/passwd"
             L"</Object></OvikRichEditFormat>");
    ASSERT_TRUE(PumpUntil([&] { return ViewText(*window).find(L"etc/passwd") != std::wstring::npos; }));
    window->InputBox()->setFocus();
    QTest::keyClicks(window->InputBox(), "sent (http://example.org/x) ok");
    Click(*window->FrontEnd(), L"BtnChatSend");
    ASSERT_TRUE(PumpUntil([&] { return !env.history.empty(); }));

    for (const char* text : {"example.com/a", "好的", "then words", "bob@example", "etc/passwd", "example.org/x", "ok"})
        ASSERT_NO_FATAL_FAILURE(testsupport::ClickText(view, QString::fromUtf8(text)));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a?b=1", "mailto:bob@example.com",
                                                "http://example.org/x"}));
}

// A body shown whole goes in a slice a turn; the addresses of each slice
// become links as it goes in, so those of the later slices open too. The
// same for a body held as UTF-8 until the window shows.
TEST_F(ChatWindowTest, AddressesInTheLaterSlicesOfALongChatAreLinks)
{
    const std::wstring early = L"http://example.com/early";
    std::wstring body;
    while (body.size() < size_t(CVisRichEditCtrl::kSliceChars) + 20000)
        body += L"some words " + early + L" more\r\n";
    body += L"last https://example.com/late words";
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "live");
        CChatDialog* window = Open(L"bob", !held);
        ASSERT_NE(window, nullptr);
        CVisRichEditCtrl& view = *window->HistoryView();
        view.SetShownMessageChars(0);
        std::vector<std::string> opened;
        view.SetUrlOpener([&](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        PostChat(*window, L"bob", body);
        if (held) {
            ASSERT_TRUE(PumpUntil([&] { return chat::HeldMessages().Count(env.settings.account, L"bob") == 1; }));
            window->show();
        }
        ASSERT_TRUE(PumpUntil(
            [&] { return !view.document()->find(QStringLiteral("late words")).isNull() && !view.HasDeferredText(); }));
        // Every address of every slice, and no more than the address.
        const QString text = view.document()->toPlainText();
        int addresses = 0;
        for (qsizetype at = text.indexOf(QString::fromStdWString(early)); at >= 0;
             at = text.indexOf(QString::fromStdWString(early), at + 1), ++addresses) {
            const int position = int(at);
            ASSERT_TRUE(view.IsLinkAt(position) && view.IsLinkAt(position + int(early.size()) - 1)) << position;
            ASSERT_FALSE(view.IsLinkAt(position + int(early.size())) || view.IsLinkAt(position - 1)) << position;
        }
        EXPECT_GT(addresses * int(early.size() + 18), CVisRichEditCtrl::kSliceChars);
        ASSERT_NO_FATAL_FAILURE(testsupport::ClickText(view, QStringLiteral("example.com/late")));
        ASSERT_NO_FATAL_FAILURE(testsupport::ClickText(view, QStringLiteral("late words")));
        EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/late"});
        manager.DestroyAll();
        PumpEvents();
    }
}

TEST_F(ChatWindowTest, NoticesFromTheFilePane)
{
    CChatDialog* window = Open(L"bob");
    ChatNoticeRecord none{0, true, L"invisible"};
    platform::SendMessage(window->Handle(), WM_CHAT_NOTICE, reinterpret_cast<uintptr_t>(&none), 0);
    EXPECT_EQ(ViewText(*window).find(L"invisible"), std::wstring::npos) << "picture id 0 adds nothing";
    ChatNoticeRecord notice{chat::kIconFile, false, L"file done"};
    platform::SendMessage(window->Handle(), WM_CHAT_NOTICE, reinterpret_cast<uintptr_t>(&notice), 0);
    EXPECT_NE(ViewText(*window).find(L"file done"), std::wstring::npos);
    ChatStatusNoticeRecord status{L"transfer waiting", L"", 0};
    platform::SendMessage(window->Handle(), WM_CHAT_STATUS_NOTICE, reinterpret_cast<uintptr_t>(&status), 0);
    EXPECT_EQ(StripText(*window), L"transfer waiting");
}

TEST_F(ChatWindowTest, TheNoticeStripComesBackAfterItsTimer)
{
    CChatDialog* window = Open(L"bob");
    window->ShowStatusNotice(L"first");
    window->ShowStatusNotice(L"second");
    EXPECT_EQ(StripText(*window), L"second");
    window->ShowStatusNotice(L"seco"); // contained: not shown again
    EXPECT_EQ(StripText(*window), L"second");
    // Timers only call the window's handler; the test calls it.
    window->WindowProc(platform::WM_TIMER, chat::CNoticeStrip::kTimerId, 0);
    EXPECT_EQ(StripText(*window), L"Bob<bob> 在开会");
    EXPECT_FALSE(platform::KillTimer(window->Handle(), chat::CNoticeStrip::kTimerId)) << "the timer was killed";
}

// The strip's lines show whole, descenders included, with the peer line,
// with a notice of two lines, and with the peer line that comes back after
// the notice (the strip shrinks from two lines to one then).
TEST_F(ChatWindowTest, TheStripShowsItsLinesWhole)
{
    chat::PeerEntry peer;
    peer.name = L"阿明";
    peer.status = 1;
    env.friends[L"bob@example.org"] = peer;
    CChatDialog* window = Open(L"bob@example.org");
    CMultilineEdit& strip = *window->NoticeStrip();
    const std::wstring longNotice(36, L'通');
    struct Step {
        const char* name;
        const char* picture;
        std::function<void()> act;
        std::wstring shown;
        int height;
    };
    const std::vector<Step> steps = {
        {"peer line", "strip-peer-line", [] {}, L"阿明<bob@example.org> ", 18},
        {"two-line notice", "strip-notice", [&] { window->ShowStatusNotice(longNotice + L"gjpqy"); }, longNotice + L"gjpqy", 38},
        {"peer line after the notice", "strip-peer-line-after-notice",
         [&] { window->WindowProc(platform::WM_TIMER, chat::CNoticeStrip::kTimerId, 0); }, L"阿明<bob@example.org> ", 18},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        PumpEvents();
        ASSERT_EQ(StripText(*window), step.shown);
        QTextCursor first(strip.document());
        QTextCursor last(strip.document());
        last.movePosition(QTextCursor::End);
        EXPECT_EQ(strip.height(), step.height);
        // The cursor's rectangle spans the line, ascent to descent.
        EXPECT_GE(strip.cursorRect(first).top(), 0) << "the first line's top is cut";
        EXPECT_LE(strip.cursorRect(last).bottom(), strip.viewport()->height())
            << "the last line's descenders are cut";
        SaveScreenshot(*window, step.picture);
    }
}

TEST_F(ChatWindowTest, SendingANudge)
{
    CChatDialog* window = Open(L"bob");
    const QRect origin = window->geometry();
    Click(*window->FrontEnd(), L"BtnChatShock");
    ASSERT_TRUE(PumpUntil([&] { return !env.packets.empty() && window->Nudge().Shaking(); }));
    // The shake is stepped by hand below: its real 50 ms timer is stopped
    // (it may have stepped it already while the test waited).
    platform::KillTimer(window->Handle(), chat::CNudgeImpl::kTimerId);
    EXPECT_NE(env.packets.back().find(L"method=\"nudge\""), std::wstring::npos);
    EXPECT_NE(ViewText(*window).find(chat::kNoticeNudgeSent), std::wstring::npos);
    EXPECT_EQ(env.sounds, std::vector<SoundEvent>{SOUND_SHAKE});
    EXPECT_TRUE(window->Nudge().Shaking());
    for (int i = 0; i <= chat::CNudgeImpl::kSteps; ++i)
        window->WindowProc(platform::WM_TIMER, chat::CNudgeImpl::kTimerId, 0);
    EXPECT_FALSE(window->Nudge().Shaking());
    EXPECT_EQ(window->geometry(), origin);

    env.clock.advance(9000);
    EXPECT_EQ(window->OnSendNudge(), 1);
    EXPECT_EQ(StripText(*window), chat::kNoticeTooManyNudges);
    EXPECT_EQ(env.packets.size(), 1u);
}

TEST_F(ChatWindowTest, NudgeRefusals)
{
    CChatDialog* window = Open(L"bob");
    env.friends[L"bob"].status = 0;
    EXPECT_EQ(window->OnSendNudge(), 1);
    EXPECT_NE(ViewText(*window).find(chat::kNoticeNudgePeerOffline), std::wstring::npos);
    EXPECT_TRUE(env.packets.empty());

    env.friends[L"bob"].status = 1;
    env.sendResult = -1;
    EXPECT_EQ(window->OnSendNudge(), 1);
    EXPECT_EQ(ViewText(*window).find(chat::kNoticeNudgeSent), std::wstring::npos) << "nothing went out";
    EXPECT_EQ(StripText(*window), chat::kNoticeNudgeFailed);
    EXPECT_TRUE(env.sounds.empty());
}

TEST_F(ChatWindowTest, ReceivedNudgesAndTypingNotices)
{
    CChatDialog* window = Open(L"bob");
    auto event = [&](const wchar_t* method) {
        platform::PostRecord(window->Handle(), WM_CHAT_EVENT, 0,
                           std::make_unique<ChatEventRecord>(ChatEventRecord{L"bob", method}));
        PumpEvents();
    };
    event(L"nudge");
    EXPECT_NE(ViewText(*window).find(chat::kNoticeNudgeReceived), std::wstring::npos);
    EXPECT_TRUE(window->Nudge().Shaking());
    EXPECT_EQ(env.opened, std::vector<std::wstring>{L"bob"});
    // The shake's own 50 ms timer also runs while events are pumped, so a
    // step may have passed already: compare with the step reached.
    window->WindowProc(platform::WM_TIMER, chat::CNudgeImpl::kTimerId, 0);
    const int reached = window->Nudge().Step();
    ASSERT_GE(reached, 1);
    event(L"nudge");
    EXPECT_TRUE(window->Nudge().Shaking());
    EXPECT_GE(window->Nudge().Step(), reached) << "a nudge during a shake does not restart it";

    // The title keeps the peer header's name throughout. The indicator is
    // stepped here by hand: its real timer is stopped once it has started.
    event(L"typing");
    platform::KillTimer(window->Handle(), chat::CTypingIndicator::kTimerId);
    EXPECT_EQ(window->FrontEnd()->TitleText(), L"Bob  输入中.");
    window->WindowProc(platform::WM_TIMER, chat::CTypingIndicator::kTimerId, 0);
    EXPECT_EQ(window->FrontEnd()->TitleText(), L"Bob  输入中..");
    event(L"typing");
    EXPECT_EQ(window->FrontEnd()->TitleText(), L"Bob  输入中..") << "ignored while one runs";
    window->WindowProc(platform::WM_TIMER, chat::CTypingIndicator::kTimerId, 0);
    window->WindowProc(platform::WM_TIMER, chat::CTypingIndicator::kTimerId, 0);
    EXPECT_EQ(window->FrontEnd()->TitleText(), L"Bob");

    env.settings.bNodgeTip = false;
    const size_t before = ViewText(*window).size();
    event(L"nudge");
    EXPECT_EQ(ViewText(*window).size(), before) << "nudges switched off";
}

// A hidden window is flashed; when the flash answers that the window was
// the active one, the nudge is shown but the sender stays pending and the
// window does not shake. Otherwise the sender is taken off and it shakes.
TEST_F(ChatWindowTest, ReceivedNudgeAfterAFlashOfTheActiveWindow)
{
    CChatDialog* window = Open(L"bob", false);
    env.alertWasActive = true;
    window->OnRecvNudgeOrTyping(ChatEventRecord{L"bob", L"nudge"});
    EXPECT_EQ(env.alerts, 1);
    EXPECT_NE(ViewText(*window).find(chat::kNoticeNudgeReceived), std::wstring::npos);
    EXPECT_FALSE(window->Nudge().Shaking());
    EXPECT_TRUE(env.opened.empty());

    env.alertWasActive = false;
    window->OnRecvNudgeOrTyping(ChatEventRecord{L"bob", L"nudge"});
    EXPECT_EQ(env.alerts, 2);
    EXPECT_TRUE(window->Nudge().Shaking());
    EXPECT_EQ(env.opened, std::vector<std::wstring>{L"bob"});
    platform::KillTimer(window->Handle(), chat::CNudgeImpl::kTimerId);
}

TEST_F(ChatWindowTest, TypingNoticesSentAtMostEveryTwoSeconds)
{
    CChatDialog* window = Open(L"bob");
    window->InputBox()->setFocus();
    QTest::keyClicks(window->InputBox(), "abc");
    auto typing = [&] {
        return std::count_if(env.packets.begin(), env.packets.end(),
                             [](const std::wstring& p) { return p.find(L"method=\"typing\"") != std::wstring::npos; });
    };
    EXPECT_EQ(typing(), 1);
    env.clock.advance(2000);
    QTest::keyClicks(window->InputBox(), "d");
    EXPECT_EQ(typing(), 2);
    env.clock.advance(5000);
    window->InputBox()->clear();
    EXPECT_EQ(typing(), 2) << "an emptied input box sends nothing";
}

TEST_F(ChatWindowTest, RecyclingStopsTheShakeAndTheTypingIndicator)
{
    CChatDialog* window = Open(L"bob");
    const QRect origin = window->geometry();
    ASSERT_EQ(window->OnSendNudge(), 0);
    window->WindowProc(platform::WM_TIMER, chat::CNudgeImpl::kTimerId, 0);
    window->OnRecvNudgeOrTyping(ChatEventRecord{L"bob", L"typing"});
    ASSERT_EQ(window->Typing().Step(), 1);

    ASSERT_EQ(manager.Recycle(window, DLG_CHAT), 2);
    EXPECT_FALSE(window->Nudge().Shaking());
    EXPECT_EQ(window->geometry().topLeft(), origin.topLeft()) << "the shake ended where it began";
    EXPECT_EQ(window->Typing().Step(), 0);
    EXPECT_FALSE(platform::KillTimer(window->Handle(), chat::CNudgeImpl::kTimerId));
    EXPECT_FALSE(platform::KillTimer(window->Handle(), chat::CTypingIndicator::kTimerId));

    CChatDialog* reused = Open(L"carol");
    ASSERT_EQ(reused, window);
    EXPECT_EQ(reused->FrontEnd()->TitleText(), L"carol") << "no typing indicator of the old peer";
    env.directory[L"carol"].status = 1;
    EXPECT_EQ(reused->OnSendNudge(), 1) << "the 10 s limit covers the new peer too";
    EXPECT_EQ(StripText(*reused), chat::kNoticeTooManyNudges);
}

// A small picture to send.
QString MakePicture(const QString& path)
{
    QImage picture(96, 64, QImage::Format_RGB32);
    picture.fill(QColor(0xD8, 0xE8, 0xF8));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0xF0, 0xA0, 0x30));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(30, 30), 18, 18);
    painter.setBrush(QColor(0x40, 0x90, 0x50));
    painter.drawRect(50, 36, 36, 20);
    painter.end();
    picture.save(path, "PNG");
    return path;
}

TEST_F(ChatWindowTest, ScreenshotsOfAConversation)
{
    env.settings.bSaveHistoryPath = false;
    CChatDialog* window = Open(L"bob");

    // The peer's message with a face, as the peer's input box writes it.
    CVisRichEditCtrl peerInput;
    peerInput.setPlainText(QStringLiteral("下午三点的会议改到四点了 "));
    peerInput.moveCursor(QTextCursor::End);
    const std::wstring face = (dir.path() + "/face/14.gif").toStdWString();
    peerInput.InsertAnimatedImage(richedit::PictureInfo(face, 9014, 1, L"14.gif"), face);
    auto record = std::make_unique<ChatMessageRecord>();
    record->from = L"bob";
    record->time = std::to_wstring(static_cast<long long>(env.now - 120));
    record->body = peerInput.GetContentXml(dir.path().toStdWString(), dir.path().toStdWString(), 0).text;
    record->font.height = -12;
    record->font.SetFaceName(L"微软雅黑");
    record->color = 0x00603000;
    platform::PostRecord(window->Handle(), WM_CHAT_MESSAGE, 0, std::move(record));
    PumpEvents();

    // Our answer with a face and a picture, through the window's own tools.
    window->InputBox()->setFocus();
    window->InputBox()->insertPlainText(QStringLiteral("好的，收到 "));
    platform::SendMessage(window->Handle(), WM_CHAT_FACE_CHOSEN, 0, 9001);
    env.picture = MakePicture(dir.filePath("plan.png"));
    platform::SendMessage(window->Handle(), WM_CHAT_PICTURE, 0, 0);
    Click(*window->FrontEnd(), L"BtnChatSend");
    ASSERT_TRUE(PumpUntil([&] { return !env.history.empty(); }));
    EXPECT_NE(env.packets.back().find(L"Object"), std::wstring::npos) << "the face and picture travel as objects";
    window->OnRecvNudgeOrTyping(ChatEventRecord{L"bob", L"nudge"});
    for (int i = 0; i <= chat::CNudgeImpl::kSteps; ++i)
        window->WindowProc(platform::WM_TIMER, chat::CNudgeImpl::kTimerId, 0);
    window->InputBox()->setPlainText(QStringLiteral("明天见"));
    SaveScreenshot(*window, "conversation");

    window->ShowStatusNotice(chat::kNoticePeerBusy);
    SaveScreenshot(*window, "notice_strip");

    env.clock.advance(20000);
    const QRect origin = window->geometry();
    ASSERT_EQ(window->OnSendNudge(), 0);
    // Each step moves the window by 0 to 4 pixels at random, so a single
    // step may leave it in place: step until it has moved (the shake's last
    // step puts it back, so stop before that).
    QPoint moved;
    for (int i = 0; i < chat::CNudgeImpl::kSteps && moved == QPoint(0, 0); ++i) {
        window->WindowProc(platform::WM_TIMER, chat::CNudgeImpl::kTimerId, 0);
        PumpEvents();
        moved = window->geometry().topLeft() - origin.topLeft();
    }
    // The window drawn where the shake has moved it, over the outline of
    // where it stood.
    QImage canvas(origin.width() + 24, origin.height() + 24, QImage::Format_RGB32);
    canvas.fill(QColor(0x50, 0x58, 0x68));
    QPainter painter(&canvas);
    painter.drawPixmap(QPoint(12, 12) + moved, window->grab());
    painter.setPen(QPen(QColor(0xFF, 0x40, 0x40), 1, Qt::DashLine));
    painter.drawRect(QRect(QPoint(12, 12), origin.size()).adjusted(0, 0, -1, -1));
    painter.end();
    EXPECT_NE(moved, QPoint(0, 0));
    EXPECT_TRUE(canvas.save(testsupport::ArtefactDir() + "/chat/nudge.png"));
}

// "另存为" of a received offline file: the save dialog the windows use by
// default starts in the folder the file is kept in (the received-files
// folder) with its name filled in, not in the program's current folder.
TEST(ChatSaveAs, TheSaveDialogStartsWhereTheFileIsKept)
{
    testsupport::TestApplication("chat_tests");
    QTemporaryDir received;
    ASSERT_TRUE(received.isValid());
    const QString stored = received.filePath(QStringLiteral("offline-report.bin"));
    QString startFolder, proposed;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        watcher.stop();
        startFolder = dialog->directory().absolutePath();
        proposed = dialog->selectedFiles().value(0);
        dialog->reject();
    });
    watcher.start(5);
    IChatEnvironment environment;
    EXPECT_TRUE(environment.ChooseSavePath(nullptr, stored.toStdWString()).empty()) << "cancelled";
    EXPECT_EQ(startFolder, QDir(received.path()).absolutePath());
    EXPECT_EQ(QFileInfo(proposed).fileName(), QStringLiteral("offline-report.bin"));
}

} // namespace
