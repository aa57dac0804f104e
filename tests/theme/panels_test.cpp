// Each panel drawn from the fixture package into an image: a few pixels in
// each region are checked against the fixture pixel that must have been
// copied (or the colour that must have been filled) there.
#include <gtest/gtest.h>

#include "panels.h"
#include "state.h"
#include "theme_support.h"

using namespace skeid;
using namespace themetest;

namespace {

// Draws the fixture theme's panels through the exported THEME_ calls and samples pixels, then
// sends mouse messages and reads back what the windows recorded. A test first builds the panel
// with THEME_init, then gives a window its items with THEME_itemMgrInit, and only then draws or
// clicks. draw starts from a fresh magenta canvas, so a pixel the panel did not touch can be told
// from a copied one. Tabs, votes and ticks are kept by the library between calls, so the order of
// calls within a test matters.
QImage draw(int type, int width, int height, int buffered = 0, QRgb background = qRgb(255, 0, 255))
{
    QImage canvas = Canvas(width, height, background);
    const ThemeRect rect{0, 0, width, height};
    THEME_drawImpl(&canvas, &rect, type, buffered);
    return canvas;
}

// Converts from COLORREF order, where red is the low byte: 0xEFE4D7 becomes red 0xD7, green 0xE4,
// blue 0xEF.
QRgb rgb(uint32_t colorRef) { return qRgb(colorRef & 0xFF, (colorRef >> 8) & 0xFF, (colorRef >> 16) & 0xFF); }

} // namespace

class ThemePanels : public ThemeTest {};

TEST_F(ThemePanels, TipPanelCopiesItsBitmapWithoutStretching)
{
    ASSERT_EQ(THEME_init(THEME_PANEL_TIP), 1);
    const QImage src = FixtureBmp("TipPanel.bmp");
    // Smaller than the bitmap: the last canvas pixel must equal the source pixel at the same
    // place, which scaling would not give.
    const QImage small = draw(THEME_PANEL_TIP, 150, 80);
    EXPECT_EQ(Px(small, 10, 10), Px(src, 10, 10));
    EXPECT_EQ(Px(small, 149, 79), Px(src, 149, 79));

    const QImage large = draw(THEME_PANEL_TIP, 250, 150);
    EXPECT_EQ(Px(large, 199, 99), Px(src, 199, 99));
    EXPECT_EQ(Px(large, 220, 120), qRgb(255, 0, 255)) << "beyond the bitmap stays as it was";

    QImage untouched = Canvas(40, 40);
    // The width would be 4294967295, which does not fit a 32-bit int, so the subtraction itself
    // has to be guarded.
    const ThemeRect huge{INT32_MIN, 0, INT32_MAX, 10};
    THEME_drawImpl(&untouched, &huge, THEME_PANEL_TIP, 0);
    // Repeated with buffering, where the size would otherwise be used for an off-screen image.
    THEME_drawImpl(&untouched, &huge, THEME_PANEL_TIP, 1);
    EXPECT_EQ(untouched, Canvas(40, 40)) << "a size no window has is refused";

    const QImage buffered = draw(THEME_PANEL_TIP, 150, 80, 1);
    EXPECT_EQ(buffered, small) << "buffered and direct drawing agree";

    ASSERT_EQ(THEME_init(THEME_PANEL_CHAT), 1);
    // A chat window is drawn with THEME_drawMultiImpl, which takes the window and so can tell its
    // type and items.
    EXPECT_EQ(draw(THEME_PANEL_CHAT, 40, 40), Canvas(40, 40)) << "the chat panel draws only per window";
}

TEST_F(ThemePanels, TipStatePanelSamplesItsColourOnce)
{
    ASSERT_EQ(THEME_init(THEME_PANEL_TIPSTATE), 1);
    FakeWindow window(408, 107);
    ASSERT_EQ(THEME_itemMgrInit(&window, THEME_PANEL_TIPSTATE), 1);
    const QImage src = FixtureBmp("TipStatePanel.bmp");
    const QImage out = draw(THEME_PANEL_TIPSTATE, 408, 107);
    EXPECT_EQ(Px(out, 390, 10), Px(src, 390, 10));
    // Index 5 and index 0 below give the same colour, so this panel has one colour whatever the
    // index.
    EXPECT_EQ(THEME_getColor(THEME_PANEL_TIPSTATE, 5), 0xB07030u);
    THEME_setRGB(0xBC1212);
    // The adjustment reloads the images in the new colour, yet the sampled colour must stay the
    // first one.
    THEME_RGBAdjustment();
    EXPECT_EQ(THEME_getColor(THEME_PANEL_TIPSTATE, 0), 0xB07030u) << "kept from before the colour change";

    // Its one item is a close button.
    THEME_mouseAction(&window, THEME_WM_MOUSEMOVE, 0, Pos(390, 10), THEME_PANEL_TIPSTATE);
    THEME_mouseAction(&window, THEME_WM_LBUTTONDOWN, THEME_MK_LBUTTON, Pos(390, 10), THEME_PANEL_TIPSTATE);
    THEME_mouseAction(&window, THEME_WM_LBUTTONUP, 0, Pos(390, 10), THEME_PANEL_TIPSTATE);
    // The whole list is compared, so the move onto the button must not have sent a hide-card
    // notice either.
    EXPECT_EQ(window.sent, (std::vector<Sent>{{THEME_WM_SYSCOMMAND, THEME_SC_CLOSE, 0}}));
}

