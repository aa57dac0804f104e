// The pending-message index and the received-message history bodies.

#include "msgflow/msg_cache.h"

#include "skin_icons.h"

#include "log_util.h"
#include "message/records.h"
#include "message/stanza_readers.h"
#include "module/request.h"
#include "msgflow/chat_packets.h"
#include "msgflow/message.h"
#include "msgflow/trans_message.h"
#include "platform/folders.h"
#include "platform/history_store.h"
#include "platform/text.h"
#include "utility/user_set.h"

#include <algorithm>
#include <iterator>
#include <ctime>
#include <utility>

namespace {


std::wstring FileType(const CXmlDocument& document)
{
    std::wstring type;
    document.GetSubNodeAttribute(L"file", L"type", type);
    return type;
}

} // namespace

int32_t MsgKindOf(const std::wstring& type)
{
    if (type == L"chat")
        return MSG_CHAT;
    if (type == L"event")
        return MSG_EVENT;
    if (type == L"file")
        return MSG_FILE;
    if (type == L"sys")
        return MSG_SYS;
    if (type == L"email")
        return MSG_EMAIL;
    if (type == L"udpfile")
        return MSG_UDPFILE;
    return MSG_OTHER;
}

MsgTipItem::MsgTipItem(const CXmlDocument& source, const std::wstring& from, const std::wstring& type)
    : document(std::make_unique<CXmlDocument>(GetNodeXmlA(source.Document()))), kind(MsgKindOf(type)),
      sender(kind == MSG_SYS ? std::wstring(kSysMessageKey) : from)
{
    // Copied as UTF-8 and parsed where it lies: a large message costs one
    // more copy of its bytes here, not a wide text besides. A copy that
    // cannot be loaded still goes on by kind and sender; the readers then
    // find it empty.
    document->LoadInPlace();
}

bool MsgTipItem::WriteHistory()
{
    if (kind == MSG_CHAT) {
        // A long body stays in UTF-8 on its way to the store, as it does to
        // its window: it is never widened and narrowed again.
        ChatMessageRecord record;
        UnPackChatMessage(*document, record, kUtf8BodyBytes + 1);
        return WriteChatHistory(std::move(record));
    }
    if (kind == MSG_SYS) {
        FiveStringRecord record;
        UnPackSysMessage(*document, record);
        return WriteSysHistory(record);
    }
    return true;
}

namespace {

// The history body around a text in UTF-8, as pugixml holds text: up to
// its first NUL, and an empty text adds no text node.
std::string historyBodyXml(const std::string& text, const FontRecord* font, uint32_t color)
{
    pugi::xml_document doc;
    XmlNode root = CreateXmlElement(doc, L"historymessage");
    XmlNode title = CreateXmlElement(doc, L"title");
    XmlNode body = CreateXmlElement(doc, L"body");
    if (font)
        SetMsgFontAttributes(body, *font, color);
    if (!text.empty()) {
        pugi::xml_node node = body.append_child(pugi::node_pcdata);
        if (!node || !node.set_value(text.c_str()))
            throw XmlError("history body: out of memory");
    }
    AppendXmlChild(root, title);
    AppendXmlChild(root, body);
    return GetNodeXmlA(root);
}

} // namespace

std::wstring ReceivedHistoryBody(const std::wstring& text, const FontRecord* font, uint32_t color)
{
    return platform::UTF82W(historyBodyXml(platform::W2UTF8(text), font, color));
}

std::string ReceivedHistoryBodyUtf8(std::string text, const FontRecord* font, uint32_t color)
{
    // The same bytes as the wide form stored: bad sequences become U+FFFD.
    return historyBodyXml(platform::WellFormedUtf8(std::move(text)), font, color);
}

bool WriteChatHistory(ChatMessageRecord record)
{
    his_feild_st entry;
    entry.type = L"single";
    entry.from = record.from;
    entry.to = MsgFlowContext().Account();
    entry.time = static_cast<int64_t>(std::time(nullptr));
    if (record.utf8Body.empty())
        entry.content = ReceivedHistoryBody(record.body, &record.font, record.color);
    else
        entry.contentUtf8 = ReceivedHistoryBodyUtf8(std::move(record.utf8Body), &record.font, record.color);
    return WriteHistoryRecord(std::move(entry));
}

bool WriteSysHistory(const FiveStringRecord& record)
{
    his_feild_st entry;
    entry.type = L"system";
    entry.from = record.s1;
    entry.to = MsgFlowContext().Account();
    entry.time = ParseDateTime(record.s3).value_or(0);
    entry.content = ReceivedHistoryBody(record.s4, nullptr, 0);
    entry.subject = record.s2;
    return WriteHistoryRecord(entry);
}

