// Accessible children for widgets that paint their items themselves (the
// friend list's rows, the face grid's cells): a screen reader, and a test
// driving the running program, sees one child per item, named by the item's
// text, at the item's place on the screen. UI thread only.
#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace controls {

struct PaintedItem {
    QString name;
    QRect rect;   // in the widget's coordinates; empty while the item is not shown
};

// The items a widget shows now; null when the widget is not of the kind the
// source reads.
using PaintedItemsSource = std::function<std::optional<std::vector<PaintedItem>>(QWidget* widget)>;

// Gives every widget the source reads an accessible interface with its items
// as children of the role given. Sources are tried in the order registered;
// registering is idempotent per key.
void RegisterPaintedItems(const char* key, QAccessible::Role itemRole, PaintedItemsSource source);

} // namespace controls
