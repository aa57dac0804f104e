// The skin front end of the conversation windows' history pane ("DUIChatHistory"):
// hosts the page edit and the history view in named elements and turns the
// pager's buttons into the pane's private messages.
#pragma once

#include "ui/skin_front_end.h"

#include <cstdint>
#include <string>

// Messages the front end posts to the history pane (wParam and lParam 0).
enum ChatHistoryMessage : uint32_t {
    WM_HISTORY_CLOSE = 5524,
    WM_HISTORY_MORE = 5525,
    WM_HISTORY_PREVIOUS = 5526,
    WM_HISTORY_FIRST = 5527,
    WM_HISTORY_NEXT = 5528,
    WM_HISTORY_LAST = 5529,
};

// UI thread.
class CChatShowHistoryUI : public CSkinFrontEndT<CDUIChatShowHistoryNotify> {
public:
    CChatShowHistoryUI() : CSkinFrontEndT(L"DUIChatHistory") {}

    // Clicks of the six buttons; a button the skin lacks is not recognised.
    int32_t OnEvent(ISkinForm* source, int32_t code, intptr_t param, intptr_t extra) override;

    // Put a window into "HwndChatHistoryPage" or "HndShowHistory": 1 when
    // the element is missing, else 0.
    int AttachPageWindow(QWidget* window);
    int AttachHistoryWindow(QWidget* window);

    ISkinElement* GetUIFChatHistory() { return Element(L"UIFChatHistory"); }
    ISkinElement* GetBtnCloseHistory() { return Element(L"BtnCloseHistory"); }
    ISkinElement* GetBtnHistoryMore() { return Element(L"BtnHistoryMore"); }
    ISkinElement* GetBtnFront() { return Element(L"BtnFront"); }
    ISkinElement* GetBtnFarFront() { return Element(L"BtnFarFront"); }
    ISkinElement* GetBtnBack() { return Element(L"BtnBack"); }
    ISkinElement* GetBtnFarBack() { return Element(L"BtnFarBack"); }
    ISkinElement* GetStaticTextPage() { return Element(L"StaticTextPage"); }
    ISkinElement* GetHwndChatHistoryPage() { return Element(L"HwndChatHistoryPage"); }
    ISkinElement* GetHndShowHistory() { return Element(L"HndShowHistory"); }
};
