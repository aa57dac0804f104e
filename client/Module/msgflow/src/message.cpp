// The incoming-message dispatcher and the delivery functions of the main
// window's handlers.
#include "msgflow/message.h"

#include "common/xml_document.h"
#include "log_util.h"
#include "message/records.h"
#include "message/stanza_readers.h"
#include "msgflow/chat_packets.h"
#include "msgflow/msg_cache.h"
#include "module/session.h"
#include "platform/text_in_flight.h"
#include "utility/user_set.h"

#include <ctime>
#include <cwctype>
#include <functional>
#include <new>
#include <string_view>

namespace {

// Whether a stanza's sender is the server itself: it names no sender, or
// only its own domain, the one of the signed-in account (domains compare
// without regard to case). A user's id, a resource or another domain is
// somebody else.
bool FromTheServer(const std::wstring& from, const std::wstring& account)
{
    if (from.empty())
        return true;
    const size_t at = account.rfind(L'@');
    if (at == std::wstring::npos)
        return false;
    const std::wstring_view domain = std::wstring_view(account).substr(at + 1);
    if (domain.empty() || from.size() != domain.size())
        return false;
    for (size_t i = 0; i < from.size(); ++i) {
        const wchar_t a = from[i], b = domain[i];
        if (a != b && !(a < 128 && b < 128 && std::towlower(a) == std::towlower(b)))
            return false;
    }
    return true;
}

// The batch of the main window's parser, which delivers on the windows'
// thread; null before there is one.
CIncomingBatch* Batch()
{
    CMessage* parser = MsgFlowContext().GetMessageParser();
    return parser ? &parser->Batch() : nullptr;
}

void DeliverOrphaned(uint32_t message, uintptr_t wParam, intptr_t lParam);

// A record carrying a body a peer sent takes the body's bytes, and its own,
// of the client's budget of text in flight before it is posted (a record
// re-posted keeps what it holds), so however small the messages of a flood
// their number waiting is bounded too. Only the session's reader, while it
// hands on a frame, waits for the budget; the windows' thread, which gives
// the bytes back, never does. Records go through the parser's batch, in the
// order they were made, a slice at a time.
template <typename T>
bool Post(platform::WindowHandle window, uint32_t message, uintptr_t wParam, std::unique_ptr<T> record)
{
    if constexpr (requires { record->inFlight; record->body; }) {
        if (record && record->inFlight.Empty()) {
            size_t bytes = record->body.size() * sizeof(wchar_t) + sizeof(T);
            if constexpr (requires { record->utf8Body; })
                bytes += record->utf8Body.size();
            record->inFlight = platform::TextInFlight::Client().Take(bytes, HandlingFrames());
        }
    }
    CIncomingBatch* batch = Batch();
    if (!batch || !record)
        return platform::PostRecord<T>(window, message, wParam, std::move(record));
    if (!platform::IsWindow(window))
        return false; // the record is freed here
    batch->Post(window, message, wParam, reinterpret_cast<intptr_t>(record.release()),
                [](intptr_t p) { delete reinterpret_cast<T*>(p); }, DeliverOrphaned);
    return true;
}


// To the sender's chat window when one is open, else to the main window.
template <typename T>
void PostToChatOrMain(const std::wstring& from, uint32_t chatMessage, uintptr_t kind, std::unique_ptr<T> record,
                      platform::WindowHandle mainWindow)
{
    if (IMsgWindow* window = FindChatWindow(from))
        Post(window->Handle(), chatMessage, chatMessage == WM_CHAT_FILE ? kind : 0, std::move(record));
    else
        Post(mainWindow, WM_MSG_TO_MAIN, kind, std::move(record));
}

IMsgWindow* Find(int type, const std::wstring& key)
{
    IMsgFlowContext& context = MsgFlowContext();
    if (!context.HasDialogManager()) {
        MSGFLOW_LOG_PV();
        return nullptr;
    }
    return context.FindWindow(type, key);
}

IMsgWindow* GetOrCreate(int type, const std::wstring& key)
{
    IMsgFlowContext& context = MsgFlowContext();
    if (!context.HasDialogManager()) {
        MSGFLOW_LOG_PV();
        return nullptr;
    }
    IMsgWindow* window = context.FindWindow(type, key);
    if (!window)
        window = context.GetOrCreateWindow(type, key);
    if (window)
        window->SetKey(key);
    return window;
}

bool ParseFile(CXmlDocument& document, platform::WindowHandle mainWindow)
{
    std::wstring fileType;
    if (document.GetSubNodeAttribute(L"file", L"type", fileType) != 0) {
        OVIK_CLIENT_LOG(L"GetSubNodeAttribute error");
        return false;
    }
    auto fail = [] {
        OVIK_CLIENT_LOG(L"UnPackFile error");
        return false;
    };
    if (fileType == L"data") {
        auto record = std::make_unique<FiveStringRecord>();
        if (!UnPackFileData(document, *record))
            return fail();
        const std::wstring sender = record->s1;
        PostToChatOrMain(sender, WM_CHAT_FILE, KIND_FILE_DATA, std::move(record), mainWindow);
    } else if (fileType == L"dataresult") {
        auto record = std::make_unique<FourStringRecord>();
        if (!UnPackFileDataResult(document, *record))
            return fail();
        const std::wstring sender = record->s1;
        PostToChatOrMain(sender, WM_CHAT_FILE, KIND_FILE_DATA_RESULT, std::move(record), mainWindow);
    } else if (fileType == L"send") {
        auto record = std::make_unique<FiveStringRecord>();
        if (!UnPackFileSend(document, *record))
            return fail();
        const std::wstring sender = record->s1;
        PostToChatOrMain(sender, WM_CHAT_FILE, KIND_FILE_SEND, std::move(record), mainWindow);
    } else if (fileType == L"result" || fileType == L"cancel") {
        auto record = std::make_unique<FileResultRecord>();
        if (!UnPackFileResult(document, *record))
            return fail();
        const std::wstring sender = record->from;
        PostToChatOrMain(sender, WM_CHAT_FILE, KIND_FILE_RESULT, std::move(record), mainWindow);
    }
    return true;
}

bool ParseUdpFile(CXmlDocument& document, platform::WindowHandle mainWindow)
{
    std::wstring udpType;
    if (document.GetSubNodeAttribute(L"udpfile", L"type", udpType) != 0) {
        OVIK_CLIENT_LOG(L"GetSubNodeAttribute error");
        return false;
    }
    if (udpType == L"stuninfor") {
        auto record = std::make_unique<SevenStringRecord>();
        if (!UnPackUdpFileStunInfo(document, *record)) {
            OVIK_CLIENT_LOG(L"UnPackFile error");
            return false;
        }
        if (FindChatWindow(record->s1)) {
            // Handed on in its turn on the windows' thread, which owns the
            // window and its pane, not called from the reader's: whether or
            // not the pane is there yet, an offer queued for the window just
            // before may be what makes it. A window gone meanwhile is made
            // again for it.
            std::shared_ptr<SevenStringRecord> stun(std::move(record));
            CallInTurn([stun] {
                if (IMsgWindow* window = FindChatWindow(stun->s1)) {
                    window->ConnectToPeer(*stun);
                    ShowWindowUnlessLocked(window);
                } else {
                    DeliverStunInfo(std::make_unique<SevenStringRecord>(*stun));
                }
            });
        } else {
            Post(mainWindow, WM_MSG_TO_MAIN, KIND_STUN_INFO, std::move(record));
        }
    } else if (udpType == L"stunrespons") {
        auto record = std::make_unique<StunResponseRecord>();
        if (!UnPackUdpFileStunResponse(document, *record)) {
            OVIK_CLIENT_LOG(L"UnPackFile error");
            return false;
        }
        if (FindChatWindow(record->from)) {
            // Shown in its turn on the windows' thread, not from the reader's.
            const std::wstring from = record->from;
            CallInTurn([from] {
                IMsgWindow* window = FindChatWindow(from);
                ShowWindowUnlessLocked(window ? window : GetOrCreateChatWindow(from));
            });
        } else {
            Post(mainWindow, WM_MSG_TO_MAIN, KIND_STUN_RESPONSE, std::move(record));
        }
    }
    return true;
}

} // namespace

