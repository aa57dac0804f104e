/*
 * Receives the messages posted or sent to the main window and turns each into calls on the host,
 * the dialog pools or the chat and system message windows. Handle is the entry point: it picks the
 * branch by message number, and for posted records wraps the raw lParam in a unique_ptr, or passes
 * it to a function that takes it over, so that early returns free it too. Contact requests and
 * answers arrive as XML and pass through the two parse functions before the host is asked to act.
 * The tip handlers first ask TrayInUse and do nothing while it says yes.
 */
#include "chat/main_router.h"

#include "chat/chat_logic.h"

#include "common/xml_document.h"
#include "dialog/manager_dialog.h"
#include "event/client_log.h"
#include "msgflow/context.h"
#include "msgflow/message.h"
#include "msgflow/trans_message.h"
#include "platform/log.h"
#include "utility/user_set.h"

#include <mutex>

namespace {

constexpr uint32_t kPresenceToChat = 2093;
// ToastCount must be below this for a new toast, so with five showing the next logon gives neither
// sound nor toast.
constexpr int kMaxToasts = 5;

// Counts only the "item" children of the root, from 0; a null node comes back when there are too
// few.
pugi::xml_node NthItem(const CXmlDocument& document, int n)
{
    int seen = 0;
    for (pugi::xml_node item = document.Root().child("item"); item; item = item.next_sibling("item"))
        if (seen++ == n)
            return item;
    return {};
}

// An absent item or group gives false and leaves the string untouched, while a group that is
// present but empty counts as read.
bool ReadGroup(pugi::xml_node item, std::wstring& group)
{
    if (!item || !item.child("group"))
        return false;
    group = GetNodeText(item.child("group"));
    return true;
}

// The node helpers throw on an empty node: a text that did not parse has no root.
bool IsPresence(const CXmlDocument& document)
{
    return document.IsLoaded() && GetNodeName(document.Root()) == L"presence";
}

} // namespace

// The addresses are stored before the item is checked, so a false return can leave the record
// partly filled. The group goes to s1, sender to s2, receiver to s3 and the request text to s4.
bool ParseSubscriptionRequest(const CXmlDocument& document, FourStringRecord& record)
{
    if (!IsPresence(document))
        return false;
    record.s2 = GetNodeAttribute(document.Root(), L"from");
    record.s3 = GetNodeAttribute(document.Root(), L"to");
    pugi::xml_node item = NthItem(document, 0);
    if (!ReadGroup(item, record.s1))
        return false;
    if (!item.child("text"))
        return false;
    record.s4 = GetNodeText(item.child("text"));
    return true;
}

// Needs two items, each with a group. The verdict and both addresses are set before the groups are
// read, so they are filled even when a group is missing and the result is false.
bool ParseSubscriptionAnswer(const CXmlDocument& document, SubscriptionAnswerRecord& record)
{
    if (!IsPresence(document))
        return false;
    record.accepted = NodeAttributeIs(document.Root(), L"type", L"both");
    record.from = GetNodeAttribute(document.Root(), L"from");
    record.to = GetNodeAttribute(document.Root(), L"to");
    if (!ReadGroup(NthItem(document, 0), record.firstGroup))
        return false;
    return ReadGroup(NthItem(document, 1), record.secondGroup);
}

CMainMessageRouter::CMainMessageRouter(IMainRouterHost& host, IPendingContactRequests* pending)
    : m_host(host), m_pending(pending)
{
}

// The return value says whether the message belongs to this router; the answer for the sender goes
// into result, which is 0 unless a branch sets it.
bool CMainMessageRouter::Handle(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    result = 0;
    switch (message) {
    case WM_MSG_TO_MAIN:
    case WM_ROOM_TO_MAIN:
        if (!m_host.HasMessageParser()) {
            OVIK_LOG_PV(ClientLog());
            // No deliverer takes over on this path, so the record has to be freed here.
            FreePostedRecord(message, wParam, lParam);
            return true;
        }
        // The deliverer owns the record from the call on, also for kinds it
        // ignores.
        DeliverToWindow(message, wParam, lParam);
        return true;
    case WM_SYSMSG_TO_MAIN:
        // The message layer posts the system message in lParam (wParam 0),
        // the place every posted record of it takes.
        if (!lParam) {
            OVIK_LOG_PV(ClientLog());
            result = 1;
            return true;
        }
        DeliverToWindow(message, wParam, lParam);
        return true;
    case WM_MAIL_NOTICE:
        result = OnMailNotice(wParam, lParam);
        return true;
    case WM_FRIEND_ENTRY_ADDED:
        m_host.PostToFriendList(wParam, std::unique_ptr<UserEntry>(reinterpret_cast<UserEntry*>(lParam)));
        return true;
    case WM_SUBSCRIPTION:
        result = OnSubscription(std::unique_ptr<CXmlDocument>(reinterpret_cast<CXmlDocument*>(lParam)));
        return true;
    case WM_CONTACT_PRESENCE:
        result = OnPresence(wParam, std::unique_ptr<PresenceRecord>(reinterpret_cast<PresenceRecord*>(lParam)));
        return true;
    case WM_PREPARE_WINDOW:
        result = OnPrepareWindow(wParam, lParam);
        return true;
    case WM_TIP_ALL:
        result = OnTipAll(lParam);
        return true;
    // The tip client's texts come as a std::wstring in lParam, the way the
    // message layer posts them (one owned object, freed here on every path).
    case WM_TIP_SHOW_CHAT:
        result = OnTipShowChat(std::unique_ptr<std::wstring>(reinterpret_cast<std::wstring*>(lParam)));
        return true;
    case WM_TIP_SHOW_SYS:
        result = OnTipShowSys();
        return true;
    case WM_TIP_SHOW_MULCHAT: {
        std::unique_ptr<std::wstring> members(reinterpret_cast<std::wstring*>(lParam));
        // The unique_ptr already owns the text, so leaving early because the tray is in use still
        // frees it.
        if (TrayInUse() || !members)
            return true;
        m_host.CreateGroupChat(L"默认主题", chat::SplitMemberList(*members));
        return true;
    }
    case WM_TIP_SHOW_SMS: {
        std::unique_ptr<std::wstring> recipient(reinterpret_cast<std::wstring*>(lParam));
        if (TrayInUse() || !recipient)
            return true;
        m_host.OpenSmsComposer(*recipient);
        return true;
    }
    default:
        return false;
    }
}

