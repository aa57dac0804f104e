#include "program/message_box_fit.h"

#include "controls/window_placer.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace program {

namespace {

// Title bars draw their caption in a bold face, and keep room for the icon
// and the close, maximise and minimise buttons.
constexpr int kTitleBarButtons = 140;
constexpr char kSpacerProperty[] = "ovikTitleFitSpacer";

} // namespace

int MessageBoxTitleFit::WidthForTitle(const QMessageBox& box)
{
    QFont font = box.font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(box.windowTitle()) + kTitleBarButtons;
}

bool MessageBoxTitleFit::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show || watched == m_showing || !watched->isWidgetType())
        return false;
    auto* shown = static_cast<QWidget*>(watched);
    if (!shown->isWindow())
        return false;
    // Read before the window's own show handling, which forgets whether it
    // was given a place of its own.
    const windowplace::ShowDecision decision = windowplace::DecideOnShow(windowplace::DescribeShown(*shown));
    if (decision.where == windowplace::ShowDecision::Where::Leave) {
        windowplace::PlaceShown(*shown, decision);
        return false;
    }
    auto* box = qobject_cast<QMessageBox*>(shown);
    if (auto* grid = box ? qobject_cast<QGridLayout*>(box->layout()) : nullptr)
        FitTitle(*box, *grid);
    // The window's own show handling sizes it (a dialog centres itself on
    // its parent or the screen); run here, it is followed by the placement,
    // which needs that size, before the window system maps the window.
    m_showing = shown;
    static_cast<QObject*>(shown)->event(event);
    m_showing = nullptr;
    windowplace::PlaceShown(*shown, decision);
    return true;
}

void MessageBoxTitleFit::FitTitle(QMessageBox& box, QGridLayout& grid)
{
    // Show reaches the filter before the box's own sizing runs, which keeps
    // the layout's minimum width: a spacer across the grid sets it.
    const int width = WidthForTitle(box);
    auto* spacer = static_cast<QSpacerItem*>(box.property(kSpacerProperty).value<void*>());
    if (!spacer) {
        spacer = new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        grid.addItem(spacer, grid.rowCount(), 0, 1, std::max(1, grid.columnCount()));
        box.setProperty(kSpacerProperty, QVariant::fromValue(static_cast<void*>(spacer)));
    } else {
        spacer->changeSize(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    }
    grid.invalidate();
}

} // namespace program