void CallInTurn(std::function<void()> call)
{
    if (CIncomingBatch* batch = Batch())
        batch->Call(std::move(call));
    else
        call();
}

CMessage::CMessage(platform::WindowHandle mainWindow) : m_mainWindow(mainWindow) {}

bool CMessage::OnMessagePacket(CXmlDocument* document)
{
    if (!document)
        return false;
    std::wstring type, from;
    document->GetRootNodeAttribute(L"type", type);
    document->GetRootNodeAttribute(L"from", from);
    // The server's refusal of a message this user sent is no incoming
    // message: no sound, no reply, no history, nothing pending.
    if (type == L"error")
        return ParseByType(*document);
    if (IMMsgCacheMgr* cache = MsgFlowContext().GetMsgCacheMgr()) {
        cache->AddMessage(*document, from, type);
    } else {
        // Without an index (no singleton yet) the stanza is parsed at once.
        MSGFLOW_LOG_PV();
        ParseByType(*document);
    }
    return true;
}

bool CMessage::OnGroupPacket(CXmlDocument* document)
{
    if (!document) {
        MSGFLOW_LOG_PV();
        return false;
    }
    if (MsgFlowContext().IsLocked()) {
        lockedNode.emit(document);
        return true;
    }
    std::wstring root;
    if (document->GetRootNodeName(root) != 0) {
        MSGFLOW_LOG_PV();
        return false;
    }
    if (root == L"cmessage") {
        auto record = std::make_unique<RoomMessageRecord>();
        if (!UnPackGroupMessage(*document, *record)) {
            OVIK_CLIENT_LOG(L"GetSubNodeAttribute error");
            return true;
        }
        // The room's history record is written here as it comes, as a chat's
        // is, not by the room window: the message may wait unshown (no window
        // yet, or a hidden one) until the user opens the room.
        record->arrived = static_cast<int64_t>(MsgFlowContext().Now());
        WriteRoomHistory(*record);
        if (IMsgWindow* window = FindGroupWindow(record->to))
            Post(window->Handle(), WM_ROOM_MESSAGE, 0, std::move(record));
        else // kept: the main window makes the room's window and counts it pending
            Post(m_mainWindow, WM_ROOM_TO_MAIN, KIND_ROOM_MESSAGE, std::move(record));
    } else if (root == L"cpresence") {
        auto record = std::make_unique<RoomEventRecord>();
        if (!UnPackGroupPresence(*document, *record)) {
            OVIK_CLIENT_LOG(L"GetSubNodeAttribute error");
            return true;
        }
        // The room's own subject, for the room records of later invitations.
        if (!record->subject.empty()) {
            if (CMulChatMsgMgr* rooms = MsgFlowContext().GetMulChatMsgMgr())
                rooms->SetRoomSubject(record->muc, record->subject);
        }
        if (IMsgWindow* window = FindGroupWindow(record->muc))
            Post(window->Handle(), WM_ROOM_EVENT, 0, std::move(record));
        else if (record->type != L"leave")
            Post(m_mainWindow, WM_ROOM_TO_MAIN, KIND_ROOM_EVENT, std::move(record));
    }
    return true;
}

