#include "program/message_box_fit.h"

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

void MessageBoxTitleFit::BeforeSizing(QWidget& window)
{
    auto* box = qobject_cast<QMessageBox*>(&window);
    if (auto* grid = box ? qobject_cast<QGridLayout*>(box->layout()) : nullptr)
        FitTitle(*box, *grid);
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
