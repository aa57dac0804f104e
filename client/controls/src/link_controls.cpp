/*
 * Provides two clickable links that paint themselves: a button that also works from the keyboard,
 * and a plain label that can open its target. In both, the enter and leave events set a hover flag
 * and repaint, and the paint code picks the colour from that flag, the visited state and whether
 * the widget is enabled. A click ends in a message with the control's id to the parent window or,
 * for the label, in a call to a replaceable open function. The rules for keys, click results and
 * label colours are kept in small functions that need no widget.
 */
#include "controls/link_controls.h"

#include "controls/paint_manager.h"

#include "platform/process.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

namespace {

bool isSpace(int key) { return key == Qt::Key_Space; }
// Key_Return is the main Enter key and Key_Enter the one on the keypad; both count.
bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

} // namespace

// Swallowed keys do not reach QAbstractButton, whose own handling would click on Space. Any other
// key clears the pressed mark, so Enter down, A down, Enter up is not a click.
LinkButtonKeys::Result LinkButtonKeys::KeyDown(int qtKey)
{
    if (isSpace(qtKey) || isEnter(qtKey)) {
        m_keyPressed = true;
        return Swallow;
    }
    m_keyPressed = false;
    return Pass;
}

// Clicks when Enter is released after a press. Space is swallowed here too and gives no click.
LinkButtonKeys::Result LinkButtonKeys::KeyUp(int qtKey, bool autoRepeat)
{
    // A held Enter produces repeated releases. Swallowing them without clearing m_keyPressed
    // leaves one click, at the real release.
    if (isSpace(qtKey) || (isEnter(qtKey) && autoRepeat))
        return Swallow;
    if (isEnter(qtKey) && m_keyPressed) {
        m_keyPressed = false;
        return Click;
    }
    m_keyPressed = false;
    return Pass;
}

// Empty text is tested first: a link that shows nothing does nothing, even when the parent wants
// to be told.
HyperLinkAction HyperLinkClickAction(bool linkTextEmpty, bool notifyParent)
{
    if (linkTextEmpty)
        return HyperLinkAction::Ignore;
    return notifyParent ? HyperLinkAction::NotifyParent : HyperLinkAction::OpenTarget;
}

// Visited wins over hover, so a visited link does not change colour under the pointer.
QColor HyperLinkTextColour(bool visited, bool hot, const QColor& normal, const QColor& hover, const QColor& visitedColour)
{
    if (visited)
        return visitedColour;
    return hot ? hover : normal;
}

CURLLinkButton::CURLLinkButton(QWidget* parent) : QAbstractButton(parent)
{
    const QPalette palette = QGuiApplication::palette();
    normalColour = palette.color(QPalette::Active, QPalette::Highlight);
    hoverColour = palette.color(QPalette::Active, QPalette::Link);
    disabledColour = palette.color(QPalette::Disabled, QPalette::WindowText);
    setCursor(Qt::PointingHandCursor);
    // This path serves clicks the base class recognises, such as the mouse. Enter calls OnClick
    // directly from event() and does not emit clicked.
    connect(this, &QAbstractButton::clicked, this, [this] { OnClick(); });
}

// An empty text builds the tip from the prefix and the target, or from the prefix and the caption
// when there is no target.
void CURLLinkButton::SetToolTipText(const QString& text)
{
    QString tip = text;
    if (tip.isEmpty())
        tip = toolTipPrefix + (target.isEmpty() ? this->text() : target);
    m_hasToolTip = true;
    m_toolTipText = tip;
    // The tip is installed only while the pointer is over the button; enterEvent and leaveEvent
    // set and clear it from the kept text.
    setToolTip(m_hot ? m_toolTipText : QString());
}

// The members are written after the message, so a handler that runs inside the call must not
// delete the button.
void CURLLinkButton::OnClick()
{
    platform::SendMessage(ParentWindow(this), LinkClickedMessage(), static_cast<uintptr_t>(controlId), 0);
    m_visited = true;
    // Hover wins over visited when painting. Clearing it shows the visited colour at once, until
    // the pointer enters again.
    m_hot = false;
    update();
}

// Sees the keys before QAbstractButton does. Returning true ends the event here; a break hands it
// on to the base class.
bool CURLLinkButton::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (m_keys.KeyDown(key->key()) == LinkButtonKeys::Swallow)
            return true;
        break;
    }
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (m_keys.KeyUp(key->key(), key->isAutoRepeat())) {
        case LinkButtonKeys::Swallow:
            return true;
        case LinkButtonKeys::Click:
            OnClick();
            return true;
        case LinkButtonKeys::Pass:
            break;
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        // Mouse input is reported to the key state and still goes on to the base class, which
        // needs it for clicked.
        m_keys.OtherInput();
        break;
    default:
        break;
    }
    return QAbstractButton::event(event);
}

