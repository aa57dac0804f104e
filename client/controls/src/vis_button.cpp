/*
 * Paints a button from a state word and reports its use to the parent window through platform
 * messages. A paint folds the down, hover, enabled and focus states into that word and passes it
 * to Draw, whose body here is empty. The two globals choose the tooltip wording, which event()
 * brings up to date as events arrive.
 */
#include "controls/vis_button.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>

int SendByCtrlEnter = 0;
int SendOptionChanged = 0;

// Pressed wins over hot, and focus is added on top: pressed, hot and focused gives VISBTN_PRESSED
// | VISBTN_FOCUS.
unsigned VisButtonStateWord(bool pressed, bool hot, bool disabled, bool focused)
{
    unsigned state = VISBTN_NORMAL;
    if (pressed)
        state = VISBTN_PRESSED;
    else if (hot)
        state = VISBTN_HOT;
    else if (disabled)
        state = VISBTN_DISABLED;
    return focused ? state | VISBTN_FOCUS : state;
}

QString SendKeyToolTipText(int sendByCtrlEnter)
{
    return sendByCtrlEnter ? QStringLiteral("按Ctrl+Enter键发送消息，按Enter键换行")
                           : QStringLiteral("按Enter键发送消息，按Ctrl+Enter键换行");
}

CVisButton::CVisButton(QWidget* parent) : QAbstractButton(parent) {}

void CVisButton::CreateToolTip(const QString& text)
{
    m_hasToolTip = true;
    setToolTip(text);
}

unsigned CVisButton::StateWord() const
{
    return VisButtonStateWord(isDown(), m_hot, !isEnabled(), hasFocus());
}

void CVisButton::ToggleAndNotify()
{
    if (!isCheckable())
        return;
    // Flipped before the message goes out, so a handler that reads the check state finds the new
    // one.
    setChecked(!isChecked());
    platform::SendMessage(ParentWindow(this), ctl::WM_COMMAND, ctl::MakeWParam(static_cast<uint16_t>(controlId), 0),
                        ControlHandle(this));
}

void CVisButton::Draw(QPainter&, unsigned) {}

bool CVisButton::event(QEvent* event)
{
    // Once SendOptionChanged is nonzero, the wording replaces text given to CreateToolTip.
    // setToolTip sends ToolTipChange back through here, hence the exclusion.
    if (m_hasToolTip && SendOptionChanged && event->type() != QEvent::ToolTipChange) {
        const QString wording = SendKeyToolTipText(SendByCtrlEnter);
        if (toolTip() != wording)
            setToolTip(wording);
    }
    if (tabNotifiesParent && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            platform::SendMessage(ParentWindow(this), WM_CTRL_TAB_PRESSED, 0, 0);
            // Consumed here, because QWidget's own handling would move the focus.
            return true;
        }
    }
    return QAbstractButton::event(event);
}

void CVisButton::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    Draw(dc, StateWord());
}

// The button turns hot as the mouse enters it, not after a 10 ms hover
// wait: a wait that short shows no difference, and a timer would only add
// a state between entering and hot.
void CVisButton::enterEvent(QEnterEvent* event)
{
    if (!m_hot) {
        m_hot = true;
        update();
    }
    QAbstractButton::enterEvent(event);
}

void CVisButton::leaveEvent(QEvent* event)
{
    m_hot = false;
    update();
    QAbstractButton::leaveEvent(event);
}
