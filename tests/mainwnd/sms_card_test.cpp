// What alice sees of bob in the client as the program assembles it, signed
// in against the scripted IM server: the SMS composer opened from his row
// with its text clear of the edits' borders, the result window beside the
// composer with each receiver and result whole, and his contact card with
// his mobile number and fields a screen reader can read.
#include "signed_in_fixture.h"

#include "cards/popup_card.h"
#include "controls/buttons.h"
#include "controls/edits.h"
#include "friendlist/frind_list_ctrl.h"
#include "imtest/sample_org.h"
#include "platform/folders.h"
#include "proclaim/sms_dialogs.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>

using namespace mwtest;
using imtest::SampleId;
using testsupport::ArtefactDir;

namespace {

class SmsAndCardTest : public SignedInTest {
protected:
    // bob's row in the friend list, its group opened.
    static QRect BobsRow(CFrindListCtrl& list)
    {
        if (list.RowRect(SampleId(L"bob")).isEmpty())
            QTest::mouseClick(&list, Qt::LeftButton, {}, list.RowRect(L"我的好友").center());
        return list.RowRect(SampleId(L"bob"));
    }
    static CSendPhoneMsgDlg* ShownComposer()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* composer = dynamic_cast<CSendPhoneMsgDlg*>(widget); composer && composer->isVisible())
                return composer;
        return nullptr;
    }
    static QString AccessibleName(QWidget* widget)
    {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        return face ? face->text(QAccessible::Name) : QStringLiteral("(no interface)");
    }
};

// Types the text key by key; a character no key of the keyboard carries
// arrives as an input method would send it, as a key event with its text.
void Type(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// Where the first character of an edit starts, against the inside of the
// border drawn round it: the cursor at position 0 marks the glyph's left edge.
struct FirstGlyph {
    int x = 0;      // the glyph's left edge, widget pixels
    int inner = 0;  // the first pixel inside the border
};

FirstGlyph Of(CVisEdit& edit)
{
    edit.setCursorPosition(0);
    const QRect cursor = edit.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // The edit draws two one-pixel rings inside its rectangle.
    return {cursor.center().x(), 2};
}

FirstGlyph Of(QPlainTextEdit& edit)
{
    QTextCursor start(edit.document());
    start.setPosition(0);
    const QRect cursor = edit.cursorRect(start).translated(edit.viewport()->pos());
    // The style sheet's border ends where the viewport begins.
    return {cursor.center().x(), edit.viewport()->x()};
}

TEST_F(SmsAndCardTest, TheSmsComposerShowsItsTextWholeAndTheResultsBesideIt)
{
    ASSERT_TRUE(org.SetPanelSwitch("enabled_sendsms", true));
    // The result rows' pictures lie beside the program, as the build ships them.
    const char* bin = std::getenv("OVIK_BIN_DIR");
    const QString built = (bin ? QString::fromUtf8(bin) : QCoreApplication::applicationDirPath()) + "/res/";
    const QString res = QString::fromStdWString(platform::GetAppPath()) + "res/";
    QDir().mkpath(res);
    for (const char* name : {"146.png", "147.png"})
        ASSERT_TRUE(QFile::copy(built + name, res + name)) << name;
    COvikIMDlg& window = SignIn();
    CFrindListCtrl& list = *window.FriendList();
    const QRect row = BobsRow(list);
    ASSERT_FALSE(row.isEmpty());
    ChooseWhenMenuShows(kCmdFriendSms);
    QTest::mouseClick(&list, Qt::RightButton, {}, row.center());
    ASSERT_TRUE(PumpUntil([] { return ShownComposer() != nullptr; }));
    CSendPhoneMsgDlg& composer = *ShownComposer();
    EXPECT_EQ(composer.receiversEdit->text().toStdWString(), SampleId(L"bob"));

    const QString receivers = QString::fromStdString(SampleId("bob") + ";" + SampleId("dave"));
    composer.receiversEdit->setFocus();
    composer.receiversEdit->selectAll();
    Type(composer.receiversEdit, receivers);
    composer.contentEdit->setFocus();
    Type(composer.contentEdit, QStringLiteral("t1 明天九点到"));
    ASSERT_EQ(composer.receiversEdit->text(), receivers);
    ASSERT_EQ(composer.contentEdit->toPlainText(), QStringLiteral("t1 明天九点到"));

    // Each field's first character stands clear of the field's border: at
    // least one blank pixel between the border and the glyph.
    const std::pair<FirstGlyph, const char*> fields[] = {
        {Of(*composer.receiversEdit), "receivers"},
        {Of(*composer.signatureEdit), "signature"},
        {Of(*composer.contentEdit), "content"},
    };
    for (const auto& [glyph, name] : fields)
        EXPECT_GT(glyph.x, glyph.inner) << name;

    // The user makes the composer small in a corner: the result window then
    // has room beside it and leaves the text in sight.
    composer.resize(330, 300);
    composer.move(window.Window().screen()->availableGeometry().topLeft());
    // The main window stays on top, as another client's may.
    window.SetTopMost(true);
    Pump();
    QTest::mouseClick(composer.sendButton, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return composer.ResultWindow() && composer.ResultWindow()->isVisible(); }));
    CSendPhoneMsgResult& result = *composer.ResultWindow();
    ASSERT_TRUE(PumpUntil([&] { return result.list->topLevelItemCount() == 2; }));
    ASSERT_TRUE(result.grab().save(ArtefactDir() + "/sms_result.png"));
    const QRect content(composer.contentEdit->mapToGlobal(QPoint(0, 0)), composer.contentEdit->size());
    EXPECT_FALSE(result.frameGeometry().intersects(content))
        << "result " << result.frameGeometry().x() << "," << result.frameGeometry().y() << " over the text at "
        << content.x() << "," << content.y();
    EXPECT_TRUE(window.Window().screen()->availableGeometry().contains(result.frameGeometry()));
    EXPECT_TRUE(result.windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        << "above other windows, as no window on top may hide it";

    // Both columns are as wide as their longest entry and inside the list's
    // viewport at the window's size.
    QTreeWidget& rows = *result.list;
    const QFontMetrics metrics(rows.font());
    for (int column = 0; column < 2; ++column) {
        int longest = 0;
        for (int i = 0; i < rows.topLevelItemCount(); ++i)
            longest = std::max(longest, metrics.horizontalAdvance(rows.topLevelItem(i)->text(column)));
        const int needed = longest + (column == 0 ? rows.iconSize().width() : 0);
        EXPECT_GE(rows.header()->sectionSize(column), needed) << "column " << column;
        EXPECT_LE(rows.header()->sectionViewportPosition(column) + needed, rows.viewport()->width())
            << "column " << column;
    }
    EXPECT_EQ(rows.topLevelItem(0)->toolTip(0), rows.topLevelItem(0)->text(0));
    QTest::mouseClick(result.closeButton, Qt::LeftButton);
    EXPECT_TRUE(PumpUntil([] { return ShownComposer() == nullptr; }));
}