// wParam 0 carries the unread count as text, 1 carries one mail to announce, and other values only
// have their record freed. A null count gives 1.
intptr_t CMainMessageRouter::OnMailNotice(uintptr_t wParam, intptr_t lParam)
{
    if (wParam == 0) {
        std::unique_ptr<std::wstring> count(reinterpret_cast<std::wstring*>(lParam));
        if (!count)
            return 1;
        const int unread = chat::ParseMailCount(*count);
        m_host.SetMailCount(unread);
        if (CUserSet* settings = m_host.UserSet()) {
            settings->unreadEmail = unread;
            settings->Save();
        }
        return 0;
    }
    if (wParam == 1) {
        std::unique_ptr<FiveStringRecord> mail(reinterpret_cast<FiveStringRecord*>(lParam));
        CUserSet* settings = m_host.UserSet();
        // The settings are looked at before the record, so with mail tips off even a null mail
        // gives 0 rather than 1.
        if (!settings || !settings->bEmailTip || !m_host.HasMessageParser())
            return 0; // freed
        if (!mail)
            return 1;
        m_host.PlaySound(SOUND_MAIL);
        PostSysMessage(std::move(mail), m_host.MainWindow());
        return 0;
    }
    FreePostedRecord(WM_MAIL_NOTICE, wParam, lParam);
    return 0;
}

// Returns 0 when a request window was opened or a notice shown, and 1 when the document was
// ignored.
intptr_t CMainMessageRouter::OnSubscription(std::unique_ptr<CXmlDocument> document)
{
    if (!document)
        return 1;
    // The document may arrive unparsed, and the type can only be read from a loaded root.
    if (!document->IsLoaded())
        document->Load();
    std::wstring type;
    document->GetRootNodeAttribute(L"type", type);
    if (type == L"subscribe") {
        FourStringRecord request;
        ParseSubscriptionRequest(*document, request);
        // The same sender with the same text already has a window, so a repeated request does not
        // open a second one.
        if (m_host.HasRequestWindow(request.s2, request.s4))
            return 1;
        m_host.OpenRequestWindow(request);
        return 0;
    }
    if (type != L"both" && type != L"cancel")
        return 1;
    SubscriptionAnswerRecord answer;
    ParseSubscriptionAnswer(*document, answer);
    std::wstring notice;
    if (answer.accepted) {
        // Checked before the pending request is taken, so an answer that cannot be used yet does
        // not touch it.
        if (!m_host.HasUser())
            return 1;
        // Only an answer to a request the user sent adds a friend, into the
        // group the request named.
        std::optional<std::wstring> group = m_pending ? m_pending->TakePendingRequest(answer.from) : std::nullopt;
        if (!group) {
            platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"unrequested contact answer from %ls ignored",
                               answer.from.c_str());
            return 1;
        }
        // The friend is added before the lookup, so that the lookup can find the new entry. The
        // list then receives its own heap copy, which stays valid whatever happens to the host's
        // data.
        m_host.AddFriend(answer.from, m_host.OrganisationName(answer.from), *group);
        if (std::optional<UserEntry> entry = m_host.FindFriendInGroup(*group, answer.from))
            m_host.PostToFriendList(2, std::make_unique<UserEntry>(*entry));
        notice = answer.from + L"接受了您的好友请求";
    } else {
        // A refusal changes nothing but the notice; a request it answers is done.
        if (m_pending)
            m_pending->TakePendingRequest(answer.from);
        notice = answer.from + L"拒绝了您的好友请求";
    }
    m_host.ShowNoticeTip(notice);
    return 0;
}

