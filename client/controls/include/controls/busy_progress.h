// The busy indicator: a row of blocks that light up one after another (busy
// mode) or fill from left to right (progress mode, with a bold caption),
// laid over an area while the client works. Configured through the private
// messages 1025-1044; animated on the UI thread by timer 1024 (progress use)
// or by a stepping timer with the configured interval (busy use), so the
// position only ever changes on the thread that paints it.
#pragma once

#include "platform/winmsg.h"

#include <QColor>
#include <QFont>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

namespace busy {

constexpr uint32_t BPM_SETNUMBLOCKS = 1025;
constexpr uint32_t BPM_SETPOS = 1026;
constexpr uint32_t BPM_SETGAP = 1027;
constexpr uint32_t BPM_SETINTERVAL = 1028;
constexpr uint32_t BPM_SETRANGE = 1029;
constexpr uint32_t BPM_SETMODE = 1030;
constexpr uint32_t BPM_STARTBUSY = 1031;
constexpr uint32_t BPM_ENDBUSY = 1032;
constexpr uint32_t BPM_STEPIT = 1033;
constexpr uint32_t BPM_SETMOTION = 1034;
constexpr uint32_t BPM_SETFILL = 1035;
constexpr uint32_t BPM_SETSUBSTEPS = 1036;
constexpr uint32_t BPM_SETBACKGROUND = 1037;
constexpr uint32_t BPM_SETBLOCKFILL = 1038;
constexpr uint32_t BPM_SETBLOCKOUTLINE = 1039;
constexpr uint32_t BPM_SETACTIVEFILL = 1040;
constexpr uint32_t BPM_SETACTIVEOUTLINE = 1041;
constexpr uint32_t BPM_RECALC = 1042;
constexpr uint32_t BPM_RESET = 1043;
constexpr uint32_t BPM_USESYSBACKGROUND = 1044;

constexpr uintptr_t kProgressTimer = 1024;
constexpr uint32_t kProgressTimerMs = 100;

constexpr int kModeBusy = 1;
constexpr int kModeProgress = 2;
constexpr int kMotionBackAndForth = 1;
constexpr int kMotionWrapForward = 2;
constexpr int kMotionWrapBackward = 4;
constexpr int kFillOneBlock = 1;
constexpr int kFillGrowing = 2;

// A colour given as 0x00BBGGRR.
QColor FromColorRef(uint32_t colorRef);

// One block as drawn: its left edge and width in pixels, lit or not, and
// the width of the partial fill (0: none).
struct BlockShape {
    int x = 0;
    int width = 0;
    bool lit = false;
    int partial = 0;
};

// What a message asks the widget to do after the state changed.
enum Effect : unsigned { None = 0, Repaint = 1, StartStepping = 2, StopStepping = 4 };

// The indicator's state and every rule that moves it. No screen.
struct BusyProgressState {
    int blocks = 10;
    int direction = 1;
    int position = 0;
    int gap = 1;
    int width = 0, height = 0;   // the drawing rectangle
    double blockHeight = 0.0;
    double blockWidth = 0.0;
    uint32_t interval = 100;     // ms between busy steps
    int mode = kModeBusy;
    int rangeLow = 0, rangeHigh = 100;
    bool autoBackground = true;
    int motion = kMotionBackAndForth;
    int fill = kFillOneBlock;
    int subSteps = 5;
    int steps = 50;
    QColor background;           // invalid: the palette's button face
    QColor blockFill{160, 190, 220};
    QColor blockOutline{50, 90, 135};
    QColor activeFill{190, 220, 255};
    QColor activeOutline{50, 90, 135};

    void UpdateGeometry(int w, int h);
    // n of the busy rules: blocks for fill 1, steps for fill 2.
    int Span() const;
    void Step();
    void ResetPosition();
    // Timer 1024: steps until the range is full, then starts again at 0.
    void ProgressTick();
    // The private messages 1025-1044; returns the Effect bits.
    unsigned Handle(uint32_t message, uintptr_t wParam, intptr_t lParam);
    // The blocks as they are to be drawn now.
    std::vector<BlockShape> Layout() const;
};

} // namespace busy

// Sizes, colours and font of the indicator's painting.
struct BusyProgressStyle {
    QFont captionFont;   // 微软雅黑, 18 pixels, bold
    BusyProgressStyle();
};

class CKCBusyProgressCtrl : public QWidget, public platform::CWindowBase {
public:
    explicit CKCBusyProgressCtrl(QWidget* parent = nullptr, BusyProgressStyle style = {});
    ~CKCBusyProgressCtrl() override;

    // Places the indicator over `area` of `parent` as a single-block progress
    // bar running from 0 to 100, and shows it. False without a parent.
    bool ShowAt(QWidget* parent, const QRect& area);
    // (Re)starts timer 1024 at 100 ms.
    void StartTimer();
    void StopTimer();
    // Busy mode only: steps every interval until StopWorker.
    void RestartWorker();
    void StopWorker();

    // Drawn in progress mode; owners set it and repaint.
    std::wstring caption;

    const busy::BusyProgressState& state() const { return m_state; }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Apply(unsigned effects);

    BusyProgressStyle m_style;
    busy::BusyProgressState m_state;
    bool m_stepping = false;
};
