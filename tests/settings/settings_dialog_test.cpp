// The settings dialog shell: its page list, the page it opens on, pages made
// on first selection and kept with their edits, the order of OK, Apply and
// Cancel over the pages, one save of the user's settings, and the single
// dialog of the manager.
#include "settings/setting_dialog.h"

#include "controls/member_lists.h"
#include "utility/imset.h"
#include "utility/user_set.h"

#include "testsupport/qt_app.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// What the test pages did, in order ("Apply 3", "Save 1", ...).
struct Journal {
    std::vector<std::string> calls;
    std::map<int, std::wstring> stored;   // page number -> saved text
    // Raised by the session's saveUserSet hook, so it counts saves of the user's settings as a
    // whole, apart from the "Save n" entries of the single pages.
    int userSaves = 0;
    // Page numbers start at 1, so 0 refuses none.
    int refuseApplyOf = 0;                // Apply of this page answers 1
};

// A page with one edit whose text is stored on Save.
class EditPage : public QWidget, public CSettingImpl {
public:
    // The page keeps a reference to the journal, so the journal must outlive every dialog that
    // holds such a page.
    EditPage(Journal& journal, int number, QWidget* parent) : QWidget(parent), m_journal(journal), m_number(number)
    {
        edit = new QLineEdit(this);
        edit->setGeometry(10, 10, 200, 24);
        // textEdited fires for typing but not for setText, so only a simulated user edit enables
        // the dialog's Apply button.
        connect(edit, &QLineEdit::textEdited, this, [this] { EnableSettingsApply(this); });
    }
    int Apply() override
    {
        // Noted before the answer is chosen, so a refused Apply still appears in the journal.
        m_journal.calls.push_back("Apply " + std::to_string(m_number));
        if (m_journal.refuseApplyOf == m_number)
            return 1;
        return CSettingImpl::Apply();
    }
    int Save() override
    {
        m_journal.calls.push_back("Save " + std::to_string(m_number));
        // Keyed by page number: a later Save of the same page replaces the earlier text.
        m_journal.stored[m_number] = edit->text().toStdWString();
        return 0;
    }
    int Cancel() override
    {
        m_journal.calls.push_back("Cancel " + std::to_string(m_number));
        return CSettingImpl::Cancel();
    }
    QWidget* PageWidget() override { return this; }
    QLineEdit* edit;

private:
    Journal& m_journal;
    int m_number;
};

// The session points at the fixture's own userSet and imSet, so a test can change a host or the
// mail switch and the dialog sees it without a new session. The page factories capture the
// fixture, and each test's dialogs are locals that go before it does.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::TestApplication("settings_tests");
        imSet.imserver = L"im.example.org";
        imSet.ftserver_host = L"ft.example.org";
        userSet.account = L"me";
        session.userSet = &userSet;
        session.imSet = &imSet;
        session.presenceState = [] { return 1; };
        session.saveUserSet = [this] { ++journal.userSaves; };
        // These four get the journal numbers 1 to 4. The first three match their place in the page
        // list, but Connection is 4 in the journal and entry 8 or 9 in the list. Other kinds have
        // no factory here.
        const SettingsPageKind kinds[] = {SettingsPageKind::Personal, SettingsPageKind::General,
                                          SettingsPageKind::HotKey, SettingsPageKind::Connection};
        int number = 0;
        for (SettingsPageKind kind : kinds) {
            ++number;
            // The number is captured by value: the factory runs long after this loop has ended,
            // and each one must keep its own number.
            pages[kind] = [this, number](const SettingsSession&, QWidget* shell) {
                return std::make_unique<EditPage>(journal, number, shell);
            };
        }
    }
    // Widgets given to deleteLater are destroyed here, while the journal their pages refer to
    // still exists.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Clicks the list entry of page `number`.
    static void ClickPage(CCSettingDialogDlg& dialog, int number)
    {
        CListboxSetting* list = dialog.PageList();
        // Pages count from 1, list rows from 0. The click goes to the viewport because
        // visualItemRect answers in viewport coordinates.
        QListWidgetItem* item = list->item(number - 1);
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        ASSERT_EQ(dialog.CurrentPage(), number);
    }
    static QLineEdit* Edit(CCSettingDialogDlg& dialog, SettingsPageKind kind)
    {
        // Null when the page has not been made yet, or when it is not an EditPage.
        auto* page = dynamic_cast<EditPage*>(dialog.Page(kind));
        return page ? page->edit : nullptr;
    }
    static QPushButton* Button(QWidget& dialog, const QString& text)
    {
        // Matches the exact label, so a changed button text makes this return null and the calling
        // test fail.
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    Journal journal;
    CUserSet userSet;
    CIMSet imSet;
    SettingsSession session;
    SettingsPageTable pages;
};

