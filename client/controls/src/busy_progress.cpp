/*
 * Runs a progress bar made of blocks, which either counts through a range or keeps moving to show
 * that work goes on. BusyProgressState holds the numbers and touches no widget: Handle turns a
 * message into changed fields and effect bits, Step and ProgressTick move the position, and Layout
 * turns the position into blocks to paint. CKCBusyProgressCtrl passes messages other than WM_TIMER
 * to Handle and carries out the effects in Apply; its two timers move the position directly. The
 * block width is stored, so UpdateGeometry has to follow a change of size, block count or gap.
 */
#include "controls/busy_progress.h"

#include <QEvent>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>

namespace busy {

namespace {
constexpr uintptr_t kStepTimer = 1;
}

// The red value sits in the lowest byte, so 0xFF8040 gives red 0x40, green 0x80 and blue 0xFF.
QColor FromColorRef(uint32_t colorRef)
{
    return QColor(colorRef & 0xFF, (colorRef >> 8) & 0xFF, (colorRef >> 16) & 0xFF);
}

void BusyProgressState::UpdateGeometry(int w, int h)
{
    width = w;
    height = h;
    blockHeight = h;
    // Each block is followed by a gap, the last one too. With a width of 102, 5 blocks and a gap
    // of 2, a block is (102 - 10) / 5 = 18.4 wide. The fraction is kept for Layout to round.
    blockWidth = blocks > 0 ? (static_cast<double>(w) - blocks * gap) / blocks : 0.0;
}

// The number of positions a busy bar runs through: sub-steps when the bar grows, whole blocks when
// one lit block travels.
int BusyProgressState::Span() const
{
    return fill == kFillGrowing ? steps : blocks;
}

// Moves the position by one in the current direction. In busy mode the ends are handled first, by
// turning round or by wrapping; otherwise the position just moves on, and ProgressTick keeps it in
// range.
void BusyProgressState::Step()
{
    if (mode & kModeBusy) {
        const int n = Span();
        if (motion == kMotionBackAndForth) {
            if (position >= n - 1)
                direction = -1;
            else if (position <= 0)
                direction = 1;
        } else if (motion == kMotionWrapForward) {
            // Set one place before the start, because the addition below still follows: with 5
            // blocks, 4 becomes -1 and then 0. Wrapping backward mirrors this, 0 becoming 5 and
            // then 4. Both rely on the direction matching the motion.
            if (position + 1 == n)
                position = -1;
        } else if (motion == kMotionWrapBackward) {
            if (position == 0)
                position = n;
        }
    }
    position += direction;
}

void BusyProgressState::ResetPosition()
{
    if (mode == kModeBusy) {
        // The step count has to be up to date before Span reads it below.
        if (fill == kFillGrowing)
            steps = subSteps * blocks;
        const bool backward = motion == kMotionWrapBackward;
        // A backward run starts one past the last place, so that the first Step lands on the last
        // one.
        position = backward ? Span() : 0;
        direction = backward ? -1 : 1;
    } else {
        position = 0;
        direction = 1;
    }
}

// The position counts from zero, not from rangeLow. For a range of 0 to 100 it shows 0 through
// 100, and the tick after that starts again at 0.
void BusyProgressState::ProgressTick()
{
    if (position < rangeHigh - rangeLow)
        Step();
    else
        position = 0;
}

// Changes the state and returns what the widget still has to do, as effect bits for Apply. Values
// are stored without a range check, so Layout has to cope with a position outside the blocks.
unsigned BusyProgressState::Handle(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    const int value = static_cast<int>(wParam);
    switch (message) {
    case BPM_SETNUMBLOCKS:
        blocks = value;
        UpdateGeometry(width, height);
        return Repaint;
    case BPM_SETPOS:
        position = value;
        return Repaint;
    case BPM_SETGAP:
        gap = value;
        UpdateGeometry(width, height);
        return Repaint;
    // Takes effect the next time stepping is started; a timer already running keeps its period.
    case BPM_SETINTERVAL:
        interval = static_cast<uint32_t>(wParam);
        return None;
    case BPM_SETRANGE:
        rangeLow = value;
        rangeHigh = static_cast<int>(lParam);
        return None;
    // Stepping stops even when the mode stays the same, and BPM_STARTBUSY is needed to go on. A
    // mode other than plain busy or plain progress is not replaced.
    case BPM_SETMODE:
        if (mode == kModeBusy || mode == kModeProgress) {
            mode = value;
            if (value == kModeProgress)
                direction = 1;
        }
        return StopStepping;
    case BPM_STARTBUSY:
        return (mode & kModeBusy) ? StartStepping : None;
    case BPM_ENDBUSY:
        return StopStepping;
    case BPM_STEPIT:
        Step();
        return Repaint;
    // The wrapping motions need a fixed direction, since Step does not set it for them. Back and
    // forth keeps the present one until an end turns it.
    case BPM_SETMOTION:
        motion = value;
        if (mode == kModeBusy && value == kMotionWrapForward)
            direction = 1;
        if (mode == kModeBusy && value == kMotionWrapBackward)
            direction = -1;
        return None;
    case BPM_SETFILL:
        if (mode == kModeBusy) {
            fill = value;
            ResetPosition();
            if (value == kFillGrowing)
                steps = subSteps * blocks;
        }
        return None;
    case BPM_SETSUBSTEPS:
        subSteps = value;
        if (mode == kModeBusy) {
            ResetPosition();
            if (fill == kFillGrowing)
                steps = blocks * subSteps;
        }
        return None;
    case BPM_SETBACKGROUND:
        background = FromColorRef(static_cast<uint32_t>(wParam));
        return Repaint;
    case BPM_SETBLOCKFILL:
        blockFill = FromColorRef(static_cast<uint32_t>(wParam));
        return Repaint;
    case BPM_SETBLOCKOUTLINE:
        blockOutline = FromColorRef(static_cast<uint32_t>(wParam));
        return Repaint;
    case BPM_SETACTIVEFILL:
        activeFill = FromColorRef(static_cast<uint32_t>(wParam));
        return Repaint;
    case BPM_SETACTIVEOUTLINE:
        activeOutline = FromColorRef(static_cast<uint32_t>(wParam));
        return Repaint;
    case BPM_RECALC:
        UpdateGeometry(width, height);
        return None;
    case BPM_RESET:
        ResetPosition();
        return None;
    // An invalid colour makes paintEvent take the palette's button colour. Switching this off
    // leaves the background as it is.
    case BPM_USESYSBACKGROUND:
        autoBackground = wParam != 0;
        if (autoBackground)
            background = QColor();
        return Repaint;
    default:
        return None;
    }
}

std::vector<BlockShape> BusyProgressState::Layout() const
{
    std::vector<BlockShape> out;
    if (blocks <= 0)
        return out;
    out.reserve(static_cast<size_t>(blocks));
    double start = 0.0;
    for (int i = 0; i < blocks; ++i) {
        // The width is the difference of two truncated edges, so fractions don't add up along the
        // bar. With blocks of 18.4 and a gap of 2, the third runs from 40.8 to 59.2 and is drawn
        // at 40, 19 wide, while the first two are 18 wide.
        out.push_back({static_cast<int>(start), static_cast<int>(start + blockWidth) - static_cast<int>(start),
                       false, 0});
        start += blockWidth + gap;
    }
    if ((mode & kModeBusy) && fill == kFillOneBlock) {
        // The position may lie outside the blocks, for instance at the start of a backward run;
        // then no block is lit.
        if (position >= 0 && position < blocks)
            out[static_cast<size_t>(position)].lit = true;
        return out;
    }
    // A growing bar: the share of the span that is done. A zero span (an
    // equal range low and high, or no sub-steps) draws the bar empty.
    const int span = (mode & kModeProgress) ? rangeHigh - rangeLow : steps;
    if (span == 0)
        return out;
    // f is the filled length in blocks and c the index of the last full one. At position 50 of 100
    // with 5 blocks, f is 2.5 and c is 1: blocks 0 and 1 are lit, and block 2 gets half its width
    // as its partial fill.
    const double f = static_cast<double>(position) / span * blocks;
    const int c = static_cast<int>(std::floor(f)) - 1;
    for (int i = 0; i <= c && i < blocks; ++i)
        out[static_cast<size_t>(i)].lit = true;
    const int partial = static_cast<int>((f - 1 - c) * blockWidth);
    // A full bar has c + 1 equal to the block count, and a negative position can put it below
    // zero; neither has a block to fill in part.
    if (c + 1 >= 0 && c + 1 < blocks && partial > 0)
        out[static_cast<size_t>(c + 1)].partial = partial;
    return out;
}

} // namespace busy

