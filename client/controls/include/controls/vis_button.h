// The owner-drawn push-button base: hover tracking, the state word handed
// to the subclass's Draw, an optional tooltip that follows the send-key
// option, and an optional Tab notice to the owner.
#pragma once

#include "controls/control_support.h"

#include <QAbstractButton>
#include <QColor>

class QPainter;

// The state word passed to Draw: one of the first four, plus the focus bit.
enum VisButtonState : unsigned {
    VISBTN_NORMAL = 0,
    VISBTN_PRESSED = 1,
    VISBTN_HOT = 2,
    VISBTN_FOCUS = 8,
    VISBTN_DISABLED = 32,
};

// Pressed wins over hot, hot over disabled; focus adds 8.
unsigned VisButtonStateWord(bool pressed, bool hot, bool disabled, bool focused);

// The send-key choice the hot-key settings page writes when applied: 1 when
// Ctrl+Enter sends and Enter starts a new line (the user's bCtrlEnter).
// SendOptionChanged becomes 1 the first time the page is applied and stays
// so. UI thread.
extern int SendByCtrlEnter;
extern int SendOptionChanged;

// The tooltip wording for a send-key choice.
QString SendKeyToolTipText(int sendByCtrlEnter);

// UI thread. The owner sets the public fields (and the cursor, through
// setCursor) after construction and before showing the button.
class CVisButton : public QAbstractButton {
public:
    explicit CVisButton(QWidget* parent = nullptr);

    QColor captionColour = QColor(255, 255, 255);   // caption over a picture
    bool tabNotifiesParent = false;                 // Tab sends WM_CTRL_TAB_PRESSED instead of moving the focus
    int controlId = 0;

    // Gives the button its tooltip. Once the send-key option has been
    // applied, every event to the button resets the text to the send-key
    // wording.
    void CreateToolTip(const QString& text);
    bool HasToolTip() const { return m_hasToolTip; }

    bool IsHot() const { return m_hot; }
    unsigned StateWord() const;

    // For a checkable button: flips the check and sends WM_COMMAND (the
    // control id, code 0) to the owner.
    virtual void ToggleAndNotify();

protected:
    // Paints the whole face for a state word; the base paints nothing.
    virtual void Draw(QPainter& dc, unsigned state);

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // A fast second click needs nothing here: the double-click event reaches
    // mousePressEvent, so it is a second press.

private:
    bool m_hasToolTip = false;
    bool m_hot = false;
};
