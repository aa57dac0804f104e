// The drop-down colour picker under a toolbar button: 40 named colours in a
// grid of 8 x 5 boxes, "自动" (automatic) above and "更多颜色..." (the
// desktop's colour dialog) below. It previews the colour under the pointer
// (4987), reports the choice (4985) or the cancellation (4986, with the
// initial colour) to its parent window and then closes itself. Layout, hit
// testing and key navigation are plain functions. UI thread.
#pragma once

#include "platform/winmsg.h"

#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace colourpopup {

constexpr uint32_t kAutomatic = 0xFF000000;   // "automatic" as a colour value
constexpr uint32_t WM_COLOUR_PREVIEW = 4987;
constexpr uint32_t WM_COLOUR_CHOICE = 4985;
constexpr uint32_t WM_COLOUR_CANCEL = 4986;
constexpr int kCount = 40;
constexpr int kColumns = 8;
constexpr int kRows = 5;
// Cell indexes besides the boxes 0-39.
constexpr int kNone = -1;
constexpr int kMore = -2;
constexpr int kAuto = -3;

constexpr uint32_t Rgb(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }

struct NamedColour {
    uint32_t colour;   // COLORREF: 0x00bbggrr
    const wchar_t* name;
};
const std::array<NamedColour, kCount>& Colours();

// Where everything sits, in client coordinates (window in screen ones).
struct Layout {
    int margin = 2;
    int box = 18;
    bool hasAuto = true, hasMore = true;
    QRect window;   // screen
    QRect autoRect, moreRect;
    QRect Box(int index) const;
};
// `textWidth`/`textHeight`: the larger of the two button texts measured in
// the popup's font. `screen` keeps the popup on it; `parentHeight` is how far
// it moves up (besides its own height) when it would leave the bottom.
Layout MakeLayout(QPoint at, int margin, int textWidth, int textHeight, bool hasAuto, bool hasMore, QRect screen,
                  int parentHeight);
// The cell under a client point: a box, kAuto, kMore or kNone.
int CellAt(const Layout& layout, QPoint point);
// The chosen cell for the initial colour.
int InitialCell(uint32_t initial, bool hasAuto, bool hasMore);
// The cell an arrow key moves to (Qt::Key_Left/Right/Up/Down).
int Navigate(int current, int key, bool hasAuto, bool hasMore);

class CColourPopup : public QWidget {
public:
    // Opens at the screen point, visible, with the pointer captured; sends
    // its messages to `notify`. It deletes itself when it closes.
    CColourPopup(QPoint at, uint32_t initial, QWidget* parent, platform::WindowHandle notify);

    int Highlighted() const { return m_highlight; }
    int Chosen() const { return m_chosen; }
    uint32_t Current() const { return m_current; }
    const Layout& layout() const { return m_layout; }
    // The desktop colour dialog (tests replace it): true and the colour on OK.
    std::function<bool(uint32_t initial, uint32_t& chosen)> runColourDialog;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void ChangeHighlight(int index);
    void EndSelection(uint32_t message);
    void Cancel();
    void DrawCell(class QPainter& painter, const QRect& rect, bool highlighted, bool chosen);

    platform::WindowHandle m_notify;
    Layout m_layout;
    uint32_t m_initial;
    uint32_t m_current;
    int m_highlight = kNone;
    int m_chosen = kNone;
    bool m_inDialog = false;
    bool m_ended = false;
};

} // namespace colourpopup
