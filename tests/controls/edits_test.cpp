/*
 * Checks the edit controls: hover ring, focus and Tab notices, disabled and password faces, the
 * search box and the page number edit. The hover and search rules are first tested as plain state
 * objects, which take facts such as whether the cursor is inside and answer what the control has
 * to do. The fixtures then put real controls in an owner window, send them input, and compare the
 * messages the owner recorded and single pixels of the grabbed face.
 */
#include "controls_support.h"

#include "controls/edits.h"

#include <QCursor>
#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>

using namespace controlstest;

namespace {

// The two answers drive the timer. OnMouseMove returns true only on the move that turns the edit
// hot, when the timer has to start; OnTimer returns true when the cursor has left and the timer
// can stop.
TEST(VisEditHover, MouseMoveLightsTimerPutsOut)
{
    VisEditHover off;
    EXPECT_FALSE(off.OnMouseMove(false)) << "hover effect off: no timer";
    EXPECT_FALSE(off.Hot());

    VisEditHover on;
    EXPECT_TRUE(on.OnMouseMove(true));
    EXPECT_TRUE(on.Hot());
    EXPECT_FALSE(on.OnMouseMove(true)) << "already hot: the timer runs";
    EXPECT_FALSE(on.OnTimer(true)) << "cursor still inside";
    EXPECT_TRUE(on.Hot());
    EXPECT_TRUE(on.OnTimer(false));
    EXPECT_FALSE(on.Hot());
}

struct EditFixture : ::testing::Test {
    EditFixture()
    {
        owner.resize(240, 120);
        edit.setGeometry(10, 10, 150, 24);
        edit.borderColour = ColorRef(0x92663B);
        other.setGeometry(10, 50, 150, 24);
    }
    // The second column at half height crosses the left side of the ring just inside the border;
    // column 0 is the outer ring.
    QRgb InnerRing() { return edit.grab().toImage().pixel(1, 12); }
    Owner owner;
    CVisEdit edit{&owner};
    CVisEdit other{&owner};
};

TEST_F(EditFixture, InnerRingLightsOnlyWithTheHoverEffect)
{
    ShowAndActivate(&owner);
    EXPECT_EQ(edit.grab().toImage().pixel(0, 12), ColorRefRgb(0x92663B)) << "outer ring";
    MoveTo(&edit, QPoint(20, 12));
    MoveTo(&edit, QPoint(22, 12));
    EXPECT_FALSE(edit.IsHot()) << "hover effect off";
    // KillTimer doubles as a probe: false means that no timer with this id was running for the
    // edit.
    EXPECT_FALSE(platform::KillTimer(edit.GetSafeHwnd(), CVisEdit::kHoverTimer)) << "timer 1 never started";
    EXPECT_EQ(InnerRing(), qRgb(255, 255, 255));

    edit.hoverEffect = true;
    MoveTo(&edit, QPoint(30, 12));
    EXPECT_TRUE(edit.IsHot());
    EXPECT_EQ(InnerRing(), qRgb(255, 0, 0));
    // The tick is sent by hand and the cursor placed before it, so the test need not wait for the
    // real timer. The later point, (230, 110) in the owner, lies outside the edit, which ends at x
    // 159 and y 33.
    QCursor::setPos(edit.mapToGlobal(QPoint(30, 12)));
    edit.WindowProc(platform::WM_TIMER, CVisEdit::kHoverTimer, 0);
    EXPECT_TRUE(edit.IsHot()) << "the tick finds the cursor inside";
    QCursor::setPos(owner.mapToGlobal(QPoint(230, 110)));
    edit.WindowProc(platform::WM_TIMER, CVisEdit::kHoverTimer, 0);
    EXPECT_FALSE(edit.IsHot());
    EXPECT_EQ(InnerRing(), qRgb(255, 255, 255));
    EXPECT_FALSE(platform::KillTimer(edit.GetSafeHwnd(), CVisEdit::kHoverTimer)) << "the tick stopped timer 1";
}

TEST_F(EditFixture, TabNoticeAndFocusLossNotice)
{
    ShowAndActivate(&owner);
    edit.setFocus();
    ASSERT_TRUE(edit.hasFocus());
    edit.tabNotifiesParent = true;
    // With the notice on, the edit keeps Tab to itself: the focus stays and the owner is told
    // instead.
    QTest::keyClick(&edit, Qt::Key_Tab);
    EXPECT_TRUE(edit.hasFocus());
    EXPECT_EQ(owner.received, (std::vector<Received>{{WM_CTRL_TAB_PRESSED, 0, 0}}));

    owner.received.clear();
    edit.tabNotifiesParent = false;
    QTest::keyClick(&edit, Qt::Key_Tab);
    EXPECT_TRUE(other.hasFocus());
    EXPECT_EQ(owner.received, (std::vector<Received>{{ctl::WM_MOUSEMOVE, 0, 0}})) << "focus loss tells the owner";

    owner.received.clear();
    // This has to be switched off by hand: the first edit reported its focus loss above without
    // the field being touched.
    other.notifyParentOnFocusLoss = false;
    edit.setFocus();
    EXPECT_TRUE(owner.received.empty()) << "neither field set: no notice";
}

// The dark pixels of an image, as a set of points.
std::vector<QPoint> Ink(const QImage& image)
{
    std::vector<QPoint> ink;
    // The two outermost pixels on each side are skipped so that the rings do not count as ink.
    // Points come out row by row, an order that a shift of them all preserves, so two results can
    // be compared as plain vectors.
    for (int y = 2; y < image.height() - 2; ++y)
        for (int x = 2; x < image.width() - 2; ++x)
            if (qGray(image.pixel(x, y)) < 160)
                ink.push_back({x, y});
    return ink;
}

TEST_F(EditFixture, DisabledEditShowsItsTextInItsColourOnWhite)
{
    ShowAndActivate(&owner);
    other.textColour = QColor(0, 120, 0);
    other.setText(QStringLiteral("x"));
    // The grab makes the edit paint itself, and the palette is read after that.
    other.grab();
    EXPECT_EQ(other.palette().color(QPalette::Text), QColor(0, 120, 0)) << "an enabled edit takes the text colour";

    edit.textColour = QColor(0, 0, 160);
    edit.setText(QStringLiteral("张三 zs"));
    edit.setEnabled(false);
    const QImage face = edit.grab().toImage();
    EXPECT_EQ(face.pixel(3, 3), qRgb(255, 255, 255));
    int inked = 0, grey = 0;
    for (int y = 2; y < face.height() - 2; ++y)
        for (int x = 2; x < face.width() - 2; ++x) {
            // The text is (0, 0, 160) on white, so smoothed edges keep red equal to green with
            // blue above: a half-covered pixel is about (128, 128, 208) and counts as inked.
            // Greyed text would have all three equal.
            const QColor c = QColor::fromRgb(face.pixel(x, y));
            inked += c.blue() > c.red() + 60 && c.red() == c.green();
            grey += c.red() == c.green() && c.green() == c.blue() && c.red() < 200;
        }
    EXPECT_GT(inked, 10) << "drawn in the text colour";
    EXPECT_EQ(grey, 0) << "not greyed";

    // A password edit shows the mask characters, one pixel right and down.
    const QChar mask(edit.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &edit));
    // The other edit draws four mask characters as ordinary text, disabled and in the same colour,
    // and so gives the reference for the password edit's four letters.
    other.setText(QString(4, mask));
    other.setEnabled(false);
    other.textColour = edit.textColour;
    edit.setText(QStringLiteral("abcd"));
    edit.setEchoMode(QLineEdit::Password);
    auto shifted = Ink(other.grab().toImage());
    for (QPoint& p : shifted)
        p += QPoint(1, 1);
    EXPECT_EQ(Ink(edit.grab().toImage()), shifted);
}