// ---- Tip workflow ---------------------------------------------------------------

// The sound is handed to the sound player's thread (QueueSoundFile) and the
// step goes on at once: it never waits for the sound server, which may
// accept a connection and then not answer for 30 s while the message waits
// to be stored and shown. What it returns is whether the sound was handed
// over, not whether it played; with more than a few sounds waiting a new
// one is dropped, and one that could not start within 2 s is dropped
// rather than played late.
bool MsgTipWorkFlow::PlaySoundStep(const MsgTipItem& item)
{
    IMsgFlowContext& context = MsgFlowContext();
    const SoundSettings sounds = context.GetSounds();
    auto play = [&](int event) { return sounds.flags[event] != 0 && context.PlaySound(sounds.files[event]); };
    switch (item.kind) {
    case MSG_CHAT:
    case MSG_SYS:
        return play(SOUND_MSG);
    case MSG_FILE:
        return FileType(*item.document) == L"send" && play(SOUND_MSG);
    case MSG_EVENT: {
        const CUserSet* settings = context.GetUserSet();
        if (!settings || !settings->bNodgeTip)
            return false;
        ChatEventRecord event;
        UnPackEventMessage(*item.document, event);
        return event.method == L"nudge" && play(SOUND_SHAKE);
    }
    default:
        return false;
    }
}

bool MsgTipWorkFlow::IsSenderOnline(const std::wstring& sender)
{
    IMsgFlowContext& context = MsgFlowContext();
    if (auto entry = context.FindFriend(sender))
        return entry->status != 0;
    if (auto entry = context.FindDirectoryUser(sender))
        return entry->status != 0;
    MSGFLOW_LOG_PV();
    return false;
}

bool MsgTipWorkFlow::AutoReplyStep(const MsgTipItem& item)
{
    if (item.kind != MSG_CHAT)
        return false;
    // An auto-reply or an offline message is never answered. Its flag is
    // all that is read of it here: the whole message (its body may be
    // megabytes) only once an answer goes out.
    std::wstring flag;
    item.document->GetRootNodeAttribute(L"flag", flag);
    if (flag == L"offline" || flag == L"autoreply")
        return false;
    if (!IsSenderOnline(item.sender))
        return false;
    IMsgFlowContext& context = MsgFlowContext();
    const CUserSet* settings = context.GetUserSet();
    if (!settings || !settings->bAutoReply || settings->autoReplyTexts.empty() || settings->autoReplyTip < 0)
        return false;
    // Only do-not-disturb and away answer.
    if (context.CurrentPresence() <= 1)
        return false;
    ChatMessageRecord message;
    UnPackChatMessage(*item.document, message);
    std::wstring text = kAutoReplyPrefix;
    if (static_cast<size_t>(settings->autoReplyTip) < settings->autoReplyTexts.size())
        text += settings->autoReplyTexts[settings->autoReplyTip];
    CSingleChatMsgMgr* builder = context.GetSingleChatMsgMgr();
    if (!builder)
        return false;
    // Marked as an auto-reply only: the peer's reader then knows it for one
    // and shows it as such; it answers neither flag, so no reply loop starts.
    const std::wstring stanza =
        builder->GetChatMessagePack(item.sender, text, message.font, 0, /*autoReply=*/true, /*offline=*/false);
    return SendPacket(stanza) >= 0;
}

bool MsgTipWorkFlow::RecentTalkStep(const MsgTipItem& item)
{
    std::wstring from, type;
    item.document->GetRootNodeAttribute(L"from", from);
    item.document->GetRootNodeAttribute(L"type", type);
    static const wchar_t* const kTalkTypes[] = {L"chat", L"file", L"voice", L"video", L"remotedesk", L"wboard"};
    if (std::none_of(std::begin(kTalkTypes), std::end(kTalkTypes), [&](const wchar_t* t) { return type == t; }))
        return false;
    // The time goes whole: cut to 32 bits it would turn negative in 2038
    // and the panel would put the talk last.
    const auto now = static_cast<int64_t>(MsgFlowContext().Now());
    // Handed on in its turn among the records, not sent from here: the
    // reader does not wait for the windows' thread once a message. The
    // panel is sent the text there, which lives only for that call.
    CallInTurn([from, now] {
        platform::SendMessage(MsgFlowContext().RecentTalkWindow(), WM_RECENT_TALK,
                              reinterpret_cast<uintptr_t>(from.c_str()), static_cast<intptr_t>(now));
    });
    return true;
}

// ---- Index ----------------------------------------------------------------------

