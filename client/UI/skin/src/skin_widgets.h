// The widgets the engine builds elements from. They paint what the form file
// and the element calls set; they know nothing of events (the form wires
// their signals). UI thread.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <functional>

class ISkinImage;

// The look of a panel: a fill colour and an image stretched over it.
struct PanelLook {
    QColor fill;                    // invalid: none
    ISkinImage* image = nullptr;    // drawn over the fill
};

// A container element (layout, host, tab, list row, the form itself).
class SkinPanel : public QWidget {
public:
    explicit SkinPanel(QWidget* parent = nullptr);
    PanelLook look;
    QColor selectedFill;            // drawn instead of the fill while selected
    bool selected = false;
    // Lays the children out again after a resize.
    std::function<void()> onResize;
    // A press that no child took (list rows select themselves this way).
    std::function<void()> onPress;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// Keeps a host panel out of the mouse's way while none of the windows it
// holds is shown: a host is only their place, so a press there goes to what
// is drawn under it (the signature button lies under the host of the hidden
// signature edit).
// Made with the panel, as its child.
class HostHitWatch : public QObject {
public:
    explicit HostHitWatch(QWidget* host);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Update();

    QWidget* m_host;
};

// A button or tab item: one image per state, else a plain drawn face, and a
// text and optional icon image on top.
class SkinButton : public QAbstractButton {
public:
    explicit SkinButton(QWidget* parent = nullptr);
    std::array<ISkinImage*, 4> stateImages{};   // SKIN_STATE_* order
    ISkinImage* icon = nullptr;
    QColor fill;
    QColor textColor;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hover = false;
};

// A picture: a pixmap fitted into the element.
class SkinPicture : public QWidget {
public:
    explicit SkinPicture(QWidget* parent = nullptr);
    QPixmap pixmap;
    bool keepAspect = true;

protected:
    void paintEvent(QPaintEvent* event) override;
};
