// The file-transfer pane as the chat window hosts it.
#include "chat/chat_file_pane.h"

#include "chat/chat_dialog.h"
#include "chat/chat_environment.h"

#include "app/user_app.h"
#include "controls/file_dialogs.h"
#include "conversation/conversation_views.h"
#include "module/socket_address.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "richedit/vis_rich_edit.h"
#include "utility/imset.h"
#include "utility/login_record.h"
#include "utility/user_set.h"


#include <QTextCursor>

#include <atomic>

namespace {
// Not owned. While set, it takes precedence over the application's settings and the login record
// in the functions below. It is read on each call, so it must stay valid until it is replaced or
// cleared.
const ChatFileSettings* g_settings = nullptr;
}

void SetChatFileSettings(const ChatFileSettings* settings)
{
    g_settings = settings;
}

int NextFileLinkId()
{
    // The first id handed out is 1, so 0 stays free for links without a file. The atomic increment
    // keeps two threads from getting the same id.
    static std::atomic<int> counter{0};
    return ++counter;
}

CChatFilePane::CChatFilePane(QWidget* parent, platform::WindowHandle chatWindow, const std::wstring& peer)
    : QWidget(parent), m_chatWindow(chatWindow)
{
    setObjectName(QStringLiteral("ChatFilePane"));
    // The front end and the pane need each other. The front end is built first without an owner,
    // the pane is then built on it, and SetOwner closes the circle once both exist.
    m_frontEnd = std::make_unique<CChatFileUI>(nullptr);
    m_pane = std::make_unique<chatfile::CDlgChatFile>(*this, *m_frontEnd);
    m_pane->SetPeer(peer);
    m_frontEnd->SetOwner(m_pane.get());
}

CChatFilePane::~CChatFilePane()
{
    // The transfers end before their list goes.
    m_pane.reset();
    m_frontEnd.reset();
}

// Only a result of 1 from the front end counts as success. The bar is optional: if the element is
// not found, the pane still initialises.
bool CChatFilePane::Init()
{
    if (m_frontEnd->Init(this, m_pane->GetSafeHwnd()) != 1)
        return false;
    if (ISkinElement* bar = m_frontEnd->Element(L"UIFChatFileAll"))
        bar->SetVisible(true);
    return true;
}

int CChatFilePane::SendPacket(const std::wstring& stanza)
{
    return ChatEnvironment().SendPacket(stanza);
}

void CChatFilePane::ShowNotice(int pictureId, const std::wstring& text)
{
    // The record lives on this stack frame and the message carries its address, so it has to be
    // sent, not posted. The receiver must copy whatever it keeps after the call. ShowStatusNotice
    // works the same way.
    ChatNoticeRecord record;
    record.pictureId = pictureId;
    record.separator = true;
    record.text = text;
    platform::SendMessage(m_chatWindow, WM_CHAT_NOTICE, reinterpret_cast<uintptr_t>(&record), 0);
}

void CChatFilePane::ShowStatusNotice(int code, const std::wstring& text)
{
    ChatStatusNoticeRecord record;
    record.code = code;
    record.text = text;
    platform::SendMessage(m_chatWindow, WM_CHAT_STATUS_NOTICE, reinterpret_cast<uintptr_t>(&record), 0);
}

void CChatFilePane::MessageBox(const std::wstring& text)
{
    ChatEnvironment().MessageBox(window(), text, L"消息管理器");
}

// Only the host is tested, not the port. A missing host is announced in the chat window as a side
// effect, so callers need no notice of their own.
bool CChatFilePane::CheckFileServer()
{
    if (!FileServerHost().empty())
        return true;
    ShowFileServerMissingNotice(m_chatWindow);
    return false;
}

void ShowFileServerMissingNotice(platform::WindowHandle chatWindow)
{
    platform::SendMessage(chatWindow, WM_CHAT_FILE_SERVER_MISSING, 0, 0);
}

void CChatFilePane::OnFileReceived(const std::string& path, const std::wstring&)
{
    // The path comes as UTF-8 and the message wants wide text. The named local keeps the converted
    // characters alive until the send returns; a posted message would read them too late.
    const std::wstring wide = platform::UTF82W(path);
    platform::SendMessage(m_chatWindow, WM_CHAT_FILE_RECEIVED, 0, reinterpret_cast<intptr_t>(wide.c_str()));
}

