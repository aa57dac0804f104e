// Program details signed in through the program's own assembly: the mail
// composer's face picker and where a screenshot's picture goes.
#include "signed_in_fixture.h"

#include "faces/face_geometry.h"
#include "faces/face_panel.h"
#include "mail/mail_hooks.h"
#include "mainwnd/main_hotkeys.h"
#include "richedit/vis_rich_edit.h"

#include <QCursor>
#include <QImage>
#include <QMouseEvent>

using namespace mwtest;

namespace {

class ProgramDetailsTest : public SignedInTest {};

// The composer's face button opens the program's mail face picker where the
// composer asks; a click on a cell sends its number back, and the picture of
// every number is built beside the program.
TEST_F(ProgramDetailsTest, TheMailFacePickerAnswersTheComposerWithAFaceWhosePictureExists)
{
    SignIn();
    ASSERT_TRUE(MailHooks().openFacePicker);
    struct FaceStandIn : platform::CWindowBase {
        FaceStandIn() { CreateWindowHandle(); }
        ~FaceStandIn() override { DestroyWindowHandle(); }
        intptr_t WindowProc(uint32_t message, uintptr_t, intptr_t lParam) override
        {
            if (message == WM_MAIL_FACE)
                faces.push_back(static_cast<int>(lParam));
            return 0;
        }
        std::vector<int> faces;
    } composer;
    MailHooks().openFacePicker(nullptr, QRect(120, 90, 309, 189), composer.GetSafeHwnd());
    faces::CMailFace* picker = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = dynamic_cast<faces::CMailFace*>(top); found && found->isVisible())
                picker = found;
        return picker != nullptr;
    }));
    EXPECT_EQ(picker->pos(), QPoint(120, 90));
    for (int cell : {0, 23, 59}) {
        const faces::IntRect r = faces::MailFaceRect(cell, 3, 4);
        const QPoint centre((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        // The pointer over the cell, then the click.
        QCursor::setPos(picker->Panel()->mapToGlobal(centre));
        QMouseEvent move(QEvent::MouseMove, QPointF(centre), picker->Panel()->mapToGlobal(QPointF(centre)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(picker->Panel(), &move);
        QTest::mouseClick(picker->Panel(), Qt::LeftButton, {}, centre);
        Pump();
    }
    Pump();
    ASSERT_EQ(composer.faces, (std::vector<int>{0, 23, 59}));
    const char* bin = std::getenv("OVIK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    for (int cell : composer.faces) {
        QImage face(QString::fromUtf8(bin) + QStringLiteral("/face/mail/%1.gif").arg(cell));
        EXPECT_FALSE(face.isNull()) << cell;
    }
    picker->close();
}

// The screenshot's picture goes to the conversation whose input box had the
// focus last, a chat or a group chat, while it is shown; a conversation of
// the other kind focused before it gets nothing.
TEST_F(ProgramDetailsTest, ACapturedPictureGoesToTheConversationFocusedLast)
{
    SignIn();
    const QString picture = QString::fromStdString((m_folder / "shot.png").string());
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(picture));
    const std::wstring path = picture.toStdWString();
    CManagerDialog* manager = GetAppDialogManager();
    auto* chat = dynamic_cast<CChatDialog*>(manager->GetOrCreate(DLG_CHAT, imtest::SampleId(L"bob")));
    auto* room = dynamic_cast<CMulChatDialog*>(manager->GetOrCreate(DLG_MULCHAT, L"7100"));
    ASSERT_NE(chat, nullptr);
    ASSERT_NE(room, nullptr);
    const auto objects = [](auto* window) {
        return window->InputBox()->toPlainText().count(QChar::ObjectReplacementCharacter);
    };
    const auto focus = [](auto* window) {
        window->show();
        window->activateWindow();
        QTest::mouseClick(window->InputBox()->viewport(), Qt::LeftButton);
    };
    focus(chat);
    ASSERT_TRUE(PumpUntil([&] { return LastFocusedChat() == chat; }));
    focus(room);
    ASSERT_TRUE(PumpUntil([&] { return mainwnd::LastFocusedConversationIsGroupChat(); }));
    ASSERT_TRUE(mainwnd::InsertCapturedImage(path));
    EXPECT_EQ(objects(room), 1) << "the group chat was used last";
    EXPECT_EQ(objects(chat), 0);
    focus(chat);
    ASSERT_TRUE(PumpUntil([&] { return !mainwnd::LastFocusedConversationIsGroupChat(); }));
    ASSERT_TRUE(mainwnd::InsertCapturedImage(path));
    EXPECT_EQ(objects(chat), 1);
    EXPECT_EQ(objects(room), 1);
    chat->hide();
    EXPECT_FALSE(mainwnd::InsertCapturedImage(path)) << "the group chat focused before the chat is forgotten";
    EXPECT_EQ(objects(room), 1);
    focus(room);
    ASSERT_TRUE(PumpUntil([&] { return mainwnd::LastFocusedConversationIsGroupChat(); }));
    ASSERT_TRUE(mainwnd::InsertCapturedImage(path));
    EXPECT_EQ(objects(room), 2);
    room->hide();
    EXPECT_FALSE(mainwnd::InsertCapturedImage(path));
}

} // namespace