TEST_F(ThemePanels, LoginPanelDrawsFrameColourLogoAndButtons)
{
    ASSERT_EQ(THEME_init(THEME_PANEL_LOGIN), 1);
    FakeWindow window(300, 250);
    ASSERT_EQ(THEME_itemMgrInit(&window, THEME_PANEL_LOGIN), 1);
    // Places the items for a width of 300; the hover and the click at x 280 below rely on it.
    THEME_itemRepos(&window, 300, 250, THEME_PANEL_LOGIN);
    const QImage src = FixtureBmp("LoginPanel.bmp");

    const QImage out = draw(THEME_PANEL_LOGIN, 300, 250);
    EXPECT_EQ(Px(out, 100, 10), Px(src, 100, 10)) << "top band, left part";
    // From x 132 on, three source columns repeat until the right part begins: x 140 is 8 columns
    // in, 8 % 3 is 2, so source column 134 is expected.
    EXPECT_EQ(Px(out, 140, 40), Px(src, 134, 40)) << "top band, repeated column";
    // The right part is 124 wide and starts at 300 - 124 = 176, drawn from source column 135; x
    // 186 is 10 columns in, hence 145.
    EXPECT_EQ(Px(out, 186, 40), Px(src, 145, 40)) << "top band, right part";
    EXPECT_EQ(Px(out, 1, 170), Px(src, 1, 150)) << "left border";
    EXPECT_EQ(Px(out, 298, 170), Px(src, 257, 150)) << "right border";
    EXPECT_EQ(Px(out, 10, 230), Px(src, 10, 172)) << "bottom band";
    EXPECT_EQ(Px(out, 50, 200), qRgb(0x20, 0x60, 0xA0)) << "coloured area in the sampled colour";
    EXPECT_EQ(Px(out, 120, 70), qRgb(0xFA, 0xFA, 0x10)) << "logo centred at y 59";
    // The image's origin is subtracted from the canvas position: 15 - 8 is 7 and 15 - 5 is 10.
    EXPECT_EQ(Px(out, 15, 15), Px(FixturePng("mainfrm_icon.png"), 7, 10)) << "head image at (8, 5)";

    THEME_setCaption(L"");
    const QImage untitled = draw(THEME_PANEL_LOGIN, 300, 250);
    // Everything from y 30 down must be identical, so the caption may change nothing below the
    // title strip.
    EXPECT_EQ(untitled.copy(0, 30, 300, 220), out.copy(0, 30, 300, 220));
    EXPECT_NE(untitled.copy(28, 0, 100, 28), out.copy(28, 0, 100, 28)) << "the caption was drawn";
    // Compares the title strip with the background it should be made of: straight copies up to x
    // 132, then the three repeating columns. Any differing pixel would be text.
    bool anyText = false;
    for (int x = 32; x < 300 - 124; ++x) // right of the head image, left of the band's right part
        for (int y = 0; y < 28; ++y)
            anyText |= Px(untitled, x, y) != Px(src, x < 132 ? x : 132 + (x - 132) % 3, y);
    EXPECT_FALSE(anyText) << "an empty caption draws no title";

    // Hovering the close button draws its hot cell; a click closes the owner.
    THEME_mouseAction(&window, THEME_WM_MOUSEMOVE, 0, Pos(280, 10), THEME_PANEL_LOGIN);
    // Locks the panel while the mouse still rests on the close button, so one drawing shows both
    // the hot button and the cover.
    THEME_lockApp(1);
    const QImage locked = draw(THEME_PANEL_LOGIN, 300, 250);
    EXPECT_EQ(Px(locked, 280, 10), qRgb(0xC0, 0x10, 0x10)) << "close button, hot, not covered by the lock";
    EXPECT_EQ(Px(locked, 50, 200), qRgb(255, 255, 255));
    EXPECT_EQ(Px(locked, 120, 70), qRgb(255, 255, 255)) << "the lock covers the logo";
    EXPECT_EQ(Px(locked, 50, 40), qRgb(255, 255, 255));
    // The lock covers the drawing only; the close button must still take the click.
    THEME_mouseAction(&window, THEME_WM_LBUTTONDOWN, THEME_MK_LBUTTON, Pos(280, 10), THEME_PANEL_LOGIN);
    THEME_mouseAction(&window, THEME_WM_LBUTTONUP, 0, Pos(280, 10), THEME_PANEL_LOGIN);
    EXPECT_EQ(window.sent.back(), (Sent{THEME_WM_SYSCOMMAND, THEME_SC_CLOSE, 0}));

    // The sevens show whether the call wrote anything, as an id that is not found leaves the
    // rectangle alone.
    ThemeRect r{7, 7, 7, 7};
    THEME_getRect(&window, 3, &r, THEME_PANEL_LOGIN);
    EXPECT_EQ(r.left, 7) << "the login panel's own manager is empty";

    const QImage narrow = draw(THEME_PANEL_LOGIN, 200, 250);
    // At width 200 the right part starts at 200 - 124 = 76, inside the 132 columns of the left
    // part. x 86 is 10 columns into it and so shows source column 145, which proves that it is
    // drawn last.
    EXPECT_EQ(Px(narrow, 86, 20), Px(src, 145, 20)) << "narrow: the right part lies over the left";
}