void CMessage::OnNode(void* node)
{
    auto* document = static_cast<CXmlDocument*>(node);
    if (!document)
        return;
    std::wstring root;
    if (document->GetRootNodeName(root) != 0)
        return;
    if (root == L"message")
        OnMessagePacket(document);
    else if (root == L"cmessage" || root == L"cpresence")
        OnGroupPacket(document);
}

bool CMessage::ParseByType(CXmlDocument& document)
{
    std::wstring type;
    document.GetRootNodeAttribute(L"type", type);

    if (type == L"chat") {
        auto record = std::make_unique<ChatMessageRecord>();
        // A long body stays UTF-8 as it came: decoding it is the view's, a
        // slice at a time, and a held one is stored so.
        if (!UnPackChatMessage(document, *record, kUtf8BodyBytes + 1)) {
            OVIK_CLIENT_LOG(L"UnPackChatMessage error");
            return false;
        }
        // The moment it came, whenever its window takes it.
        record->arrived = static_cast<int64_t>(MsgFlowContext().Now());
        const std::wstring sender = record->from;
        PostToChatOrMain(sender, WM_CHAT_MESSAGE, KIND_CHAT_MESSAGE, std::move(record), m_mainWindow);
        return true;
    }
    if (type == L"event") {
        auto record = std::make_unique<ChatEventRecord>();
        if (!UnPackEventMessage(document, *record)) {
            OVIK_CLIENT_LOG(L"UnPackChatMessage error");
            return false;
        }
        if (IMsgWindow* window = FindChatWindow(record->from))
            Post(window->Handle(), WM_CHAT_EVENT, 0, std::move(record));
        else if (record->method != L"typing") // a typing notice never opens a window
            Post(m_mainWindow, WM_MSG_TO_MAIN, KIND_CHAT_EVENT, std::move(record));
        return true;
    }
    if (type == L"file")
        return ParseFile(document, m_mainWindow);
    if (type == L"udpfile")
        return ParseUdpFile(document, m_mainWindow);
    if (type == L"sys") {
        auto record = std::make_unique<FiveStringRecord>();
        if (!UnPackSysMessage(document, *record))
            return false;
        return PostSysMessage(std::move(record), m_mainWindow);
    }
    if (type == L"email") {
        std::wstring method;
        if (document.GetRootNodeAttribute(L"method", method) != 0) {
            OVIK_CLIENT_LOG(L"GetRootNodeAttribute error");
            return false;
        }
        if (method == L"new") {
            auto record = std::make_unique<FiveStringRecord>();
            record->s5 = L"yes";
            if (!UnPackNewMail(document, record->s1, record->s2, record->s4, record->s3))
                return false;
            return Post(m_mainWindow, WM_MAIL_NOTICE, 1, std::move(record));
        }
        if (method == L"unread") {
            auto count = std::make_unique<std::wstring>();
            UnPackMailCount(document, *count);
            return Post(m_mainWindow, WM_MAIL_NOTICE, 0, std::move(count));
        }
        return true;
    }
    if (type == L"error") {
        // Only the server's own refusal (it names no sender or only its
        // domain; whatever a peer sends carries the peer's id) of a message
        // the user sent to that receiver is told; anything else is no
        // refusal of ours.
        std::wstring from;
        document.GetRootNodeAttribute(L"from", from);
        auto record = std::make_unique<MessageErrorRecord>();
        if (!UnPackMessageError(document, *record) || record->to.empty()) {
            OVIK_CLIENT_LOG(L"a refused message that names no receiver");
            return false;
        }
        CSingleChatMsgMgr* sent = MsgFlowContext().GetSingleChatMsgMgr();
        const std::wstring account = MsgFlowContext().Account();
        if (!FromTheServer(from, account) || record->to == account || !sent || !sent->TakeRefusal(record->to)) {
            OVIK_CLIENT_LOG(L"a refusal dropped: not the server's answer to a message of ours");
            return false;
        }
        const std::wstring to = record->to;
        PostToChatOrMain(to, WM_CHAT_SEND_ERROR, KIND_SEND_ERROR, std::move(record), m_mainWindow);
        return true;
    }
    // "voice", "video", "remotedesk" and anything else: nothing to show here.
    return true;
}