void CURLLinkButton::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    const QRect item = rect();
    dc.fillRect(item, backgroundColour);
    if (hasFocus())
        DrawFocusRect(dc, item);
    QFont face = font();
    QColor colour;
    // Disabled comes before hover, and hover before visited; the underline belongs to hover alone.
    if (isEnabled()) {
        if (m_hot) {
            face.setUnderline(true);
            colour = hoverColour;
        } else {
            colour = m_visited ? visitedColour : normalColour;
        }
    } else {
        colour = disabledColour;
    }
    dc.setFont(face);
    dc.setPen(colour);
    dc.drawText(item, Qt::AlignCenter | Qt::TextSingleLine, text());
}

void CURLLinkButton::enterEvent(QEnterEvent* event)
{
    m_hot = true;
    if (m_hasToolTip)
        setToolTip(m_toolTipText);
    update();
    QAbstractButton::enterEvent(event);
}

void CURLLinkButton::leaveEvent(QEvent* event)
{
    m_hot = false;
    if (m_hasToolTip)
        setToolTip(QString());
    update();
    QAbstractButton::leaveEvent(event);
}

CVisHyperLink::CVisHyperLink(QWidget* parent) : QWidget(parent)
{
    // Kept as a function object so that an owner can replace how targets are opened, or set it
    // empty to open nothing.
    openTarget = [](const QString& url) { return platform::OpenUrl(url.toStdString()); };
    UpdateFont();
}

void CVisHyperLink::SetLinkText(const QString& text)
{
    m_linkText = text;
    // The link paints its text itself: a screen reader reads it from the name.
    setAccessibleName(text);
    // The arrow for an empty text matches the click rule, which ignores such a link.
    setCursor(m_linkText.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

// Does nothing unless mailLink is set, so set that first. A tooltip already present is then left
// alone.
void CVisHyperLink::SetMailToolTip()
{
    if (mailLink)
        setToolTip(QStringLiteral("向此联系人发送邮件"));
}

QColor CVisHyperLink::TextColour() const
{
    if (!isEnabled())
        return palette().color(QPalette::Disabled, QPalette::WindowText);
    return HyperLinkTextColour(visited, m_hot, normalColour, hoverColour, visitedColour);
}

void CVisHyperLink::UpdateFont()
{
    QFont underlined = font();
    // setFont triggers a FontChange event, and changeEvent calls this method again. The test ends
    // that loop, as the font is underlined by then.
    if (!underlined.underline()) {
        underlined.setUnderline(true);
        setFont(underlined);
    }
}

void CVisHyperLink::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    dc.setFont(font());
    dc.setPen(TextColour());
    // Opaque mode fills just the area behind the glyphs with textBackground, not the whole widget.
    dc.setBackgroundMode(Qt::OpaqueMode);
    dc.setBackground(textBackground);
    dc.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, m_linkText);
}

void CVisHyperLink::enterEvent(QEnterEvent* event)
{
    // Repaints on a change of state only; repaint() draws immediately instead of queueing.
    if (!m_hot) {
        m_hot = true;
        repaint();
    }
    QWidget::enterEvent(event);
}

void CVisHyperLink::leaveEvent(QEvent* event)
{
    if (m_hot) {
        m_hot = false;
        repaint();
    }
    QWidget::leaveEvent(event);
}

// Acts on the press, not on the release. The hover flag is cleared before the message or the open
// call, and visited is left as it is.
void CVisHyperLink::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    switch (HyperLinkClickAction(m_linkText.isEmpty(), notifyParent)) {
    case HyperLinkAction::Ignore:
        return;
    case HyperLinkAction::NotifyParent:
        m_hot = false;
        platform::SendMessage(ParentWindow(this), WM_HYPERLINK_CLICKED, static_cast<uintptr_t>(controlId), 0);
        break;
    case HyperLinkAction::OpenTarget:
        m_hot = false;
        if (openTarget)
            openTarget(target);
        break;
    }
    update();
}

// QWidget passes a double click on to mousePressEvent by default, which would follow the link a
// second time.
void CVisHyperLink::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void CVisHyperLink::changeEvent(QEvent* event)
{
    // A font given later is underlined as well, as the link's own font is.
    if (event->type() == QEvent::FontChange)
        UpdateFont();
    QWidget::changeEvent(event);
}