TEST_F(ThemePanels, LoginChildAreaAnimatesWhileWaiting)
{
    ASSERT_EQ(THEME_init(THEME_PANEL_LOGIN), 1);
    FakeWindow window(300, 250);
    THEME_itemMgrInit(&window, THEME_PANEL_LOGIN);
    const QImage progress = FixtureBmp("progress.bmp");
    const ThemeRect rect{0, 0, 200, 180};
    // Each call while waiting also advances the animation by one frame, so the number and order of
    // these calls decide which frame is seen.
    auto child = [&] {
        QImage canvas = Canvas(200, 180);
        THEME_chlDraw(&canvas, &rect);
        return canvas;
    };
    QImage idle = child();
    EXPECT_EQ(Px(idle, 150, 170), qRgb(0x20, 0x60, 0xA0));

    THEME_waitLogging(1);
    QImage frame0 = child();
    // The bar is drawn from x 51, so x 55 is 4 columns into the frame: 19 + 4 = 23 here and 7 + 4
    // = 11 for the next frame.
    EXPECT_EQ(Px(frame0, 55, 170), Px(progress, 23, 4)) << "frame 0 from source x 19";
    EXPECT_EQ(Px(frame0, 140, 172), rgb(0xEFE4D7)) << "the track";
    EXPECT_EQ(Px(frame0, 140, 166), rgb(0xDED0BF));
    QImage frame1 = child();
    EXPECT_EQ(Px(frame1, 55, 170), Px(progress, 11, 4)) << "frame 1 from source x 7";
    THEME_waitLogging(0);
    THEME_waitLogging(1);
    // Compares the whole canvas; a counter that ran on would show a later frame here.
    EXPECT_EQ(child(), frame0) << "switching off and on restarts at frame 0";
}

TEST_F(ThemePanels, MainPanelDrawsTabsButtonsAndMarks)
{
    ASSERT_EQ(THEME_init(THEME_PANEL_MAIN), 1);
    FakeWindow window(280, 400);
    ASSERT_EQ(THEME_itemMgrInit(&window, THEME_PANEL_MAIN), 1);
    THEME_itemRepos(&window, 280, 400, THEME_PANEL_MAIN);
    // The list gives the tab ids from top to bottom. Tabs are 40 high and start at y 82, so 6, 8
    // and 9 sit at 82, 122 and 162.
    const int layout[] = {6, 8, 9};
    THEME_setLayout(layout, 3);
    const QImage src = FixtureBmp("MainPanel.bmp");
    const QImage sprite = FixtureBmp("MainPanel_Type.bmp");

    QImage out = draw(THEME_PANEL_MAIN, 280, 400);
    EXPECT_EQ(Px(out, 100, 300), qRgb(255, 255, 255));
    EXPECT_EQ(Px(out, 60, 50), Px(src, 60, 50)) << "header";
    // Below the tabs a five-row strip repeats: (300 - 82) % 5 is 3, so source row 86 is expected.
    EXPECT_EQ(Px(out, 5, 300), Px(src, 5, 83 + (300 - 82) % 5)) << "tab column";
    EXPECT_EQ(Px(out, 5, 90), Px(sprite, 58 + 5, 8)) << "the current tab from the second column";
    // The sprite row follows the id, not the place in the list: id 9 is row 9 - 6 = 3, and y 170
    // is 8 rows into the tab at 162.
    EXPECT_EQ(Px(out, 5, 170), Px(sprite, 5, 3 * 40 + 8)) << "the third listed tab (id 9) at y 162";
    EXPECT_EQ(Px(out, 14, 61), Px(FixturePng("MainPanel_Group.png"), 5, 5)) << "group button image";

    THEME_activeProclaim(1);
    out = draw(THEME_PANEL_MAIN, 280, 400);
    // y 130 lies in tab 8, which starts at 122. The mark has one colour while another tab is
    // current and a second one, checked below, once tab 8 is selected.
    EXPECT_EQ(Px(out, 5, 130), qRgb(0xF0, 0x20, 0x20)) << "new-announcement mark on tab 8";
    THEME_setPanel(8);
    EXPECT_EQ(THEME_getPanel(), 8);
    out = draw(THEME_PANEL_MAIN, 280, 400);
    EXPECT_EQ(Px(out, 5, 130), qRgb(0xF0, 0xA0, 0x20));
    THEME_activeProclaim(0);
    out = draw(THEME_PANEL_MAIN, 280, 400);
    // With the mark gone the sprite shows again: row 2 for id 8, in the second column because the
    // tab is still current.
    EXPECT_EQ(Px(out, 5, 130), Px(sprite, 58 + 5, 2 * 40 + 8));

    THEME_mouseAction(&window, THEME_WM_MOUSEMOVE, 0, Pos(30, 70), THEME_PANEL_MAIN);
    out = draw(THEME_PANEL_MAIN, 280, 400);
    EXPECT_EQ(Px(out, 30, 70), qRgb(0x60, 0xB0, 0xF0)) << "hot background behind the group button";
    EXPECT_EQ(window.tip, L"创建多人会话");
}

