// What the messaging layer needs of the rest of the client, behind two small
// interfaces: IMsgFlowContext (the application singleton's members and the
// user's settings, the friend list, the sound layer, icons) and IMsgWindow
// (a conversation window as the dialog manager hands it out). The
// application singleton implements the context and installs it with
// SetMsgFlowContext; the windows implement IMsgWindow. Tests install doubles.
//
// Also the window-message numbers the layer posts, and the process-wide tray
// flag.
//
// Records posted with a window message travel in lParam (the window-message
// layer frees an undelivered record through lParam's deleter); where a kind
// goes with the record, it travels in wParam.
#pragma once

#include "dialog/dialog_pool.h"
#include "platform/winmsg.h"
#include "utility/sound.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

class CUserSet;
class history;
class IMMsgCacheMgr;
class CSingleChatMsgMgr;
class CMulChatMsgMgr;
class CMessage;
struct ChatMessageRecord;
struct ChatEventRecord;
struct FiveStringRecord;
struct SevenStringRecord;
struct FileResultRecord;
struct RoomEventRecord;
struct MessageErrorRecord;

// Window messages of the messaging layer. A posted record always travels
// in lParam, with the kind (or 0) in wParam: one way for every record the
// program posts (platform::PostRecord), which its receivers and the batch
// that frees an undelivered one rely on.
enum MsgFlowMessage : uint32_t {
    WM_MSG_TO_MAIN = 2031,        // wParam kind 1..8, lParam the record
    WM_ROOM_TO_MAIN = 2032,       // wParam kind 9 or 10, lParam the record
    WM_SYSMSG_TO_MAIN = 2090,     // lParam a system-message FiveStringRecord
    WM_MAIL_NOTICE = 2097,        // wParam 1: lParam a new-mail FiveStringRecord; 0: lParam a std::wstring count
    WM_CHAT_MESSAGE = 3169,       // to a chat window: lParam a ChatMessageRecord
    WM_CHAT_EVENT = 3170,         // to a chat window: lParam a ChatEventRecord
    WM_CHAT_FILE = 3172,          // to a chat window: wParam kind 3..6, lParam the file record
    WM_CHAT_SEND_ERROR = 3171,    // to a chat window: lParam a MessageErrorRecord (a message the server refused)
    WM_ROOM_MESSAGE = 3546,       // to a group window: lParam a RoomMessageRecord
    WM_ROOM_EVENT = 3547,         // to a group window: lParam a RoomEventRecord
    WM_SYSMSG_TO_VIEWER = 4525,   // to the system-message viewer: lParam a FiveStringRecord
    WM_RECENT_TALK = 5425,        // sent: wParam a const wchar_t* sender, lParam the time (seconds since 1970, 64 bits)
    WM_PREPARE_WINDOW = 6579,     // sent: wParam 2 (lParam a const wchar_t* sender) or 12 (lParam 0)
    // Translate service, posted to the main window. A text travels in
    // lParam with wParam 0, where every record this layer posts travels, so
    // that one rule frees it when the window is gone before it arrives.
    WM_TIP_SELECT_USER = 2047,
    WM_TIP_CLOSE_MAIN = 2054,
    WM_TIP_SHOW_MAIN = 2088,
    WM_TIP_ALL = 6580,            // lParam 0 cancel, 1 show
    WM_TIP_SHOW_CHAT = 6581,      // lParam a std::wstring: the jid
    WM_TIP_SHOW_SYS = 6582,
    WM_TIP_SHOW_MULCHAT = 6583,   // lParam a std::wstring: the jids, each followed by ";"
    WM_TIP_SHOW_SMS = 6584,       // lParam a std::wstring: the jid
};

