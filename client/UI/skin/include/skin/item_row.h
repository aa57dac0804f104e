// Rows of skinned items laid out side by side: the chat windows and the main
// window put their rows of buttons and colour swatches in place with it.
#pragma once

#include "skin/skin_engine.h"

#include <cstdint>
#include <vector>

struct SkinItemRow {
    std::vector<ISkinElement*> items; // filled by the owning window
    int32_t firstLeft = 0;            // left edge of the first item
    int32_t itemWidth = 0;
    int32_t gap = 0;                  // between two items
};

// Item i goes to left edge firstLeft + i * (itemWidth + gap), itemWidth wide,
// keeping its top and bottom, and is shown. An empty row does nothing; null
// items are skipped.
void ArrangeItemsInRow(const SkinItemRow& row);
