/*
 * Ties the group chat skin's element names to window messages and looks the elements up when the
 * view is set up. The button table goes into one skin description, which the constructor hands to
 * the conversation base class. InitView then looks the named elements up and hides the two host
 * panes. A small helper at the end reads a cell from a list element.
 */
#include "groupchat/mul_chat_ui.h"

#include "groupchat/mul_chat_logic.h"

#include "event/client_log.h"
#include "platform/log.h"

// A failed check logs "p = v" with its source by __FILE__, this file's path in
// the tree, where a Windows build names ".\UI\MulChatDlgUI".



int CMulChatDlgUI::InitView()
{
    // The lookup results are not tested here, so InitView returns 1 whatever they give.
    for (const wchar_t* name :
         {L"StaChatsText", L"StaChatsPic", L"BtnChatsMin", L"BtnChatsClose", L"BtnChatsHotSend", L"BtnChatsDown",
          L"BtnChatsHotClose", L"HndInterface", L"HndNormalChat", L"BtnChatsFont", L"BtnChatsFace", L"BtnChatsOpen",
          L"BtnChatVote", L"BtnChatsRecord", L"BtnChatsFind", L"BtnChatsFile", L"BtnChatsEmail", L"BtnChatSet",
          L"PopupMenuChats", L"HndChatSign"})
        Element(name);
    // The hosts show once the window has put its views into them.
    if (ISkinElement* host = GetHndNormalChat())
        host->SetVisible(false, -1, 0);
    if (ISkinElement* host = GetHndInterface())
        host->SetVisible(false, -1, 0);
    return 1;
}

namespace {

// Two names may share a message: both BtnChatsClose and BtnChatsHotClose post the close request.
constexpr SkinButton kGroupButtons[] = {
    {L"BtnChatsMin", WM_MULCHAT_MINIMISE},      {L"CbkChatsMax", WM_MULCHAT_MAXIMISE},
    {L"BtnChatsClose", WM_MULCHAT_CLOSE},       {L"BtnChatsHotClose", WM_MULCHAT_CLOSE},
    {L"BtnChatsFind", WM_MULCHAT_INVITE},       {L"BtnChatsFile", WM_MULCHAT_SEND_FILE},
    {L"BtnChatSet", WM_MULCHAT_SETTINGS},       {L"BtnChatsFont", WM_MULCHAT_FONT},
    {L"BtnChatsOpen", WM_MULCHAT_PICTURE},      {L"BtnChatsSnap", WM_MULCHAT_SCREENSHOT},
    {L"BtnChatVote", WM_MULCHAT_VOTE},          {L"BtnChatsRecord", WM_MULCHAT_HISTORY},
    {L"BtnChatsHotSend", WM_MULCHAT_SEND},      {L"BtnChatsDown", WM_MULCHAT_SEND_MENU},
    {L"BtnChatsEmail", WM_MULCHAT_MAIL},
};
constexpr ConversationSkin kGroupSkin{L"StaChatsText", L"BtnChatsFace", WM_MULCHAT_FACE, kGroupButtons};

} // namespace

CMulChatDlgUI::CMulChatDlgUI() : CConversationFrontEndT(L"DUIMulChat", kGroupSkin) {}

bool CMulChatDlgUI::SetSignatureLines(int lines) { return SetStripHeight(groupchat::SignatureHeight(lines)); }

std::wstring GetSkinListItemText(ISkinElement* list, int row, int column)
{
    // A null list is logged and yields an empty string, so callers can't tell it from an empty
    // cell.
    if (!list) {
        OVIK_LOG_PV(ClientLog());
        return {};
    }
    return list->GetItemText(row, column);
}