IMsgWindow* FindChatWindow(const std::wstring& uid) { return Find(DLG_CHAT, uid); }
IMsgWindow* GetOrCreateChatWindow(const std::wstring& uid) { return GetOrCreate(DLG_CHAT, uid); }
IMsgWindow* FindGroupWindow(const std::wstring& room) { return Find(DLG_MULCHAT, room); }
IMsgWindow* GetOrCreateGroupWindow(const std::wstring& room) { return GetOrCreate(DLG_MULCHAT, room); }
IMsgWindow* FindSysMessageWindow() { return Find(DLG_SYSMESSAGE, kSysMessageKey); }
IMsgWindow* GetOrCreateSysMessageWindow() { return GetOrCreate(DLG_SYSMESSAGE, kSysMessageKey); }

int ShowWindowUnlessLocked(IMsgWindow* window)
{
    if (!window)
        return 1;
    if (!MsgFlowContext().IsLocked())
        window->Show();
    return 0;
}

bool PostSysMessage(std::unique_ptr<FiveStringRecord> record, platform::WindowHandle mainWindow)
{
    if (IMsgWindow* viewer = FindSysMessageWindow())
        return Post(viewer->Handle(), WM_SYSMSG_TO_VIEWER, 0, std::move(record));
    return Post(mainWindow, WM_SYSMSG_TO_MAIN, 0, std::move(record));
}

