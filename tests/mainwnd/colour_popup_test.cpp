// The colour popup: its layout and key navigation as plain functions, and
// the popup itself with real clicks and keys (the parent gets 4987 previews,
// then 4985 with the choice or 4986 with the initial colour).
#include "mainwnd_fixture.h"

#include "mainwnd/colour_popup.h"

#include <QTest>

using namespace colourpopup;
using namespace mwtest;

namespace {

// Both extra buttons are present, and the empty rectangle stands where the edge case below passes
// a real screen, so tests using this layout look only at positions inside the window.
Layout TestLayout() { return MakeLayout(QPoint(10, 10), 2, 60, 14, true, true, QRect(), 0); }

// Keeps arrival order, so back() is the latest message of that kind and [0] the first. The entries
// are copies.
std::vector<RecordingWindow::Message> Of(const RecordingWindow& window, uint32_t message)
{
    std::vector<RecordingWindow::Message> out;
    for (const auto& m : window.all)
        if (m.message == message)
            out.push_back(m);
    return out;
}

} // namespace

TEST(ColourPopupLogicTest, TableNamesAndInitialCell)
{
    // Cells 12 and 28 share one name and cell 6 starts with a space, so a name neither identifies
    // a cell nor may be trimmed.
    EXPECT_EQ(Colours()[12].name, std::wstring(L"蓝绿色"));
    EXPECT_EQ(Colours()[28].name, std::wstring(L"蓝绿色"));
    EXPECT_EQ(Colours()[6].name, std::wstring(L" 靛蓝色"));
    // Without the automatic button, kAutomatic falls back to kMore, as does a colour outside the
    // table. Without the more button, such a colour marks nothing.
    EXPECT_EQ(InitialCell(kAutomatic, true, true), kAuto);
    EXPECT_EQ(InitialCell(kAutomatic, false, true), kMore);
    EXPECT_EQ(InitialCell(Rgb(0, 0, 255), true, true), 13);
    EXPECT_EQ(InitialCell(Rgb(1, 2, 3), true, true), kMore);
    EXPECT_EQ(InitialCell(Rgb(1, 2, 3), true, false), kNone);
}

TEST(ColourPopupLogicTest, LayoutAndHitTesting)
{
    const Layout l = TestLayout();
    // A margin of 2 on both sides plus eight boxes of 18 gives 148.
    EXPECT_EQ(l.window.width(), 2 * 2 + 8 * 18);
    // Boxes sit below the automatic button; the more button below the grid.
    EXPECT_EQ(l.Box(0).topLeft(), QPoint(2, 2 + l.autoRect.height() + 2));
    // Eight boxes make a row, so box 9 is row 1, column 1: one step right of box 0 and one down.
    EXPECT_EQ(l.Box(9).topLeft(), QPoint(2 + 18, l.Box(0).top() + 18));
    EXPECT_GT(l.moreRect.top(), l.Box(39).bottom());
    for (int i : {0, 7, 8, 27, 39})
        EXPECT_EQ(CellAt(l, l.Box(i).center()), i) << i;
    EXPECT_EQ(CellAt(l, l.autoRect.center()), kAuto);
    EXPECT_EQ(CellAt(l, l.moreRect.center()), kMore);
    // The corner lies inside the 2 pixel margin, which belongs to no cell.
    EXPECT_EQ(CellAt(l, QPoint(0, 0)), kNone);
    // Kept on the screen: past the right edge it moves left, past the bottom up.
    const Layout edge = MakeLayout(QPoint(790, 590), 2, 60, 14, true, true, QRect(0, 0, 800, 600), 30);
    // QRect::right() is inclusive, so an 800 wide screen ends at 799.
    EXPECT_LE(edge.window.right(), 799);
    // The window flips above the anchor and also clears the last argument, 30: a height of 150
    // would put its top at 590 - 150 - 30 = 410.
    EXPECT_EQ(edge.window.top(), 590 - edge.window.height() - 30);
}

