// The skin front ends of the one-to-one chat window ("DUIChat") and of its
// normal pane ("DUIChatNormal", the two avatars). The window's front end
// hosts the conversation views, the notice strip and the right-hand pane in
// named elements, shows the peer's name and status picture, sizes the
// notice strip and turns clicks into the window's private messages.
#pragma once

#include "conversation/conversation_front_end.h"
#include "ui/skin_front_end.h"

#include <cstdint>
#include <string>

// Messages the chat window's front end posts to the window (wParam and
// lParam 0, except 3138: lParam a NotifyPoint the window frees).
enum ChatUiMessage : uint32_t {
    WM_CHAT_CLOSE = 3127,
    WM_CHAT_MINIMISE = 3128,
    WM_CHAT_MAXIMISE = 3129,
    WM_CHAT_FIND = 3130,
    WM_CHAT_SEND_FILE = 3131,
    WM_CHAT_VOICE = 3133,
    WM_CHAT_VIDEO = 3134,
    WM_CHAT_WEB = 3135,
    WM_CHAT_SETTINGS = 3136,
    WM_CHAT_FONT = 3137,
    WM_CHAT_FACE = 3138,
    WM_CHAT_NUDGE = 3139,
    WM_CHAT_PICTURE = 3140,
    WM_CHAT_SCREENSHOT = 3141,
    WM_CHAT_LEAVE_WORD = 3142,
    WM_CHAT_HISTORY = 3143,
    WM_CHAT_SEND = 3144,
    WM_CHAT_SEND_MENU = 3145,
    WM_CHAT_MAIL = 3173,
    WM_CHAT_FOLD_RIGHT = 3174,
};

// Front end of the chat window; the title is "StaChatText". UI thread.
class CChatDlgUI : public CConversationFrontEndT<DUIChatDlgNotify> {
public:
    CChatDlgUI();

    // The status picture "StaChatPic" for a status (0 offline .. 3 away);
    // other values leave it as it is.
    void SetStatusImage(int status);
    int StatusImageNumber() const { return m_statusImage; }
    // Sizes the notice strip "HndChatSign" for a text of that pixel width;
    // "HndInterface" starts 5 pixels below it.
    void FitSignatureHeight(int textWidth);
    void SetSignatureLines(int lines);

    ISkinElement* GetSplitterBar() { return Element(L"SplitterBar"); }
    ISkinElement* GetUifChat() { return Element(L"UifChat"); }
    ISkinElement* GetUifChatSend() { return Element(L"UifChat_Send"); }
    ISkinElement* GetCbkChatMax() { return Element(L"CbkChatMax"); }
    ISkinElement* GetBtnChatFace() { return Element(L"BtnChatFace"); }
    ISkinElement* GetBtnChatSend() { return Element(L"BtnChatSend"); }
    ISkinElement* GetBtnChatSendDown() { return Element(L"BtnChatSendDown"); }
    ISkinElement* GetBtnCloseChat() { return Element(L"BtnCloseChat"); }
    ISkinElement* GetBtnChatFoldRight() { return Element(L"BtnChatFoldRight"); }

private:
    int InitView() override;
    int m_statusImage = -1;
};

// Front end of the normal pane: the peer's avatar "LogPic1" and the user's
// own "LogPic2". UI thread.
class CChatNormalUI : public CSkinFrontEndT<DUIChatNormalNotify> {
public:
    CChatNormalUI() : CSkinFrontEndT(L"DUIChatNormal") {}

    // Posts nothing; 1 for a click without an element.
    int32_t OnEvent(ISkinForm* source, int32_t code, intptr_t param, intptr_t extra) override;

    ISkinElement* GetLogPic1() { return Element(L"LogPic1"); }
    ISkinElement* GetLogPic2() { return Element(L"LogPic2"); }
    // The picture file on the peer's (or the user's) element; false when the
    // element is missing or the file cannot be shown.
    bool SetAvatarPicture(const std::wstring& path, bool peer);
    // The default picture for the status and gender; false without the element.
    bool SetDefaultAvatar(bool online, bool peer, bool male);
    // What each element shows ("file:<path>" or "default:<online><male>"), for tests.
    const std::wstring& Shown(bool peer) const { return peer ? m_peerShown : m_ownShown; }

private:
    std::wstring m_peerShown;
    std::wstring m_ownShown;
};

// Whether the element is shown.
bool IsSkinElementVisible(ISkinElement* element);
