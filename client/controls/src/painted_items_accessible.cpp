/*
 * Exposes items that a widget merely paints, and that are not widgets themselves, to assistive
 * technology as accessible children. RegisterPaintedItems stores a source callback and, on the
 * first call, installs Factory with Qt. When Qt asks for a widget's interface, Factory offers the
 * widget to the sources in order of registration and wraps it for the first one that accepts. From
 * then on each question about an item runs that source again, so answers follow the widget's
 * current contents and sources should be cheap.
 */
#include "controls/painted_items_accessible.h"

#include <QAccessibleWidget>
#include <QWidget>

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace controls {
namespace {

// The source decides which widgets it serves: an empty optional means the widget is not its own,
// while an empty vector claims the widget with no items at present.
struct Registration {
    std::string key;
    QAccessible::Role itemRole;
    PaintedItemsSource source;
};

// A list: interfaces keep references to their registration.
std::list<Registration>& Registrations()
{
    static std::list<Registration> registrations;
    return registrations;
}

class PaintedItemInterface;

// The widget's interface: the widget's own children first, then one child
// per item. Item interfaces are made on first use and registered with the
// accessibility cache, so the bus can name them; they read the item afresh
// on every question, and those past the end of the list report invalid.
class PaintedItemsInterface : public QAccessibleWidget {
public:
    PaintedItemsInterface(QWidget* widget, const Registration& registration)
        : QAccessibleWidget(widget), m_registration(registration)
    {
    }
    ~PaintedItemsInterface() override;

    // If the source no longer accepts the widget, it simply counts as having no items.
    std::vector<PaintedItem> Items() const
    {
        return m_registration.source(widget()).value_or(std::vector<PaintedItem>());
    }
    QAccessible::Role ItemRole() const { return m_registration.itemRole; }
    QWidget* Widget() const { return widget(); }

    int childCount() const override
    {
        return QAccessibleWidget::childCount() + static_cast<int>(Items().size());
    }
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Item rectangles are in widget coordinates, hence the mapping. Where items overlap, the
        // first in the list wins, and items win over child widgets. The index passed on includes
        // the widget's own children: with two of those, item 1 is child 3.
        const std::vector<PaintedItem> items = Items();
        const QPoint at = widget()->mapFromGlobal(QPoint(x, y));
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].rect.contains(at))
                return child(QAccessibleWidget::childCount() + static_cast<int>(i));
        return QAccessibleWidget::childAt(x, y);
    }

private:
    const Registration& m_registration;
    // Keyed by item position without the widget's own children, so adding or removing child
    // widgets does not disturb it. Mutable because child() is const but fills it.
    mutable std::map<int, QAccessible::Id> m_items;   // item index -> registered interface
};

class PaintedItemInterface : public QAccessibleInterface {
public:
    PaintedItemInterface(PaintedItemsInterface* parent, int index) : m_parent(parent), m_index(index) {}

    // The interface stands for a position, not for a particular item: after a reordering it
    // describes whatever now sits at m_index.
    std::optional<PaintedItem> Item() const
    {
        const std::vector<PaintedItem> items = m_parent->Items();
        if (m_index < 0 || m_index >= static_cast<int>(items.size()))
            return std::nullopt;
        return items[static_cast<size_t>(m_index)];
    }

    bool isValid() const override { return m_parent->isValid() && Item().has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_parent->window(); }
    QAccessibleInterface* parent() const override { return m_parent; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        // Only the name is provided; any other kind of text comes back empty.
        const std::optional<PaintedItem> item = Item();
        return item && t == QAccessible::Name ? item->name : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        const std::optional<PaintedItem> item = Item();
        if (!item || item->rect.isEmpty())
            return QRect();
        return QRect(m_parent->Widget()->mapToGlobal(item->rect.topLeft()), item->rect.size());
    }
    QAccessible::Role role() const override { return m_parent->ItemRole(); }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const std::optional<PaintedItem> item = Item();
        // An item with an empty rectangle counts as not shown, which lets a source list items that
        // are scrolled away or hidden.
        const bool shown = item && !item->rect.isEmpty() && m_parent->Widget()->isVisible();
        state.invisible = !shown;
        state.offscreen = !shown;
        return state;
    }

private:
    // Not owned. The parent's destructor deletes its registered item interfaces, so this pointer
    // does not dangle.
    PaintedItemsInterface* m_parent;
    int m_index;
};

PaintedItemsInterface::~PaintedItemsInterface()
{
    for (const auto& [index, id] : m_items)
        QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface* PaintedItemsInterface::child(int index) const
{
    const int own = QAccessibleWidget::childCount();
    if (index < own)
        return QAccessibleWidget::child(index);
    const int item = index - own;
    if (item >= static_cast<int>(Items().size()))
        return nullptr;
    // Reusing the registered interface keeps an item's identity stable between calls. Entries past
    // the end of a shortened list stay in the map and serve again if the list grows back.
    auto found = m_items.find(item);
    if (found != m_items.end())
        return QAccessible::accessibleInterface(found->second);
    // The cast is needed because parent() must return a non-const pointer. Registration passes
    // ownership to Qt's cache, so the object must be released through its id, not with delete.
    auto* made = new PaintedItemInterface(const_cast<PaintedItemsInterface*>(this), item);
    m_items[item] = QAccessible::registerAccessibleInterface(made);
    return made;
}

int PaintedItemsInterface::indexOfChild(const QAccessibleInterface* child) const
{
    for (const auto& [index, id] : m_items)
        if (QAccessible::accessibleInterface(id) == child)
            return QAccessibleWidget::childCount() + index;
    return QAccessibleWidget::indexOfChild(child);
}

QAccessibleInterface* Factory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    // A null result lets Qt go on to its other factories and its standard widget interfaces.
    for (const Registration& registration : Registrations())
        if (registration.source(widget).has_value())
            return new PaintedItemsInterface(widget, registration);
    return nullptr;
}

} // namespace

void RegisterPaintedItems(const char* key, QAccessible::Role itemRole, PaintedItemsSource source)
{
    std::list<Registration>& registrations = Registrations();
    // Testing for an empty list installs the factory just once, so this has to come before the
    // push_back.
    if (registrations.empty())
        QAccessible::installFactory(&Factory);
    // A repeated key is ignored and the first registration stays in force, so registering again is
    // harmless but cannot replace a source.
    for (const Registration& registration : registrations)
        if (registration.key == key)
            return;
    registrations.push_back({key, itemRole, std::move(source)});
}

} // namespace controls
