// The conversation windows' ways out, wired as the program wires them and
// driven with real clicks: a group chat started from a one-to-one chat opens
// the user picker with the peer chosen (a second start replaces it), and the
// mail menu of both windows opens their own mail composer, the conversation
// arriving in the mail body as text; that composer runs the letter-paper
// chooser for command 1203; the chat window's face picker previews the
// hovered face with the animated picture control.
#include "signed_in_fixture.h"

#include "mainwnd/conversation_links.h"

#include "chat/chat_environment.h"
#include "chat/chat_ui.h"
#include "controls/control_support.h"
#include "controls/edits.h"
#include "controls/picture_ex.h"
#include "contacts/select_user_dlg.h"
#include "faces/face_panel.h"
#include "groupchat/mul_chat_ui.h"
#include "mail/letter_paper_dlg.h"
#include "mail/send_mail_dlg.h"
#include "message/records.h"
#include "platform/folders.h"
#include "richedit/html_edit.h"
#include "richedit/small_edits.h"
#include "richedit/vis_rich_edit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTest>
#include <QTimer>

#include <cstdlib>

using namespace mwtest;
using imtest::SampleId;

namespace {

// Opens a chat or room window for a signed-in user, clicks its buttons and then looks up the
// picker or composer held for that window. The order in the mail tests is fixed: sign in, set the
// mail type, show the window, arm the menu choice, click, and pump events until the dialog is
// there, because a click is not answered before it returns. Lookups take the window as their key,
// so dialogs of different windows stay apart.
constexpr int kMailMembers = 1550;
// This choice puts the conversation into the mail body; the other one opens a composer without it,
// as the reopened composer of the chat window shows.
constexpr int kMailConversation = 1551;

class ConversationLinksTest : public SignedInTest {
protected:
    // A friend entry decides alone when there is one, even with status 0; the directory entry
    // counts only without it. A user found in neither is offline.
    static bool Online(const std::wstring& uid)
    {
        const chat::PeerLookup peer = ChatEnvironment().LookUpPeer(uid);
        return peer.friendEntry ? peer.friendEntry->status != 0 : peer.directoryEntry && peer.directoryEntry->status != 0;
    }
    // The room id is the one the room test opens its window with; only the user and the role
    // differ between events.
    static RoomEventRecord Join(const std::wstring& from, const std::wstring& role = L"")
    {
        RoomEventRecord event;
        event.from = from;
        event.role = role;
        event.muc = L"7100";
        event.subject = L"Release";
        return event;
    }
};

TEST_F(ConversationLinksTest, AGroupChatStartOpensThePickerWithThePeerAndASecondStartReplacesIt)
{
    SignIn();
    auto bob = Other("bob");
    // The peer has to be seen online before the chat opens, and that news arrives while events are
    // pumped, so the lookup is repeated until it holds.
    ASSERT_TRUE(PumpUntil([] { return Online(SampleId(L"bob")); }));
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    chat->show();
    Pump();

    // A click on the window's buttons reaches the window as a posted message.
    ClickElement(*chat->FrontEnd(), L"BtnChatFind");
    ASSERT_TRUE(PumpUntil([&] { return mainwnd::HeldPicker(chat) != nullptr; }));
    // A QPointer turns null when its object is destroyed. That lets the test tell a deleted picker
    // from a hidden one without touching freed memory.
    QPointer<SelectUserDlg> first = mainwnd::HeldPicker(chat);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first->mode(), kPickGroupChat);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->ChosenUids(), std::vector<std::wstring>{SampleId(L"bob")});

    // The second start ends the earlier picker as it opens its own.
    ClickElement(*chat->FrontEnd(), L"BtnChatFind");
    // Both conditions are needed: right after the click the old picker is still held, so waiting
    // for a held picker alone would end at once with the wrong one.
    ASSERT_TRUE(PumpUntil([&] { return first.isNull() && mainwnd::HeldPicker(chat) != nullptr; }))
        << "the earlier picker is gone";
    SelectUserDlg* second = mainwnd::HeldPicker(chat);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->ChosenUids(), std::vector<std::wstring>{SampleId(L"bob")});
    // The organisation's online users arrive from the server.
    EXPECT_TRUE(PumpUntil([&] { return !second->LoadingShown(); }));
    SaveScreenshot(*second, "group_chat_start_picker");
}

