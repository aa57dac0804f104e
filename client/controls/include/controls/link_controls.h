// Two controls that look like hyperlinks: the link button, which reports a
// click with the registered message "WM_LINK_CLICKED", and the hyperlink
// static, which opens its target or tells its owner (1125).
#pragma once

#include "controls/control_support.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

// ---- Decisions (no screen needed) ----

// The link button's keys: Space does nothing at all; Enter clicks when it
// is released after being pressed on the button.
class LinkButtonKeys {
public:
    enum Result { Pass, Swallow, Click };
    Result KeyDown(int qtKey);
    // An auto-repeated release (a key held down) is swallowed and never clicks.
    Result KeyUp(int qtKey, bool autoRepeat);
    // Any other input to the button forgets a pressed key.
    void OtherInput() { m_keyPressed = false; }
    bool KeyPressed() const { return m_keyPressed; }

private:
    bool m_keyPressed = false;
};

// What a click on a hyperlink does.
enum class HyperLinkAction { Ignore, NotifyParent, OpenTarget };
HyperLinkAction HyperLinkClickAction(bool linkTextEmpty, bool notifyParent);

// The hyperlink's text colour: visited wins over hover.
QColor HyperLinkTextColour(bool visited, bool hot, const QColor& normal, const QColor& hover, const QColor& visitedColour);

// ---- Widgets (UI thread) ----

// A push button drawn as a link. On every click (mouse, or Enter released)
// it sends "WM_LINK_CLICKED" (control id, 0) to its owner and turns visited.
class CURLLinkButton : public QAbstractButton {
public:
    explicit CURLLinkButton(QWidget* parent = nullptr);

    QColor normalColour;     // the palette's highlight colour
    QColor hoverColour;      // the palette's link colour
    QColor visitedColour = ColorRef(0x800080);
    QColor disabledColour;   // the palette's disabled text colour
    QColor backgroundColour = ColorRef(0xEEEEEE);
    QString target;
    QString toolTipPrefix;
    int controlId = 0;

    // An empty text becomes the prefix followed by the target, or by the
    // caption when there is no target. The tooltip shows only while the
    // mouse is over the link.
    void SetToolTipText(const QString& text);
    QString ToolTipText() const { return m_toolTipText; }

    bool IsHot() const { return m_hot; }
    bool IsVisited() const { return m_visited; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void OnClick();

    bool m_hot = false;
    bool m_visited = false;
    bool m_hasToolTip = false;
    QString m_toolTipText;
    LinkButtonKeys m_keys;
};

// A text shown as an underlined link. It acts as a link only while its link
// text is not empty.
class CVisHyperLink : public QWidget {
public:
    explicit CVisHyperLink(QWidget* parent = nullptr);

    bool notifyParent = false;   // a click sends 1125 instead of opening the target
    bool mailLink = false;       // SetMailToolTip gives the mail wording
    bool visited = false;
    QString target;
    int controlId = 0;
    QColor hoverColour = ColorRef(255);
    QColor normalColour = ColorRef(0xFF0000);
    QColor visitedColour = ColorRef(0x8F2205);
    QColor textBackground = ColorRef(0xFFFFFF);   // behind the letters only; the rest stays transparent
    // Opens a target; the desktop's handler unless replaced (tests do).
    std::function<bool(const QString&)> openTarget;

    // Also the link's accessible name.
    void SetLinkText(const QString& text);
    QString LinkText() const { return m_linkText; }
    void SetMailToolTip();
    bool IsHot() const { return m_hot; }
    QColor TextColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // The second press of a double click arrives as a double click, which
    // is not a click: a double click clicks once.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void UpdateFont();

    bool m_hot = false;
    QString m_linkText;
};
