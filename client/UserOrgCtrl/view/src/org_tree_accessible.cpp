/*
 * Offers the rows of the organisation tree to the accessibility layer as tree items. The
 * registered callback answers nullopt for a widget that is no CUserOrgaCtrl and otherwise pairs
 * the text of each row with its place on the widget.
 */
#include "orgview/org_tree_accessible.h"

#include "controls/painted_items_accessible.h"
#include "orgview/user_orga_ctrl.h"

void RegisterOrgTreeAccessibility()
{
    controls::RegisterPaintedItems("organisation tree rows", QAccessible::TreeItem,
                                   [](QWidget* widget) -> std::optional<std::vector<controls::PaintedItem>> {
        const auto* tree = dynamic_cast<const CUserOrgaCtrl*>(widget);
        if (!tree)
            return std::nullopt;
        // Rows folded away or scrolled out of the view have an empty place.
        std::vector<controls::PaintedItem> items;
        for (const CUserOrgaCtrl::RowInfo& row : tree->Rows())
            items.push_back({QString::fromStdWString(row.text), row.visible ? tree->RowRect(row.text) : QRect()});
        return items;
    });
}
