#include "chat/show_history_ui.h"

#include "event/client_log.h"
#include "platform/log.h"

#include <array>

int32_t CChatShowHistoryUI::OnEvent(ISkinForm*, int32_t code, intptr_t param, intptr_t)
{
    if (code != SKIN_EVENT_CLICK || param == 0)
        return 0;
    struct Button {
        const wchar_t* name;
        uint32_t message;
    };
    static constexpr std::array<Button, 6> kButtons{{
        {L"BtnCloseHistory", WM_HISTORY_CLOSE},
        {L"BtnHistoryMore", WM_HISTORY_MORE},
        {L"BtnFront", WM_HISTORY_PREVIOUS},
        {L"BtnFarFront", WM_HISTORY_FIRST},
        {L"BtnBack", WM_HISTORY_NEXT},
        {L"BtnFarBack", WM_HISTORY_LAST},
    }};
    for (const Button& button : kButtons) {
        if (!IsElement(param, button.name))
            continue;
        if (!GetNotify()) {
            OVIK_LOG_PV(ClientLog());
            return 0;
        }
        GetNotify()->Post(button.message);
        break;
    }
    return 0;
}

int CChatShowHistoryUI::AttachPageWindow(QWidget* window)
{
    ISkinElement* host = GetHwndChatHistoryPage();
    if (!host)
        return 1;
    host->Attach(window);
    return 0;
}

int CChatShowHistoryUI::AttachHistoryWindow(QWidget* window)
{
    ISkinElement* host = GetHndShowHistory();
    if (!host)
        return 1;
    host->Attach(window);
    return 0;
}