BusyProgressStyle::BusyProgressStyle()
{
    captionFont.setFamily(QStringLiteral("微软雅黑"));
    captionFont.setPixelSize(18);
    captionFont.setBold(true);
}

CKCBusyProgressCtrl::CKCBusyProgressCtrl(QWidget* parent, BusyProgressStyle style)
    : QWidget(parent), m_style(std::move(style))
{
    setWindowTitle(QStringLiteral("BusyProgressCtrl"));
    CreateWindowHandle();
    m_state.UpdateGeometry(width(), height());
}

CKCBusyProgressCtrl::~CKCBusyProgressCtrl()
{
    DestroyWindowHandle();
}

// Reuses the control as a single-block progress bar from 0 to 100 over an area of the given
// parent. It does not start the progress timer; that is left to StartTimer.
bool CKCBusyProgressCtrl::ShowAt(QWidget* parent, const QRect& area)
{
    if (!parent)
        return false;
    if (parentWidget() != parent)
        setParent(parent);
    setGeometry(area);
    StopWorker();
    if (m_state.mode == busy::kModeBusy || m_state.mode == busy::kModeProgress) {
        m_state.mode = busy::kModeProgress;
        m_state.direction = 1;
    }
    m_state.blocks = 1;
    // Needed although setGeometry came before: the block count has changed since, and Qt holds
    // back the resize event of a hidden widget.
    m_state.UpdateGeometry(area.width(), area.height());
    m_state.rangeLow = 0;
    m_state.rangeHigh = 100;
    m_state.ResetPosition();
    // Also needed after a change of parent, because setParent hides the widget.
    show();
    raise();
    return true;
}