TEST(ColourPopupLogicTest, KeyNavigation)
{
    // Rows with three values run with both buttons present.
    struct Case {
        int from, key, to;
        bool hasAuto = true, hasMore = true;
    };
    // Left and right walk a ring: automatic, 0 to 39, more, then automatic again, skipping absent
    // buttons. Down adds 8 and up subtracts 8. From 35, down would reach 43, past the grid, so it
    // goes to more, or to automatic if more is absent. Up from either button enters the grid at
    // 39, not in a remembered column.
    const Case cases[] = {
        {0, Qt::Key_Right, 1}, {7, Qt::Key_Right, 8}, {39, Qt::Key_Right, kMore},
        {39, Qt::Key_Right, kAuto, true, false}, {39, Qt::Key_Right, 0, false, false},
        {kAuto, Qt::Key_Right, 0}, {kMore, Qt::Key_Right, kAuto}, {kMore, Qt::Key_Right, 0, false, true},
        {8, Qt::Key_Left, 7}, {0, Qt::Key_Left, kAuto}, {0, Qt::Key_Left, kMore, false, true},
        {0, Qt::Key_Left, 39, false, false}, {kAuto, Qt::Key_Left, kMore}, {kMore, Qt::Key_Left, 39},
        {3, Qt::Key_Down, 11}, {35, Qt::Key_Down, kMore}, {35, Qt::Key_Down, kAuto, true, false},
        {kMore, Qt::Key_Down, kAuto}, {kAuto, Qt::Key_Down, 0},
        {11, Qt::Key_Up, 3}, {3, Qt::Key_Up, kAuto}, {3, Qt::Key_Up, kMore, false, true},
        {kAuto, Qt::Key_Up, kMore}, {kAuto, Qt::Key_Up, 39, true, false}, {kMore, Qt::Key_Up, 39},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Navigate(c.from, c.key, c.hasAuto, c.hasMore), c.to) << c.from << " key " << c.key;
}

class ColourPopupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        parent = std::make_unique<QWidget>();
        parent->resize(200, 100);
        parent->show();
    }
    CColourPopup* Open(uint32_t initial)
    {
        // The popup reports to the handle of owner, not to its parent widget, so the tests read
        // the messages from owner.
        auto* popup = new CColourPopup(QPoint(20, 20), initial, parent.get(), owner.GetSafeHwnd());
        guard = popup;
        Pump();
        return popup;
    }
    void TearDown() override
    {
        // The guard is null once the popup has deleted itself, and deleting null does nothing. A
        // popup that is still open goes here.
        delete guard.data();
        parent.reset();
        Pump();
    }

    std::unique_ptr<QWidget> parent;
    RecordingWindow owner;
    QPointer<CColourPopup> guard;
};

TEST_F(ColourPopupTest, AutomaticIsChosenAndAClickOnABoxChoosesItsColour)
{
    CColourPopup* popup = Open(kAutomatic);
    EXPECT_EQ(popup->Chosen(), kAuto);
    SaveScreenshot(*popup, "colour_popup");
    const QPoint box = popup->layout().Box(13).center();
    // Hovering alone must send the preview, so this is checked before the click.
    QTest::mouseMove(popup, box);
    Pump();
    ASSERT_FALSE(Of(owner, WM_COLOUR_PREVIEW).empty());
    EXPECT_EQ(Of(owner, WM_COLOUR_PREVIEW).back().wParam, Rgb(0, 0, 255));
    QTest::mouseClick(popup, Qt::LeftButton, {}, box);
    Pump();
    ASSERT_EQ(Of(owner, WM_COLOUR_CHOICE).size(), 1u);
    EXPECT_EQ(Of(owner, WM_COLOUR_CHOICE)[0].wParam, Rgb(0, 0, 255));
    EXPECT_TRUE(Of(owner, WM_COLOUR_CANCEL).empty());
    // The QPointer turns null when the popup is destroyed, so popup must not be used from here on.
    EXPECT_TRUE(guard.isNull());
}

