// What the signed-in user's own views and other users' views show, in the
// client as the program assembles it, signed in as alice against the
// scripted IM server: the signature line opens its editor under a real
// press in the drawn main window, and what is typed there becomes the mood
// that is shown, stored and sent; a mood another user sets later reaches
// the hover card's mood page as it reaches the friend list.
#include "signed_in_fixture.h"

#include "cards/card_layout.h"
#include "cards/popup_card.h"
#include "friendlist/frind_list_ctrl.h"
#include "imtest/sample_org.h"

#include "mainwnd/main_presence.h"
#include "mainwnd/main_window_controller.h"

#include "platform/text.h"

#include <QCursor>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QWindow>

using namespace mwtest;

namespace {

class SeenViewsTest : public SignedInTest {
protected:
    // The middle of the element as drawn, in the coordinates of the
    // top-level window that shows it.
    static QPoint DrawnCentre(COvikIMDlg& window, const wchar_t* name)
    {
        QWidget* widget = ElementWidget(*window.FrontEnd(), window.FrontEnd()->Element(name));
        EXPECT_NE(widget, nullptr) << QString::fromWCharArray(name).toStdString();
        if (!widget)
            return {};
        EXPECT_TRUE(widget->isVisible()) << QString::fromWCharArray(name).toStdString();
        return widget->mapTo(widget->window(), widget->rect().center());
    }
    // The top-level window as the window system sees it: a press there goes
    // to whatever is drawn topmost at the point, as a user's would.
    static QWindow* Screen(COvikIMDlg& window) { return window.Window().window()->windowHandle(); }
    // Typed key by key, as an input method sends what no key carries.
    static void Typed(QWidget* widget, const QString& text)
    {
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    size_t MoodsSent(const std::string& mood)
    {
        size_t n = 0;
        for (const imtest::Stanza& s : server.received())
            n += s.root == "presence" && s.text("mood") == mood && s.xml.find("<mood") != std::string::npos &&
                 s.xml.find("<status") == std::string::npos;
        return n;
    }
};

// A press on the drawn signature line opens the editor with the current
// mood selected (also while the button is still held down); a press
// elsewhere in the window closes it and applies what was typed: shown on the
// line, stored as the mood and sent in a presence. An emptied editor shows
// the placeholder and still sends the empty mood.
TEST_F(SeenViewsTest, APressOnTheSignatureLineOpensItsEditor)
{
    COvikIMDlg& window = SignIn();
    QWidget& main = window.Window();
    main.activateWindow();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(PumpUntil([&] { return Screen(window) && Screen(window)->isExposed(); }));
    QLineEdit* edit = window.SignatureEdit();
    ASSERT_NE(edit, nullptr);
    const struct {
        const char* what;
        std::function<void()> edit;   // with the editor open and focused
        std::string mood;             // stored and sent
        std::wstring shown;           // on the signature line
    } rows[] = {
        {"typing a first mood", [&] { Typed(edit, QStringLiteral("在开会")); }, "在开会", L"在开会"},
        {"typing over the selected mood", [&] { Typed(edit, QStringLiteral("出差中")); }, "出差中",
         L"出差中"},
        {"adding to the mood",
         [&] {
             QTest::keyClick(edit, Qt::Key_End);
             Typed(edit, QStringLiteral("，勿扰"));
         },
         "出差中，勿扰", L"出差中，勿扰"},
        {"emptying it", [&] { QTest::keyClick(edit, Qt::Key_Backspace); }, "", mainwnd::kEmptySignature},
    };
    // Whatever the line shows at first: the placeholder opens an empty editor.
    std::wstring before = mainwnd::SignatureForEditing(window.FrontEnd()->GetSignature());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t sentBefore = MoodsSent(row.mood);
        QTest::mousePress(Screen(window), Qt::LeftButton, {}, DrawnCentre(window, L"BtnPersonalSign"));
        ASSERT_TRUE(PumpUntil([&] { return edit->isVisible() && edit->isEnabled() && edit->hasFocus(); }));
        EXPECT_EQ(edit->text().toStdWString(), before);
        EXPECT_EQ(edit->selectedText(), edit->text()) << "the current mood is selected";
        QTest::mouseRelease(Screen(window), Qt::LeftButton, {}, DrawnCentre(window, L"BtnPersonalSign"));
        Pump();
        ASSERT_TRUE(edit->isVisible()) << "the release keeps the editor open";

        row.edit();
        // A press on the name line beside it.
        const QPoint elsewhere = DrawnCentre(window, L"BtnUserName");
        QTest::mouseClick(Screen(window), Qt::LeftButton, {}, elsewhere);
        EXPECT_TRUE(PumpUntil([&] { return MoodsSent(row.mood) == sentBefore + 1; }));
        EXPECT_FALSE(edit->isVisible());
        EXPECT_EQ(window.FrontEnd()->GetSignature(), row.shown);
        EXPECT_EQ(CUserApp::Existing()->GetUserSet()->mood, platform::UTF82W(row.mood));
        before = row.mood.empty() ? L"" : platform::UTF82W(row.mood);
    }
}

// carol sets a mood while alice is signed in, as her client does (a
// presence with the mood and no status): alice's friend list takes it, and
// the card that opens when the pointer rests on carol's row shows it on
// its mood page, opened by a click on the page's header.
TEST_F(SeenViewsTest, TheCardShowsAMoodSetAfterSignIn)
{
    COvikIMDlg& window = SignIn();
    {
        std::unique_lock lock(SettingsMutex());
        Settings().bShowCard = true;
    }
    auto carol = Other("carol");
    const std::wstring uid = imtest::SampleId(L"carol");
    const auto listedMood = [&] {
        std::vector<UserEntry> entries;
        CUserApp::Existing()->GetUser()->GetFriendListMgr()->GetUserEntries(uid, entries);
        return entries.empty() ? std::wstring(L"(not listed)") : std::wstring(entries.front().mood);
    };
    ASSERT_TRUE(PumpUntil([&] { return listedMood() == L"出差中"; })) << platform::W2UTF8(listedMood());
    carol->send("<presence id=\"901\"><mood>开会中，稍后回复</mood></presence>");
    ASSERT_TRUE(PumpUntil([&] { return listedMood() == L"开会中，稍后回复"; })) << platform::W2UTF8(listedMood());

    CFrindListCtrl& list = *window.FriendList();
    if (list.RowRect(uid).isEmpty())
        QTest::mouseClick(&list, Qt::LeftButton, {}, list.RowRect(L"我的好友").center());
    ASSERT_TRUE(PumpUntil([&] { return !list.RowRect(uid).isEmpty(); }));
    const QPoint rest(list.RowRect(uid).left() + 25, list.RowRect(uid).center().y());
    QCursor::setPos(list.mapToGlobal(rest));
    QTest::mouseMove(&list, rest);
    ASSERT_TRUE(PumpUntil([&] { return window.Card().IsShown(); }));
    auto* card = dynamic_cast<CPopupCard*>(&window.Card());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->ShownUid(), uid);

    // The card opens on its business card; the mood page's header lies
    // below it.
    const CardLayout layout = CardHeaderLayout(false, 0, card->width());
    const CardRect strip = layout.headers.at(1).strip;
    ASSERT_FALSE(strip.Empty());
    const QPoint header((strip.left + strip.right) / 2, (strip.top + strip.bottom) / 2);
    QCursor::setPos(card->mapToGlobal(header));
    QTest::mouseMove(card, header);
    QTest::mouseClick(card, Qt::LeftButton, {}, header);
    ASSERT_TRUE(PumpUntil([&] { return card->MoodPage()->isVisible(); }));
    EXPECT_EQ(card->MoodPage()->mood->toPlainText().toStdWString(), L"开会中，稍后回复");
    EXPECT_TRUE(card->rect().contains(card->MoodPage()->geometry())) << "the page lies inside the card";
    EXPECT_TRUE(card->MoodPage()->mood->isVisible());
    card->grab().save(testsupport::ArtefactDir() + "/mainwnd_card_mood.png");
    QCursor::setPos(QPoint(0, 0));
    window.Card().Close();
}

} // namespace