void CChatFilePane::OnFileSent(const std::wstring& notice)
{
    platform::SendMessage(m_chatWindow, WM_CHAT_FILE_SENT, 0, reinterpret_cast<intptr_t>(notice.c_str()));
}

void CChatFilePane::ClosePane()
{
    // Posted, unlike the notices above: the pane's current call can return before the chat window
    // handles the request and closes the pane. It carries no pointer, so nothing has to outlive
    // this call.
    platform::PostMessage(m_chatWindow, WM_CHAT_CLOSE_FILE_PANE, 0, 0);
}

bool CChatFilePane::SignedIn()
{
    return ChatEnvironment().SignedIn();
}

// An empty optional means that no limit was found, which is different from a granted limit of 0.
std::optional<int32_t> CChatFilePane::TransferLimitPermission()
{
    CUserSet* settings = ChatEnvironment().UserSet();
    int32_t limit = 0;
    if (settings && settings->GetPermissionLimit(L"limit_file_transfers", limit))
        return limit;
    return std::nullopt;
}

// The folder is returned as stored, with or without a final slash, and is empty when there is
// neither a settings object nor a login record. ChatReceivedFilesFolder() below is the form to
// which a file name can be appended directly.
std::string CChatFilePane::ReceivedFilesFolder()
{
    if (g_settings)
        return g_settings->receivedFolder;
    LoginUserRecord* record = GetLoginUserRecord();
    return record ? platform::W2UTF8(record->fileTransPath) : std::string();
}

std::string CChatFilePane::ReceiveTargetsFile()
{
    // In the account's own folder: the targets are of this account's files.
    return platform::W2UTF8(platform::GetPersonalDir()) + "file_receives.txt";
}

std::string ChatReceivedFilesFolder()
{
    std::string folder = g_settings ? g_settings->receivedFolder : std::string();
    if (!g_settings)
        if (LoginUserRecord* record = GetLoginUserRecord())
            folder = platform::W2UTF8(record->fileTransPath);
    // "/home/u/recv" becomes "/home/u/recv/", while "/home/u/recv/" stays as it is. An empty
    // folder stays empty, since adding the slash would turn an unknown folder into the root.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// Works without a pane, so the chat window can check before it creates one. It reads the same
// sources as FileServerHost(), and the two must stay in step; no application or no settings counts
// as missing.
bool FileServerMissing()
{
    if (g_settings)
        return g_settings->serverHost.empty();
    CUserApp* app = CUserApp::Existing();
    CIMSet* settings = app ? app->GetIMSet() : nullptr;
    return !settings || settings->ftserver_host.empty();
}

std::wstring CChatFilePane::FileServerHost()
{
    if (g_settings)
        return g_settings->serverHost;
    CUserApp* app = CUserApp::Existing();
    CIMSet* settings = app ? app->GetIMSet() : nullptr;
    return settings ? settings->ftserver_host : std::wstring();
}

int32_t CChatFilePane::FileServerPort()
{
    if (g_settings)
        return g_settings->serverPort;
    CUserApp* app = CUserApp::Existing();
    CIMSet* settings = app ? app->GetIMSet() : nullptr;
    // The port is stored as text. wcstol reads leading digits only, so "8010" gives 8010, "80a"
    // gives 80, and empty or non-numeric text gives 0, the same as having no settings.
    return settings ? static_cast<int32_t>(std::wcstol(settings->ftserver_port.c_str(), nullptr, 10)) : 0;
}

std::string CChatFilePane::LocalAddress()
{
    if (g_settings)
        return g_settings->localAddress;
    std::vector<uint32_t> addresses;
    // The call can succeed with an empty list, so both are tested before front() is used. With
    // several addresses the first one is taken.
    if (!SocketAddress::GetLocalIPAddresses(addresses) || addresses.empty())
        return {};
    return SocketAddress::IPToString(addresses.front());
}

std::string CChatFilePane::ChooseSavePath(const std::string& proposedPath)
{
    const QString proposed = QString::fromStdString(proposedPath);
    // The extension of the file's name, not of a folder on the way to it.
    const QString name = proposed.mid(proposed.lastIndexOf('/') + 1);
    // For "/data/v1.2/readme" the name is "readme", no dot is found and the extension is empty,
    // although the folder has a dot. "/data/a.tar.gz" gives "gz". A name ending in a dot gives an
    // empty extension too.
    const int dot = name.lastIndexOf('.');
    const QString extension = dot >= 0 ? name.mid(dot + 1) : QString();
    // "(*.%s)|*.%s|所有文件 (*.*)|*.*||" on Windows, in Qt's syntax here; a
    // name without an extension gets the second filter only.
    const QString filter = extension.isEmpty() ? QStringLiteral("所有文件 (*)")
                                               : QStringLiteral("(*.%1);;所有文件 (*)").arg(extension);
    return filedialog::SaveFile(window(), QString(), filter, proposed).toStdString();
}

std::string CChatFilePane::ChooseFolder()
{
    return filedialog::ChooseFolder(window(), QStringLiteral("请选择路径: ")).toStdString();
}

// ---- The chat window's side of file transfers -------------------------------------------

#include "app/app_user.h"
#include "directory/org_manager.h"
#include "msgflow/context.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace {

// The rights of the user towards the peer, read afresh each time.
bool MaySendFileTo(const std::wstring& peer)
{
    CUserSet* settings = ChatEnvironment().UserSet();
    CUserApp* app = CUserApp::Existing();
    IAppUser* user = app ? app->GetUser() : nullptr;
    CUserOrgCtrlManager* org = user ? user->GetOrgManager() : nullptr;
    // Without settings no right can be read, so the answer is a refusal. A missing user or
    // organisation is not refused here; the rights are still judged, with less information.
    if (!settings)
        return false;
    chatfile::SendFileRights rights;
    rights.inGroupOnly = settings->HasPermission(L"allow_sendfile_ingroup");
    rights.designatedGranted = settings->GetPermissionText(L"allow_file_transfers_designated_groups",
                                                           rights.designatedGroups);
    rights.allowTransfers = settings->HasPermission(L"allow_file_transfers");
    // org is set only when user is, so user needs no check of its own here. Without org, ownGroup
    // keeps its initial value.
    if (org) {
        std::wstring name, groupName;
        org->GetUserGroupInfo(user->Account(), name, rights.ownGroup, groupName);
    }
    // CanSendFileTo decides which groups matter and asks through this callback whether the peer is
    // in a group's tree. Without an organisation the answer is no for each group.
    return chatfile::CanSendFileTo(rights, [&](const std::wstring& group) {
        return org && org->IsUserInGroupTree(peer, group);
    });
}

} // namespace