// The map's keys start at 1. Mail takes key 7 when it is enabled, which moves the connection page
// from 8 to 9; a name that is not known falls back to the personal page.
TEST(SettingsPageMap, EightPagesOrNineWithMail)
{
    auto without = BuildSettingsPageMap(false);
    auto with = BuildSettingsPageMap(true);
    ASSERT_EQ(without.size(), 8u);
    ASSERT_EQ(with.size(), 9u);
    EXPECT_EQ(without[7], L"文件管理");
    EXPECT_EQ(without[8], L"连接设置");
    EXPECT_EQ(with[7], L"邮件");
    EXPECT_EQ(with[9], L"连接设置");
    EXPECT_EQ(SettingsPageKindOf(L"邮件"), SettingsPageKind::Mail);
    EXPECT_EQ(SettingsPageKindOf(L"连接设置"), SettingsPageKind::Connection);
    EXPECT_EQ(SettingsPageKindOf(L"其他"), SettingsPageKind::Personal);

    struct Case { const wchar_t* im; const wchar_t* ft; int page; };
    // One empty host is enough to choose the connection page; only with both filled in is it page
    // 1.
    const Case cases[] = {{L"im", L"ft", 1}, {L"im", L"", 8}, {L"", L"ft", 8}, {L"", L"", 8}};
    for (const auto& c : cases)
        EXPECT_EQ(DefaultSettingsPage(without, c.im, c.ft), c.page) << c.im << "/" << c.ft;
    EXPECT_EQ(DefaultSettingsPage(with, L"", L""), 9);
}

TEST_F(SettingsDialogTest, OpensOnTheConnectionPageWhenAHostIsEmptyAndFindsTheMessagePage)
{
    for (bool mail : {false, true}) {
        SCOPED_TRACE(mail ? "with mail" : "without mail");
        userSet.enable_sendmail = mail;
        // Cleared on each pass, because the end of the pass before filled it in again.
        imSet.ftserver_host.clear();
        CCSettingDialogDlg dialog(session, pages);
        dialog.CreateModeless();
        EXPECT_EQ(dialog.PageList()->count(), mail ? 9 : 8);
        EXPECT_EQ(dialog.CurrentPage(), mail ? 9 : 8);
        EXPECT_NE(dialog.Page(SettingsPageKind::Connection), nullptr);
        EXPECT_FALSE(dialog.ApplyEnabled());
        dialog.SelectMessagePage();
        // The message page is 5 with and without mail, since mail comes in after it, at 7.
        EXPECT_EQ(dialog.CurrentPage(), 5);
        imSet.ftserver_host = L"ft.example.org";
        dialog.SelectDefaultPage();
        EXPECT_EQ(dialog.CurrentPage(), 1);
    }
    // Without server settings the hosts count as empty.
    session.imSet = nullptr;
    // The last pass left mail on and both hosts filled in. With mail off again the connection page
    // is 8, and only the missing server settings can lead there.
    userSet.enable_sendmail = false;
    CCSettingDialogDlg dialog(session, pages);
    dialog.CreateModeless();
    EXPECT_EQ(dialog.CurrentPage(), 8);
}