TEST_F(ThemePanels, MainPanelOptionalButtonsAndMailCount)
{
    ASSERT_EQ(THEME_init(THEME_PANEL_MAIN), 1);
    FakeWindow window(280, 400);
    THEME_itemMgrInit(&window, THEME_PANEL_MAIN);
    // Reads a button's horizontal extent by its id; a left edge equal to the right one means there
    // is nothing to click.
    auto rectOf = [&](int id) {
        ThemeRect r{-1, -1, -1, -1};
        THEME_getRect(&window, id, &r, THEME_PANEL_MAIN);
        return std::pair(r.left, r.right);
    };
    EXPECT_EQ(rectOf(23).first, rectOf(23).second) << "no mail button without MailDiff";
    // Clicks at the left edge, where a button of no width must not catch the mouse.
    THEME_mouseAction(&window, THEME_WM_MOUSEMOVE, 0, Pos(0, 60), THEME_PANEL_MAIN);
    THEME_mouseAction(&window, THEME_WM_LBUTTONDOWN, THEME_MK_LBUTTON, Pos(0, 60), THEME_PANEL_MAIN);
    THEME_mouseAction(&window, THEME_WM_LBUTTONUP, 0, Pos(0, 60), THEME_PANEL_MAIN);
    EXPECT_TRUE(window.sent.empty());

    THEME_snsDiff(THEME_PANEL_MAIN);
    EXPECT_EQ(rectOf(32), std::pair(63, 87)) << "my space first when there is no mail button";
    // Added after my space on purpose: the buttons already shown have to move to make room,
    // whatever the order of the calls.
    THEME_mailDiff(THEME_PANEL_MAIN);
    THEME_WebStoreDiff(THEME_PANEL_MAIN);
    THEME_sysDiff(THEME_PANEL_MAIN);
    // Buttons are 24 wide with a gap of 3, so their left edges step by 27: 9, 36, 63, then 117 and
    // 144. The place at 63 that my space had alone now belongs to id 25.
    EXPECT_EQ(rectOf(23), std::pair(9, 33));
    EXPECT_EQ(rectOf(24), std::pair(36, 60));
    EXPECT_EQ(rectOf(25), std::pair(63, 87));
    EXPECT_EQ(rectOf(33), std::pair(117, 141));
    EXPECT_EQ(rectOf(31), std::pair(144, 168));
    // Names a panel that is not the main one, so the main panel's layout must not change.
    THEME_sysDiff(THEME_PANEL_LOGIN); // other panels ignore it

    EXPECT_EQ(THEME_mailTip(0), 0) << "no change";
    const auto mailBefore = rectOf(23);
    const auto webBefore = rectOf(33);
    EXPECT_EQ(THEME_mailTip(5), 1);
    // The count needs room, so the mail button grows and the buttons to its right shift by the
    // growth.
    EXPECT_GT(rectOf(23).second, mailBefore.second);
    EXPECT_GT(rectOf(33).first, webBefore.first);
    // A second count replaces the first. Going back to 0 below must then undo the whole shift, or
    // positions would drift with each change.
    EXPECT_EQ(THEME_mailTip(12), 1);
    // Returns 0 even though the layout moves back, so the result must not be read as a sign that
    // something changed.
    EXPECT_EQ(THEME_mailTip(0), 0);
    EXPECT_EQ(rectOf(23), mailBefore) << "every position restored";
    EXPECT_EQ(rectOf(33), webBefore);
}

TEST_F(ThemePanels, ColourPickerChangesTheThemeAndTellsThePicker)
{
    ASSERT_EQ(THEME_init(THEME_PANEL_MAIN), 1);
    // Two windows, so that a message sent to the wrong one shows up in its record.
    FakeWindow main(280, 400), picker(140, 127);
    THEME_itemMgrInit(&main, THEME_PANEL_MAIN);
    EXPECT_NE(THEME_panColorHwnd(&picker), nullptr);

    QImage canvas = Canvas(140, 127);
    THEME_panColor(&canvas);
    EXPECT_EQ(Px(canvas, 20, 20), qRgb(0x08, 0x86, 0xC3));

    THEME_panColorOnMouse(THEME_WM_MOUSEMOVE, 0, Pos(110, 20));
    // The picker must be asked to repaint when a swatch turns hot, since only a redraw shows the
    // frame.
    EXPECT_EQ(picker.invalidations, 1);
    THEME_panColor(&canvas);
    // The hovered swatch is 30 by 30: its frame runs from (100, 10) to (129, 39) in two colours,
    // with a third just inside it at (101, 11).
    EXPECT_EQ(Px(canvas, 100, 10), rgb(0x99A7AD)) << "hovered swatch framed";
    EXPECT_EQ(Px(canvas, 129, 39), rgb(0xD3D7D8));
    EXPECT_EQ(Px(canvas, 101, 11), rgb(0xF1F1F1));

    // A release picks the swatch hovered at that moment; no button-down is needed before it.
    THEME_panColorOnMouse(THEME_WM_LBUTTONUP, 0, Pos(110, 20));
    // As a COLORREF this is red 0x00, green 0xD0, blue 0x88.
    EXPECT_EQ(THEME_getRGB(), 0x88D000u);
    EXPECT_EQ(picker.sent, (std::vector<Sent>{{THEME_WM_PICKER, 0, 0}})) << "1026 goes to the picker window";
    EXPECT_TRUE(main.sent.empty());

    THEME_panColorOnMouse(THEME_WM_MOUSEMOVE, 0, Pos(50, 110));
    THEME_panColorOnMouse(THEME_WM_LBUTTONUP, 0, Pos(50, 110));
    // The last value tells the host what was picked: 0 for a swatch, 1 for the wide bar.
    EXPECT_EQ(picker.sent.back(), (Sent{THEME_WM_PICKER, 0, 1}));
    EXPECT_EQ(THEME_getRGB(), 0x88D000u) << "the wide bar leaves the colour to the host";

    // The wide bar is still the hovered part, so a release over the first swatch does not match it
    // and must pick nothing.
    THEME_panColorOnMouse(THEME_WM_LBUTTONUP, 0, Pos(20, 20));
    EXPECT_EQ(THEME_getRGB(), 0x88D000u) << "a release on a swatch not hovered does nothing";
}

