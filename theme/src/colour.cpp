/*
 * Turns a theme colour into hue, lightness and saturation shifts against a fixed base colour, then
 * applies them to each pixel of an image. ComputeShifts measures both colours with ColourToHls, on
 * scales of 0 to 240. Recolour rescales the resulting percentages to 255ths and passes every pixel
 * through RecolourPixel. No state is kept between calls.
 */
#include "colour.h"

#include <algorithm>

#include <QImage>

namespace skeid {

Hls ColourToHls(uint32_t colour)
{
    // The low byte takes red's place in the hue formula. For 0x00RRGGBB input the hue therefore
    // runs backwards, which ComputeShifts undoes by subtracting the new hue from the base.
    const int c1 = colour & 0xFF, c2 = (colour >> 8) & 0xFF, c3 = (colour >> 16) & 0xFF;
    const int mx = std::max({c1, c2, c3});
    const int mn = std::min({c1, c2, c3});
    Hls out;
    out.l = ((mx + mn) * 240 + 255) / 510;
    if (mx == mn) {
        out.s = 0;
        out.h = 160;
        return out;
    }
    const int range = mx - mn;
    if (out.l <= 120)
        out.s = (range * 240 + (mx + mn) / 2) / (mx + mn);
    else
        out.s = (range * 240 + (510 - mx - mn) / 2) / (510 - mx - mn);
    auto delta = [&](int x) { return ((mx - x) * 40 + range / 2) / range; };
    if (c1 == mx)
        out.h = delta(c3) - delta(c2);
    else if (c2 == mx)
        out.h = 80 + delta(c1) - delta(c3);
    else
        out.h = 160 + delta(c2) - delta(c1);
    // Low byte 255, middle 0, high 128 gives 20 - 40 = -20, stored as 220.
    if (out.h < 0)
        out.h += 240;
    if (out.h > 240)
        out.h -= 240;
    return out;
}

ThemeShifts ComputeShifts(uint32_t colour)
{
    const Hls base = ColourToHls(kBaseColour);
    const Hls next = ColourToHls(colour);
    ThemeShifts out;
    out.hue = (base.h - next.h) * 360 / 240;
    // Keeps the shift small enough for the single wrap in hueSaturation.
    if (out.hue < -180)
        out.hue += 360;
    out.lightness = (next.l - base.l) * 100 / 240;
    // The floor of -100 becomes -255 in Recolour, which is exactly grey; anything lower would push
    // channels past grey to the opposite hue.
    out.saturation = std::max((next.s - base.s) * 130 / 240, -100);
    out.textColour = out.lightness > 20 ? 0 : 0x00FFFFFF;
    return out;
}

namespace {

inline int clamp255(int v) { return std::clamp(v, 0, 255); }

inline void brighten(int& c, int a)
{
    c = a > 0 ? c + (255 - c) * a / 255 : c + c * a / 255;
    c = clamp255(c);
}

// A hue turn keeps the largest and smallest channel values, and so L and S, and recomputes only
// the middle one. With h = 120, (200, 100, 50) has hue 20, lands on 140 in sector 2 and becomes
// (50, 200, 100).
void hueSaturation(int& r, int& g, int& b, int h, int s)
{
    const int mx = std::max({r, g, b});
    const int mn = std::min({r, g, b});
    if (mx == mn)
        return; // grey stays grey whatever the shifts
    const int sum = mx + mn;
    const int L = sum / 2;
    const int d = L < 128 ? sum : 510 - sum;
    const int S = (mx - mn) * 255 / d;
    if (h != 0) {
        int hue;
        if (r == mx)
            hue = (g - b) * 60 / (mx - mn);
        else if (g == mx)
            hue = (b - r) * 60 / (mx - mn) + 120;
        else
            hue = (r - g) * 60 / (mx - mn) + 240;
        hue += h;
        if (hue < 0)
            hue += 360;
        else if (hue > 360)
            hue -= 360;
        const int sector = hue / 60;
        int f = hue - 60 * sector;
        if (sector & 1)
            f = 60 - f;
        int t = (f * 255 + 30) / 60;
        t = t - (t - 128) * (255 - S) / 255;
        if (L > 128)
            t = t + ((255 - t) * (L - 128) + 64) / 128;
        else if (L < 128)
            t = t + (L - 128) * t / 128;
        t = clamp255(t);
        switch (sector) {
        case 1: r = t; g = mx; b = mn; break;
        case 2: r = mn; g = mx; b = t; break;
        case 3: r = mn; g = t; b = mx; break;
        case 4: r = t; g = mn; b = mx; break;
        case 5: r = mx; g = mn; b = t; break;
        default: r = mx; g = t; b = mn; break; // 0 and 6
        }
    }
    if (s != 0) {
        int k;
        if (s < 0) {
            k = s;
        } else {
            // S is at least 1 here, so base is never zero. S = 100 with s = 55 gives base 200 and
            // k = 70, a gain of about 1.27.
            const int base = S + s >= 255 ? S : 255 - s;
            k = 65025 / base - 255;
        }
        r = clamp255(r + (r - L) * k / 255);
        g = clamp255(g + (g - L) * k / 255);
        b = clamp255(b + (b - L) * k / 255);
    }
}

} // namespace

void RecolourPixel(int& r, int& g, int& b, int hueAmount, int lightAmount, int satAmount)
{
    // Order matters because hueSaturation measures L and S from the channels it receives: a
    // saturation boost works on the already brightened pixel, otherwise brightness comes last.
    if (satAmount > 0 && lightAmount != 0) {
        brighten(r, lightAmount);
        brighten(g, lightAmount);
        brighten(b, lightAmount);
    }
    hueSaturation(r, g, b, hueAmount, satAmount);
    if (lightAmount != 0 && satAmount <= 0) {
        brighten(r, lightAmount);
        brighten(g, lightAmount);
        brighten(b, lightAmount);
    }
}

void Recolour(QImage& image, const ThemeShifts& shifts)
{
    if (image.isNull())
        return;
    // The QRgb row access below needs four bytes per pixel.
    if (image.depth() != 32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    const int light = shifts.lightness * 255 / 100;
    const int sat = shifts.saturation * 255 / 100;
    const int hue = shifts.hue;
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            int r = qRed(p), g = qGreen(p), b = qBlue(p);
            RecolourPixel(r, g, b, hue, light, sat);
            row[x] = qRgba(r, g, b, qAlpha(p));
        }
    }
}

} // namespace skeid
