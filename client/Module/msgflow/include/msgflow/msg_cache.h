// The pending-message index: the first stop of every incoming message
// stanza. It runs the tip workflow (sound, auto-reply, recent contacts),
// writes received chat and system messages to the history store, and then
// either parses an unseen message at once and counts its sender as pending,
// or hands the stanza to the UI thread through the node signal.
#pragma once

#include "common/font_record.h"
#include "common/sigslot.h"
#include "common/xml_document.h"
#include "msgflow/context.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct ChatMessageRecord;
struct FiveStringRecord;

// Kinds of message stanza, from the type attribute.
enum MsgKind : int32_t {
    MSG_OTHER = 0,
    MSG_CHAT = 1,
    MSG_EVENT = 2,
    MSG_FILE = 3,
    MSG_SYS = 4,
    MSG_EMAIL = 5,
    MSG_UDPFILE = 6,
};
int32_t MsgKindOf(const std::wstring& type);

// One incoming stanza as the index and the tip workflow see it: a private
// copy of the document, its kind and the sender id ("sysmessage" for every
// system message). Parse thread.
struct MsgTipItem {
    MsgTipItem(const CXmlDocument& source, const std::wstring& sender, const std::wstring& type);

    // Writes the history record of a chat or system message; other kinds
    // write nothing. The store's success flag (true when nothing is due).
    bool WriteHistory();

    std::unique_ptr<CXmlDocument> document;
    int32_t kind = MSG_OTHER;
    std::wstring sender;
};

// The steps every incoming message goes through before it is stored or
// forwarded; none changes the item or stops the others. Parse thread.
namespace MsgTipWorkFlow {
// Hands at most one sound to the sound player; true when one was handed over.
bool PlaySoundStep(const MsgTipItem& item);
// Sends at most one auto-reply; true when one was sent.
bool AutoReplyStep(const MsgTipItem& item);
bool IsSenderOnline(const std::wstring& sender);
// Tells the recent-contacts panel about the sender of a conversation message.
bool RecentTalkStep(const MsgTipItem& item);
// The prefix put before the chosen auto-reply text.
inline constexpr const wchar_t* kAutoReplyPrefix = L"[自动回复] ";
} // namespace MsgTipWorkFlow

// The history body of a received message: historymessage without a type,
// an empty title and the body with the text (and the font attributes, when
// given).
std::wstring ReceivedHistoryBody(const std::wstring& text, const FontRecord* font, uint32_t color);
// The same in UTF-8 from a text in UTF-8: the bytes ReceivedHistoryBody
// gives for the text decoded, narrowed again.
std::string ReceivedHistoryBodyUtf8(std::string text, const FontRecord* font, uint32_t color);
// History bodies of received messages, written through WriteHistoryRecord.
// A chat whose body came as UTF-8 (`utf8Body`) is stored from it as it is.
bool WriteChatHistory(ChatMessageRecord record);
bool WriteSysHistory(const FiveStringRecord& record);

// Thread-safe. AddMessage runs on the parse thread; the rest on the UI
// thread. The lock is re-entrant and held while the change signal runs, so
// its subscribers may read the index back; inside it the dialog manager's
// lock may be taken, never the other way round. No blocking send to another
// thread ever happens under it.
class IMMsgCacheMgr {
public:
    IMMsgCacheMgr();
    ~IMMsgCacheMgr();
    IMMsgCacheMgr(const IMMsgCacheMgr&) = delete;
    IMMsgCacheMgr& operator=(const IMMsgCacheMgr&) = delete;

    // The intake of one message stanza; the document stays the caller's.
    void AddMessage(CXmlDocument& document, const std::wstring& sender, const std::wstring& type);

    // Removes the sender from the pending list; with dropCount also its count. 0.
    int RemoveSender(const std::wstring& sender, bool dropCount);
    // Brings the sender's window to the front and removes the sender.
    void OpenSender(const std::wstring& sender);
    // Empties the pending list; counts and icons stay.
    void IgnoreAll();
    // Empties the pending list and the icons (the default icons stay); counts stay.
    void ClearAll();
    // Counts the sender as pending: count up, icon renewed, moved to the end.
    void Store(const std::wstring& sender);
    // Tells the tray (change signal) or the outside tip client (tip add and
    // getmsg) that a sender was stored.
    void NotifyStored();

    std::vector<std::wstring> GetPendingSenders() const;
    // The first `limit` pending senders (oldest first), without copying the
    // rest: the tray and the tip read the front on every message.
    std::vector<std::wstring> GetPendingSenders(size_t limit) const;
    size_t PendingCount() const;
    bool IsPending(const std::wstring& sender) const;
    // -1 when the sender has no count.
    int32_t GetUnreadCount(const std::wstring& sender) const;
    // Owned by the index; 0 when the sender has none.
    IconHandle GetSenderIcon(const std::wstring& sender) const;
    // The skin's contact and system-message icons, made once with the index
    // (on the UI thread) and owned by it; 0 when the skin has none.
    IconHandle ContactIcon() const { return m_contactIcon; }
    IconHandle SysMessageIcon() const { return m_sysIcon; }

    // Emitted whenever the pending list or the icons change (lock held).
    sigslot::signal0 changed;
    // Emitted with the CXmlDocument* of a stanza for the UI thread; the
    // subscriber takes its own copy and posts to its thread.
    sigslot::signal1<void*> node;

private:
    bool StoreOrForward(MsgTipItem& item);
    bool IsUnseen(MsgTipItem& item);
    IconHandle MakeSenderIcon(const std::wstring& sender);
    bool IsDefaultIcon(IconHandle icon) const;

    mutable std::recursive_mutex m_lock;
    // Takes the sender off the pending list, when it is there; lock held.
    void Unlist(const std::wstring& sender);

    std::list<std::wstring> m_pending;
    // Where each pending sender stands in m_pending: a client with thousands
    // of senders waiting looks one up (a window pool ranking its windows
    // asks for every window) without walking the list.
    std::unordered_map<std::wstring, std::list<std::wstring>::iterator> m_pendingAt;
    std::map<std::wstring, int32_t> m_counts;
    std::map<std::wstring, IconHandle> m_icons;
    IconHandle m_contactIcon = 0;
    IconHandle m_sysIcon = 0;
};
