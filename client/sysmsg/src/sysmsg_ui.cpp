/*
 * Turns clicks on three skin forms into messages posted to the notify target that GetNotify
 * returns. Each OnEvent compares the clicked element's address with the elements FindUIControl
 * resolves by name, posts the matching message and returns 0 whether or not anything matched. The
 * reminder editor also switches its schedule sections here and reads its check boxes when saving.
 */
#include "sysmsg/sysmsg_ui.h"

#include <array>

namespace {

// For a click, param carries the element's address, so identity is a pointer comparison; a name
// the form lacks matches nothing.
bool Is(intptr_t param, const wchar_t* name, CSkinFrontEnd* frontEnd)
{
    ISkinElement* element = FindUIControl(name, frontEnd);
    return element && reinterpret_cast<ISkinElement*>(param) == element;
}

// A missing element reads as 0, the same as an unchecked one.
int CheckOf(const wchar_t* name, CSkinFrontEnd* frontEnd)
{
    ISkinElement* element = FindUIControl(name, frontEnd);
    return element ? element->GetCheck() : 0;
}

void ShowElement(const wchar_t* name, bool visible, CSkinFrontEnd* frontEnd)
{
    if (ISkinElement* element = FindUIControl(name, frontEnd))
        element->SetVisible(visible, visible ? -1 : 0);
}

} // namespace

// Returns null when the front end, its form or its engine is absent, so callers must test the
// result before using it.
ISkinElement* FindUIControl(const std::wstring& name, CSkinFrontEnd* frontEnd)
{
    if (!frontEnd || !frontEnd->GetForm() || !frontEnd->GetEngine())
        return nullptr;
    return static_cast<ISkinElement*>(
        frontEnd->GetEngine()->FindObject(SKIN_KIND_ELEMENT, name, frontEnd->GetForm(), 0xFFFF));
}

int CDlgSysMessageUI::AttachContentWindow(QWidget* content)
{
    if (ISkinElement* host = FindUIControl(L"HwndContent", this))
        host->Attach(content);
    return 0;
}

int32_t CDlgSysMessageUI::OnEvent(ISkinForm*, int32_t code, intptr_t param, intptr_t)
{
    if (code != SKIN_EVENT_CLICK || param == 0 || !GetNotify())
        return 0;
    struct Button {
        const wchar_t* name;
        uint32_t message;
    };
    static constexpr std::array<Button, 5> kButtons{{{L"PopBtnClose", WM_SYSMSG_CLOSE},
                                                     {L"CbkMax", WM_SYSMSG_MAXIMISE},
                                                     {L"BtnMin", WM_SYSMSG_MINIMISE},
                                                     {L"BtnPrev", WM_SYSMSG_PREV},
                                                     {L"BtnNext", WM_SYSMSG_NEXT}}};
    // At most one message is posted per click, since the loop stops at the first match.
    for (const Button& button : kButtons) {
        if (Is(param, button.name, this)) {
            GetNotify()->Post(button.message);
            break;
        }
    }
    return 0;
}

int32_t CRemindUI::OnEvent(ISkinForm*, int32_t code, intptr_t param, intptr_t)
{
    if (code != SKIN_EVENT_CLICK || param == 0 || !GetNotify())
        return 0;
    if (Is(param, L"CanledarBtnClose", this))
        GetNotify()->Post(WM_REMIND_CLOSE);
    else if (Is(param, L"BtnCreate", this))
        GetNotify()->Post(WM_REMIND_CREATE);
    return 0;
}

int32_t CRemindCreationUI::OnEvent(ISkinForm*, int32_t code, intptr_t param, intptr_t)
{
    if (code != SKIN_EVENT_CLICK || param == 0 || !GetNotify())
        return 0;
    if (Is(param, L"CanledarBtnClose", this)) {
        GetNotify()->Post(WM_REMIND_CREATION_CLOSE);
    } else if (Is(param, L"CheckRemindAtTime", this)) {
        // A nonzero check shows the weekly section and hides the other, so one click sets both and
        // they stay opposite.
        const bool weekly = CheckOf(L"CheckRemindAtTime", this) != 0;
        ShowElement(L"UIFEveryWeek", weekly, this);
        ShowElement(L"UIFSpecialTime", !weekly, this);
    } else if (Is(param, L"BtnNewRemindSave", this)) {
        static constexpr std::array<const wchar_t*, 7> kDays{
            L"CheckRemindMonday", L"CheckRemindTuesday", L"CheckRemindWednesday", L"CheckRemindThursday",
            L"CheckRemindFriday", L"CheckRemindSaturday", L"CheckRemindSunday"};
        // A count rather than a mask: Monday and Friday checked give 2, as would two other days.
        // It travels as the message's last argument, after the CheckRemindAtTime state.
        intptr_t checked = 0;
        for (const wchar_t* day : kDays)
            checked += CheckOf(day, this) != 0 ? 1 : 0;
        GetNotify()->Post(WM_REMIND_CREATION_SAVE, static_cast<uintptr_t>(CheckOf(L"CheckRemindAtTime", this)),
                          checked);
    }
    return 0;
}
