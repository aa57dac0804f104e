// The toast: a small tool window that stays on top, takes no focus, rises
// from the bottom-right corner of the work area in one of six slots, holds
// about three seconds and sinks; its face is the skin form "DUIPopWnd" (text
// "Sta_TipContent", close "PopBtnClose"). A click on the text calls the
// request's callback with the key; the close button ends the toast at once.
// Pooled as DLG_POPWND with no idle window kept. UI thread.
#pragma once

#include "app/pop_wnd.h"
#include "dialog/dialog_pool.h"
#include "mainwnd/main_window_rules.h"
#include "platform/winmsg.h"
#include "ui/skin_front_end.h"

#include <QWidget>

class CManagerDialog;

constexpr uint32_t WM_POPWND_CLOSE = 4525;
constexpr uint32_t WM_POPWND_CLICK = 4526;

// The toasts' screen slots (process-wide, UI thread).
mainwnd::ToastSlots& ToastSlotTable();

class CPopWindowUI : public CSkinFrontEndT<CDUIPopWindowNotify> {
public:
    CPopWindowUI() : CSkinFrontEndT(L"DUIPopWnd") {}
    // 0, or 1 when the form has no text element.
    int SetText(const std::wstring& text);
    int32_t OnEvent(ISkinForm* source, int32_t code, intptr_t param, intptr_t extra) override;
};

class CPopWindow : public QWidget, public platform::CWindowBase, public COvikIMDialogBase, public IToastWindow {
public:
    CPopWindow();
    ~CPopWindow() override;

    // ---- the pool's operations ----
    int Activate() override;
    int OnCreated() override;
    int RefreshSkin() override;
    // 0 with a face and a slot; otherwise the slot is given back and the
    // pool drops the window before it shows.
    int CreateWnd() override;
    int Release() override;
    int OnRecycle() override;
    int Notify(int code, int value) override;

    // ---- the toast manager's ----
    bool Started() const override { return m_started; }
    void Start(const std::wstring& key, std::unique_ptr<PopWndParam> param) override;

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    // Timer 2's body (tests call it directly).
    void OnTick();
    // Gives the slot back once and hands this very toast back to its pool
    // (which deletes it). 1 without a dialog manager.
    int Finish();

    int Slot() const { return m_slot; }
    int Height() const { return m_timeline.height; }
    CPopWindowUI* FrontEnd() const { return m_frontEnd.get(); }
    // The work area the toast stands in (tests set it).
    void SetWorkArea(int right, int bottom) { m_workRight = right; m_workBottom = bottom; }

    // The class the program registers for DLG_POPWND.
    static void Register(CManagerDialog& manager);

private:
    void FreeSlot();

    int m_workRight = 0;
    int m_workBottom = 0;
    mainwnd::ToastTimeline m_timeline;
    bool m_started = false;
    bool m_stopped = false;
    int m_slot = -1;
    std::unique_ptr<CPopWindowUI> m_frontEnd;
    std::unique_ptr<PopWndParam> m_param;
    std::wstring m_keyText;
};

// The presence toast's click: the friend's chat window restored and raised
// (found in use, else acquired).
void OpenChatFromToast(const wchar_t* uid);