namespace {

// Gets the sender's chat window or logs; the record is freed by the caller's
// unique_ptr on every path.
IMsgWindow* ChatWindowFor(const std::wstring& from)
{
    IMsgWindow* window = GetOrCreateChatWindow(from);
    if (!window)
        MSGFLOW_LOG_PV();
    return window;
}

// Whether what the sender sent waits, unread, for the user to open it: the
// index counted the sender as pending when it came, and the window the main
// window prepared for it was handed on to another sender before the record
// was posted. The window made again keeps it hidden, as that one would
// have: shown, it would take the sender off the pending list and drop his
// count without the user having been told that he wrote.
bool HeldForPendingSender(IMsgWindow& window, const std::wstring& sender)
{
    IMsgFlowContext& context = MsgFlowContext();
    const CUserSet* settings = context.GetUserSet();
    IMMsgCacheMgr* cache = context.GetMsgCacheMgr();
    if (!cache || (settings && settings->bPopupMsg) || !cache->IsPending(sender) || window.IsVisible() ||
        window.IsMinimised())
        return false;
    if (window.ShowState() == 0)
        window.SetShowState(-1);
    return true;
}

// Shows the sender's window unless what came waits for the user (above).
int ShowUnlessHeld(IMsgWindow* window, const std::wstring& sender)
{
    if (window && HeldForPendingSender(*window, sender))
        return 0;
    return ShowWindowUnlessLocked(window);
}

} // namespace

int DeliverChatMessage(std::unique_ptr<ChatMessageRecord> record)
{
    if (!record)
        return 1;
    const std::wstring sender = record->from;
    IMsgWindow* window = ChatWindowFor(sender);
    if (!window)
        return 1;
    const bool held = HeldForPendingSender(*window, sender);
    window->ShowRecvMessage(std::move(*record));
    if (!held)
        ShowWindowUnlessLocked(window);
    return 0;
}

int DeliverChatEvent(std::unique_ptr<ChatEventRecord> record)
{
    if (!record)
        return 1;
    const CUserSet* settings = MsgFlowContext().GetUserSet();
    if (record->method == L"nudge" && !(settings && settings->bNodgeTip))
        return 1;
    IMsgWindow* window = ChatWindowFor(record->from);
    if (!window)
        return 1;
    window->OnRecvNudgeOrTyping(*record);
    ShowWindowUnlessLocked(window);
    return 0;
}

int DeliverSendError(std::unique_ptr<MessageErrorRecord> record)
{
    if (!record)
        return 1;
    IMsgWindow* window = ChatWindowFor(record->to);
    if (!window)
        return 1;
    window->OnSendRefused(*record);
    ShowWindowUnlessLocked(window);
    return 0;
}

int DeliverFileData(std::unique_ptr<FiveStringRecord> record)
{
    if (!record)
        return 1;
    return ShowUnlessHeld(ChatWindowFor(record->s1), record->s1);
}

int DeliverFileDataResult(std::unique_ptr<FourStringRecord> record)
{
    if (!record)
        return 1;
    return ShowUnlessHeld(ChatWindowFor(record->s1), record->s1);
}

int DeliverFileSend(std::unique_ptr<FiveStringRecord> record)
{
    if (!record)
        return 1;
    IMsgWindow* window = ChatWindowFor(record->s1);
    if (!window)
        return 1;
    window->OnRecvFileOffer(*record);
    return ShowUnlessHeld(window, record->s1);
}

int DeliverFileResult(std::unique_ptr<FileResultRecord> record)
{
    if (!record)
        return 1;
    IMsgWindow* window = ChatWindowFor(record->from);
    if (!window)
        return 1;
    if (window->HasFilePane())
        window->OnPeerAnswer(*record);
    return ShowUnlessHeld(window, record->from);
}

int DeliverStunInfo(std::unique_ptr<SevenStringRecord> record)
{
    if (!record)
        return 1;
    IMsgWindow* window = ChatWindowFor(record->s1);
    if (!window)
        return 1;
    if (window->HasFilePane())
        window->ConnectToPeer(*record);
    return ShowWindowUnlessLocked(window);
}

int DeliverStunResponse(std::unique_ptr<StunResponseRecord> record)
{
    if (!record)
        return 1;
    return ShowWindowUnlessLocked(ChatWindowFor(record->from));
}

int DeliverRoomEvent(std::unique_ptr<RoomEventRecord> record)
{
    if (!record)
        return 1;
    IMsgWindow* window = GetOrCreateGroupWindow(record->muc);
    if (!window) {
        MSGFLOW_LOG_PV();
        return 1;
    }
    window->OnRoomEvent(*record);
    return ShowWindowUnlessLocked(window);
}