TEST_F(ThemePanels, ChatPanelDrawsEachWindowByItsType)
{
    ASSERT_EQ(THEME_init(THEME_PANEL_CHAT), 1);
    EXPECT_EQ(THEME_chatPanGender(1), 1);
    FakeWindow normal(600, 450), wide(600, 450), limited(600, 450);
    // Types are set before THEME_itemMgrInit because a window's buttons are chosen when its
    // manager is built.
    THEME_chatPanType(&wide, 2);
    THEME_chatPanType(&limited, 4);
    for (FakeWindow* w : {&normal, &wide, &limited})
        ASSERT_EQ(THEME_itemMgrInit(w, THEME_PANEL_CHAT), 1);
    // Only this window is laid out again, as its history button is looked up below.
    THEME_itemRepos(&wide, 600, 450, THEME_PANEL_CHAT);
    const QImage src = FixtureBmp("ChatPanel.bmp");
    const QRgb side = qRgb(0xDD, 0xEE, 0xF0);
    const QRgb pen = qRgb(0x40, 0x40, 0x40);

    QImage out = Canvas(600, 450);
    EXPECT_EQ(THEME_drawMultiImpl(&out, &normal), 0);
    EXPECT_EQ(Px(out, 200, 20), Px(src, 200, 20)) << "top band";
    EXPECT_EQ(Px(out, 500, 200), side) << "side area";
    EXPECT_EQ(Px(out, 390, 200), qRgb(255, 255, 255)) << "message area";
    EXPECT_EQ(Px(out, 300, 330), side) << "strip above the input";
    // The type-0 separator stands at x 442. Type 2 widens the side area by 60, which moves the
    // edge to about 382, so x 390 turns from message area to side area.
    EXPECT_EQ(Px(out, 442, 200), pen) << "separator";
    EXPECT_EQ(Px(out, 300, 350), pen);
    // The button's image starts at (9, 45), so canvas (14, 50) is image pixel (5, 5).
    EXPECT_EQ(Px(out, 14, 50), Px(FixturePng("ChatPanel_Invite.png"), 5, 5)) << "tool button image";
    EXPECT_EQ(Px(out, 17, 10), Px(FixturePng("mainfrm_icon.png"), 6, 5)) << "head image";
    EXPECT_EQ(THEME_getColor(THEME_PANEL_CHAT, 0), 0x332211u);
    EXPECT_EQ(THEME_getColor(THEME_PANEL_CHAT, 1), 0x665544u);
    // The panel has two colours, and an index beyond them gives 0.
    EXPECT_EQ(THEME_getColor(THEME_PANEL_CHAT, 2), 0u);

    out = Canvas(600, 450);
    THEME_drawMultiImpl(&out, &wide);
    EXPECT_EQ(Px(out, 390, 200), side) << "type 2 widens the side area by 60";
    ThemeRect r{};
    THEME_getRect(&wide, 59, &r, THEME_PANEL_CHAT);
    // Compared with type 0: the button sits 240 from the right edge there, which would be 360 at a
    // width of 600, and 60 less is 300.
    EXPECT_EQ(r.left, 300) << "and moves the history button with it";

    out = Canvas(600, 450);
    THEME_drawMultiImpl(&out, &limited);
    // The same place as the invite image in the first window, so the difference comes from the
    // window's type alone.
    EXPECT_EQ(Px(out, 14, 50), qRgb(0x99, 0x99, 0x99)) << "a disabled button shows its grey image";
    EXPECT_EQ(Px(out, 104, 50), Px(FixturePng("ChatPanel_Email.png"), 5, 5)) << "mail stays usable";
    // Returns 0 because no usable item lies under the mouse.
    EXPECT_EQ(THEME_mouseAction(&limited, THEME_WM_MOUSEMOVE, 0, Pos(20, 50), THEME_PANEL_CHAT), 0);
    EXPECT_EQ(limited.tip, L"") << "the disabled button never turns hot";

    // Windows keep their own hot item but share the template's tips.
    THEME_mouseAction(&normal, THEME_WM_MOUSEMOVE, 0, Pos(60, 50), THEME_PANEL_CHAT);
    EXPECT_EQ(normal.tip, L"传送文件");
    // Hovering in one window must not set the tip of another.
    EXPECT_EQ(wide.tip, L"");
    out = Canvas(600, 450);
    THEME_drawMultiImpl(&out, &normal);
    EXPECT_EQ(Px(out, 90, 75), qRgb(0x30, 0x90, 0xD0)) << "hot background of the tool button";
}

TEST_F(ThemePanels, ChatLayoutFollowsTypeAtCreationAndHiddenVoice)
{
    ASSERT_EQ(THEME_init(THEME_PANEL_CHAT), 1);
    FakeWindow first(600, 450), later(600, 450);
    THEME_itemMgrInit(&first, THEME_PANEL_CHAT);
    THEME_chatPanType(&first, 1);
    ThemeRect r{};
    THEME_getRect(&first, 51, &r, THEME_PANEL_CHAT);
    EXPECT_EQ(r.left, 150) << "a type set after creation keeps the type-0 buttons";
    // A second init for the same window replaces its manager, which is when a type set in the
    // meantime takes effect.
    THEME_itemMgrInit(&first, THEME_PANEL_CHAT);
    // Filled with -1 because a missing id leaves the rectangle untouched; the value from the
    // earlier lookup would look like a hit.
    r = ThemeRect{-1, -1, -1, -1};
    THEME_getRect(&first, 51, &r, THEME_PANEL_CHAT);
    EXPECT_EQ(r.left, -1) << "rebuilt as type 1: no voice, video or assistance button";

    // Called before the next manager is built, which then leaves out the voice-message button.
    THEME_itemHide(THEME_PANEL_CHAT);
    THEME_itemMgrInit(&later, THEME_PANEL_CHAT);
    r = ThemeRect{-1, -1, -1, -1};
    THEME_getRect(&later, 58, &r, THEME_PANEL_CHAT);
    EXPECT_EQ(r.left, -1) << "no voice-message button";
    THEME_itemRepos(&later, 700, 500, THEME_PANEL_CHAT);
    THEME_getRect(&later, 59, &r, THEME_PANEL_CHAT);
    // Positions are kept from the right and bottom edges: 700 - 240 is 460, 500 - 124 is 376, and
    // the close button is at 700 - 25 = 675.
    EXPECT_EQ(r.left, 460);
    EXPECT_EQ(r.top, 376);
    THEME_getRect(&later, 3, &r, THEME_PANEL_CHAT);
    EXPECT_EQ(r.left, 675);
}

