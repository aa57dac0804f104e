/*
 * Turns clicks on the history pager's buttons into messages posted to the pane's notify target,
 * and places the page and history windows into their skin elements. It does no paging itself.
 */
#include "chat/show_history_ui.h"

#include "conversation/conversation_front_end.h"

#include "event/client_log.h"
#include "platform/log.h"


namespace {

// A button missing from this table gets no message, so its click is ignored.
constexpr SkinButton kHistoryButtons[] = {
    {L"BtnCloseHistory", WM_HISTORY_CLOSE}, {L"BtnHistoryMore", WM_HISTORY_MORE}, {L"BtnFront", WM_HISTORY_PREVIOUS},
    {L"BtnFarFront", WM_HISTORY_FIRST},     {L"BtnBack", WM_HISTORY_NEXT},        {L"BtnFarBack", WM_HISTORY_LAST},
};

} // namespace

int32_t CChatShowHistoryUI::OnEvent(ISkinForm*, int32_t code, intptr_t param, intptr_t)
{
    if (code != SKIN_EVENT_CLICK || param == 0)
        return 0;
    const uint32_t message = ClickedButtonMessage(*this, param, kHistoryButtons);
    if (!message)
        return 0;
    if (!GetNotify()) {
        OVIK_LOG_PV(ClientLog());
        return 0;
    }
    GetNotify()->Post(message);
    return 0;
}

// Returns 1 when the skin has no such element, leaving the window unattached, and 0 once attached.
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