// Kinds of records posted to the main window (wParam of 2031 and 2032).
enum MsgRecordKind : uintptr_t {
    KIND_CHAT_MESSAGE = 1,    // ChatMessageRecord
    KIND_CHAT_EVENT = 2,      // ChatEventRecord
    KIND_FILE_DATA = 3,       // FiveStringRecord
    KIND_FILE_DATA_RESULT = 4,// FourStringRecord
    KIND_FILE_SEND = 5,       // FiveStringRecord
    KIND_FILE_RESULT = 6,     // FileResultRecord
    KIND_STUN_INFO = 7,       // SevenStringRecord
    KIND_STUN_RESPONSE = 8,   // StunResponseRecord
    KIND_ROOM_MESSAGE = 9,    // RoomMessageRecord (a room whose window is not open)
    KIND_ROOM_EVENT = 10,     // RoomEventRecord
    KIND_SEND_ERROR = 11,     // MessageErrorRecord (2031: a refused message to a peer whose chat is not open)
};

// The layer looks windows up in the dialog manager's pools DLG_CHAT (keyed by
// the peer's user id), DLG_MULCHAT (by the room id) and DLG_SYSMESSAGE (by
// kSysMessageKey); the constants are the dialog manager's.

inline constexpr const wchar_t* kSysMessageKey = L"sysmessage";

// Frees a record the layer posted, by message and kind; for receivers and
// for tests. Unknown combinations free nothing.
void FreePostedRecord(uint32_t message, uintptr_t wParam, intptr_t lParam);

// A conversation window (chat window, group window or system-message viewer)
// as the messaging layer uses it. The operations that touch the window run on
// the UI thread, except Show and ConnectToPeer, which the dispatcher may call
// from the parse thread for UDP file messages; a window hands such work on to
// its own thread. The defaults do nothing, so a window implements what its
// kind offers.
class IMsgWindow {
public:
    virtual ~IMsgWindow() = default;

    virtual platform::WindowHandle Handle() const = 0;
    virtual bool IsVisible() const { return false; }
    virtual bool IsMinimised() const { return false; }
    // The chat window's show state (2: shown by the user).
    virtual int ShowState() const { return 0; }
    virtual void SetShowState(int) {}
    virtual void SetKey(const std::wstring&) {}
    // Shows the window without raising it.
    virtual void Show() {}
    // Restores, raises and focuses the input box.
    virtual void OpenChatDialog() {}

    // Chat window.
    // The record is given up: its body may be megabytes.
    virtual void ShowRecvMessage(ChatMessageRecord&&) {}
    virtual void OnRecvNudgeOrTyping(const ChatEventRecord&) {}
    virtual void OnRecvFileOffer(const FiveStringRecord&) {}
    // The server refused a message this user sent to the window's peer.
    virtual void OnSendRefused(const MessageErrorRecord&) {}
    // The file pane, when the window has one whose window still exists.
    virtual bool HasFilePane() const { return false; }
    virtual void OnPeerAnswer(const FileResultRecord&) {}
    // Stun information; the window passes it to its file pane, if it has
    // one by the time the window's thread takes it.
    virtual void ConnectToPeer(const SevenStringRecord&) {}
    // Group window.
    virtual void OnRoomEvent(const RoomEventRecord&) {}
    // System-message viewer.
    virtual void ShowNextMessage() {}
};

// A friend-list or directory entry, as far as the layer reads it.
struct ContactInfo {
    int32_t status = 0;  // 0 offline, 1 online, 2 busy, 3 away
    std::wstring avatar; // avatar file name in the avatar folder; empty: none
};

using IconHandle = intptr_t; // 0: no icon

// Thread-safe: the parse thread, the replay thread and the UI thread call it.
class IMsgFlowContext {
public:
    virtual ~IMsgFlowContext() = default;