TEST_F(ThemePanels, ManagersOfClosedChatWindowsAreDropped)
{
    ASSERT_EQ(THEME_init(THEME_PANEL_CHAT), 1);
    auto* chat = PanelAs<CThemeChatPanel>(THEME_PANEL_CHAT);
    // Held by a pointer so that the window can be destroyed in the middle of the test.
    auto gone = std::make_unique<FakeWindow>(600, 450);
    // Serves only as a lookup key once the window is gone; it must not be dereferenced after the
    // reset.
    IThemeWindow* goneKey = gone.get();
    FakeWindow pooled(600, 450), fresh(600, 450);
    THEME_chatPanType(gone.get(), 3);
    THEME_itemMgrInit(gone.get(), THEME_PANEL_CHAT);
    THEME_itemMgrInit(&pooled, THEME_PANEL_CHAT);
    THEME_mouseAction(&pooled, THEME_WM_MOUSEMOVE, 0, Pos(20, 20 + 40), THEME_PANEL_CHAT);
    ASSERT_TRUE(chat->hasManager(goneKey));

    gone.reset();
    // No THEME_ call comes between the reset and this check, so destroying the window is enough to
    // drop its manager and its type.
    EXPECT_FALSE(chat->hasManager(goneKey)) << "dropped with its window";
    EXPECT_EQ(chat->m_types.count(goneKey), 0u);

    // The object lives on but reports that its window is closed, so no destructor tells the panel.
    // The manager is dropped at the next THEME_itemMgrInit, here the one for another window.
    pooled.m_exists = false;
    THEME_itemMgrInit(&fresh, THEME_PANEL_CHAT);
    EXPECT_FALSE(chat->hasManager(&pooled)) << "a closed window is dropped when the next one is built";
    EXPECT_TRUE(chat->hasManager(&fresh));
    // A mouse message for a dropped window is refused and does not build a new manager.
    EXPECT_EQ(THEME_mouseAction(&pooled, THEME_WM_MOUSEMOVE, 0, Pos(20, 60), THEME_PANEL_CHAT), 0);
}

TEST_F(ThemePanels, VotePanelDrawsResults)
{
    ASSERT_EQ(THEME_init(THEME_PANEL_VOTE), 1);
    FakeWindow window(530, 420);
    THEME_itemMgrInit(&window, THEME_PANEL_VOTE);
    QImage out = draw(THEME_PANEL_VOTE, 530, 420);
    EXPECT_EQ(Px(out, 100, 300), qRgb(0xC8, 0xD8, 0xE8)) << "left bar";
    EXPECT_EQ(Px(out, 50, 80), qRgb(0xA0, 0xC0, 0xE0)) << "picture button";
    EXPECT_EQ(Px(out, 300, 61), rgb(0xBDBCBD));
    EXPECT_EQ(Px(out, 190, 40), qRgb(0xE8, 0xF0, 0xF8)) << "selected tab label (current votes)";
    EXPECT_EQ(Px(out, 1, 5), Px(FixtureBmp("DialogFrame.bmp"), 1, 5));

    // The counts 4, 1 and 3 add up to the total of 8 passed below.
    const VoteOption options[] = {{L"noodles", 4, 1}, {L"rice", 1, 1}, {L"soup", 3, 1}};
    THEME_voteDataStaus(1, 1);
    THEME_voteDeleteOpts(1);
    THEME_voteDetail(1, L"Lunch", 8, options, 3);
    THEME_setVoteLabel(1, 0);
    EXPECT_EQ(THEME_voteShowOpts(1), 1);
    out = draw(THEME_PANEL_VOTE, 530, 420);
    EXPECT_EQ(Px(out, 208, 126), rgb(0x3F91CB)) << "first bar row";
    EXPECT_EQ(Px(out, 208, 137), rgb(0x085F9F)) << "last bar row";
    // A full bar is 250 wide and starts at x 208. 4 of 8 votes give 125 pixels, so x 332 is the
    // last filled one.
    EXPECT_EQ(Px(out, 332, 130), rgb(0x34C8F9)) << "half the votes: 125 pixels";
    EXPECT_EQ(Px(out, 400, 180), rgb(0xCCCCCC));
    EXPECT_EQ(FormatShare(4, 8), L"50%");
    // One decimal is kept, and dropped when it is zero: 4 of 8 reads 50%, while 1 of 3 is cut to
    // 33.3%.
    EXPECT_EQ(FormatShare(1, 8), L"12.5%");
    EXPECT_EQ(FormatShare(1, 3), L"33.3%");

    const VoteOption none[] = {{L"a", 0, 0}};
    // With a total of 0 there is no share to divide out, so the first pixel of the bar must
    // already be the empty colour.
    THEME_voteDetail(1, L"Empty", 0, none, 1);
    out = draw(THEME_PANEL_VOTE, 530, 420);
    EXPECT_EQ(Px(out, 208, 130), rgb(0xCCCCCC)) << "a total of 0 draws no bar";
}

