// The chat font the font dialog's choice makes, for both conversation
// windows: sizes held to 8-16 points (in twips), an empty face name "宋体".
// No widgets; any thread.
#pragma once

#include <cstdint>
#include <string>

struct ChosenFont {
    std::wstring face;
    double points = 9;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    uint32_t color = 0;
};
struct FontChoiceResult {
    std::wstring face;
    int heightTwips = 0;
    bool bold = false, italic = false, underline = false, strikeout = false;
    uint32_t color = 0;
};
FontChoiceResult ApplyChosenFont(const ChosenFont& chosen);
