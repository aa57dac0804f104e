// The theme colour arithmetic: known values of the 240-scale conversion, the
// shifts the chosen colours give, and single pixels through the recolouring.
#include <gtest/gtest.h>

#include "colour.h"
#include "theme_support.h"

using namespace skeid;
using namespace themetest;

TEST(ThemeColour, ConvertsToTheClassic240Scale)
{
    struct Row {
        const char* what;
        uint32_t colour; // low byte first
        Hls expected;
    };
    // Hue runs from 0 to 240 for the full circle, so 80 stands for 120 degrees and 160 for 240.
    // Colours without a hue are given 160 and saturation 0.
    const Row rows[] = {
        {"low byte only is hue 0", 0x0000FF, {0, 120, 240}},
        {"middle byte only is hue 80", 0x00FF00, {80, 120, 240}},
        {"high byte only is hue 160", 0xFF0000, {160, 120, 240}},
        {"white has no hue", 0xFFFFFF, {160, 240, 0}},
        {"black has no hue", 0x000000, {160, 0, 0}},
        {"mid grey", 0x808080, {160, 120, 0}},
        {"the base colour", kBaseColour, {27, 96, 221}},
    };
    for (const Row& row : rows) {
        const Hls got = ColourToHls(row.colour);
        EXPECT_EQ(got.h, row.expected.h) << row.what;
        EXPECT_EQ(got.l, row.expected.l) << row.what;
        EXPECT_EQ(got.s, row.expected.s) << row.what;
    }
}

TEST(ThemeColour, ShiftsFromTheBaseColour)
{
    struct Row {
        const char* what;
        uint32_t colour; // 0x00RRGGBB
        int hue, lightness, saturation;
        uint32_t text;
    };
    // The hue and lightness figures follow from the base colour's 27 and 96 on the 240 scale. For
    // white, (27 - 160) * 360 / 240 is cut to -199 and wraps to 161, and (240 - 96) * 100 / 240 is
    // 60. For 0x0000FF the hue is 27 * 360 / 240, cut to 40.
    const Row rows[] = {
        {"the base colour shifts nothing", kBaseColour, 0, 0, 0, 0xFFFFFF},
        {"white: hue wraps by 360, saturation stops at -100, black text", 0xFFFFFF, 161, 60, -100, 0},
        {"black darkens", 0x000000, 161, -40, -100, 0xFFFFFF},
        {"a red swatch keeps the lightness", 0xBC1212, 161, 0, -12, 0xFFFFFF},
        {"a positive hue shift is used without wrapping", 0x0000FF, 40, 10, 10, 0xFFFFFF},
    };
    for (const Row& row : rows) {
        const ThemeShifts s = ComputeShifts(row.colour);
        EXPECT_EQ(s.hue, row.hue) << row.what;
        EXPECT_EQ(s.lightness, row.lightness) << row.what;
        EXPECT_EQ(s.saturation, row.saturation) << row.what;
        EXPECT_EQ(s.textColour, row.text) << row.what;
    }
}

TEST(ThemeColour, RecoloursSinglePixels)
{
    struct Row {
        const char* what;
        int r, g, b;
        int hue, light, sat;
        int er, eg, eb;
    };
    // Light and saturation are on a 255 scale here, not in percent. Brightening 100 by 51 adds a
    // fifth of the way to 255, giving 131; darkening takes a fifth off, giving 80. Full
    // desaturation of 200, 100, 50 gives the middle of the largest and smallest, 125.
    const Row rows[] = {
        {"grey keeps its value under hue and saturation", 128, 128, 128, 90, 0, 200, 128, 128, 128},
        {"grey is brightened", 100, 100, 100, 0, 51, 0, 131, 131, 131},
        {"grey is darkened", 100, 100, 100, 0, -51, 0, 80, 80, 80},
        {"red turned by 120 degrees is green", 255, 0, 0, 120, 0, 0, 0, 255, 0},
        {"red turned by 60 degrees rounds as integers do", 255, 0, 0, 60, 0, 0, 254, 255, 0},
        {"full desaturation makes grey", 200, 100, 50, 0, 0, -255, 125, 125, 125},
        {"saturation grows away from the lightness", 150, 100, 100, 0, 0, 100, 166, 84, 84},
        {"with more saturation the pixel is brightened first", 150, 100, 100, 0, 51, 100, 183, 119, 119},
    };
    for (const Row& row : rows) {
        // RecolourPixel changes its arguments in place, so the row's values are copied first.
        int r = row.r, g = row.g, b = row.b;
        RecolourPixel(r, g, b, row.hue, row.light, row.sat);
        EXPECT_EQ(r, row.er) << row.what;
        EXPECT_EQ(g, row.eg) << row.what;
        EXPECT_EQ(b, row.eb) << row.what;
    }
}