TEST_F(ThemePanels, VoteChecksAndLabels)
{
    ASSERT_EQ(THEME_init(THEME_PANEL_VOTE), 1);
    FakeWindow window(530, 420);
    THEME_itemMgrInit(&window, THEME_PANEL_VOTE);
    // The flag of the first option decides for the whole vote: 1 allows a single choice. There is
    // one option more than the five slots on show.
    const VoteOption six[] = {{L"1", 0, 1}, {L"2", 0, 0}, {L"3", 0, 0}, {L"4", 0, 0}, {L"5", 0, 0}, {L"6", 0, 0}};
    THEME_voteDetail(1, L"t", 0, six, 6);
    EXPECT_EQ(THEME_voteShowOpts(1), 1);

    THEME_voteSetCheck(0, 1);
    // In a single-choice vote a new tick has to clear the earlier one.
    THEME_voteSetCheck(2, 1);
    EXPECT_EQ(THEME_voteIsCheck(0), 0) << "one choice only";
    EXPECT_EQ(THEME_voteIsCheck(2), 1);
    // Indexes beyond the five option slots are ignored, not written to
    // whatever lies behind them.
    for (int bad : {5, 6, -1, 1000}) {
        THEME_voteSetCheck(bad, 1);
        EXPECT_EQ(THEME_voteIsCheck(bad), 0) << bad;
    }
    EXPECT_EQ(THEME_voteIsCheck(2), 1) << "still ticked after the ignored calls";
    ThemeRect r{};
    THEME_getRect(&window, 1, &r, THEME_PANEL_VOTE);
    EXPECT_EQ(r.left, 488) << "the system buttons are untouched";
    EXPECT_EQ(THEME_isMulti(), 0);

    // Starting at the second element makes its flag of 0 the first one, which turns the same data
    // into a multiple-choice vote.
    THEME_voteDetail(1, L"t", 0, six + 1, 2); // first flag 0: several allowed
    THEME_voteSetCheck(0, 1);
    THEME_voteSetCheck(1, 1);
    EXPECT_EQ(THEME_voteIsCheck(0) + THEME_voteIsCheck(1), 2);
    THEME_voteSetCheck(0, 0);
    EXPECT_EQ(THEME_voteIsCheck(0), 0);
    THEME_checkMulti(1);
    EXPECT_EQ(THEME_isMulti(), 1);
    THEME_checkMulti(0);
    EXPECT_EQ(THEME_isMulti(), 0);

    auto rectOf = [&](int id) {
        ThemeRect x{};
        THEME_getRect(&window, id, &x, THEME_PANEL_VOTE);
        return std::pair(x.left, x.right);
    };
    EXPECT_EQ(rectOf(70), std::pair(188, 188)) << "new-vote tab not clickable yet";
    // Showing the tab widens it from nothing to 80 and pushes its neighbour from 188 to 268. A
    // second call must not push it to 348.
    THEME_showVote(1);
    THEME_showVote(1);
    EXPECT_EQ(rectOf(70), std::pair(188, 268));
    EXPECT_EQ(rectOf(71), std::pair(268, 348)) << "moved once however often asked";
    THEME_showVote(0);
    // Hiding is just as repeatable: the neighbour goes back to 188 once and no further.
    THEME_showVote(0);
    EXPECT_EQ(rectOf(71), std::pair(188, 268));

    THEME_setVoteLabel(0, 0);
    THEME_setVoteLabel(-1, 5);
    EXPECT_EQ(PanelAs<CThemeVotePanel>(THEME_PANEL_VOTE)->m_tab, 1);
    EXPECT_EQ(PanelAs<CThemeVotePanel>(THEME_PANEL_VOTE)->m_detail, 0);
    THEME_setVoteLabel(40, 0); // no such tab: the flags are left alone
    EXPECT_EQ(PanelAs<CThemeVotePanel>(THEME_PANEL_VOTE)->m_detail, 0);

    // Only 0 names one of the two options now loaded; 7 and -1 must be skipped and left out of the
    // total too.
    int indexes[] = {0, 7, -1};
    THEME_voteDetailOne(indexes, 3);
    EXPECT_EQ(PanelAs<CThemeVotePanel>(THEME_PANEL_VOTE)->m_currentTotal, 1);
    EXPECT_EQ(PanelAs<CThemeVotePanel>(THEME_PANEL_VOTE)->m_currentCounts[0], 1);
}

