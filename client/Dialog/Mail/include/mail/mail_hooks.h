// How the mail dialogs reach windows that other libraries make: the colour
// popup, the mail face picker and the recipient picker. The program sets
// these once at start; each window answers with a window message to the
// window handle it is given. An empty hook does nothing (the colour popup
// has a stand-in: the desktop's colour dialog). UI thread.
#pragma once

#include "platform/winmsg.h"

#include <QPoint>
#include <QRect>

#include <functional>
#include <string>

class QWidget;

// The colour popup's answer: wParam the chosen colour (COLORREF).
constexpr uint32_t WM_COLOUR_CHOSEN = 4985;
// The face picker's answer: lParam the face number.
constexpr uint32_t WM_MAIL_FACE = 1209;
// The recipient picker's answer: wParam the recipient text, lParam the copy
// text (const wchar_t*, either may be null), sent.
constexpr uint32_t WM_MAIL_RECEIVERS = 5026;

// What the composer hands the recipient picker.
struct MailPickerRequest {
    std::wstring target;      // "RECVER" or "COPYSEND"
    std::wstring copyText;    // the copy field
    std::wstring receivers;   // the recipient field
    std::wstring copyLink;    // the copy link's text ("添加抄送" while the row is hidden)
};

struct MailWindowHooks {
    // Opens the colour popup at `at` (screen) starting on `initial`
    // (COLORREF); it sends 4985 to `notify`.
    std::function<void(uint32_t initial, QWidget* parent, QPoint at, platform::WindowHandle notify)> openColourPopup;
    // Opens the mail face picker in `place` (screen); a face click sends
    // 1209 to `notify`.
    std::function<void(QWidget* parent, QRect place, platform::WindowHandle notify)> openFacePicker;
    // Runs the recipient picker modally in e-mail mode; it sends 5026 to
    // `notify`.
    std::function<void(const MailPickerRequest& request, QWidget* parent, platform::WindowHandle notify)>
        openReceiverPicker;
};

// The process's hooks (the colour popup preset to its stand-in).
MailWindowHooks& MailHooks();

// Sets openFacePicker to the mail face picker of the faces library: a
// 309 x 189 grid of 60 faces at `place`, closing when it loses the focus.
void InstallMailFacePicker();