IMMsgCacheMgr::IMMsgCacheMgr()
{
    IMsgFlowContext& context = MsgFlowContext();
    m_contactIcon = context.CreateSkinIcon(kContactImage);
    m_sysIcon = context.CreateSkinIcon(kSysMessageImage);
}

IMMsgCacheMgr::~IMMsgCacheMgr()
{
    ClearAll();
    IMsgFlowContext& context = MsgFlowContext();
    if (m_contactIcon)
        context.DestroyIcon(m_contactIcon);
    if (m_sysIcon)
        context.DestroyIcon(m_sysIcon);
}

void IMMsgCacheMgr::AddMessage(CXmlDocument& document, const std::wstring& sender, const std::wstring& type)
{
    MsgTipItem item(document, sender, type);
    MsgTipWorkFlow::PlaySoundStep(item);
    MsgTipWorkFlow::AutoReplyStep(item);
    MsgTipWorkFlow::RecentTalkStep(item);
    // The message goes to its window first and is written to the history
    // after: the window's record is a copy, so the write of a large body
    // (or a store held up by another connection) does not hold back what the
    // user is shown. The stanza is freed once both have read it.
    const bool stored = StoreOrForward(item);
    if (stored)
        NotifyStored();
    item.WriteHistory();
    item.document.reset();
}

void IMMsgCacheMgr::NotifyStored()
{
    if (TrayInUse()) {
        std::lock_guard lock(m_lock);
        changed.emit();
    } else {
        SendTipAdd();
        SendTipGetMsg();
    }
}

bool IMMsgCacheMgr::StoreOrForward(MsgTipItem& item)
{
    // The index's lock is not held here: the send below waits for the UI
    // thread, which takes that lock itself.
    if (IsUnseen(item)) {
        IMsgFlowContext& context = MsgFlowContext();
        // The sender counts as pending before its window is made and its
        // record posted: from then on the chat pool ranks that window as one
        // holding unread messages, and a window taken back to make room
        // keeps what it received for the sender's next window. Counted only
        // after the post, a window could take its record and be given away as
        // a spare one, record and all, before the count was made.
        Store(item.sender);
        // A sender's window that is there and held back already needs
        // nothing: a flood of his messages does not wait on the window
        // thread for each.
        IMsgWindow* ready = item.kind == MSG_CHAT || item.kind == MSG_EVENT || item.kind == MSG_FILE
                                ? FindChatWindow(item.sender)
                                : nullptr;
        const bool prepared = ready && ready->ShowState() != 0;
        if ((item.kind == MSG_CHAT || item.kind == MSG_EVENT || item.kind == MSG_FILE) && !prepared) {
            // Sent, not posted: the text stays this thread's, and the main
            // window only reads it during the call rather than freeing it.
            const std::wstring sender = item.sender.substr(0, 510);
            platform::SendMessage(context.MainWindow(), WM_PREPARE_WINDOW, DLG_CHAT,
                                reinterpret_cast<intptr_t>(sender.c_str()));
        } else if (item.kind == MSG_SYS) {
            platform::SendMessage(context.MainWindow(), WM_PREPARE_WINDOW, DLG_SYSMESSAGE, 0);
        }
        if (CMessage* parser = context.GetMessageParser())
            parser->ParseByType(*item.document);
        else
            MSGFLOW_LOG_PV();
        return true;
    }
    if (item.kind == MSG_EVENT) {
        ChatEventRecord event;
        UnPackEventMessage(*item.document, event);
        if (event.method == L"typing" && !FindChatWindow(item.sender))
            return false;
    }
    node.emit(item.document.get());
    return false;
}

bool IMMsgCacheMgr::IsUnseen(MsgTipItem& item)
{
    if (item.kind == MSG_SYS) {
        FiveStringRecord message;
        UnPackSysMessage(*item.document, message);
        if (message.s5 == L"yes")
            return false; // pops up at once through the UI thread
        IMsgWindow* viewer = FindSysMessageWindow();
        return !viewer || (!viewer->IsVisible() && !viewer->IsMinimised());
    }
    const CUserSet* settings = MsgFlowContext().GetUserSet();
    if (settings && settings->bPopupMsg)
        return false;
    if (item.kind == MSG_CHAT) {
        IMsgWindow* window = FindChatWindow(item.sender);
        return !window || (!window->IsVisible() && !window->IsMinimised() && window->ShowState() != 2);
    }
    if (item.kind == MSG_FILE && FileType(*item.document) != L"cancel") {
        IMsgWindow* window = FindChatWindow(item.sender);
        return !window || (!window->IsVisible() && !window->IsMinimised());
    }
    return false;
}