int DeliverRoomMessage(std::unique_ptr<RoomMessageRecord> record)
{
    if (!record)
        return 1;
    IMsgWindow* window = GetOrCreateGroupWindow(record->to);
    if (!window) {
        MSGFLOW_LOG_PV();
        return 1;
    }
    const std::wstring room = record->to;
    // Handed over now, before anything that came after it for the room.
    platform::SendMessage(window->Handle(), WM_ROOM_MESSAGE, 0, reinterpret_cast<intptr_t>(record.release()));
    // The window stays hidden until the user opens the room from the pending list.
    if (!window->IsVisible() && !window->IsMinimised()) {
        if (IMMsgCacheMgr* cache = MsgFlowContext().GetMsgCacheMgr()) {
            cache->Store(room);
            cache->NotifyStored();
        }
    }
    return 0;
}

int DeliverSysMessage(std::unique_ptr<FiveStringRecord> record)
{
    if (!record)
        return 1;
    IMsgWindow* viewer = GetOrCreateSysMessageWindow();
    if (!viewer) {
        MSGFLOW_LOG_PV();
        return 1;
    }
    Post(viewer->Handle(), WM_SYSMSG_TO_VIEWER, 0, std::move(record));
    return 0;
}

template <typename T>
std::unique_ptr<T> Take(intptr_t lParam)
{
    return std::unique_ptr<T>(reinterpret_cast<T*>(lParam));
}

namespace {

// A record for a chat or room window that the pool released (the user
// closed it) before the windows' thread took the record goes the way of one
// that found no window open, so the peer's words reach a window of his own
// rather than nobody. A typing notice opens no window.
void DeliverOrphaned(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case WM_CHAT_MESSAGE:
        DeliverToWindow(WM_MSG_TO_MAIN, KIND_CHAT_MESSAGE, lParam);
        return;
    case WM_CHAT_EVENT:
        if (std::unique_ptr<ChatEventRecord> event = Take<ChatEventRecord>(lParam); event->method != L"typing")
            DeliverChatEvent(std::move(event));
        return;
    case WM_CHAT_FILE:
        DeliverToWindow(WM_MSG_TO_MAIN, wParam, lParam);
        return;
    case WM_CHAT_SEND_ERROR:
        DeliverToWindow(WM_MSG_TO_MAIN, KIND_SEND_ERROR, lParam);
        return;
    case WM_ROOM_MESSAGE:
        DeliverToWindow(WM_ROOM_TO_MAIN, KIND_ROOM_MESSAGE, lParam);
        return;
    default:
        FreePostedRecord(message, wParam, lParam);
        return;
    }
}

} // namespace

int DeliverToWindow(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == WM_MSG_TO_MAIN) {
        switch (wParam) {
        case KIND_CHAT_MESSAGE: return DeliverChatMessage(Take<ChatMessageRecord>(lParam));
        case KIND_CHAT_EVENT: return DeliverChatEvent(Take<ChatEventRecord>(lParam));
        case KIND_FILE_DATA: return DeliverFileData(Take<FiveStringRecord>(lParam));
        case KIND_FILE_DATA_RESULT: return DeliverFileDataResult(Take<FourStringRecord>(lParam));
        case KIND_FILE_SEND: return DeliverFileSend(Take<FiveStringRecord>(lParam));
        case KIND_FILE_RESULT: return DeliverFileResult(Take<FileResultRecord>(lParam));
        case KIND_STUN_INFO: return DeliverStunInfo(Take<SevenStringRecord>(lParam));
        case KIND_STUN_RESPONSE: return DeliverStunResponse(Take<StunResponseRecord>(lParam));
        case KIND_SEND_ERROR: return DeliverSendError(Take<MessageErrorRecord>(lParam));
        default: break;
        }
    } else if (message == WM_ROOM_TO_MAIN) {
        if (wParam == KIND_ROOM_EVENT)
            return DeliverRoomEvent(Take<RoomEventRecord>(lParam));
        if (wParam == KIND_ROOM_MESSAGE)
            return DeliverRoomMessage(Take<RoomMessageRecord>(lParam));
    } else if (message == WM_SYSMSG_TO_MAIN) {
        return DeliverSysMessage(Take<FiveStringRecord>(lParam));
    }
    FreePostedRecord(message, wParam, lParam);
    return 1;
}