// One state runs through all these calls, so their order matters. It remembers whether there is
// text; the caller passes the click's x, the box size and whether the editor is visible. In a box
// 160 wide the editor covers x 10 to 136, and the clear zone starts at 137, the first pixel to its
// right.
TEST(SearchBoxState, ClicksAndTextChanges)
{
    const QSize box(160, 23);
    SearchBoxState state;
    EXPECT_EQ(state.OnClick(20, box, false), SearchBoxState::ClickAction::ShowEditor);
    EXPECT_EQ(state.OnClick(136, box, true), SearchBoxState::ClickAction::ShowEditor) << "just left of the zone";
    EXPECT_EQ(state.OnClick(137, box, true), SearchBoxState::ClickAction::None) << "clear zone, no text";
    EXPECT_TRUE(state.OnTextChanged(false)) << "first character: the mark shows";
    EXPECT_FALSE(state.OnTextChanged(false)) << "more characters: nothing to repaint";
    EXPECT_EQ(state.OnClick(159, box, true), SearchBoxState::ClickAction::ClearText);
    EXPECT_EQ(state.OnClick(159, box, false), SearchBoxState::ClickAction::None) << "editor hidden";
    EXPECT_FALSE(state.OnEditorFocusLost(true)) << "with text the editor stays";
    EXPECT_TRUE(state.OnTextChanged(true)) << "emptied: the mark goes";
    EXPECT_TRUE(state.OnEditorFocusLost(true)) << "empty: the hint shows again";
    EXPECT_FALSE(state.OnEditorFocusLost(false));
    EXPECT_EQ(SearchBoxState::EditorRect(box), QRect(10, 5, 127, 13));
    EXPECT_EQ(SearchBoxState::CrossTopLeft(box), QPoint(143, 7));
}

struct SearchFixture : ::testing::Test {
    SearchFixture()
    {
        owner.resize(240, 80);
        box.setGeometry(10, 10, 160, 23);
        ShowAndActivate(&owner);
    }
    // The pixel is the cross's top left corner in a box 160 wide, so the probe holds only until
    // the box is resized.
    bool CrossShown() { return box.grab().toImage().pixel(143, 7) == ColorRefRgb(0xA8A8A8); }
    Owner owner;
    CSearchEdit box{&owner};
};

