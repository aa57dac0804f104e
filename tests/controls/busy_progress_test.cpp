// The busy indicator: its stepping rules without a screen, and the painted
// bar offscreen.
#include "controls/busy_progress.h"

#include "controls_support.h"

#include <set>

namespace {

using namespace busy;
using controlstest::ArtifactPath;

// There and back over ten blocks takes 18 steps, so 40 steps pass each block more than once. The
// set proves that all ten are reached, the two bounds that the turn at either end does not
// overshoot.
TEST(BusyProgressState, BackAndForthStaysWithinTheBlocks)
{
    BusyProgressState s;
    s.UpdateGeometry(110, 10);
    std::set<int> seen;
    for (int i = 0; i < 40; ++i) {
        s.Step();
        ASSERT_GE(s.position, 0);
        ASSERT_LE(s.position, 9);
        seen.insert(s.position);
    }
    EXPECT_EQ(seen.size(), 10u);
}

TEST(BusyProgressState, WrapMotionsAndGrowingFill)
{
    BusyProgressState s;
    s.Handle(BPM_SETMOTION, kMotionWrapForward, 0);
    s.position = 9;
    s.Step();
    EXPECT_EQ(s.position, 0) << "forward wrap starts again at the first block";

    s.Handle(BPM_SETMOTION, kMotionWrapBackward, 0);
    // A reset follows the motion set before it: backwards it starts at 10, one past the last
    // block, with direction -1.
    s.Handle(BPM_RESET, 0, 0);
    EXPECT_EQ(s.position, 10);
    EXPECT_EQ(s.direction, -1);
    s.position = 0;
    s.Step();
    EXPECT_EQ(s.position, 9) << "backward wrap starts again at the last block";

    s.Handle(BPM_SETMOTION, kMotionBackAndForth, 0);
    s.Handle(BPM_SETFILL, kFillGrowing, 0);
    // Growing fill splits each of the ten blocks into 5 steps, hence 50. Position 27 fills five
    // blocks and leaves 2 of 5 steps, which is 4 of the 10 pixels of block 5.
    EXPECT_EQ(s.steps, 50);
    s.UpdateGeometry(110, 10); // blocks 10 wide
    s.position = 27;           // 5.4 blocks
    const auto shapes = s.Layout();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(shapes[i].lit, i < 5) << i;
    EXPECT_EQ(shapes[5].partial, 4);
}

TEST(BusyProgressState, ProgressFillsThePartialBlockAndAZeroRangeDrawsEmpty)
{
    BusyProgressState s;
    // Mode and block count come before the geometry, because the block width is worked out from
    // them. Position 37 in the range of 100 then gives 37 * 200 / 100 = 74 pixels.
    s.mode = kModeProgress;
    s.blocks = 1;
    s.UpdateGeometry(201, 20); // one block 200 wide
    s.Handle(BPM_SETPOS, 37, 0);
    auto shapes = s.Layout();
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_FALSE(shapes[0].lit);
    EXPECT_EQ(shapes[0].partial, 74);

    // Start and end are equal, so there is no span to divide by; the layout has to give an empty
    // block instead.
    s.Handle(BPM_SETRANGE, 5, 5);
    shapes = s.Layout();
    EXPECT_EQ(shapes[0].partial, 0);
    EXPECT_FALSE(shapes[0].lit);
    for (int tick = 0; tick < 3; ++tick) {
        s.ProgressTick();
        EXPECT_EQ(s.position, 0) << "an empty range starts again on every tick";
    }
}

TEST(BusyProgressState, ColoursArriveAsColorRefs)
{
    BusyProgressState s;
    // A COLORREF holds red in its lowest byte, so 0x00332211 is red 0x11, green 0x22 and blue
    // 0x33, and 0xFF alone is pure red.
    s.Handle(BPM_SETACTIVEFILL, 0x00332211, 0);
    EXPECT_EQ(s.activeFill, QColor(0x11, 0x22, 0x33));
    s.Handle(BPM_SETBACKGROUND, 0x000000FF, 0);
    EXPECT_EQ(s.background, QColor(255, 0, 0));
    s.Handle(BPM_USESYSBACKGROUND, 1, 0);
    // An invalid colour is the mark for using the system background.
    EXPECT_FALSE(s.background.isValid());
}

TEST(BusyProgressCtrl, ShowAtPaintsTheCaptionedBarAndFollowsResizes)
{
    QWidget owner;
    owner.resize(300, 120);
    owner.setAutoFillBackground(true);
    owner.setPalette(QPalette(QColor(255, 255, 255)));
    CKCBusyProgressCtrl ctrl;
    ASSERT_TRUE(ctrl.ShowAt(&owner, QRect(20, 40, 261, 30)));
    ctrl.caption = L"数据下载中......";
    owner.show();
    platform::SendMessage(ctrl.GetSafeHwnd(), BPM_SETPOS, 37, 0);
    EXPECT_EQ(ctrl.state().mode, kModeProgress);
    EXPECT_EQ(ctrl.state().blocks, 1);

    QImage shot = ctrl.grab().toImage();
    // The block is 260 wide: the inner fill reaches 37 % of it.
    const QColor active(190, 220, 255), unlit(160, 190, 220);
    // 37 % of 260 is about 96 pixels, so x = 60 lies inside the fill and x = 120 beyond it.
    EXPECT_EQ(QColor(shot.pixel(60, 4)), active);
    EXPECT_EQ(QColor(shot.pixel(120, 4)), unlit);
    owner.grab().save(ArtifactPath(QStringLiteral("busy-progress.png")));

    // The timer messages are sent by hand, so nothing waits for real time. Each moves the bar by
    // one: 37 + 50 = 87.
    for (int tick = 0; tick < 50; ++tick)
        platform::SendMessage(ctrl.GetSafeHwnd(), platform::WM_TIMER, kProgressTimer, 0);
    EXPECT_EQ(ctrl.state().position, 87);

    // At 131 pixels the block is 130 wide and 87 % of it is about 113, between the two points
    // sampled below.
    ctrl.resize(131, 30);
    shot = ctrl.grab().toImage();
    EXPECT_EQ(shot.width(), 131);
    EXPECT_EQ(QColor(shot.pixel(110, 4)), active) << "the fill follows the new width";
    EXPECT_EQ(QColor(shot.pixel(125, 4)), unlit);
}

TEST(BusyProgressCtrl, BusyModeStepsOnItsOwnTimerUntilStopped)
{
    CKCBusyProgressCtrl ctrl;
    ctrl.resize(110, 10);
    const auto hwnd = ctrl.GetSafeHwnd();
    platform::SendMessage(hwnd, BPM_STARTBUSY, 0, 0);
    platform::SendMessage(hwnd, platform::WM_TIMER, 1, 0);
    platform::SendMessage(hwnd, platform::WM_TIMER, 1, 0);
    EXPECT_EQ(ctrl.state().position, 2);
    platform::SendMessage(hwnd, platform::WM_TIMER, 77, 0);
    EXPECT_EQ(ctrl.state().position, 2) << "other timers are ignored";
    const QImage shot = ctrl.grab().toImage();
    // Ten blocks on 110 pixels lie 11 apart, so x = 26 falls into block 2 and x = 5 into block 0,
    // which is unlit again after the bar moved on.
    EXPECT_EQ(QColor(shot.pixel(26, 5)), QColor(190, 220, 255)) << "block 2 is lit";
    EXPECT_EQ(QColor(shot.pixel(5, 5)), QColor(160, 190, 220));
    platform::SendMessage(hwnd, BPM_ENDBUSY, 0, 0);
}

} // namespace
