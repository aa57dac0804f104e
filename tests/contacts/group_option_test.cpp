// The group-name dialog with real keys and clicks: the name it keeps, the
// empty-name refusal with its longer limit, and Cancel.
#include "friendlist/group_option_dlg.h"

#include "testsupport/event_loop.h"
#include "testsupport/qt_app.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using testsupport::PumpUntil;

// The friend view as the dialog sees it: the 4935 messages it gets.
class NotifyStub : public platform::CWindowBase {
public:
    NotifyStub() { CreateWindowHandle(); }
    ~NotifyStub() override { DestroyWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t, intptr_t lParam) override
    {
        // The handler copies the text behind lParam into its own string, so the recorded id does
        // not depend on the sender's buffer once this returns.
        if (message == WM_GROUP_NAME_CONFIRMED)
            ids.push_back(reinterpret_cast<const wchar_t*>(lParam));
        return 0;
    }
    std::vector<std::wstring> ids;
};

// Key presses that carry their text (QTest's helper takes ASCII only).
void TypeText(QWidget* widget, const QString& text)
{
    // One press is sent per UTF-16 unit, so a character outside the basic plane would arrive as
    // two halves. sendEvent delivers straight to the widget before it returns, without needing
    // focus.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
}

class GroupOptionDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs the application object before any widget is constructed.
        testsupport::TestApplication("contacts_tests");
        dialog = std::make_unique<CGroupOptionDlg>();
        dialog->setWindowTitle(QStringLiteral("新建组"));
        dialog->requestId = L"1234";
        dialog->notifyWindow = notify.GetSafeHwnd();
        // Refusals are recorded here, so tests can compare their text without a message box to
        // dismiss.
        dialog->notice = [this](const std::wstring& text) { notices.push_back(text); };
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    // Finds a button by its exact visible text and returns null when none matches.
    QPushButton* Button(const char* text) const
    {
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == QString::fromUtf8(text))
                return button;
        return nullptr;
    }

    // Declared before the dialog, so it is destroyed after it and the handle in notifyWindow
    // outlives the dialog.
    NotifyStub notify;
    std::unique_ptr<CGroupOptionDlg> dialog;
    std::vector<std::wstring> notices;
};

TEST(GroupNameTrim, RemovesSpacesAtBothEndsOnly)
{
    EXPECT_EQ(TrimGroupName(L"  项目 组  "), L"项目 组");
    EXPECT_EQ(TrimGroupName(L"   "), L"");
    // Only spaces are trimmed: tabs at the ends stay.
    EXPECT_EQ(TrimGroupName(L"\t名\t"), L"\t名\t");
}

TEST_F(GroupOptionDlgTest, OkPostsTheIdOnceAndKeepsTheTrimmedName)
{
    EXPECT_EQ(dialog->EditLimit(), kGroupNameFirstLimit);
    TypeText(dialog->Edit(), QStringLiteral("  项目 组  "));
    // Lets pending events run before the dialog is rendered to an image.
    QTest::qWait(0);
    ASSERT_TRUE(QDir(testsupport::ArtefactDir()).exists());
    ASSERT_TRUE(dialog->grab().toImage().save(testsupport::ArtefactDir() + "/group_name_dialog.png"));
    QTest::mouseClick(Button("确定"), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(PumpUntil([&] { return !notify.ids.empty(); }));
    // Comparing the whole list also fails if a second id has arrived by now.
    EXPECT_EQ(notify.ids, std::vector<std::wstring>{L"1234"});
    EXPECT_EQ(dialog->name, L"项目 组");
    EXPECT_TRUE(notices.empty());
}

TEST_F(GroupOptionDlgTest, TheFirstLimitIsTenCharactersAndAnEmptyNameRaisesItTo64)
{
    // Twelve characters are typed and the limit is ten, so the last two are dropped.
    TypeText(dialog->Edit(), QStringLiteral("一二三四五六七八九十十一"));
    EXPECT_EQ(dialog->Edit()->text(), QStringLiteral("一二三四五六七八九十"));
    // The field is full at this point; without clearing it the spaces would not fit.
    dialog->Edit()->clear();
    // Three spaces trim to an empty name, which leads to the refusal.
    TypeText(dialog->Edit(), QStringLiteral("   "));
    QTest::keyClick(dialog->Edit(), Qt::Key_Return);
    EXPECT_EQ(notices, std::vector<std::wstring>{kEnterGroupName});
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->Edit()->text().isEmpty());
    EXPECT_EQ(dialog->EditLimit(), kGroupNameLaterLimit);
    const QString long64 = QString(64, QChar(u'组'));
    // 65 characters against a limit of 64: only the last one is lost.
    TypeText(dialog->Edit(), long64 + QStringLiteral("多"));
    EXPECT_EQ(dialog->Edit()->text(), long64);
    // A wrongly posted message would still be queued, so the loop runs before the list is checked.
    QApplication::processEvents();
    EXPECT_TRUE(notify.ids.empty());
}

TEST(GroupOptionDlgBox, AnEmptyNameShowsItsTextWithAnOkButtonAndNoIcon)
{
    testsupport::TestApplication("contacts_tests");
    CGroupOptionDlg dialog;
    dialog.setWindowTitle(QStringLiteral("新建组"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QString text;
    // Starts as a different icon, so NoIcon below can only have come from the box.
    QMessageBox::Icon icon = QMessageBox::Information;
    bool onlyOk = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Ticks before the box appears, or after its text has been read, do nothing.
        if (!box || !text.isEmpty())
            return;
        text = box->text();
        icon = box->icon();
        onlyOk = box->buttons().size() == 1 && box->button(QMessageBox::Ok);
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    // Must run before the click, because a modal box can hold that call until it is closed, while
    // the timer keeps firing inside the box's event loop.
    poll.start(10);
    QPushButton* ok = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("确定"))
            ok = button;
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return !text.isEmpty(); }));
    EXPECT_EQ(text, QString::fromWCharArray(kEnterGroupName));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_TRUE(onlyOk);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(GroupOptionDlgTest, CancelPostsNothing)
{
    // With a valid name typed, a missing message is due to Cancel and not to an empty-name
    // refusal.
    TypeText(dialog->Edit(), QStringLiteral("组"));
    QTest::mouseClick(Button("取消"), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(notify.ids.empty());
}

} // namespace
