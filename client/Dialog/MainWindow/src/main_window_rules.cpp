#include "mainwnd/main_window_rules.h"

#include <algorithm>

namespace mainwnd {

// ---- search box ----

void FriendSearchTiming::OnTextChanged() { m_due = m_clock->nowMs() + kSearchDelayMs; }

std::optional<std::wstring> FriendSearchTiming::Tick(const std::wstring& boxText)
{
    if (!m_due || m_clock->nowMs() < *m_due)
        return std::nullopt;
    m_due.reset();
    if (boxText.empty() || boxText == m_last)
        return std::nullopt;
    m_last = boxText;
    return boxText;
}

std::optional<std::wstring> FriendSearchTiming::Flush(const std::wstring& boxText)
{
    if (!m_due)
        return std::nullopt;
    m_due = m_clock->nowMs();
    return Tick(boxText);
}

void FriendSearchTiming::End()
{
    m_due.reset();
    m_last.clear();
}

// ---- key filter ----

KeyDecision DecideKey(const KeyContext& c)
{
    KeyDecision decision;
    decision.hotKeyOpensLock = c.lockHotKey && c.locked;
    switch (c.key) {
    case KeyName::Enter:
        if (c.locked) {
            decision.action = c.place == KeyPlace::UnlockEdit ? KeyAction::ConfirmUnlock : KeyAction::OpenLockPassword;
            decision.consumed = true;
        } else if (c.place == KeyPlace::SearchBox && c.friendViewVisible) {
            decision.action = c.boxHasText ? KeyAction::OpenOnlyResult : KeyAction::None;
            decision.consumed = true;
        } else if (c.place == KeyPlace::SearchBox && (c.orgViewVisible || c.orgResultsShowing)) {
            decision.action = c.boxHasText ? KeyAction::StartOrgSearch : KeyAction::None;
            decision.consumed = true;
        } else if (c.place == KeyPlace::SignatureEdit) {
            decision.action = KeyAction::CommitSignature;
        }
        break;
    case KeyName::Escape:
        decision.consumed = true;
        break;
    case KeyName::Down:
        if (c.page == 200 && c.place == KeyPlace::SearchBox && c.orgResultsShowing)
            decision.action = KeyAction::FocusOrgResults;
        else if (c.page == 100 && c.friendResultsVisible)
            decision.action = KeyAction::FocusFriendResults;
        break;
    case KeyName::Other:
        break;
    }
    return decision;
}

// ---- toasts ----

bool ToastTimeline::Tick()
{
    if (height >= kToastHeight) {
        ++hold;
        if (hold >= kToastHoldTicks)
            height -= kToastStep;
    } else if (hold < kToastHoldTicks) {
        height += kToastStep;
    } else {
        height -= kToastStep;
    }
    return height > 0;
}

Rect ToastRect(int slot, int height, int workRight, int workBottom)
{
    const int top = workBottom - slot * kToastPitch - height + 5;
    return Rect{workRight - kToastWidth, top, workRight, top + height};
}

int ToastSlots::Take()
{
    for (int i = 0; i < kToastSlots; ++i)
        if (!m_taken[size_t(i)]) {
            m_taken[size_t(i)] = true;
            return i;
        }
    return -1;
}

bool ToastSlots::Free(int slot)
{
    if (!Taken(slot))
        return false;
    m_taken[size_t(slot)] = false;
    return true;
}

int ToastSlots::Count() const { return int(std::count(m_taken.begin(), m_taken.end(), true)); }

// ---- edge docking ----

namespace {

void HoldInsideHorizontally(Rect& rect, int width)
{
    if (rect.left < 1) {
        rect.right -= rect.left;
        rect.left = 0;
    } else if (rect.right + 1 > width) {
        rect.left += width - rect.right;
        rect.right = width;
    }
}

} // namespace

bool DockDrag::OnMoving(Rect& rect, Point pointer, int width)
{
    if (state == kUndocked) {
        if (rect.top < 1) {
            state = kDockTop;
            rect.bottom -= rect.top;
            rect.top = 0;
        }
        if (rect.left < 1) {
            state = kDockLeft;
            rect.right -= rect.left;
            rect.left = 0;
        } else if (rect.right + 1 > width) {
            state = kDockRight;
            rect.left += width - rect.right;
            rect.right = width;
        }
        return false;
    }
    const int dx = pointer.x - lastPointer.x;
    const int dy = pointer.y - lastPointer.y;
    lastPointer = pointer;
    switch (state) {
    case kDockTop:
        if (dy > 2 || (dx > 10 && dy > 1)) {
            state = kUndocked;
            rect.top = 1;
            rect.bottom = savedHeight + 1;
            return true;
        }
        rect.bottom -= rect.top;
        rect.top = 0;
        HoldInsideHorizontally(rect, width);
        return false;
    case kDockLeft:
        if (dx > 2 || (dy > 10 && dx > 1)) {
            state = kUndocked;
            rect = Rect{1, 1, savedWidth + 1, savedHeight + 1};
            return true;
        }
        if (dy <= 0) {
            rect.right -= rect.left;
            rect.left = 0;
            rect.bottom = dockBottom;
            rect.top = 0;
        }
        return false;
    case kDockRight: {
        const int leftward = -dx;
        if (leftward > 2 || (dy > 10 && leftward > 1)) {
            state = kUndocked;
            rect.left -= 1;
            rect.right -= 1;
            rect.top = 1;
            rect.bottom = savedHeight + 1;
            return true;
        }
        if (dy <= 0) {
            rect.left += width - rect.right;
            rect.right = width;
            rect.bottom = dockBottom;
            rect.top = 0;
        }
        return false;
    }
    default:
        return false;
    }
}

std::vector<Point> SlidePositions(int state, bool hide, const Rect& window, int width)
{
    std::vector<Point> steps;
    const int w = window.width(), h = window.height();
    Point at{window.left, window.top};
    int step = 0;
    switch (state) {
    case kDockTop:
        step = hide ? -window.bottom / kSlideSteps : -window.top / kSlideSteps;
        for (int i = 0; i < kSlideSteps; ++i) {
            at.y += step;
            steps.push_back(at);
        }
        steps.back().y = hide ? 5 - h : 0;
        break;
    case kDockRight:
    case kDockLeft:
        if (state == kDockRight)
            step = hide ? (width - window.left) / kSlideSteps : (width - window.right) / kSlideSteps;
        else
            step = hide ? -window.right / kSlideSteps : -window.left / kSlideSteps;
        at.y = 0;
        for (int i = 0; i < kSlideSteps; ++i) {
            at.x += step;
            steps.push_back(at);
        }
        // The last step lands exactly: out of sight but a 5-pixel strip,
        // or fully inside the edge. Twenty equal steps alone would leave
        // the remainder of the distance by 20, which can be no pixel at all
        // (a window nobody can reach) or part of the window off the screen.
        if (state == kDockRight)
            steps.back().x = hide ? width - 5 : width - w;
        else
            steps.back().x = hide ? 5 - w : 0;
        break;
    default:
        break;
    }
    return steps;
}

bool OutsideWorkArea(const Rect& window, int width, int height)
{
    return window.left < 0 || window.top < 0 || window.right > width || window.bottom > height;
}

std::optional<Rect> SideDockLayout(int state, const Rect& window, int dockBottom)
{
    if (state != kDockRight && state != kDockLeft)
        return std::nullopt;
    return Rect{window.left, 1, window.right, 1 + std::max(0, dockBottom - 1)};
}

Rect BusyStrip(const Rect& tree)
{
    return Rect{tree.left, tree.top, tree.right, tree.top + std::min(kBusyStripHeight, std::max(0, tree.height()))};
}

} // namespace mainwnd