TEST(ThemeColour, RecolourKeepsAlphaAndVisitsEveryPixel)
{
    // ARGB32 is not premultiplied, so the colour bytes stay exact beside an alpha of 77. Unequal
    // sides would show up a mix-up of width and height.
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(qRgba(255, 0, 0, 77));
    ThemeShifts shifts;
    // Only the hue is set; pure green comes out only if the default lightness and saturation
    // shifts change nothing.
    shifts.hue = 120;
    Recolour(image, shifts);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(image.pixel(x, y), qRgba(0, 255, 0, 77)) << x << "," << y;
}

// A suite of its own, because gtest does not allow TEST and TEST_F under one suite name.
class ThemeColourExports : public ThemeTest {};

TEST_F(ThemeColourExports, SetRgbStoresTheColourAndReturnsTheTextColour)
{
    EXPECT_EQ(THEME_getRGB(), kBaseColour);
    // The return value is the text colour, not a status: 0 is black text for white, and the red
    // below gives white text.
    EXPECT_EQ(THEME_setRGB(0xFFFFFF), 0);
    EXPECT_EQ(THEME_getRGB(), 0xFFFFFFu);
    EXPECT_EQ(THEME_setRGB(0xBC1212), 0xFFFFFF);
}

TEST_F(ThemeColourExports, ThemedLoadingRecoloursOnlyAwayFromTheBaseColour)
{
    const QImage original = FixtureBmp("MainPanel.bmp");
    QImage* themed = nullptr;
    THEME_getHBitmap("MainPanel.bmp", &themed, 1);
    ASSERT_NE(themed, nullptr);
    // With the base colour all shifts are 0, so even a themed load must match the file.
    EXPECT_EQ(Px(*themed, 17, 9), Px(original, 17, 9)) << "base colour: pixels unchanged";

    THEME_setRGB(0xBC1212);
    const ThemeShifts s = ComputeShifts(0xBC1212);
    THEME_getHBitmap("MainPanel.bmp", &themed, 1);
    const QRgb p = original.pixel(17, 9);
    int r = qRed(p), g = qGreen(p), b = qBlue(p);
    // ComputeShifts gives percentages and RecolourPixel takes the 255 scale: a saturation of -12
    // becomes -30, the fraction being dropped.
    RecolourPixel(r, g, b, s.hue, s.lightness * 255 / 100, s.saturation * 255 / 100);
    EXPECT_EQ(Px(*themed, 17, 9), qRgb(r, g, b));
    // Makes sure the chosen pixel really changes under this colour; otherwise the check above
    // could pass without any recolouring.
    EXPECT_NE(Px(*themed, 17, 9), Px(original, 17, 9));

    QImage* plain = nullptr;
    THEME_getHBitmap("MainPanel.bmp", &plain, 0);
    ASSERT_NE(plain, nullptr);
    // Compares the whole image while the red is still set, so the last argument of 0 alone must
    // switch the recolouring off.
    EXPECT_EQ(*plain, original) << "plain loading ignores the theme colour";
    delete themed;
    delete plain;
}