TEST_F(ColourPopupTest, UnknownColourMarksMoreAndAnOutsideClickCancels)
{
    CColourPopup* popup = Open(Rgb(1, 2, 3));
    EXPECT_EQ(popup->Chosen(), kMore);
    // The hover moves onto another colour first, so the cancel message below shows that the
    // initial colour is reported, not the hovered one.
    QTest::mouseMove(popup, popup->layout().Box(0).center());
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(-30, -30));
    Pump();
    ASSERT_EQ(Of(owner, WM_COLOUR_CANCEL).size(), 1u);
    EXPECT_EQ(Of(owner, WM_COLOUR_CANCEL)[0].wParam, Rgb(1, 2, 3));
    EXPECT_TRUE(Of(owner, WM_COLOUR_CHOICE).empty());
    EXPECT_TRUE(guard.isNull());
}

TEST_F(ColourPopupTest, KeysMoveTheHighlightAndEscapeKeepsThePopup)
{
    CColourPopup* popup = Open(Rgb(0, 0, 0));
    QTest::keyClick(popup, Qt::Key_Down);   // from nothing to box 0
    // Right goes from 0 to 1, then down adds 8, which gives the 9 expected below.
    QTest::keyClick(popup, Qt::Key_Right);
    QTest::keyClick(popup, Qt::Key_Down);
    Pump();
    EXPECT_EQ(popup->Highlighted(), 9);
    ASSERT_FALSE(Of(owner, WM_COLOUR_PREVIEW).empty());
    EXPECT_EQ(Of(owner, WM_COLOUR_PREVIEW).back().wParam, Colours()[9].colour);
    // Neither Escape nor the Return after it closes the popup or sends a choice, and Current()
    // stays at the initial colour although box 9 was previewed.
    QTest::keyClick(popup, Qt::Key_Escape);
    QTest::keyClick(popup, Qt::Key_Return);
    Pump();
    EXPECT_FALSE(guard.isNull());
    EXPECT_EQ(popup->Current(), Rgb(0, 0, 0));
    EXPECT_TRUE(Of(owner, WM_COLOUR_CHOICE).empty());
}

TEST_F(ColourPopupTest, MoreColoursRunsTheDialogAndItsCancelCancels)
{
    for (const bool ok : {true, false}) {
        // Drops the messages of the round before, so the counts of one below belong to this round.
        owner.Clear();
        CColourPopup* popup = Open(Rgb(1, 2, 3));
        // Replaces the real dialog and must be set before the click. It writes a colour even when
        // it returns false, so the cancel round shows that this colour is ignored.
        popup->runColourDialog = [ok](uint32_t initial, uint32_t& chosen) {
            EXPECT_EQ(initial, Rgb(1, 2, 3));
            chosen = Rgb(9, 8, 7);
            return ok;
        };
        const QPoint more = popup->layout().moreRect.center();
        // (The pointer may rest there from the round before.)
        QTest::mouseMove(popup, popup->layout().Box(0).center());
        QTest::mouseMove(popup, more);
        Pump();
        ASSERT_FALSE(Of(owner, WM_COLOUR_PREVIEW).empty());
        // Hovering over the more button previews the initial colour.
        EXPECT_EQ(Of(owner, WM_COLOUR_PREVIEW).back().wParam, Rgb(1, 2, 3));
        QTest::mouseClick(popup, Qt::LeftButton, {}, more);
        Pump();
        if (ok) {
            ASSERT_EQ(Of(owner, WM_COLOUR_CHOICE).size(), 1u);
            EXPECT_EQ(Of(owner, WM_COLOUR_CHOICE)[0].wParam, Rgb(9, 8, 7));
        } else {
            ASSERT_EQ(Of(owner, WM_COLOUR_CANCEL).size(), 1u);
            EXPECT_EQ(Of(owner, WM_COLOUR_CANCEL)[0].wParam, Rgb(1, 2, 3));
        }
        EXPECT_TRUE(guard.isNull());
    }
}