TEST_F(SettingsDialogTest, EditsSurvivePageSwitchesAndCancelDropsThem)
{
    CCSettingDialogDlg dialog(session, pages);
    dialog.CreateModeless();
    ASSERT_EQ(dialog.CurrentPage(), 1);
    QTest::keyClicks(Edit(dialog, SettingsPageKind::Personal), "typed");
    EXPECT_TRUE(dialog.ApplyEnabled());
    ClickPage(dialog, 3);
    EXPECT_FALSE(dialog.Page(SettingsPageKind::Personal)->PageWidget()->isVisible());
    EXPECT_TRUE(dialog.Page(SettingsPageKind::HotKey)->PageWidget()->isVisible());
    EXPECT_EQ(dialog.Page(SettingsPageKind::General), nullptr);   // never shown, never made
    ClickPage(dialog, 1);
    EXPECT_EQ(Edit(dialog, SettingsPageKind::Personal)->text(), QStringLiteral("typed"));
    // Pages 1 and 3 only: asking for the general page above did not create it.
    EXPECT_EQ(dialog.CreatedPages().size(), 2u);

    // Enter and Esc inside a page neither close the dialog nor reach it.
    Edit(dialog, SettingsPageKind::Personal)->setFocus();
    QTest::keyClick(Edit(dialog, SettingsPageKind::Personal), Qt::Key_Return);
    QTest::keyClick(Edit(dialog, SettingsPageKind::Personal), Qt::Key_Escape);
    EXPECT_TRUE(journal.calls.empty());
    EXPECT_TRUE(dialog.isVisible());

    QTest::mouseClick(Button(dialog, QStringLiteral("取消")), Qt::LeftButton);
    // Only pages that were made hear of Cancel, in the order they were made; page 2 is absent.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"Cancel 1", "Cancel 3"}));
    EXPECT_TRUE(journal.stored.empty());
    EXPECT_EQ(journal.userSaves, 0);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(SettingsDialogTest, OkAppliesCreatedPagesInCreationOrderThenSavesOnce)
{
    userSet.enable_sendmail = false;
    imSet.imserver.clear();   // opens on the connection page (4 here)
    {
        CCSettingDialogDlg dialog(session, pages);
        dialog.CreateModeless();
        // The pages are made in the order 4, 3, 1, the reverse of the list, so the journal can
        // tell creation order from list order.
        ClickPage(dialog, 3);
        ClickPage(dialog, 1);
        journal.refuseApplyOf = 3;
        QTest::mouseClick(Button(dialog, QStringLiteral("确定")), Qt::LeftButton);
        // The hot-key page refused: the dialog stays, nothing saved.
        EXPECT_EQ(journal.calls, (std::vector<std::string>{"Apply 4", "Save 4", "Apply 3"}));
        // Page 4 had already run its own Save when page 3 refused. The refusal stops the round
        // before page 1 and before the save of the user's settings.
        EXPECT_EQ(journal.userSaves, 0);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(dialog.Ended());

        journal.calls.clear();
        journal.refuseApplyOf = 0;
        QTest::mouseClick(Button(dialog, QStringLiteral("确定")), Qt::LeftButton);
        // The second OK starts over from the first page made, so page 4 is applied and saved
        // again.
        EXPECT_EQ(journal.calls,
                  (std::vector<std::string>{"Apply 4", "Save 4", "Apply 3", "Save 3", "Apply 1", "Save 1"}));
        EXPECT_EQ(journal.userSaves, 1);
        EXPECT_TRUE(dialog.Ended());
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST_F(SettingsDialogTest, ApplySavesEveryCreatedPageAndDisablesItself)
{
    CCSettingDialogDlg dialog(session, pages);
    dialog.CreateModeless();
    QTest::keyClicks(Edit(dialog, SettingsPageKind::Personal), "one");
    ClickPage(dialog, 2);
    ASSERT_TRUE(dialog.ApplyEnabled());
    QTest::mouseClick(dialog.ApplyButton(), Qt::LeftButton);
    // The Apply button calls Save alone, without the pages' Apply that OK runs first. Page 2 is
    // saved although nothing was typed there.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"Save 1", "Save 2"}));
    EXPECT_EQ(journal.stored[1], L"one");
    EXPECT_EQ(journal.userSaves, 1);
    EXPECT_FALSE(dialog.ApplyEnabled());
    // The next change on any page enables it again; OK saves all the same.
    QTest::keyClicks(Edit(dialog, SettingsPageKind::General), "x");
    EXPECT_TRUE(dialog.ApplyEnabled());
    journal.calls.clear();
    QTest::mouseClick(Button(dialog, QStringLiteral("确定")), Qt::LeftButton);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"Apply 1", "Save 1", "Apply 2", "Save 2"}));
    // One save from the Apply button and one from OK, however many pages each of them went
    // through.
    EXPECT_EQ(journal.userSaves, 2);
}

