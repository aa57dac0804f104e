// The vote dialogs' date picker in two parts: a combo box that asks its
// owner for the calendar instead of opening its own list, and a calendar
// that reports every click and, on a double click, the final choice.
#pragma once

#include "controls/control_support.h"

#include "platform/sync.h"

#include <QCalendarWidget>
#include <QComboBox>

// ---- Decisions (no screen needed) ----

// The tick of the last calendar click, shared by every calendar of the
// process. A click within 190 ms of the remembered one is a double click and
// leaves the remembered tick as it was; any other click is remembered.
// UI thread.
class CalendarClickMemory {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFF;
    static constexpr int32_t kDoubleClickMs = 190;

    // True for a double click. `now` is a 32-bit millisecond tick that may
    // wrap; the difference is taken as a signed 32-bit value.
    bool OnButtonUp(uint32_t now);
    uint32_t Remembered() const { return m_last; }

private:
    uint32_t m_last = kNone;
};

// The process's one memory.
CalendarClickMemory& SharedCalendarClicks();

// ---- Widgets (UI thread) ----

// Shows the chosen date; a click posts WM_CALENDAR_OPEN to the owner, never
// drops the list and does not take the focus. Made editable, it shows its
// edit text whole from the first character (the edit's face shrinks, down
// to 8 pixels, while a date is wider than the box).
class CCalComboSel : public QComboBox {
public:
    explicit CCalComboSel(QWidget* parent = nullptr);

protected:
    // The second press of a double click arrives as a double click, which
    // the widget base hands to mousePressEvent: it asks again.
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitText();

    int m_pixelSize = 0;  // the face's own size, before any shrinking
    bool m_fitting = false;
};

// A month calendar. Each click on a day posts WM_CALENDAR_SELCHANGE after the
// selection has moved; a double click also posts WM_CALENDAR_CHOSEN and hides
// the calendar. The owner places and shows it.
class CDateSelCalCtrl : public QCalendarWidget {
public:
    explicit CDateSelCalCtrl(QWidget* parent = nullptr);

    // Tests give a manual clock and a memory of their own.
    const platform::Clock* clock = &platform::Clock::system();
    CalendarClickMemory* clicks = &SharedCalendarClicks();

    // What a released click does once the calendar has taken it.
    void OnButtonUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_days = nullptr;   // the grid of days, which receives the clicks
    bool m_relaying = false;
};
