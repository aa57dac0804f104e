// What the chat window needs of the rest of the client, behind one small
// interface: the signed-in state, the user's settings, the peer's friend-list
// and directory entries, the packet builder and the session's send, the
// history store, the recent-contacts panel, sounds, the clock, and the
// message boxes, questions and file choosers that would stop a test. The
// program uses the default, which reaches the application singleton; tests
// install their own.
#pragma once

#include "chat/chat_logic.h"
#include "conversation/conversation_views.h"

#include "platform/sync.h"
#include "utility/sound.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <ctime>
#include <string>

class CMultilineEdit;
class CUserSet;
class CVisRichEditCtrl;
class CSingleChatMsgMgr;
class QTextCharFormat;
class QWidget;
struct his_feild_st;

// UI thread.
class IChatEnvironment {
public:
    virtual ~IChatEnvironment() = default;

    // The application object exists.
    virtual bool HasApp();
    // The login state is above 0.
    virtual bool SignedIn();
    virtual bool IsLocked();
    // The user's settings (null before sign-in); the window changes the
    // chat font and the send key in them.
    virtual CUserSet* UserSet();
    virtual CSingleChatMsgMgr* PacketBuilder();
    // The session's send: bytes queued, -1 when it failed.
    virtual int SendPacket(const std::wstring& stanza);
    virtual bool WriteHistory(const his_feild_st& record);
    // Message 5425 to the recent-contacts panel.
    virtual void TellRecentTalk(const std::wstring& uid, std::time_t when);
    virtual chat::PeerLookup LookUpPeer(const std::wstring& uid);
    // The friend-list display name of a sender; empty when there is none.
    virtual std::wstring FriendDisplayName(const std::wstring& uid);
    virtual bool PlaySound(SoundEvent event);
    // Removes a sender from the pending-message list (shown: counts dropped).
    virtual void RemovePendingSender(const std::wstring& uid);
    // Whether the sender is in the pending-message index.
    virtual bool IsPendingSender(const std::wstring& uid);
    virtual void OpenPendingSender(const std::wstring& uid);
    virtual const platform::Clock& Clock() { return platform::Clock::system(); }
    virtual std::time_t Now() { return std::time(nullptr); }

    // The platform's request for attention on a window; true when the
    // window was already the active one (its caption drawn active) as the
    // request was made.
    virtual bool Alert(QWidget* window);
    virtual void MessageBox(QWidget* parent, const std::wstring& text, const std::wstring& caption);
    // Yes or No.
    virtual bool Ask(QWidget* parent, const std::wstring& text, const std::wstring& caption);
    // A picture file to insert; empty when cancelled. The one-to-one window
    // offers a bitmap-only filter beside all pictures, the group's does not.
    virtual QString ChoosePicture(QWidget* parent, bool bitmapFilter);
    // One file to send offline; empty when cancelled.
    virtual std::wstring ChooseOfflineFile(QWidget* parent);
    // Where to save a received file, proposing its stored path (its folder
    // and name); empty when cancelled.
    virtual std::wstring ChooseSavePath(QWidget* parent, const std::wstring& storedPath);
};

// The environment every chat window uses; null restores the default.
void SetChatEnvironment(IChatEnvironment* environment);
IChatEnvironment& ChatEnvironment();

// The views, input tools and text faces both conversation windows use are
// the conversation core's (conversation/conversation_views.h).