// bob has a mobile number: his card shows it, and a screen reader reads his
// department and mail address as the card shows them.
TEST_F(SmsAndCardTest, BobsCardShowsHisMobileAndReadsOutItsFields)
{
    COvikIMDlg& window = SignIn();
    {
        std::unique_lock lock(SettingsMutex());
        Settings().bShowCard = true;
    }
    auto* card = dynamic_cast<CPopupCard*>(&window.Card());
    ASSERT_NE(card, nullptr);
    CFrindListCtrl& list = *window.FriendList();
    const QRect row = BobsRow(list);
    ASSERT_FALSE(row.isEmpty());
    const QPoint rest(row.left() + 25, row.center().y());
    QCursor::setPos(list.mapToGlobal(rest));
    QTest::mouseMove(&list, rest);
    ASSERT_TRUE(PumpUntil([&] { return window.Card().IsShown(); }));
    ASSERT_EQ(window.Card().ShownUid(), SampleId(L"bob"));

    CMiniCard& page = *card->CardPage();
    ASSERT_TRUE(PumpUntil([&] { return !page.mobile->text().isEmpty(); }));
    ASSERT_TRUE(card->grab().save(ArtefactDir() + "/card_bob.png"));
    EXPECT_EQ(page.mobile->text(), QStringLiteral("13800000002"));
    EXPECT_EQ(page.department->toPlainText(), QStringLiteral("研发部"));
    EXPECT_EQ(AccessibleName(page.department), QStringLiteral("研发部"));
    QWidget* mail = page.mailLink->isVisible() ? static_cast<QWidget*>(page.mailLink) : page.mailText;
    EXPECT_EQ(AccessibleName(mail), QString::fromStdString(SampleId("bob")));
    QCursor::setPos(QPoint(0, 0));
    window.Card().Close();
}

} // namespace