TEST_F(SearchFixture, TypingShowsTheMarkAndEveryChangeIsReported)
{
    // The inner edit does not exist until a click outside the clear zone asks for it.
    EXPECT_EQ(box.InnerEdit(), nullptr);
    Click(&box, QPoint(150, 11));
    EXPECT_EQ(box.InnerEdit(), nullptr) << "the clear zone of an empty box does nothing";
    Click(&box, QPoint(40, 11));
    ASSERT_NE(box.InnerEdit(), nullptr);
    EXPECT_TRUE(box.InnerEdit()->isVisible());
    EXPECT_TRUE(box.InnerEdit()->hasFocus());
    EXPECT_EQ(box.InnerEdit()->geometry(), QRect(10, 5, 127, 13));
    EXPECT_FALSE(CrossShown());

    QTest::keyClick(box.InnerEdit(), Qt::Key_L);
    EXPECT_TRUE(box.HasText());
    EXPECT_TRUE(CrossShown()) << "the first character shows the mark at once";
    QTest::keyClick(box.InnerEdit(), Qt::Key_I);
    EXPECT_EQ(owner.received, (std::vector<Received>{{WM_SEARCH_TEXT_CHANGED, 0, 0}, {WM_SEARCH_TEXT_CHANGED, 0, 0}}));
    EXPECT_EQ(box.SearchText(), QStringLiteral("li"));

    owner.received.clear();
    Click(&box, QPoint(150, 11));
    EXPECT_EQ(box.SearchText(), QString());
    EXPECT_TRUE(box.InnerEdit()->hasFocus()) << "the focus stays in the box";
    EXPECT_FALSE(CrossShown());
    EXPECT_EQ(owner.received, (std::vector<Received>{{WM_SEARCH_TEXT_CHANGED, 0, 0}})) << "one notice";

    // The editor is 33 pixels narrower than the box: 160 gives 127 and 200 gives 167.
    box.resize(200, 23);
    EXPECT_EQ(box.InnerEdit()->geometry(), QRect(10, 5, 167, 13)) << "resized, not moved";
}

TEST_F(SearchFixture, DoubleClickActsAsAClickAndAnEmptyBoxFallsBackToTheHint)
{
    CVisEdit elsewhere(&owner);
    elsewhere.setGeometry(10, 45, 100, 24);
    // A child made after its parent was shown stays hidden until shown itself, and a hidden widget
    // cannot take the focus.
    elsewhere.show();
    DoubleClick(&box, QPoint(40, 11));
    ASSERT_NE(box.InnerEdit(), nullptr);
    EXPECT_TRUE(box.InnerEdit()->hasFocus());
    EXPECT_TRUE(owner.received.empty());

    elsewhere.setFocus();
    EXPECT_TRUE(box.InnerEdit()->isHidden()) << "left empty: the hint shows again";

    Click(&box, QPoint(40, 11));
    QTest::keyClicks(box.InnerEdit(), QStringLiteral("wang"));
    elsewhere.setFocus();
    EXPECT_TRUE(box.InnerEdit()->isVisible()) << "with text the editor stays";
    DoubleClick(&box, QPoint(150, 11));
    EXPECT_EQ(box.SearchText(), QString()) << "a double click on the mark clears once";
    // Four letters typed and one clearing; the second click of the double click finds no text left
    // and reports nothing. Only this message is counted, because the other edit may send its own
    // focus notice.
    EXPECT_EQ(owner.Count(WM_SEARCH_TEXT_CHANGED), 5u);
}

TEST(PageNumEdit, EnterGoesToThePageNotToTheDefaultButton)
{
    // A recorder like the shared owner, but a real QDialog, since it is QDialog that turns an
    // Enter its child leaves unhandled into a click on the default button.
    struct Dialog : QDialog, platform::CWindowBase {
        Dialog() { CreateWindowHandle(); }
        ~Dialog() override { DestroyWindowHandle(); }
        intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
        {
            received.push_back({message, wParam, lParam});
            return 0;
        }
        std::vector<Received> received;
    } dialog;
    QPushButton ok(QStringLiteral("确定"), &dialog);
    ok.setDefault(true);
    ok.move(0, 40);
    CPageNumEdit page(&dialog);
    page.SetPageText(QStringLiteral("12"));
    EXPECT_EQ(page.font().pixelSize(), 12);
    QSignalSpy okClicks(&ok, &QPushButton::clicked);
    ShowAndActivate(&dialog);
    page.setFocus();
    QTest::keyClick(&page, Qt::Key_Return);
    QTest::keyClick(&page, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(okClicks.count(), 0);
    EXPECT_TRUE(dialog.isVisible());
    // Return and the keypad's Enter are different keys, and each must send the same command once.
    EXPECT_EQ(dialog.received, (std::vector<Received>{{ctl::WM_COMMAND, 5001, 0}, {ctl::WM_COMMAND, 5001, 0}}));

    // Placing the cursor drops any selection, so the selected text below can come only from
    // Ctrl+A.
    page.setCursorPosition(1);
    QTest::keyClick(&page, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(page.selectedText(), QStringLiteral("12"));
}

} // namespace
