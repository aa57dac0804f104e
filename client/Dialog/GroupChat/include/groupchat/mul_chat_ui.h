// The skin front end of the group-chat window ("DUIMulChat"): hosts the
// window's conversation view, input box, notice strip and right-hand pane
// (member list or history) in named elements, sets the title, sizes the
// notice strip and turns clicks into the window's private messages.
#pragma once

#include "conversation/conversation_front_end.h"
#include "ui/skin_front_end.h"

#include <cstdint>
#include <string>

// Messages the front end posts to the group-chat window (wParam and lParam
// 0, except 3533: lParam a NotifyPoint the window frees).
enum MulChatUiMessage : uint32_t {
    WM_MULCHAT_MINIMISE = 3525,
    WM_MULCHAT_MAXIMISE = 3526,
    WM_MULCHAT_CLOSE = 3527,
    WM_MULCHAT_INVITE = 3528,
    WM_MULCHAT_SEND_FILE = 3529,
    WM_MULCHAT_SETTINGS = 3531,
    WM_MULCHAT_FONT = 3532,
    WM_MULCHAT_FACE = 3533,
    WM_MULCHAT_PICTURE = 3534,
    WM_MULCHAT_SCREENSHOT = 3535,
    WM_MULCHAT_VOTE = 3536,
    WM_MULCHAT_HISTORY = 3537,
    WM_MULCHAT_LEAVE = 3538, // the window's own: leave the room and give the window back
    WM_MULCHAT_SEND = 3539,
    WM_MULCHAT_SEND_MENU = 3540,
    WM_MULCHAT_CHAT_MEMBER = 3544, // wParam the member's row (the member list's menu)
    WM_MULCHAT_KICK = 3545,        // wParam the member's row
    WM_MULCHAT_MAIL = 3549,
};

// Menu commands of the group-chat window, delivered as messages.
enum MulChatCommand : uint32_t {
    kMulCmdEnterSends = 1548,
    kMulCmdCtrlEnterSends = 1549,
    kMulCmdMailMembers = 1550,
    kMulCmdMailConversation = 1551,
};

// The title is "StaChatsText". UI thread.
class CMulChatDlgUI : public CConversationFrontEndT<DUIMulChatDlgNotify> {
public:
    CMulChatDlgUI();

    // Sizes the notice strip "HndChatSign" for a line count (0: collapsed,
    // 1: 20 pixels, more: 34); "HndInterface" starts 5 pixels below a shown
    // strip, right at a collapsed one. False when nothing changed.
    bool SetSignatureLines(int lines);

    ISkinElement* GetUifMulChat() { return Element(L"UifMulChat"); }
    ISkinElement* GetUIFChatLeftFrame() { return Element(L"UIFChatLeftFrame"); }
    ISkinElement* GetUifHotPic() { return Element(L"UifHotPic"); }
    ISkinElement* GetBtnChatsMin() { return Element(L"BtnChatsMin"); }
    ISkinElement* GetCbkChatsMax() { return Element(L"CbkChatsMax"); }
    ISkinElement* GetBtnChatsClose() { return Element(L"BtnChatsClose"); }
    ISkinElement* GetBtnChatsFind() { return Element(L"BtnChatsFind"); }
    ISkinElement* GetBtnChatsFile() { return Element(L"BtnChatsFile"); }
    ISkinElement* GetBtnChatsEmail() { return Element(L"BtnChatsEmail"); }
    ISkinElement* GetBtnChatSet() { return Element(L"BtnChatSet"); }
    ISkinElement* GetBtnChatsFont() { return Element(L"BtnChatsFont"); }
    ISkinElement* GetBtnChatsFace() { return Element(L"BtnChatsFace"); }
    ISkinElement* GetBtnChatsOpen() { return Element(L"BtnChatsOpen"); }
    ISkinElement* GetBtnChatsSnap() { return Element(L"BtnChatsSnap"); }
    ISkinElement* GetBtnChatVote() { return Element(L"BtnChatVote"); }
    ISkinElement* GetBtnChatsRecord() { return Element(L"BtnChatsRecord"); }
    ISkinElement* GetBtnChatsHotClose() { return Element(L"BtnChatsHotClose"); }
    ISkinElement* GetBtnChatsHotSend() { return Element(L"BtnChatsHotSend"); }
    ISkinElement* GetBtnChatsDown() { return Element(L"BtnChatsDown"); }

private:
    int InitView() override;
};

// The text of one cell of a skin list; empty for a missing list.
std::wstring GetSkinListItemText(ISkinElement* list, int row, int column);