// Announces only a logon: the stored status of the first entry must still be 0 and the record must
// bring a non-empty status other than "unavailable". Presences that are not single ones give no
// toast.
bool CMainMessageRouter::ToastDue(const std::vector<UserEntry>& entries, bool singlePresence,
                                  const PresenceRecord& record)
{
    return !entries.empty() && entries.front().status.load() == 0 && singlePresence &&
           (record.present & PresenceRecord::kStatus) && !record.status.empty() && record.status != L"unavailable";
}

std::wstring CMainMessageRouter::ToastText(const UserEntry& entry)
{
    std::wstring text;
    if (!entry.nickname.empty())
        text = entry.nickname + L"\n";
    return text + L"<" + entry.uid.str() + L">\n刚登录。";
}

// The toast is decided before ApplyPresence, because it compares the new record with the status
// held until now. The chat window is told last.
intptr_t CMainMessageRouter::OnPresence(uintptr_t single, std::unique_ptr<PresenceRecord> record)
{
    if (!record)
        return 0;
    CUserSet* settings = m_host.UserSet();
    if (settings && settings->bOnlineTip && m_host.HasUser()) {
        const std::vector<UserEntry> entries = m_host.FriendEntries(record->from);
        if (ToastDue(entries, single != 0, *record) && m_host.ToastCount() < kMaxToasts && m_host.HasToastManager()) {
            m_host.PlaySound(SOUND_LOGON);
            m_host.ShowToast(record->from, ToastText(entries.front()));
        }
    }
    m_host.ApplyPresence(*record);
    if (!record->status.empty() || !record->avatar.empty()) {
        platform::WindowHandle chat = 0;
        if (CManagerDialog* manager = GetAppDialogManager()) {
            // The lock covers only the lookup of the handle. SendMessage waits for the chat
            // window, so it runs after the lock is released and cannot hold up others who need the
            // manager.
            std::lock_guard lock(manager->Lock());
            if (CDialogPool* pool = manager->GetPool(DLG_CHAT))
                if (auto* window = dynamic_cast<IMsgWindow*>(pool->FindUsed(record->from)))
                    chat = window->Handle();
        }
        // Read during the call; the record stays here and is freed below.
        if (chat && platform::IsWindow(chat))
            platform::SendMessage(chat, kPresenceToChat, 0, reinterpret_cast<intptr_t>(record.get()));
    }
    return 0;
}

// Only a show state of 0 is changed, to -1; a window in another state keeps it. A null uid
// prepares nothing.
intptr_t CMainMessageRouter::OnPrepareWindow(uintptr_t kind, intptr_t lParam)
{
    // Sent: the sender's text stays the sender's.
    IMsgWindow* window = nullptr;
    if (kind == DLG_SYSMESSAGE) {
        window = GetOrCreateSysMessageWindow();
    } else if (kind == DLG_CHAT) {
        const auto* uid = reinterpret_cast<const wchar_t*>(lParam);
        if (uid)
            window = GetOrCreateChatWindow(uid);
    }
    if (window && window->ShowState() == 0)
        window->SetShowState(-1);
    return 0;
}

// While the client is locked, both pools get state -1 and no window is notified. Otherwise they
// get 1, and their windows are notified after the manager's lock is released, so handlers do not
// run under it.
intptr_t CMainMessageRouter::OnTipAll(intptr_t show)
{
    if (show != 1)
        return 0;
    CManagerDialog* manager = GetAppDialogManager();
    if (!manager)
        return 0;
    const bool locked = m_host.IsLocked();
    std::vector<CDialogPool*> pools;
    {
        std::lock_guard lock(manager->Lock());
        for (int type : {DLG_CHAT, DLG_SYSMESSAGE})
            if (CDialogPool* pool = manager->GetPool(type)) {
                pool->SetShowState(locked ? -1 : 1);
                pools.push_back(pool);
            }
    }
    if (!locked)
        for (CDialogPool* pool : pools)
            pool->NotifyUsed(NOTIFY_SHOW_WINDOW, 5);
    return 0;
}

// A contact outside the directory gets a message box and -1, and the tip stays. Otherwise the tip
// is deleted even when no window could be made.
intptr_t CMainMessageRouter::OnTipShowChat(std::unique_ptr<std::wstring> uid)
{
    if (TrayInUse() || !uid)
        return 0;
    if (!m_host.IsDirectoryUser(*uid)) {
        m_host.MessageBox(L"不能与此联系人IM聊天", L"提示");
        return -1;
    }
    IMsgWindow* window = GetOrCreateChatWindow(*uid);
    if (window)
        window->OpenChatDialog();
    SendTipDelete(*uid);
    return 0;
}

// The tip is deleted whether or not a viewer exists to show the next message.
intptr_t CMainMessageRouter::OnTipShowSys()
{
    if (TrayInUse())
        return 0;
    if (IMsgWindow* viewer = FindSysMessageWindow())
        viewer->ShowNextMessage();
    SendTipDelete(kSysMessageKey);
    return 0;
}
