/*
 * Draws the form's panels, buttons and pictures with QPainter and turns mouse input into callbacks
 * or hover state. Each paint reads the widget's public fields afresh, so assigning a field shows
 * only at the next repaint. Images are asked for their pixmap while painting, and a null pixmap
 * falls back to a colour, a drawn face or nothing. An event filter on a host panel and its child
 * widgets decides whether that panel takes mouse events.
 */
#include "skin_widgets.h"

#include "skin/skin_engine.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// The face of a button without images: the client's light blue.
const QColor kButtonFill(0xE6, 0xF0, 0xFA);
const QColor kButtonBorder(0x8F, 0xB4, 0xD8);
const QColor kButtonText(27, 79, 116);

} // namespace

SkinPanel::SkinPanel(QWidget* parent) : QWidget(parent) {}

HostHitWatch::HostHitWatch(QWidget* host) : QObject(host), m_host(host)
{
    // Children already in the host are counted by Update() but get no filter of their own, so the
    // watch has to exist before the windows are added.
    host->installEventFilter(this);
    Update();
}

bool HostHitWatch::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (watched == m_host) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            // Show and hide events go to the child, not to the host, hence a filter on each child
            // widget.
            if (child->isWidgetType())
                child->installEventFilter(this);
            Update();
        }
        break;
    case QEvent::ChildRemoved:
        if (watched == m_host)
            Update();
        break;
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        // A window taken to another place keeps this watch; it asks again
        // here, which changes nothing.
        if (watched != m_host)
            Update();
        break;
    default:
        break;
    }
    // False lets every event go on to its receiver; the watch only observes.
    return false;
}

void HostHitWatch::Update()
{
    // Only a window hidden by its own hide() is out of the way: one that
    // shows with the form, or is hidden only because the form is, is not.
    bool holds = false;
    for (QObject* child : m_host->children()) {
        const auto* window = child->isWidgetType() ? static_cast<QWidget*>(child) : nullptr;
        // A child never shown yet is hidden without the explicit flag, so it counts as held; after
        // hide() both are set and it doesn't.
        holds = holds || (window && !(window->isHidden() && window->testAttribute(Qt::WA_WState_ExplicitShowHide)));
    }
    // The attribute also cuts off the host's children, so it must be cleared as soon as one of
    // them is shown.
    m_host->setAttribute(Qt::WA_TransparentForMouseEvents, !holds);
}

void SkinPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor fill = selected && selectedFill.isValid() ? selectedFill : look.fill;
    if (fill.isValid())
        painter.fillRect(rect(), fill);
    if (look.image) {
        const QPixmap pixmap = look.image->GetHBitmap();
        if (!pixmap.isNull())
            painter.drawPixmap(rect(), pixmap);
    }
}

void SkinPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (onResize)
        onResize();
}

void SkinPanel::mousePressEvent(QMouseEvent* event)
{
    // Without a callback, or for another button, the base class ignores the press and Qt offers it
    // to the parent.
    if (onPress && event->button() == Qt::LeftButton) {
        onPress();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

SkinButton::SkinButton(QWidget* parent) : QAbstractButton(parent) {}

void SkinButton::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SkinButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SkinButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    int state = SKIN_STATE_NORMAL;
    // The order is the priority: disabled beats pressed, and a checked button keeps its pressed
    // look under the pointer.
    if (!isEnabled())
        state = SKIN_STATE_DISABLED;
    else if (isDown() || isChecked())
        state = SKIN_STATE_PRESSED;
    else if (m_hover)
        state = SKIN_STATE_HOVER;

    // Only a missing state image falls back to the normal one; an image with a null pixmap leads
    // to the drawn face.
    ISkinImage* image = stateImages[state] ? stateImages[state] : stateImages[SKIN_STATE_NORMAL];
    QPixmap face = image ? image->GetHBitmap() : QPixmap();
    if (!face.isNull()) {
        painter.drawPixmap(rect(), face);
    } else {
        QColor base = fill.isValid() ? fill : kButtonFill;
        if (state == SKIN_STATE_PRESSED)
            base = base.darker(112);
        else if (state == SKIN_STATE_HOVER)
            base = base.lighter(106);
        else if (state == SKIN_STATE_DISABLED)
            base = QColor(0xEE, 0xEE, 0xEE);
        QPainterPath path;
        // The half-pixel inset centres the one-pixel border on whole pixels and keeps it inside
        // the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        painter.fillPath(path, base);
        painter.setPen(kButtonBorder);
        painter.drawPath(path);
    }

    QRect textRect = rect();
    if (icon) {
        const QPixmap pixmap = icon->GetHBitmap();
        if (!pixmap.isNull()) {
            // With height 24 and a 32 by 32 icon, side is 20; beside text it sits at x 4, y 2, and
            // the text starts at 27.
            const int side = std::min({height() - 4, pixmap.width(), pixmap.height()});
            const QRect iconRect(text().isEmpty() ? (width() - side) / 2 : 4, (height() - side) / 2, side, side);
            painter.drawPixmap(iconRect, pixmap);
            if (!text().isEmpty())
                textRect.setLeft(iconRect.right() + 4);
        }
    }
    if (!text().isEmpty()) {
        painter.setPen(!isEnabled() ? QColor(Qt::gray) : (textColor.isValid() ? textColor : kButtonText));
        painter.setFont(font());
        painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, text());
    }
}

SkinPicture::SkinPicture(QWidget* parent) : QWidget(parent) {}

void SkinPicture::paintEvent(QPaintEvent*)
{
    if (pixmap.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!keepAspect) {
        painter.drawPixmap(rect(), pixmap);
        return;
    }
    // A 200 by 100 pixmap in a 100 by 100 element becomes 100 by 50, drawn from y 25; the strips
    // around it stay unpainted.
    const QSize fitted = pixmap.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawPixmap(target, pixmap);
}