void CKCBusyProgressCtrl::StartTimer()
{
    platform::KillTimer(GetSafeHwnd(), busy::kProgressTimer);
    platform::SetTimer(GetSafeHwnd(), busy::kProgressTimer, busy::kProgressTimerMs);
}

void CKCBusyProgressCtrl::StopTimer()
{
    platform::KillTimer(GetSafeHwnd(), busy::kProgressTimer);
}

void CKCBusyProgressCtrl::RestartWorker()
{
    if (!(m_state.mode & busy::kModeBusy))
        return;
    // An interval of 0 is raised to 1 ms.
    platform::SetTimer(GetSafeHwnd(), busy::kStepTimer, m_state.interval > 0 ? m_state.interval : 1);
    m_stepping = true;
}

void CKCBusyProgressCtrl::StopWorker()
{
    if (m_stepping)
        platform::KillTimer(GetSafeHwnd(), busy::kStepTimer);
    m_stepping = false;
}

void CKCBusyProgressCtrl::Apply(unsigned effects)
{
    if (effects & busy::StopStepping)
        StopWorker();
    if (effects & busy::StartStepping)
        RestartWorker();
    if (effects & busy::Repaint)
        update();
}

// The progress timer goes through ProgressTick, which starts over at the end of the range; the
// step timer calls Step, which follows the busy motion. A timer with another id changes nothing.
intptr_t CKCBusyProgressCtrl::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == platform::WM_TIMER) {
        if (wParam == busy::kProgressTimer)
            m_state.ProgressTick();
        else if (wParam == busy::kStepTimer)
            m_state.Step();
        else
            return 0;
        update();
        return 0;
    }
    Apply(m_state.Handle(message, wParam, lParam));
    return 0;
}

void CKCBusyProgressCtrl::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    const QColor back = m_state.background.isValid() ? m_state.background : palette().color(QPalette::Button);
    dc.fillRect(rect(), back);
    const int h = static_cast<int>(m_state.blockHeight);
    for (const auto& block : m_state.Layout()) {
        const QRect box(block.x, 0, block.width, h);
        if (box.width() <= 0 || box.height() <= 0)
            continue;
        // Outlines as a GDI rectangle draws them: inside the box.
        dc.setPen(block.lit ? m_state.activeOutline : m_state.blockOutline);
        dc.setBrush(block.lit ? m_state.activeFill : m_state.blockFill);
        // With a one-pixel pen drawRect covers one pixel more than the rectangle's width and
        // height, hence the -1.
        dc.drawRect(box.adjusted(0, 0, -1, -1));
        if (block.partial > 0) {
            QRect inner = box.adjusted(1, 1, -1, -1);
            // Kept one pixel short of the inside, so a partly filled block doesn't look full: in a
            // box 18 wide the inside is 16 and the fill at most 15.
            inner.setWidth(std::min(block.partial, inner.width() - 1));
            dc.fillRect(inner, m_state.activeFill);
        }
    }
    // The caption is centred by its measured size, not placed from an
    // estimate made with the widest character of another font, which puts
    // a Chinese caption off centre.
    if ((m_state.mode & busy::kModeProgress) && !caption.empty()) {
        dc.setFont(m_style.captionFont);
        dc.setPen(palette().color(QPalette::WindowText));
        dc.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdWString(caption));
    }
}

void CKCBusyProgressCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_state.UpdateGeometry(event->size().width(), event->size().height());
}

// A new palette brings back the palette's own background while the automatic background is on.
void CKCBusyProgressCtrl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_state.autoBackground) {
        m_state.background = QColor();
        update();
    }
}