TEST_F(ConversationLinksTest, TheRoomsMailMenuOpensItsComposerWithTheConversationAsText)
{
    SignIn();
    SetMailType(L"1124");
    CManagerDialog* manager = GetAppDialogManager();
    // The manager serves several kinds of dialog. The checked cast gives null for another kind,
    // and the assertion stops the test before it is used.
    auto* room = dynamic_cast<CMulChatDialog*>(manager->GetOrCreate(DLG_MULCHAT, L"7100"));
    ASSERT_NE(room, nullptr);
    room->OnRoomEvent(Join(SampleId(L"alice"), L"moderator"));
    room->OnRoomEvent(Join(SampleId(L"bob")));
    room->OnRoomEvent(Join(SampleId(L"carol")));
    room->show();
    Pump();
    RoomMessageRecord message;
    message.from = SampleId(L"bob");
    message.to = L"7100";
    message.time = L"1773000000";
    // Markup characters in the message show whether the composer inserts it as text: its HTML must
    // then hold escaped forms such as &lt;b&gt;, while its plain text reads as typed.
    message.body = L"<b>&x";
    room->ShowRecvMessage(message);

    // Armed before the click, because the choice has to be made while the menu opened by that
    // click is showing.
    ChooseWhenMenuShows(kMailConversation);
    ClickElement(*room->FrontEnd(), L"BtnChatsEmail");
    ASSERT_TRUE(PumpUntil([&] { return mainwnd::HeldComposer(room) != nullptr; }));
    CSendMailDlg* composer = mainwnd::HeldComposer(room);
    EXPECT_TRUE(composer->isVisible());
    // Three users joined but two addresses are expected, in the order of joining and each closed
    // by a semicolon; the moderator's is not among them.
    EXPECT_EQ(composer->toEdit->text(), QStringLiteral("bob@example.org;carol@example.org;"));
    const QString body = composer->editor->toPlainText();
    EXPECT_TRUE(body.contains(QStringLiteral("<b>&x"))) << body.toStdString();
    EXPECT_FALSE(composer->editor->toHtml().contains(QStringLiteral("<b>&x"))) << "the text stays text";
    SaveScreenshot(*composer, "room_mail_composer");

    // "发送邮件" brings the same composer forward.
    composer->hide();
    ChooseWhenMenuShows(kMailMembers);
    ClickElement(*room->FrontEnd(), L"BtnChatsEmail");
    // The composer was hidden, not closed, so the earlier pointer can still be used here.
    ASSERT_TRUE(PumpUntil([&] { return composer->isVisible(); }));
    EXPECT_EQ(mainwnd::HeldComposer(room), composer);
}

TEST_F(ConversationLinksTest, TheChatWindowsMailMenuOpensItsOwnComposer)
{
    SignIn();
    SetMailType(L"1124");
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    chat->show();
    Pump();
    // The history is filled directly, so no message has to travel. As plain text, the tags and the
    // ampersand are ordinary characters and must reach the mail unchanged.
    chat->HistoryView()->setPlainText(QStringLiteral("a <i>line</i> & more"));

    ChooseWhenMenuShows(kMailConversation);
    ClickElement(*chat->FrontEnd(), L"BtnChat_Email");
    ASSERT_TRUE(PumpUntil([&] { return mainwnd::HeldComposer(chat) != nullptr; }));
    CSendMailDlg* composer = mainwnd::HeldComposer(chat);
    EXPECT_TRUE(composer->isVisible());
    // A one-to-one chat gives the single address without the closing semicolon of the room's list.
    EXPECT_EQ(composer->toEdit->text(), QStringLiteral("bob@example.org"));
    EXPECT_TRUE(composer->editor->toPlainText().contains(QStringLiteral("a <i>line</i> & more")));

    // A composer the user closed gives way to a new one.
    composer->close();
    Pump();
    ChooseWhenMenuShows(kMailMembers);
    ClickElement(*chat->FrontEnd(), L"BtnChat_Email");
    // The lookup may give null while the closed composer is being replaced, so the pointer is
    // tested before its visibility is asked.
    ASSERT_TRUE(PumpUntil([&] {
        CSendMailDlg* held = mainwnd::HeldComposer(chat);
        return held && held->isVisible();
    }));
    // The word came from the conversation mailed first. Its absence shows that the new composer
    // did not inherit the old body.
    EXPECT_FALSE(mainwnd::HeldComposer(chat)->editor->toPlainText().contains(QStringLiteral("more")));
}

