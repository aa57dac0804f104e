// The theme colour arithmetic: how far a chosen theme colour lies from the
// colour the package's images are drawn in (hue, lightness and saturation
// shifts), and the per-pixel recolouring that applies those shifts.
// Pure functions; any thread.
#pragma once

#include <cstdint>

class QImage;

namespace skeid {

// The colour the package's images are drawn in (0x00RRGGBB).
constexpr uint32_t kBaseColour = 0x0886C3;

struct Hls {
    int h = 0;
    int l = 0;
    int s = 0;
};

// Integer conversion on a 0..240 scale. The channels are taken low byte
// first, so for a 0x00RRGGBB value blue plays the first role.
Hls ColourToHls(uint32_t colour);

struct ThemeShifts {
    int hue = 0;          // degrees added to every pixel's hue
    int lightness = 0;    // percent, positive brightens
    int saturation = 0;   // percent, never below -100
    uint32_t textColour = 0; // COLORREF: 0x00FFFFFF or 0
};

// The shifts from the base colour to `colour` and the text colour to use on
// coloured title areas.
ThemeShifts ComputeShifts(uint32_t colour);

// Recolours one pixel's channels (0..255) with amounts already scaled to the
// pixel range (hue in degrees, lightness and saturation in -255..255).
void RecolourPixel(int& r, int& g, int& b, int hueAmount, int lightAmount, int satAmount);

// Recolours every pixel of a 32-bit image in place; alpha is kept.
void Recolour(QImage& image, const ThemeShifts& shifts);

// COLORREF (red in the low byte) <-> 0x00RRGGBB.
inline uint32_t SwapRedBlue(uint32_t v) { return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF); }

} // namespace skeid