bool IMMsgCacheMgr::IsDefaultIcon(IconHandle icon) const
{
    return icon == m_contactIcon || icon == m_sysIcon;
}

IconHandle IMMsgCacheMgr::MakeSenderIcon(const std::wstring& sender)
{
    if (sender == kSysMessageKey)
        return m_sysIcon;
    IMsgFlowContext& context = MsgFlowContext();
    if (auto entry = context.FindFriend(sender); entry && !entry->avatar.empty()) {
        if (IconHandle icon = context.CreateAvatarIcon(platform::GetAvatarDir() + entry->avatar))
            return icon;
    }
    return m_contactIcon;
}

void IMMsgCacheMgr::Store(const std::wstring& sender)
{
    const IconHandle icon = MakeSenderIcon(sender);
    std::lock_guard lock(m_lock);
    ++m_counts[sender];
    auto it = m_icons.find(sender);
    if (it != m_icons.end()) {
        if (it->second != icon && !IsDefaultIcon(it->second))
            MsgFlowContext().DestroyIcon(it->second);
        it->second = icon;
    } else {
        m_icons.emplace(sender, icon);
    }
    Unlist(sender);
    m_pending.push_back(sender);
    m_pendingAt.emplace(sender, std::prev(m_pending.end()));
}

void IMMsgCacheMgr::Unlist(const std::wstring& sender)
{
    if (auto at = m_pendingAt.find(sender); at != m_pendingAt.end()) {
        m_pending.erase(at->second);
        m_pendingAt.erase(at);
    }
}

int IMMsgCacheMgr::RemoveSender(const std::wstring& sender, bool dropCount)
{
    std::lock_guard lock(m_lock);
    Unlist(sender);
    if (TrayInUse())
        changed.emit();
    else
        SendTipGetMsg();
    if (dropCount)
        m_counts.erase(sender);
    return 0;
}

void IMMsgCacheMgr::OpenSender(const std::wstring& sender)
{
    {
        std::lock_guard lock(m_lock);
        if (sender == kSysMessageKey) {
            if (IMsgWindow* viewer = FindSysMessageWindow()) {
                viewer->ShowNextMessage();
                viewer->SetShowState(1);
            }
        } else if (IMsgWindow* window = FindChatWindow(sender)) {
            window->OpenChatDialog();
        } else if (IMsgWindow* room = FindGroupWindow(sender)) {
            room->OpenChatDialog(); // a room counted pending by its messages
        } else if (IMsgWindow* made = GetOrCreateChatWindow(sender)) {
            // The pool took the hidden window back to make room; a new one
            // shows the messages it held.
            made->OpenChatDialog();
        }
    }
    RemoveSender(sender, true);
}

void IMMsgCacheMgr::IgnoreAll()
{
    std::lock_guard lock(m_lock);
    m_pending.clear();
    m_pendingAt.clear();
    changed.emit();
}

void IMMsgCacheMgr::ClearAll()
{
    std::lock_guard lock(m_lock);
    m_pending.clear();
    m_pendingAt.clear();
    for (const auto& [sender, icon] : m_icons) {
        if (icon && !IsDefaultIcon(icon))
            MsgFlowContext().DestroyIcon(icon);
    }
    m_icons.clear();
    changed.emit();
}

std::vector<std::wstring> IMMsgCacheMgr::GetPendingSenders() const
{
    std::lock_guard lock(m_lock);
    return {m_pending.begin(), m_pending.end()};
}

std::vector<std::wstring> IMMsgCacheMgr::GetPendingSenders(size_t limit) const
{
    std::lock_guard lock(m_lock);
    std::vector<std::wstring> senders;
    senders.reserve(std::min(limit, m_pending.size()));
    for (auto it = m_pending.begin(); it != m_pending.end() && senders.size() < limit; ++it)
        senders.push_back(*it);
    return senders;
}

size_t IMMsgCacheMgr::PendingCount() const
{
    std::lock_guard lock(m_lock);
    return m_pending.size();
}

bool IMMsgCacheMgr::IsPending(const std::wstring& sender) const
{
    std::lock_guard lock(m_lock);
    return m_pendingAt.count(sender) != 0;
}

int32_t IMMsgCacheMgr::GetUnreadCount(const std::wstring& sender) const
{
    std::lock_guard lock(m_lock);
    auto it = m_counts.find(sender);
    return it == m_counts.end() ? -1 : it->second;
}

IconHandle IMMsgCacheMgr::GetSenderIcon(const std::wstring& sender) const
{
    std::lock_guard lock(m_lock);
    auto it = m_icons.find(sender);
    return it == m_icons.end() ? 0 : it->second;
}
