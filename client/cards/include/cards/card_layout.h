// Where the contact card draws its page headers, and which header a point
// hits: plain functions of the layout (three pages with the space page, two
// without), the open page and the card's width, in client pixels.
#pragma once

#include <optional>
#include <vector>

enum class CardChevron { None, Down, Up };

struct CardRect {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom excluded
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool Empty() const { return right <= left || bottom <= top; }
};

struct CardHeader {
    int page = 0;                 // 0 card, 1 mood, 2 space
    const wchar_t* label = L"";
    int labelY = 0;               // label at x = 7
    CardRect strip;               // hit strip; empty for the open page's header
    CardChevron chevron = CardChevron::None;
    int chevronY = 0;             // chevron at x = width - 17
};

struct CardLayout {
    std::vector<CardHeader> headers;
    std::vector<int> separators;  // lines from x = 2 to width - 2
    int bottomFillY = 0;          // filled down to height - 2
};

// Page positions (x, y, width, height) in the card's client area.
struct CardPageRect {
    int x, y, w, h;
};
CardPageRect CardPagePlace(bool threePage, int page);

// `openPage`: 0 card, 1 mood, 2 space (2 only in the three-page layout).
CardLayout CardHeaderLayout(bool threePage, int openPage, int width);

// The page whose clickable header strip holds the point; nothing outside.
std::optional<int> CardHeaderAt(const CardLayout& layout, int x, int y);