TEST_F(ConversationLinksTest, TheChatWindowsConversationMailCarriesAPicturesJpegCopy)
{
    SignIn();
    SetMailType(L"1124");
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    chat->show();
    Pump();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The source is saved as BMP, so a JPEG signature in the copy can come only from a conversion.
    QImage image(6, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString bmp = dir.filePath(QStringLiteral("shot.bmp"));
    ASSERT_TRUE(image.save(bmp, "BMP"));
    CVisRichEditCtrl* view = chat->HistoryView();
    view->setPlainText(QStringLiteral("see <this>"));
    // setPlainText leaves the cursor at the start; without this move the picture would land before
    // the text.
    view->moveCursor(QTextCursor::End);
    ASSERT_TRUE(view->InsertBitmap(image, richedit::PictureInfo(bmp.toStdWString(), 0, richedit::kFolderPicture, L"shot.bmp"),
                                   bmp.toStdWString()));

    ChooseWhenMenuShows(kMailConversation);
    ClickElement(*chat->FrontEnd(), L"BtnChat_Email");
    ASSERT_TRUE(PumpUntil([&] { return mainwnd::HeldComposer(chat) != nullptr; }));
    CSendMailDlg* composer = mainwnd::HeldComposer(chat);
    ASSERT_TRUE(PumpUntil([&] { return composer->isVisible(); }));
    const QString html = composer->editor->toHtml();
    EXPECT_TRUE(composer->editor->toPlainText().contains(QStringLiteral("see <this>")));
    // The picture goes as a JPEG copy in the user's temporary folder, not as its BMP.
    EXPECT_FALSE(html.contains(QStringLiteral("shot.bmp"))) << html.toStdString();
    const QRegularExpression source(QStringLiteral("src=\"file:///([^\"]+)\""));
    const QRegularExpressionMatch match = source.match(html);
    ASSERT_TRUE(match.hasMatch()) << html.toStdString();
    QString copy = match.captured(1);
    if (!QFileInfo(copy).isAbsolute())
        copy.prepend(QLatin1Char('/'));
    EXPECT_TRUE(copy.startsWith(QString::fromStdWString(platform::GetTempDir()))) << copy.toStdString();
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << copy.toStdString();
    EXPECT_EQ(file.read(2), QByteArray("\xFF\xD8", 2)) << "a JPEG file";
    file.close();
    // The program made this copy, so the test's temporary folder does not clean it up. The file is
    // closed first because Windows does not delete an open one.
    QFile::remove(copy);
}

TEST_F(ConversationLinksTest, TheComposerOfTheChatWindowRunsTheLetterPaperChooser)
{
    SignIn();
    SetMailType(L"1124");
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    chat->show();
    Pump();
    ChooseWhenMenuShows(kMailMembers);
    ClickElement(*chat->FrontEnd(), L"BtnChat_Email");
    ASSERT_TRUE(PumpUntil([&] { return mainwnd::HeldComposer(chat) != nullptr; }));
    CSendMailDlg* composer = mainwnd::HeldComposer(chat);

    // The fixture's watch for unexpected modal windows stays out of this one.
    m_modalWatch.stop();
    QWidget* parent = nullptr;
    QStringList papers;
    // Queued before the command is sent, since that call does not return while the chooser is
    // open; the timer then fires inside the chooser's event loop. The captured locals outlive it
    // because the test is still waiting in the call.
    QTimer::singleShot(0, [&] {
        auto* chooser = dynamic_cast<CDlgLetterPaper*>(QApplication::activeModalWidget());
        if (!chooser) {
            // Some other modal window would keep the send call waiting, so it is closed. The
            // parent and the paper list then stay empty and the checks below fail instead of the
            // test hanging.
            if (QWidget* other = QApplication::activeModalWidget())
                other->close();
            return;
        }
        parent = chooser->parentWidget();
        // The names are copied while the chooser is alive; the checks run after it has closed.
        for (int i = 0; i < chooser->papers->count(); ++i)
            papers << chooser->papers->item(i)->text();
        SaveScreenshot(*chooser, "letter_paper_chooser");
        QTest::mouseClick(chooser->ok, Qt::LeftButton);
    });
    // Sent: the call returns once the modal chooser is closed.
    platform::SendMessage(composer->GetSafeHwnd(), ctl::WM_COMMAND, ID_LETTER_PAPER, 0);
    EXPECT_EQ(parent, composer);
    EXPECT_EQ(papers, QStringList{QStringLiteral("空白")});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(composer->isVisible()) << "the chooser's answer leaves the composer open";
    EXPECT_EQ(composer->toEdit->text(), QStringLiteral("bob@example.org"));
}

TEST_F(ConversationLinksTest, TheChatWindowsFacePickerPlaysTheHoveredFaceInThePictureControl)
{
    // Face 1 of the build, where the program finds its faces.
    const QString face = faces::BuiltInFacePath(1);
    // QFile::copy neither creates folders nor overwrites a file, so the folder is made first and
    // the target must not exist yet.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(face).path()));
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(std::getenv("OVIK_BIN_DIR")) + QStringLiteral("/face/1.gif"), face));
    SignIn();
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    chat->show();
    Pump();
    ClickElement(*chat->FrontEnd(), L"BtnChatFace");
    ASSERT_TRUE(PumpUntil([&] { return chat->FacePickerShown(); }));
    // The picker sits in a slot that takes no window, unlike the composers and user pickers, which
    // are looked up by window.
    faces::CFaceSelectDialog* picker = faces::ChatFacePickerSlot().get();
    ASSERT_TRUE(picker && picker->isVisible());
    faces::CFacePanel* panel = picker->Panel();
    CPictureEx* preview = panel->Preview();
    ASSERT_NE(preview, nullptr);
    ASSERT_FALSE(panel->Items().empty());

    const faces::IntRect& first = panel->Items()[0].rect;
    // The middle of the face's rectangle keeps the pointer clear of its borders: edges at 10 and
    // 34 give 22.
    const QPoint at((first.left + first.right) / 2, (first.top + first.bottom) / 2);
    QTest::mouseMove(panel, at);
    ASSERT_TRUE(PumpUntil([&] { return panel->HoverPosition() == 0; }));
    EXPECT_TRUE(preview->isVisible());
    // The program's face 1 has two frames: the control plays them on its own.
    EXPECT_TRUE(preview->Player().Animated());
    // Frames count from 0, so reaching 1 shows that playback advances without further mouse moves.
    EXPECT_TRUE(PumpUntil([&] { return preview->Player().CurrentFrame() == 1; }));
    SaveScreenshot(*picker, "face_picker_preview");

    // Off the faces (the panel's bottom-right corner holds none) it goes.
    QTest::mouseMove(panel, QPoint(panel->width() - 1, panel->height() - 1));
    EXPECT_TRUE(PumpUntil([&] { return !preview->isVisible(); }));
    // Hiding is not enough: the animation behind the hidden control must have stopped too.
    EXPECT_FALSE(preview->Player().Playing());
}

} // namespace