CChatFilePane* CChatDialog::TransferPane() const
{
    // Null when there is no pane or when the widget held is of another class, so callers must test
    // the result.
    return dynamic_cast<CChatFilePane*>(m_filePane.data());
}

bool CChatDialog::HasFilePane() const
{
    return TransferPane() != nullptr;
}

// Returns 1 only when no transfer pane can be had. It returns 0 both when files were taken on and
// when none was.
int CChatDialog::OnSendFiles(std::vector<std::string> paths)
{
    auto* pane = dynamic_cast<CChatFilePane*>(EnsureFilePane());
    if (!pane)
        return 1;
    CloseSidePane();
    // A result below 1 means that no file was taken on. The pane is closed again before it is
    // shown, and the normal pane stays in place.
    if (pane->Pane().SendFiles(std::move(paths)) < 1) {
        CloseFilePane();
        return 0;
    }
    if (m_normalPane)
        m_normalPane->hide();
    pane->show();
    PutIntoRight(pane);
    // Mode 1 says that the transfer pane holds the right side. OnRecvFileOffer reads it to add an
    // offer to this pane instead of placing it anew.
    m_paneMode = 1;
    return 0;
}

// The checks before files go to the peer (send button and drops): 0 go on
// to an online peer, 1 refused with its notice or message box, 2 refused
// where the button returns 0, 3 an offline peer who may get an offline file.
int CChatDialog::CheckFileSend(bool& online)
{
    if (FileServerMissing()) {
        ShowFileServerMissingNotice(GetSafeHwnd());
        return 1;
    }
    if (!ChatEnvironment().HasApp()) {
        ChatEnvironment().MessageBox(this, L"获取对方信息失败！", L"消息管理器");
        return 1;
    }
    if (!ChatEnvironment().SignedIn()) {
        ShowStatusNotice(L"您已经处于离线状态，请上线后再次尝试。");
        return 1;
    }
    // The lookup must stay a named local: entry below is a reference into it and is used further
    // down. The friend entry wins over the directory entry when both exist.
    chat::PeerLookup peer = ChatEnvironment().LookUpPeer(PeerId());
    const std::optional<chat::PeerEntry>& entry = peer.friendEntry ? peer.friendEntry : peer.directoryEntry;
    // A peer in neither list has no known status, so the check ends here, without a notice.
    if (!entry)
        return 1;
    CUserSet* settings = ChatEnvironment().UserSet();
    // Set only once the peer is found; on the earlier returns it keeps the caller's value. Status
    // 0 means offline, and any other value counts as online.
    online = entry->status != 0;
    if (!online) {
        // An offline peer can only get an offline file (chat_offline_files.cpp).
        if (!settings || !settings->HasPermission(L"allow_send_offline_file")) {
            ChatEnvironment().MessageBox(this, L"您没有发送离线文件的权限！", L"消息管理器");
            return 1;
        }
        return 3;
    }
    // This switch covers sending to anyone, while MaySendFileTo below judges this one peer.
    // Missing settings count as not allowed.
    if (!settings || !settings->enable_sendfile) {
        ChatEnvironment().MessageBox(this, L"不允许发送文件！", L"消息管理器");
        return 2;
    }
    if (!MaySendFileTo(PeerId())) {
        ChatEnvironment().MessageBox(this, L"你没有给对方发送文件的权限！", L"消息管理器");
        return 2;
    }
    return 0;
}

