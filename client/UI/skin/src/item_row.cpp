#include "skin/item_row.h"

void ArrangeItemsInRow(const SkinItemRow& row)
{
    for (size_t i = 0; i < row.items.size(); ++i) {
        ISkinElement* item = row.items[i];
        ISkinRect* rect = item ? item->GetRect() : nullptr;
        if (!rect)
            continue;
        rect->PutLeft(row.firstLeft + static_cast<int32_t>(i) * (row.itemWidth + row.gap));
        // The right edge follows the left edge as the rectangle keeps it.
        rect->PutRight(rect->GetLeft() + row.itemWidth);
        item->PutRect(rect);
        item->SetVisible(true, -1, 0);
    }
}
