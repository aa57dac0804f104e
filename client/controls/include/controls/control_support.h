// What every control of the library shares: the message numbers with which
// controls report to their owners, the window messages they borrow, colours
// written as the owners' COLORREF values, and how a control finds the owner
// window it reports to.
//
// Every control is a Qt widget that paints itself with QPainter and takes
// Qt's mouse, key, focus and enter/leave events in place of a common control
// with owner drawing and tracked mouse messages; the messages below are what
// it still tells its owner, so owners keep their message handling.
#pragma once

#include "platform/winmsg.h"

#include <QColor>
#include <QString>

#include <cstdint>

class QWidget;

// The window messages of the desktop's own vocabulary that controls send.
namespace ctl {
constexpr uint32_t WM_COMMAND = 0x0111;     // wParam: id (low word), code (high word); lParam the control
constexpr uint32_t WM_SYSCOMMAND = 0x0112;  // wParam: the system command
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uintptr_t SC_DRAGMOVE = 0xF012;   // move the window by its caption

constexpr uintptr_t MakeWParam(uint16_t low, uint16_t high)
{
    return static_cast<uintptr_t>(low) | (static_cast<uintptr_t>(high) << 16);
}
} // namespace ctl

// Messages the controls send to their owners (wParam, lParam in brackets).
constexpr uint32_t WM_CTRL_TAB_PRESSED = 2025;       // 0x7E9 (0, 0): Tab in a button or edit with its Tab field set
constexpr uint32_t WM_SEARCH_TEXT_CHANGED = 1034;    // 0x40A (0, 0): the search box's text changed
constexpr uint32_t WM_HYPERLINK_CLICKED = 1125;      // 0x465 (control id, 0): a notifying hyperlink was clicked
constexpr uint32_t WM_CALENDAR_OPEN = 33074;         // 0x8132 (0, 0), posted: the date combo asks for the calendar
constexpr uint32_t WM_CALENDAR_SELCHANGE = 33075;    // 0x8133 (0, 0), posted: the calendar's selection changed
constexpr uint32_t WM_CALENDAR_CHOSEN = 33076;       // 0x8134 (0, 0), posted: a date was chosen by a double click
constexpr uint16_t ID_PAGE_NUMBER_ENTER = 5001;      // WM_COMMAND id: Enter in the page-number edit

// The registered message of the link button: "WM_LINK_CLICKED", wParam the
// control id. Every caller gets the same number.
uint32_t LinkClickedMessage();

// A colour given as a COLORREF (0x00BBGGRR), the form in which the owners
// and the skin name their colours.
constexpr QRgb ColorRefRgb(uint32_t colorRef)
{
    return qRgb(colorRef & 0xFF, (colorRef >> 8) & 0xFF, (colorRef >> 16) & 0xFF);
}
inline QColor ColorRef(uint32_t colorRef) { return QColor::fromRgb(ColorRefRgb(colorRef)); }

// The window a control reports to: the nearest ancestor widget that is also
// a window of the message layer. 0 when there is none (sends then go
// nowhere, as sends to a null window do).
platform::WindowHandle ParentWindow(const QWidget* control);

// What a control passes as its own handle in lParam of WM_COMMAND.
inline intptr_t ControlHandle(const QWidget* control) { return reinterpret_cast<intptr_t>(control); }

// The default handling of WM_SYSCOMMAND for a top-level window: SC_DRAGMOVE
// starts moving `window` with the pressed mouse, as a drag of its caption
// would. Owners call it from their window procedure. False for other
// commands or when the platform cannot move windows.
bool DefaultSysCommand(QWidget* window, uintptr_t command);

// Shows, hides, minimises or maximises `window` by a show command of the
// window layer's numbering: 0 hide; 1 and 9 normal; 2, 6 and 7 minimised;
// 3 maximised; 4, 5 and 8 shown as it is. Any other number changes nothing.
void ApplyShowCommand(QWidget* window, int command);

// Enter and Return do nothing in `root` and the widgets it holds now: the
// key is eaten before the widget with the focus sees it, so an edit does
// not take it as its input done or a new line, a focused button is not
// pressed and the dialog around `root` is not closed. Other keys pass.
void DropEnterKeys(QWidget* root);

// The file of a program resource: "<program folder>res/<id>.<extension>".
QString ProgramResourcePath(int id, const char* extension);