int CChatDialog::OnSendFileButton()
{
    bool online = false;
    // A non-zero answer ends the normal way. Code 3 is not a plain refusal: the file goes by the
    // offline route, which makes its own choice of file.
    if (int refused = CheckFileSend(online)) {
        if (refused == 3)
            SendOfflineFile();
        // Codes 1 and 3 return 1, and code 2 returns 0, even though its message box was shown.
        return refused == 2 ? 0 : 1;
    }
    // "所有文件 (*.*)|*.*||" on Windows; in Qt's syntax, with "*" for files
    // without a dot too.
    const QStringList chosen = filedialog::OpenFiles(this, QString(), QStringLiteral("所有文件 (*)"));
    if (chosen.isEmpty())
        return 0;
    std::vector<std::string> paths;
    for (const QString& path : chosen)
        paths.push_back(path.toStdString());
    return OnSendFiles(std::move(paths));
}

void CChatDialog::OnDropFiles(const std::vector<std::string>& dropped)
{
    bool online = false;
    if (int refused = CheckFileSend(online)) {
        // Codes 1 and 2 need nothing more here. For an offline peer one path goes the offline way,
        // and several paths get a notice and none is sent.
        if (refused == 3 && dropped.size() == 1)
            DropOfflineFile(platform::UTF82W(dropped.front()));
        else if (refused == 3 && dropped.size() > 1)
            ShowStatusNotice(L" 离线发送文件只支持单个文件的发送。");
        return;
    }
    // The list can come back empty although something was dropped. The limit below is therefore
    // tested against the collected files and not against the dropped paths.
    std::vector<std::string> files = chatfile::CollectDroppedFiles(dropped);
    if (files.empty()) {
        ShowStatusNotice(L" 没有可传输的新文件");
        return;
    }
    // Exactly kMaxFilesInFlight files still pass. One more stops the whole drop; the list is not
    // cut to fit.
    if (files.size() > static_cast<size_t>(chatfile::kMaxFilesInFlight)) {
        ShowStatusNotice(L" 文件数超过上限（4个），停止发送");
        return;
    }
    OnSendFiles(std::move(files));
}

void CChatDialog::dragEnterEvent(QDragEnterEvent* event)
{
    // Anything with URLs is accepted here, web links included. dropEvent then keeps the local
    // files only, so a drop of web links alone starts nothing.
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CChatDialog::dropEvent(QDropEvent* event)
{
    std::vector<std::string> paths;
    if (event->mimeData())
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile())
                paths.push_back(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    if (!paths.empty())
        OnDropFiles(paths);
}

void CChatDialog::ShowFileServerMissing()
{
    // The window is prepared and held messages are shown first, so that the notice comes after
    // them in the view. OnFileReceivedShown keeps the same order.
    EnsurePrepared();
    ShowHeldMessages();
    if (!m_view)
        return;
    AppendBlockBreak(0);
    AppendText(L"没有设置文件传输服务器 ", NoticeFormat());
    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::End);
    m_view->setTextCursor(cursor);
    m_view->AppendLink(L"设置", 10, 0, L"set_file_transport_addr");
    AppendBlockBreak(0);
    ScrollViewToEnd(*m_view);
}

