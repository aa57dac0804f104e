/*
 * Turns a chosen font into the values the edits use, filling gaps and limiting the size.
 */
#include "conversation/font_choice.h"

FontChoiceResult ApplyChosenFont(const ChosenFont& chosen)
{
    FontChoiceResult result;
    result.face = chosen.face.empty() ? std::wstring(L"宋体") : chosen.face;
    double points = chosen.points > 0 ? chosen.points : 9;
    points = points < 8 ? 8 : points > 16 ? 16 : points;
    // Twips are twentieths of a point: 10.5 points give 210.
    result.heightTwips = static_cast<int>(points * 20 + 0.5);
    result.bold = chosen.bold;
    result.italic = chosen.italic;
    result.underline = chosen.underline;
    result.strikeout = chosen.strikeout;
    result.color = chosen.color;
    return result;
}