TEST_F(ThemePanels, CalendarDrawsBarsDetailAndChecks)
{
    ASSERT_EQ(THEME_init(THEME_PANEL_CALENDAR), 1);
    FakeWindow window(640, 420);
    THEME_itemMgrInit(&window, THEME_PANEL_CALENDAR);
    const QImage frame = FixtureBmp("DialogFrame.bmp");
    const QImage bar = FixtureBmp("Calendar_barTitle.bmp");
    // The line colour is taken from the title-bar image, so the expected value follows the
    // fixture.
    const QRgb pen = Px(bar, 0, 4);

    QImage out = draw(THEME_PANEL_CALENDAR, 640, 420);
    EXPECT_EQ(Px(out, 120, 20), Px(frame, 120, 20));
    EXPECT_EQ(Px(out, 300, 300), qRgb(255, 255, 255));
    EXPECT_EQ(Px(out, 150, 64), Px(bar, 147, 4)) << "left title bar";
    EXPECT_EQ(Px(out, 3, 200), pen);
    EXPECT_EQ(Px(out, 189, 200), pen);
    EXPECT_EQ(Px(out, 600, 60), pen) << "top line to cx - 3 outside detail mode";
    // The detail column's border must be missing here, as it appears only in the mode set next.
    EXPECT_EQ(Px(out, 387, 200), qRgb(255, 255, 255));

    THEME_calendarMode(1);
    THEME_calendarRptType(-1);
    out = draw(THEME_PANEL_CALENDAR, 640, 420);
    EXPECT_EQ(Px(out, 387, 200), pen) << "detail column border";
    EXPECT_EQ(Px(out, 409, 252), qRgb(0x80, 0x80, 0x40)) << "reminder box, unticked";
    THEME_calendarCheck(90, 1);
    out = draw(THEME_PANEL_CALENDAR, 640, 420);
    EXPECT_EQ(Px(out, 409, 252), qRgb(0xFF, 0x80, 0x40)) << "reminder box, ticked";
    EXPECT_EQ(THEME_calendarIsCheck(90), 1);

    // Ids outside 90 to 97 are ignored rather than reaching other slots.
    for (int bad : {98, 99, 89, -5, 1000}) {
        THEME_calendarCheck(bad, 1);
        EXPECT_EQ(THEME_calendarIsCheck(bad), 0) << bad;
    }
    // Clicks the close button after the ignored ids, which would show if one of them had reached
    // its slot.
    THEME_mouseAction(&window, THEME_WM_MOUSEMOVE, 0, Pos(630, 10), THEME_PANEL_CALENDAR);
    THEME_mouseAction(&window, THEME_WM_LBUTTONDOWN, THEME_MK_LBUTTON, Pos(630, 10), THEME_PANEL_CALENDAR);
    THEME_mouseAction(&window, THEME_WM_LBUTTONUP, 0, Pos(630, 10), THEME_PANEL_CALENDAR);
    EXPECT_EQ(window.sent.back(), (Sent{THEME_WM_SYSCOMMAND, THEME_SC_CLOSE, 0})) << "close still a close button";

    // Looks the rectangle up anew on each call, since the calls below move its right edge.
    auto mondayRight = [&] {
        ThemeRect r{};
        THEME_getRect(&window, 91, &r, THEME_PANEL_CALENDAR);
        return r.right;
    };
    THEME_calendarWeek(1);
    THEME_calendarWeek(1);
    // The edge goes from 449 to 482, which is 33 wider; widening twice would give 515.
    EXPECT_EQ(mondayRight(), 482) << "widened once";
    THEME_calendarMode(0);
    EXPECT_EQ(mondayRight(), 449) << "leaving detail mode hides the week days";
    THEME_calendarWeek(0);
    // Leaving detail mode has already narrowed it, so this call must not take off another 33.
    EXPECT_EQ(mondayRight(), 449);
    THEME_calendarWeek(1);
    THEME_uninitCalendar();
    // Uninitialising also undoes the widening, so the next use starts from the narrow layout.
    EXPECT_EQ(mondayRight(), 449);
}

TEST_F(ThemePanels, ColourChangeReloadsEveryPanel)
{
    ASSERT_EQ(THEME_init(THEME_PANEL_TIP), 1);
    const QImage before = draw(THEME_PANEL_TIP, 100, 50);
    THEME_setRGB(0xBC1212);
    // THEME_setRGB only records the colour; images that are already loaded keep theirs.
    EXPECT_EQ(draw(THEME_PANEL_TIP, 100, 50), before) << "nothing changes until the adjustment";
    THEME_RGBAdjustment();
    const QImage after = draw(THEME_PANEL_TIP, 100, 50);
    EXPECT_NE(after, before);
    THEME_setRGB(kBaseColour);
    THEME_RGBAdjustment();
    // Going back to the base colour gives the first picture exactly, which recolouring the already
    // changed pixels could not promise.
    EXPECT_EQ(draw(THEME_PANEL_TIP, 100, 50), before) << "recoloured from the package pixels, not twice";
}

TEST_F(ThemePanels, HoverOnTheCardButtonAndTooltipRelayThroughTheExports)
{
    ASSERT_EQ(THEME_init(THEME_PANEL_MAIN), 1);
    ASSERT_EQ(THEME_init(THEME_PANEL_LOGIN), 1);
    FakeWindow main(280, 400), login(300, 250);
    THEME_itemMgrInit(&main, THEME_PANEL_MAIN);
    THEME_itemMgrInit(&login, THEME_PANEL_LOGIN);

    EXPECT_EQ(THEME_mouseAction(&main, THEME_WM_MOUSEMOVE, 0, Pos(20, 20), THEME_PANEL_MAIN), 1);
    // Hovering alone sends nothing; the card is requested when the timer it started fires.
    main.fireTimers();
    EXPECT_EQ(main.sent, (std::vector<Sent>{{THEME_WM_COMMAND, 20, 0}})) << "the card is asked for after the rest";

    ThemeMsg msg{&main, THEME_WM_MOUSEMOVE, 0, Pos(20, 20)};
    EXPECT_EQ(THEME_relayEvent(&main, &msg, THEME_PANEL_MAIN), 1);
    // The message reached the window's tooltip exactly once, which the return value alone would
    // not show.
    EXPECT_EQ(main.relayed, 1);
    EXPECT_EQ(THEME_relayEvent(&login, &msg, THEME_PANEL_LOGIN), 0) << "the login panel has no tooltip";
    EXPECT_EQ(THEME_relayEvent(&main, &msg, THEME_PANEL_CHAT), 0) << "absent panel";
    EXPECT_EQ(login.relayed, 0);
}
