// Notifiers: a skin front end reaches its owner window only through the
// notifier it owns, which holds the owner's window handle and posts the
// owner's private messages. One class per front end, so that each owns a
// notifier of its own kind; they add no data.
#pragma once

#include "platform/winmsg.h"

#include <cstdint>
#include <memory>

// The payload of a message that carries the cursor position (lParam).
struct NotifyPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// The payload of a message that carries an element's rectangle (wParam).
struct NotifyRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Any thread may post through a notifier; it is made and deleted on the UI
// thread with its front end.
class CUIBaseNotify {
public:
    explicit CUIBaseNotify(platform::WindowHandle owner) : m_owner(owner) {}
    virtual ~CUIBaseNotify() = default;
    CUIBaseNotify(const CUIBaseNotify&) = delete;
    CUIBaseNotify& operator=(const CUIBaseNotify&) = delete;

    platform::WindowHandle GetHwnd() const { return m_owner; }

    bool Post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) const;
    // Answer needed at once, or a payload that lives only during the call.
    intptr_t Send(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) const;
    // Posts a new NotifyPoint in lParam; the receiver deletes it. When the
    // owner is gone, or goes before the message is handled, the point is
    // freed here instead: it is freed exactly once on every path.
    bool PostPoint(uint32_t message, uintptr_t wParam, int x, int y) const;
    // Posts a new NotifyRect in wParam; the receiver deletes it (and only
    // it). lParam carries the same pointer so that the message layer can
    // free an undelivered rectangle; receivers ignore lParam.
    bool PostRect(uint32_t message, const NotifyRect& rect) const;

private:
    const platform::WindowHandle m_owner;
};

#define OVIK_DECLARE_NOTIFY(Name)                                                 \
    class Name : public CUIBaseNotify {                                           \
    public:                                                                       \
        explicit Name(platform::WindowHandle owner) : CUIBaseNotify(owner) {}       \
    }

OVIK_DECLARE_NOTIFY(CDUIMainNotify);              // CDUIMain -> main window
OVIK_DECLARE_NOTIFY(DUIChatDlgNotify);            // CChatDlgUI -> chat window
OVIK_DECLARE_NOTIFY(DUIChatAudioNotify);          // CChatAudioUI -> audio pane
OVIK_DECLARE_NOTIFY(DUIChatNormalNotify);         // CChatNormalUI -> normal pane
OVIK_DECLARE_NOTIFY(DUIChatVideoNotify);          // CChatVideoUI -> video pane
// The file list's front end gets a notifier as every front end's Init makes
// one; it holds the pane's own window, so its posts reach the pane as the
// list's own posts would.
OVIK_DECLARE_NOTIFY(DUIChatFileNotify);           // CChatFileUI -> file-transfer pane
OVIK_DECLARE_NOTIFY(CDUIChatShowHistoryNotify);   // CChatShowHistoryUI -> history pane
OVIK_DECLARE_NOTIFY(DUIMulChatDlgNotify);         // CMulChatDlgUI -> group chat
OVIK_DECLARE_NOTIFY(CDUIPopWindowNotify);         // CPopWindowUI -> toast
OVIK_DECLARE_NOTIFY(CDUIRemindNotify);            // CRemindUI -> reminder popup
OVIK_DECLARE_NOTIFY(CDUIRemindCreationNotify);    // CRemindCreationUI -> reminder editor
OVIK_DECLARE_NOTIFY(CSysMessageNotify);           // CDlgSysMessageUI -> system-message viewer
OVIK_DECLARE_NOTIFY(DUIDlgColorNotify);           // CDlgColorUI -> skin chooser
OVIK_DECLARE_NOTIFY(CDUITipCloseDlgNotify);       // CTipCloseDialogUI -> close question
OVIK_DECLARE_NOTIFY(DUIVoteDlgNotify);            // CVoteDlgUI -> vote window

#undef OVIK_DECLARE_NOTIFY