    // The client's history store (open between sign-in and sign-out), or null.
    virtual history* GetHistory() { return nullptr; }
    // The pending-message index, or null.
    virtual IMMsgCacheMgr* GetMsgCacheMgr() { return nullptr; }
    // The one-to-one chat packet builder, or null.
    virtual CSingleChatMsgMgr* GetSingleChatMsgMgr() { return nullptr; }
    // The group-chat packet manager, or null; it learns each room's subject
    // from the room events the dispatcher parses.
    virtual CMulChatMsgMgr* GetMulChatMsgMgr() { return nullptr; }
    // The main window's message parser, or null.
    virtual CMessage* GetMessageParser() { return nullptr; }
    // The user's settings, or null before sign-in. Read without a lock.
    virtual const CUserSet* GetUserSet() { return nullptr; }
    // Set while the user has locked the client.
    virtual bool IsLocked() { return false; }
    // The signed-in account.
    virtual std::wstring Account() { return {}; }
    // The user's own presence: -2 disconnected .. 3 away.
    virtual int CurrentPresence() { return -2; }
    // The time of day that stamps what arrives, as the windows read it.
    virtual std::time_t Now() { return std::time(nullptr); }

    virtual platform::WindowHandle MainWindow() { return 0; }
    // The main window's recent-contacts panel.
    virtual platform::WindowHandle RecentTalkWindow() { return 0; }
    // Whether the dialog manager exists (window lookups log its absence).
    virtual bool HasDialogManager() { return false; }
    // The used window of a pool type and key, or null. Takes the dialog
    // manager's lock, so callers may hold the pending index's lock, never
    // the other way round.
    virtual IMsgWindow* FindWindow(int type, const std::wstring& key) { (void)type, (void)key; return nullptr; }
    // The same, or an idle or new window handed out under the key. UI thread.
    virtual IMsgWindow* GetOrCreateWindow(int type, const std::wstring& key) { (void)type, (void)key; return nullptr; }

    // The friend list's first entry of the user, and the directory's.
 // Whether a sender is in the friend list and its first entry, in one look-up.
    virtual std::optional<ContactInfo> FindFriend(const std::wstring& uid) { (void)uid; return std::nullopt; }
    virtual std::optional<ContactInfo> FindDirectoryUser(const std::wstring& uid) { (void)uid; return std::nullopt; }
    // The organisation name of the user, or the id itself when unknown.
    virtual std::wstring GetDisplayName(const std::wstring& uid) { return uid; }

    // The sound list and the player (the sound layer of utility/sound.h).
    virtual SoundSettings GetSounds() { return GetSoundSettings(); }
    virtual bool PlaySound(const std::wstring& path) { return QueueSoundFile(path); }

    // Icons: one of the skin's images (40 contact, 15 system messages), an
    // avatar picture file; 0 when it cannot be made.
    virtual IconHandle CreateSkinIcon(int image) { (void)image; return 0; }
    virtual IconHandle CreateAvatarIcon(const std::wstring& path) { (void)path; return 0; }
    virtual void DestroyIcon(IconHandle icon) { (void)icon; }
};

// Thread-safe. The context must outlive every thread that may still use it.
void SetMsgFlowContext(IMsgFlowContext* context);
// Never null: without an installed context, a context that has nothing.
IMsgFlowContext& MsgFlowContext();

// The process-wide tray flag: true at start; false when the command line ends
// with "notray", and then the client tells an outside tip client about
// pending messages with tip packets. Thread-safe.
bool TrayInUse();
void SetTrayInUse(bool inUse);

// The history store is one object for the client; its writes are serialised
// here. Stamps nothing: the caller fills the record. False without a store or
// when the write fails. While the frame reader hands out a run of frames
// (a burst of received messages), records are held and written in one
// transaction when the run is over (FlushHistoryWrites, installed as the
// reader's handled handler with the context), once 500 are held, or once
// the oldest has been held for 250 ms (checked at each record and between
// frames), so that what the user was shown is stored within a second
// however long the burst goes on; true then means held.
struct his_feild_st;
bool WriteHistoryRecord(const his_feild_st& record);
// The same, taking the record over (a large body is then not copied).
bool WriteHistoryRecord(his_feild_st&& record);
// Writes the held records now. False when that write fails (the records are
// then logged and dropped).
bool FlushHistoryWrites();
// Writes the held records when the oldest has waited its time; true when
// there was nothing due.
bool FlushDueHistoryWrites();
// The clock the holding time is measured on (null: the system's). For
// tests; the clock must outlive its use.
namespace platform { class Clock; }
void SetHistoryClock(const platform::Clock* clock);