void CChatDialog::OnFileSentRecorded(const std::wstring& notice)
{
    WriteChatHistory(notice, true, 0);
}

void CChatDialog::OnFileReceivedShown(const std::wstring& path)
{
    EnsurePrepared();
    ShowHeldMessages();
    if (m_view) {
        // Both links on one line, sharing one link value; each link is
        // followed by its blank.
        const int value = NextFileLinkId();
        m_view->AppendLink(L"打开文件", 8, value, path);
        // The folder keeps its final slash: for "/a/b/c.txt" the last slash is at 4, so the first
        // 5 characters, "/a/b/", are taken. Without a slash, rfind gives npos, adding 1 wraps to
        // 0, and the folder is empty.
        m_view->AppendLink(L"打开文件夹", 9, value, path.substr(0, path.rfind(L'/') + 1));
        BreakAndFollow(*m_view);
        ScrollViewToEnd(*m_view);
    }
    // Outside the test of m_view, so the received file goes into the history even when there is no
    // view to show it.
    WriteChatHistory(path, false, 1);
}

void CChatDialog::OnRecvFileOffer(const FiveStringRecord& record)
{
    EnsurePrepared();
    // The next test opens the transfer pane only in mode 0, so this relies on CloseSidePane having
    // left mode 2.
    if (m_paneMode == 2)
        CloseSidePane();
    if (m_paneMode == 0) {
        auto* pane = dynamic_cast<CChatFilePane*>(EnsureFilePane());
        if (!pane)
            return;
        if (m_normalPane)
            m_normalPane->hide();
        pane->show();
        PutIntoRight(pane);
        m_paneMode = 1;
    }
    // Looked up again so that one call serves both cases: the pane just opened and the one already
    // there in mode 1.
    if (CChatFilePane* pane = TransferPane())
        pane->Pane().AddRecvOffer(record);
}

void CChatDialog::OnPeerAnswer(const FileResultRecord& record)
{
    // Without a transfer pane there is no transfer for the answer to belong to, and it is dropped.
    if (CChatFilePane* pane = TransferPane())
        pane->Pane().OnPeerAnswer(record);
}

void CChatDialog::ConnectToPeer(const SevenStringRecord& record)
{
    // The caller's record may be gone when the message is handled, so a heap copy is posted. It
    // comes back through OnFileMessage as KIND_STUN_INFO, where it is freed.
    platform::PostRecord(GetSafeHwnd(), WM_CHAT_FILE, KIND_STUN_INFO, std::make_unique<SevenStringRecord>(record));
}

int CChatDialog::OnFileMessage(uintptr_t kind, intptr_t lParam)
{
    // lParam is a heap record whose ownership came with the message, and kind alone tells its
    // type. Each case wraps it at once so that it is freed on every way out. A new kind must cast
    // to exactly the type that was posted, or the wrong destructor runs.
    switch (kind) {
    case KIND_FILE_SEND: {
        std::unique_ptr<FiveStringRecord> record(reinterpret_cast<FiveStringRecord*>(lParam));
        if (record)
            OnRecvFileOffer(*record);
        return 0;
    }
    case KIND_FILE_RESULT: {
        std::unique_ptr<FileResultRecord> record(reinterpret_cast<FileResultRecord*>(lParam));
        if (record)
            OnPeerAnswer(*record);
        return 0;
    }
    case KIND_STUN_INFO: {
        std::unique_ptr<SevenStringRecord> record(reinterpret_cast<SevenStringRecord*>(lParam));
        // Only the use depends on the pane; the record is freed in either case.
        if (record && TransferPane())
            TransferPane()->Pane().ConnectToPeer(*record);
        return 0;
    }
    default:
        // File data and data results have no use here.
        FreePostedRecord(WM_CHAT_FILE, kind, lParam);
        return 0;
    }
}
