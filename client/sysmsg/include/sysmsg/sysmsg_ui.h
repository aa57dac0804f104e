// The skin front ends of the system-message viewer and of the two reminder
// windows. Each opens its form on the window, hosts what the window puts into
// it and turns clicks into private messages to the window. Apart from the
// form's background element, elements are found by name at every use
// (FindUIControl), so a skin may leave any of them out.
#pragma once

#include "ui/skin_front_end.h"

#include <string>

// Messages the front ends post to their windows (wParam and lParam as noted;
// nothing to free).
constexpr uint32_t WM_SYSMSG_CLOSE = 5075;
constexpr uint32_t WM_SYSMSG_NEXT = 5076;
constexpr uint32_t WM_SYSMSG_PREV = 5077;
constexpr uint32_t WM_SYSMSG_MAXIMISE = 5078;
constexpr uint32_t WM_SYSMSG_MINIMISE = 5079;
constexpr uint32_t WM_REMIND_CLOSE = 4725;
constexpr uint32_t WM_REMIND_CREATE = 4728;
constexpr uint32_t WM_REMIND_CREATION_CLOSE = 4775;
// wParam: the at-time box's check state; lParam: the checked weekday boxes.
constexpr uint32_t WM_REMIND_CREATION_SAVE = 4776;

// The element of the front end's form with that name, looked up afresh (no
// cache); null when there is none or no form. UI thread.
ISkinElement* FindUIControl(const std::wstring& name, CSkinFrontEnd* frontEnd);

// Front end of the system-message viewer (form "DUISysMessage").
class CDlgSysMessageUI : public CSkinFrontEndT<CSysMessageNotify> {
public:
    CDlgSysMessageUI() : CSkinFrontEndT(L"DUISysMessage") {}

    // The whole form, which carries the skin background.
    ISkinElement* GetUIFSysMessage() { return Element(L"UIFSysMessage"); }
    // Puts the viewer's text box into "HwndContent" when the skin has it; 0.
    int AttachContentWindow(QWidget* content);

    int32_t OnEvent(ISkinForm* source, int32_t code, intptr_t param, intptr_t extra) override;
};

// Front end of the reminder popup (form "DUIRemind2").
class CRemindUI : public CSkinFrontEndT<CDUIRemindNotify> {
public:
    CRemindUI() : CSkinFrontEndT(L"DUIRemind2") {}
    ISkinElement* GetUIFFront() { return Element(L"UIFFront"); }
    int32_t OnEvent(ISkinForm* source, int32_t code, intptr_t param, intptr_t extra) override;
};

// Front end of the reminder editor (form "DUINewRemind").
class CRemindCreationUI : public CSkinFrontEndT<CDUIRemindCreationNotify> {
public:
    CRemindCreationUI() : CSkinFrontEndT(L"DUINewRemind") {}
    ISkinElement* GetUIFFront() { return Element(L"UIFFront"); }
    int32_t OnEvent(ISkinForm* source, int32_t code, intptr_t param, intptr_t extra) override;
};
