/*
 * Registers a callback that hands accessibility tools the text and rectangle of the friend list's
 * self-painted rows; for a widget that is not a CFrindListCtrl it gives nullopt, which differs
 * from an empty list.
 */
#include "friendlist/friend_list_accessible.h"

#include "controls/painted_items_accessible.h"
#include "friendlist/frind_list_ctrl.h"

void RegisterFriendListAccessibility()
{
    controls::RegisterPaintedItems("friend list rows", QAccessible::ListItem,
                                   [](QWidget* widget) -> std::optional<std::vector<controls::PaintedItem>> {
        const auto* list = dynamic_cast<const CFrindListCtrl*>(widget);
        if (!list)
            return std::nullopt;
        std::vector<controls::PaintedItem> items;
        for (const CFrindListCtrl::RowInfo& row : list->Rows())
            items.push_back({QString::fromStdWString(row.text), row.rect});
        return items;
    });
}