// Enter on a focused button is that button's command; on the page list it
// is OK.
TEST_F(SettingsDialogTest, EnterRunsTheFocusedButtonOrOk)
{
    {
        CCSettingDialogDlg dialog(session, pages);
        dialog.CreateModeless();
        // The edit enables the Apply button; while disabled it would not take the Enter key.
        QTest::keyClicks(Edit(dialog, SettingsPageKind::Personal), "one");
        dialog.ApplyButton()->setFocus();
        QTest::keyClick(dialog.ApplyButton(), Qt::Key_Return);
        // "Save 1" without "Apply 1" tells that the button's own command ran and not OK.
        EXPECT_EQ(journal.calls, (std::vector<std::string>{"Save 1"}));
        EXPECT_FALSE(dialog.ApplyEnabled());
        EXPECT_FALSE(dialog.Ended());

        journal.calls.clear();
        QPushButton* cancel = Button(dialog, QStringLiteral("取消"));
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Return);
        EXPECT_EQ(journal.calls, (std::vector<std::string>{"Cancel 1"}));
        EXPECT_TRUE(dialog.Ended());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    journal.calls.clear();
    {
        CCSettingDialogDlg dialog(session, pages);
        dialog.CreateModeless();
        dialog.PageList()->setFocus();
        QTest::keyClick(dialog.PageList(), Qt::Key_Return);
        // Nothing was edited here, yet OK still applies and saves the page.
        EXPECT_EQ(journal.calls, (std::vector<std::string>{"Apply 1", "Save 1"}));
        EXPECT_TRUE(dialog.Ended());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

TEST_F(SettingsDialogTest, WithoutUserSettingsOkAndApplySaveNothing)
{
    session.userSet = nullptr;
    CCSettingDialogDlg dialog(session, {});   // stand-in pages throughout
    dialog.CreateModeless();
    EXPECT_EQ(dialog.PageList()->count(), 8);
    ASSERT_NE(dialog.Page(SettingsPageKind::Personal), nullptr);
    EXPECT_EQ(dialog.Page(SettingsPageKind::Personal)->Save(), 1);
    dialog.OnApply();
    dialog.OnOK();
    EXPECT_EQ(journal.userSaves, 0);
    EXPECT_TRUE(dialog.Ended());
}

TEST_F(SettingsDialogTest, ASecondOpenActivatesTheSameDialogUntilItIsGone)
{
    CSettingDialogManager manager;
    CCSettingDialogDlg* first = OpenSettingsDialog(manager, session, pages);
    ASSERT_NE(first, nullptr);
    // The window must be on screen before it is minimized, so that the second open has a real
    // state to restore.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    QTest::keyClicks(Edit(*first, SettingsPageKind::Personal), "kept");
    first->showMinimized();
    CCSettingDialogDlg* second = OpenSettingsDialog(manager, session, pages);
    EXPECT_EQ(second, first);
    EXPECT_FALSE(first->isMinimized());
    EXPECT_EQ(Edit(*first, SettingsPageKind::Personal)->text(), QStringLiteral("kept"));

    QTest::mouseClick(Button(*first, QStringLiteral("取消")), Qt::LeftButton);
    QCoreApplication::processEvents();   // the queued destroy step
    EXPECT_EQ(manager.Peek(), nullptr);
    // Deferred deletes wait for an event loop, which the test body does not run, so they are
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CCSettingDialogDlg* third = OpenSettingsDialog(manager, session, pages);
    ASSERT_NE(third, nullptr);
    // The new dialog may be given the old one's address, so the empty edit, not a pointer
    // comparison, shows that it is a new one.
    EXPECT_TRUE(Edit(*third, SettingsPageKind::Personal)->text().isEmpty());
}

} // namespace
