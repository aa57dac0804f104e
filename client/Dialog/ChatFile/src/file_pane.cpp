// The file-transfer pane: file table, offers and answers, peer connection,
// engine and progress.
#include "chatfile/file_pane.h"

#include "filetransfer/ferrin.h"
#include "platform/text.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>

namespace chatfile {

namespace {

std::wstring W(const std::string& text)
{
    return platform::UTF82W(text);
}

std::wstring IdText(int32_t id)
{
    return std::to_wstring(id);
}

// A signed 32-bit id from its decimal text; none for anything else.
std::optional<int32_t> ParseId(const std::wstring& text)
{
    if (text.empty())
        return std::nullopt;
    wchar_t* end = nullptr;
    errno = 0;
    long long value = std::wcstoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != L'\0' || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

int64_t ParseSize(const std::wstring& text)
{
    wchar_t* end = nullptr;
    errno = 0;
    long long value = std::wcstoll(text.c_str(), &end, 10);
    return errno == 0 ? static_cast<int64_t>(value) : 0;
}

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The dotted form of an IPv4 address text; none for anything else.
std::optional<std::string> DottedIPv4(const std::wstring& text)
{
    if (text.empty() || text.size() > 15)
        return std::nullopt;
    in_addr address{};
    if (::inet_pton(AF_INET, platform::W2UTF8(text).c_str(), &address) != 1 || address.s_addr == INADDR_ANY)
        return std::nullopt;
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    return std::string(dotted);
}

void CloseSocketRecord(intptr_t socket)
{
    if (socket >= 0)
        ::close(static_cast<int>(socket));
}

} // namespace

// ---- FileTransferTable --------------------------------------------------------------------

bool FileTransferTable::Insert(const FileTransferItem& item)
{
    std::lock_guard lock(m_mutex);
    return m_items.emplace(item.id, item).second;
}

bool FileTransferTable::Erase(int32_t id)
{
    std::lock_guard lock(m_mutex);
    return m_items.erase(id) > 0;
}

std::optional<FileTransferItem> FileTransferTable::Find(int32_t id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_items.find(id);
    if (it == m_items.end())
        return std::nullopt;
    return it->second;
}

std::vector<FileTransferItem> FileTransferTable::Snapshot() const
{
    std::lock_guard lock(m_mutex);
    std::vector<FileTransferItem> copy;
    copy.reserve(m_items.size());
    for (const auto& [id, item] : m_items)
        copy.push_back(item);
    return copy;
}

size_t FileTransferTable::Size() const
{
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

int64_t FileTransferTable::TotalSize() const
{
    std::lock_guard lock(m_mutex);
    int64_t sum = 0;
    for (const auto& [id, item] : m_items)
        sum += std::max<int64_t>(item.size, 0);
    return sum;
}

// ---- The engine's events: posted to the pane, never waited for ------------------------------

// The engine's threads post every report to the pane and never wait for it:
// a thread blocked on the pane while the pane stops the engine would never
// end. The pane does the work on its own thread.
class CDlgChatFile::EngineSink : public IFileTransEvent {
public:
    explicit EngineSink(platform::WindowHandle pane) : m_pane(pane) {}
    int OnDataSent(int fileId, int64_t, int64_t bytes) override { return Bytes(WM_FILE_BYTES, fileId, bytes); }
    int OnDataReceived(int fileId, int64_t, int64_t bytes) override { return Bytes(WM_FILE_BYTES, fileId, bytes); }
    int OnDataWritten(int, int64_t, int64_t) override { return 0; }
    int OnRecvComplete(int fileId) override
    {
        platform::PostMessage(m_pane, WM_FILE_RECEIVED, static_cast<uint32_t>(fileId), 0);
        return 0;
    }
    int OnResumeOffset(int fileId, int64_t bytes) override { return Bytes(WM_FILE_RESUME_OFFSET, fileId, bytes); }
    int OnOpenFileFailed(int fileId, int) override
    {
        platform::PostMessage(m_pane, WM_FILE_OPEN_FAILED, static_cast<uint32_t>(fileId), 0);
        return 0;
    }

private:
    int Bytes(uint32_t message, int fileId, int64_t bytes)
    {
        platform::PostRecord(m_pane, message, static_cast<uint32_t>(fileId), std::make_unique<int64_t>(bytes));
        return 0;
    }
    platform::WindowHandle m_pane;
};

// ---- The pane ------------------------------------------------------------------------------------

CDlgChatFile::CDlgChatFile(IChatFileHost& host, IChatFileView& view)
    : m_host(host), m_view(view), m_targets(host.ReceiveTargetsFile()), m_engine(std::make_unique<CFerrin>())
{
    CreateWindowHandle();
    m_sink = std::make_unique<EngineSink>(GetSafeHwnd());
}

CDlgChatFile::~CDlgChatFile()
{
    // From here on the engine's and the workers' posts fail and are dropped
    // (a connected socket still on its way is closed by its deleter).
    DestroyWindowHandle();
    // A listen still waiting gives its port up now.
    if (m_listenCancel)
        m_listenCancel->Cancel();
    m_engine->Stop();
}

bool CDlgChatFile::EngineRunning() const
{
    return m_engine->IsStart();
}

int CDlgChatFile::SendFiles(std::vector<std::string> paths)
{
    if (!m_host.SignedIn())
        return 0;
    if (paths.size() + m_table.Size() > static_cast<size_t>(kMaxFilesInFlight)) {
        m_host.ShowStatusNotice(0, L" 最多支持同时传送4个文件，部分文件将不会传输。");
        return static_cast<int>(m_table.Size());
    }
    int64_t sum = m_table.TotalSize();
    const int limit = TransferLimitMb(m_host.TransferLimitPermission());
    bool offered = false;
    for (const std::string& path : paths) {
        std::wstring wide = W(path);
        if (wide.size() >= 200) {
            m_host.ShowStatusNotice(PIC_WARNING, L"一个或者多个文件名太长，无法传输");
            continue;
        }
        int64_t size = QueryFileSize(path);
        if (size == -1) {
            m_host.ShowStatusNotice(PIC_WARNING, wide + L"正在被其它程序使用，无法传输");
            continue;
        }
        if (size == -2) {
            m_host.ShowStatusNotice(PIC_WARNING, wide + L"无法获取文件长度，无法传输");
            continue;
        }
        if (size == 0) {
            m_host.ShowStatusNotice(PIC_WARNING, wide + L"为空文件，无法传输");
            continue;
        }
        if (static_cast<int64_t>(limit) * 1048576 < sum + size) {
            m_host.ShowStatusNotice(1204, L" 文件总大小超过限定值（" + std::to_wstring(limit) +
                                              L" M），部分文件将不能发送。");
            break;
        }
        sum += size;
        int32_t id = MakeTransferFileId(path);
        if (id == 0)
            continue;
        FileTransferItem item;
        item.id = id;
        item.direction = DIR_OUTGOING;
        item.size = size;
        item.name = path;
        if (!m_table.Insert(item)) {
            m_host.ShowStatusNotice(PIC_WARNING, wide + L"已经在传输队列中");
            continue;
        }
        m_view.AddSendItem(path, id);
        m_host.SendPacket(m_builder.GetFileSendPack(m_peer, BaseName(wide), IdText(id), QueryFileSize(path), false));
        offered = true;
    }
    if (offered)
        AnnounceOwnAddress();
    return static_cast<int>(m_table.Size());
}

void CDlgChatFile::AddRecvOffer(const FiveStringRecord& offer)
{
    std::optional<int32_t> id = ParseId(offer.s2);
    if (!id)
        return;
    std::optional<std::string> name = SafeOfferedName(offer.s4);
    if (!name) {
        // The name would place the file outside the chosen folder, or is no
        // name at all: refused at once.
        SendResult(*id, L"cancel", std::wstring(L"refuse"));
        m_host.ShowNotice(PIC_WARNING, L" 文件名“" + offer.s4 + L"”无效，已拒绝接收");
        return;
    }
    FileTransferItem item;
    item.id = *id;
    item.direction = DIR_INCOMING;
    item.size = ParseSize(offer.s5);
    item.name = *name;
    bool resume = false;
    int64_t received = 0;
    // The engine keeps a break point under the full path the file was going
    // to: first where this peer's same file was being written (any folder,
    // any name the user chose), then the received-files folder under the
    // offered name.
    std::vector<std::string> candidates;
    const std::optional<std::string> remembered = m_targets.Find(m_peer, *id);
    if (remembered)
        candidates.push_back(*remembered);
    std::string folder = m_host.ReceivedFilesFolder();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    if (!folder.empty())
        candidates.push_back(folder + *name);
    for (const std::string& candidate : candidates) {
        if (!m_engine->IsBreakPointResume(*id, candidate.c_str()))
            continue;
        std::vector<char> buffer(4096);
        if (m_engine->GetBreakPointResumeInfo(*id, candidate.c_str(), buffer.data(),
                                              static_cast<unsigned>(buffer.size()), &received) != 0)
            continue;
        const std::string earlier = buffer.data();
        const std::string earlierFolder = FolderOf(earlier);
        std::optional<std::string> base = SafeOfferedName(W(BaseName(earlier)));
        if (!earlierFolder.empty() && base) {
            item.folder = earlierFolder;
            item.name = *base;
            resume = true;
            break;
        }
    }
    if (remembered && !resume)
        m_targets.Forget(m_peer, *id); // nothing left there to resume
    if (!m_table.Insert(item))
        return; // the same offer again
    m_view.AddReceiveItem(W(*name), std::to_string(item.size), *id, resume);
    if (resume)
        OnResumeOffset(*id, received);
}

bool CDlgChatFile::Accept(int32_t id)
{
    if (!m_host.CheckFileServer())
        return false;
    std::optional<FileTransferItem> item = m_table.Find(id);
    if (!item || item->direction != DIR_INCOMING)
        return false;
    std::string target;
    if (!item->folder.empty() && !item->accepted) {
        target = MakeUniqueFilePath(item->folder, item->name);
    } else {
        std::string folder = m_host.ReceivedFilesFolder();
        if (item->accepted)
            return true;
        if (!EnsureFolderExists(folder)) {
            m_host.ShowStatusNotice(1204, W(folder) + L"接收失败");
            return false;
        }
        if (folder.back() != '/')
            folder += '/';
        m_table.Update(id, [&](FileTransferItem& it) { it.folder = folder; });
        target = MakeUniqueFilePath(folder, item->name);
    }
    if (!StartReceive(id, item->size, target)) {
        m_host.ShowStatusNotice(1204, W(target) + L"接收失败");
        return false;
    }
    m_table.Update(id, [&](FileTransferItem& it) {
        it.name = BaseName(target);
        it.folder = FolderOf(target);
        it.accepted = true;
    });
    return true;
}

bool CDlgChatFile::SaveAs(int32_t id)
{
    if (!m_host.CheckFileServer())
        return false;
    std::optional<FileTransferItem> item = m_table.Find(id);
    if (!item || item->direction != DIR_INCOMING)
        return false;
    // The dialog opens where received files go, on the offered name, not
    // in whatever folder the program runs in.
    std::string proposed = item->name;
    std::string folder = m_host.ReceivedFilesFolder();
    if (!folder.empty() && EnsureFolderExists(folder))
        proposed = (folder.back() == '/' ? folder : folder + '/') + item->name;
    std::string chosen = m_host.ChooseSavePath(proposed);
    if (chosen.empty())
        return false;
    if (item->accepted)
        return true;
    ::unlink(chosen.c_str()); // the user agreed to replace it
    if (!StartReceive(id, item->size, chosen)) {
        m_host.ShowStatusNotice(1204, W(chosen) + L"接收失败");
        return false;
    }
    m_table.Update(id, [&](FileTransferItem& it) {
        it.folder = FolderOf(chosen);
        it.name = BaseName(chosen);
        it.accepted = true;
    });
    return true;
}

bool CDlgChatFile::AcceptAll()
{
    if (!m_host.CheckFileServer())
        return false;
    std::optional<int64_t> free = m_host.FreeSpaceFor(m_host.ReceivedFilesFolder());
    if (!free)
        return false;
    if (*free <= m_table.TotalSize()) {
        m_host.ShowNotice(PIC_WARNING, L"磁盘空间不够，请重新选择路径！");
        return false;
    }
    // Only the files offered to the user are accepted: an outgoing row's
    // name is the sent file's own path, and accepting it would start
    // receiving the user's own offer into the received-files folder.
    for (const FileTransferItem& item : m_table.Snapshot())
        if (item.direction == DIR_INCOMING)
            Accept(item.id);
    return true;
}

bool CDlgChatFile::SaveAllAs()
{
    if (!m_host.CheckFileServer())
        return false;
    std::string folder = m_host.ChooseFolder();
    if (folder.empty())
        return false;
    if (folder.back() != '/')
        folder += '/';
    std::optional<int64_t> free = m_host.FreeSpaceFor(folder);
    if (!free)
        return false;
    if (*free <= m_table.TotalSize()) {
        m_host.ShowNotice(PIC_WARNING, L"磁盘空间不够，请重新选择路径！");
        return false;
    }
    // As AcceptAll: the files the user sends are not received.
    for (const FileTransferItem& item : m_table.Snapshot()) {
        if (item.direction != DIR_INCOMING || item.accepted)
            continue;
        std::string target = MakeUniqueFilePath(folder, item.name);
        if (!StartReceive(item.id, item.size, target)) {
            m_host.ShowStatusNotice(1204, W(target) + L"接收失败");
            return false;
        }
        m_table.Update(item.id, [&](FileTransferItem& it) {
            it.folder = folder;
            it.name = BaseName(target);
            it.accepted = true;
        });
    }
    return true;
}

void CDlgChatFile::Refuse(int32_t id)
{
    std::optional<FileTransferItem> item = m_table.Find(id);
    if (!item || item->direction != DIR_INCOMING)
        return;
    if (m_engine->IsStart())
        m_engine->Cancel(id);
    // A refused file must not be accepted later when the connection comes.
    std::erase_if(m_pending, [id](const PendingReceive& p) { return p.id == id; });
    RemoveFile(id);
    SendResult(id, L"cancel", std::wstring(L"refuse"));
    m_host.ShowNotice(PIC_FAILED, L" 您拒绝接收文件“" + W(item->name) + L"”，文件接收失败");
}

void CDlgChatFile::CancelSend(int32_t id)
{
    std::optional<FileTransferItem> item = m_table.Find(id);
    if (!item || item->direction != DIR_OUTGOING)
        return;
    if (m_engine->IsStart())
        m_engine->Cancel(id);
    std::erase(m_heldAdds, id);
    RemoveFile(id);
    m_host.SendPacket(m_builder.GetFileSendPack(m_peer, L"", IdText(id), 0, true));
    m_host.ShowNotice(PIC_FAILED, L" 文件“" + W(item->name) + L"”的发送已经取消");
}

void CDlgChatFile::CancelAllSends()
{
    for (const FileTransferItem& item : m_table.Snapshot())
        if (item.direction == DIR_OUTGOING)
            CancelSend(item.id);
}

void CDlgChatFile::RefuseAll()
{
    for (const FileTransferItem& item : m_table.Snapshot())
        if (item.direction == DIR_INCOMING)
            Refuse(item.id);
}

void CDlgChatFile::CloseAll()
{
    if (m_table.Size() > 0)
        CancelAllSends();
    if (m_table.Size() > 0)
        RefuseAll();
    if (m_table.Size() == 0)
        ResetFileList();
}

void CDlgChatFile::ResetFileList()
{
    m_view.RemoveAll();
    m_host.ClosePane();
}

void CDlgChatFile::RemoveFile(int32_t id)
{
    m_table.Erase(id);
    m_view.RemoveItem(id);
}

void CDlgChatFile::CloseIfEmpty()
{
    if (m_table.Size() == 0)
        ResetFileList();
}

void CDlgChatFile::SendResult(int32_t id, const std::wstring& result, const std::optional<std::wstring>& note)
{
    m_host.SendPacket(m_builder.GetFileResultPack(m_peer, IdText(id), result, note));
}

// ---- Connection ------------------------------------------------------------------------------------

bool CDlgChatFile::StartReceive(int32_t id, int64_t size, const std::string& target)
{
    std::optional<int64_t> free = m_host.FreeSpaceFor(target);
    if (!free)
        return false;
    if (*free < size) {
        m_host.ShowNotice(PIC_WARNING, L"磁盘空间不够，请重新选择路径！");
        return false;
    }
    // Kept until the file is whole, so that after a break the same offer
    // resumes here, wherever the user put it.
    m_targets.Remember(m_peer, id, target);
    if (m_engine->IsStart()) {
        SaveAndAnswer(id, size, target);
        return true;
    }
    if (m_pending.empty())
        StartListening();
    if (std::none_of(m_pending.begin(), m_pending.end(), [id](const PendingReceive& p) { return p.id == id; }))
        m_pending.push_back({id, size, target});
    return true;
}

void CDlgChatFile::SaveAndAnswer(int32_t id, int64_t size, const std::string& target)
{
    if (m_engine->Save(id, size, target.c_str()) == 1) {
        // Nothing can be received: the peer is told so instead of being
        // asked to send.
        m_host.MessageBox(L"磁盘空间不足");
        SendResult(id, L"cancel", std::wstring(L"refuse"));
        RemoveFile(id);
        CloseIfEmpty();
        return;
    }
    SendResult(id, L"ok", std::nullopt);
}

peer::PeerConnectRequest CDlgChatFile::MakeRequest(int32_t mode)
{
    peer::PeerConnectRequest request;
    request.owner = this;
    const platform::WindowHandle pane = GetSafeHwnd();
    // Each result carries the way it was tried: a late failure of the
    // direct attempt must not read as a failure of the relay attempt that
    // followed it.
    request.completion = [pane, mode](void*, int socket) {
        platform::PostMessage(pane, peer::WM_PEER_CONNECT_RESULT, static_cast<uintptr_t>(mode), socket,
                            CloseSocketRecord);
    };
    request.mode = mode;
    m_mode = mode;
    return request;
}

void CDlgChatFile::AnnounceOwnAddress()
{
    // The address the direct connection will come from, sent after the
    // offers through the server: the receiver accepts a connection from it
    // alone. No port: this side does not listen.
    const std::string address = m_host.LocalAddress();
    if (!address.empty())
        m_host.SendPacket(m_builder.GetStunInfoPack(m_peer, W(address), L"", L""));
}

void CDlgChatFile::AddPeerAddress(const std::wstring& text)
{
    std::optional<std::string> address = DottedIPv4(text);
    if (!address || std::find(m_peerAddresses.begin(), m_peerAddresses.end(), *address) != m_peerAddresses.end())
        return;
    if (m_peerAddresses.size() >= kMaxPeerAddresses)
        m_peerAddresses.erase(m_peerAddresses.begin());
    m_peerAddresses.push_back(*address);
}

void CDlgChatFile::StartListening()
{
    std::string address = m_host.LocalAddress();
    if (address.empty() || m_peerAddresses.empty()) {
        // Nothing to tell the peer, or no address the peer's connection
        // could be told by: the relay node, with its random key, is the
        // only way.
        FallBackToRelay();
        return;
    }
    peer::PeerConnectRequest request = MakeRequest(peer::PEER_LISTEN);
    request.port = peer::NextListenPort();
    // Only the addresses the peer named may connect: a stranger reaching the
    // port first would otherwise take the transfer.
    request.peerAddresses = m_peerAddresses;
    // The pane times the wait on its own clock and ends it through the
    // cancel; the worker's own bound is only a safety net.
    request.timeoutMs = std::max(peer::kListenSafetyMs, m_listenTimeoutMs);
    request.cancel = std::make_shared<peer::ListenCancel>();
    // A port that could not be bound is not announced (the peer would reach
    // whatever listens there); the listen attempt's failure then turns to
    // the relay node.
    if (!peer::StartListenThread(request))
        return;
    m_listenCancel = request.cancel;
    m_listenDeadlineMs = m_host.Clock().nowMs() + m_listenTimeoutMs;
    platform::SetTimer(GetSafeHwnd(), kListenTimer, kListenTimerMs);
    m_host.SendPacket(m_builder.GetStunInfoPack(m_peer, W(address), std::to_wstring(request.port), L""));
}

void CDlgChatFile::OnListenTimer()
{
    if (!m_listenCancel) {
        platform::KillTimer(GetSafeHwnd(), kListenTimer);
        return;
    }
    if (m_host.Clock().nowMs() < m_listenDeadlineMs)
        return;
    // Nobody the offer named came in time: the worker closes the listener
    // and reports the failure, which leads to the relay node.
    platform::KillTimer(GetSafeHwnd(), kListenTimer);
    m_listenCancel->Cancel();
    m_listenCancel.reset();
}

void CDlgChatFile::ConnectToPeer(const SevenStringRecord& stun)
{
    const std::wstring& localIp = stun.s4;
    const std::wstring& unique = stun.s7;
    // Whatever else it carries, the peer's message names its addresses
    // (the server may add the one it sees as eIP).
    AddPeerAddress(stun.s2);
    AddPeerAddress(localIp);
    if (!unique.empty()) {
        m_relayKey = platform::W2UTF8(unique.substr(0, peer::kMaxKeyChars));
        ConnectToRelay();
        return;
    }
    if (localIp.empty() || stun.s5.empty())
        return; // an address without a port: the sender's announcement
    std::optional<int32_t> port = ParseId(stun.s5);
    if (!port || *port <= 0 || *port > 65535)
        return;
    // One session per pane, and one connection per listen: a second one to
    // the same listener would race the first, and the listener's accept
    // need not take the one this side's session starts on.
    if (m_engine->IsStart())
        return;
    std::pair<std::wstring, int32_t> target{localIp.substr(0, peer::kMaxHostChars), *port};
    if (m_directAttempts > 0 && target == m_directTarget)
        return;
    m_directTarget = target;
    ++m_directAttempts;
    peer::PeerConnectRequest request = MakeRequest(peer::PEER_DIRECT);
    request.sourceAddress = m_host.LocalAddress();
    peer::StartPeerConnectThread(target.first, target.second, request);
}

void CDlgChatFile::FallBackToRelay()
{
    // A random key: one built from names and the time could be guessed by a
    // third party, who would then be paired with either side.
    m_relayKey = MakeRelayKey();
    m_host.SendPacket(m_builder.GetStunInfoPack(m_peer, L"", L"", W(m_relayKey)));
    ConnectToRelay();
}

void CDlgChatFile::ConnectToRelay()
{
    peer::PeerConnectRequest request = MakeRequest(peer::PEER_RELAY_NODE);
    peer::StartPeerHandshakeThread(m_host.FileServerHost(), m_host.FileServerPort(), request, W(m_relayKey));
}

void CDlgChatFile::OnPeerSocket(int32_t mode, int socket)
{
    if (mode == peer::PEER_DIRECT && m_directAttempts > 0)
        --m_directAttempts;
    if (mode == peer::PEER_LISTEN && mode == m_mode) {
        platform::KillTimer(GetSafeHwnd(), kListenTimer);
        m_listenCancel.reset();
    }
    if (socket < 0) {
        // Only the failure of the latest attempt counts: an earlier one was
        // overtaken (a direct attempt by the relay key that followed it).
        if (mode != m_mode)
            return;
        if (mode == peer::PEER_LISTEN) {
            FallBackToRelay();
        } else if (mode == peer::PEER_RELAY_NODE) {
            m_pending.clear();
            m_host.MessageBox(L"连接文件传输节点失败，请检查配置");
        }
        return;
    }
    if (m_engine->IsStart()) {
        ::close(socket); // one session per pane: a late second connection is not needed
        return;
    }
    m_engine->Start(socket, m_sink.get());
    if (!m_timerRunning) {
        platform::SetTimer(GetSafeHwnd(), kProgressTimer, kProgressTimerMs);
        m_timerRunning = true;
    }
    std::vector<PendingReceive> pending = std::move(m_pending);
    m_pending.clear();
    for (const PendingReceive& p : pending)
        SaveAndAnswer(p.id, p.size, p.target);
    std::vector<int32_t> held = std::move(m_heldAdds);
    m_heldAdds.clear();
    for (int32_t id : held)
        if (std::optional<FileTransferItem> item = m_table.Find(id))
            m_engine->Add(id, item->size, item->name.c_str());
}

void CDlgChatFile::OnPeerAnswer(const FileResultRecord& record)
{
    std::optional<int32_t> id = ParseId(record.id);
    if (!id)
        return;
    std::optional<FileTransferItem> item = m_table.Find(*id);
    if (!item)
        return;
    auto finishItem = [&](int picture, const std::wstring& text) {
        if (m_engine->IsStart())
            m_engine->Cancel(*id);
        std::erase(m_heldAdds, *id);
        std::erase_if(m_pending, [&](const PendingReceive& p) { return p.id == *id; });
        RemoveFile(*id);
        m_host.ShowNotice(picture, text);
    };
    if (record.type == L"cancel") {
        // The peer withdraws an offer of its own.
        if (item->direction != DIR_INCOMING)
            return;
        finishItem(PIC_WARNING, L" 对方已经取消了文件“" + W(item->name) + L"”的发送");
        CloseIfEmpty();
        return;
    }
    if (record.type != L"result" || item->direction != DIR_OUTGOING)
        return; // a peer answers only offers this side made
    if (record.result == L"ok") {
        // Only a file this side offered is served, from the path the user chose.
        if (m_engine->IsStart())
            m_engine->Add(*id, item->size, item->name.c_str());
        else if (std::find(m_heldAdds.begin(), m_heldAdds.end(), *id) == m_heldAdds.end())
            m_heldAdds.push_back(*id);
    } else if (record.result == L"cancel") {
        finishItem(PIC_WARNING, L"对方拒绝接收文件“" + W(item->name) + L"”，文件发送失败");
        CloseIfEmpty();
    } else if (record.result == L"finish") {
        std::wstring text = L" 文件“" + W(item->name) + L"”已经发送完毕";
        finishItem(PIC_DONE, text);
        m_host.OnFileSent(text);
        CloseIfEmpty();
    }
    // "ready", "begready" and any other result change nothing.
}

// ---- Progress and completion ---------------------------------------------------------------------------

void CDlgChatFile::OnTransferBytes(int32_t id, int64_t bytes)
{
    const int64_t now = m_host.Clock().nowMs();
    m_table.Update(id, [&](FileTransferItem& item) {
        item.transferred += bytes;
        if (item.sampleTick == 0) {
            item.sampleTick = now;
            return;
        }
        int64_t elapsed = now - item.sampleTick;
        if (elapsed <= 1000)
            return;
        float rate = static_cast<float>(item.transferred - item.sampleBytes) / (static_cast<float>(elapsed) / 1000.0f);
        item.speedText = SpeedText(rate);
        // The progress text shows the count of the sample taken before
        // this one, as the row always has.
        item.progressText = ProgressText(item.sampleBytes, item.size);
        item.sampleBytes = item.transferred;
        item.sampleTick = now;
    });
}

void CDlgChatFile::OnResumeOffset(int32_t id, int64_t bytes)
{
    std::optional<FileTransferItem> updated;
    m_table.Update(id, [&](FileTransferItem& item) {
        item.transferred += bytes;
        item.sampleBytes = bytes;
        item.progressText = ProgressText(bytes, item.size);
        updated = item;
    });
    if (!updated)
        return;
    m_view.SetItemProgress(ProgressPercent(bytes, updated->size), id);
    m_view.SetItemStatus(updated->progressText, id);
}

void CDlgChatFile::OnOpenFileFailed(int32_t id)
{
    if (std::optional<FileTransferItem> item = m_table.Find(id))
        m_host.ShowNotice(PIC_FAILED, L"原因: 打开“" + W(item->name) + L"”文件失败");
}

void CDlgChatFile::OnFileComplete(int32_t id)
{
    std::optional<FileTransferItem> item = m_table.Find(id);
    if (!item)
        return;
    m_view.RemoveItem(id);
    SendResult(id, L"finish", std::nullopt);
    if (item->direction == DIR_OUTGOING) {
        std::wstring text = L" 文件“" + W(item->folder + item->name) + L"”已经发送完毕";
        m_host.ShowNotice(PIC_DONE, text);
        m_host.OnFileSent(text);
    } else {
        std::string path = item->folder + item->name;
        m_targets.Forget(m_peer, id);
        std::wstring text = L" 文件“" + W(item->name) + L"”已经成功接收,已保存至" + W(item->folder);
        m_host.ShowNotice(PIC_DONE, text);
        m_host.OnFileReceived(path, text);
    }
    m_table.Erase(id);
    CloseIfEmpty();
}

void CDlgChatFile::OnTimer()
{
    for (const FileTransferItem& item : m_table.Snapshot()) {
        m_view.SetItemProgress(ProgressPercent(item.transferred, item.size), item.id);
        m_view.SetItemSpeed(item.speedText, item.id);
        m_view.SetItemStatus(item.progressText, item.id);
    }
}

void CDlgChatFile::OnCommand(uintptr_t command, int32_t id)
{
    switch (command) {
    case CMD_CANCEL_SEND:
        CancelSend(id);
        CloseIfEmpty();
        break;
    case CMD_REFUSE:
        Refuse(id);
        CloseIfEmpty();
        break;
    case CMD_CANCEL_ALL:
        CancelAllSends();
        ResetFileList();
        break;
    case CMD_REFUSE_ALL:
        RefuseAll();
        ResetFileList();
        break;
    default:
        break;
    }
}

intptr_t CDlgChatFile::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(wParam));
    switch (message) {
    case peer::WM_PEER_CONNECT_RESULT:
        OnPeerSocket(static_cast<int32_t>(wParam), static_cast<int>(lParam));
        return 0;
    case WM_FILE_BYTES: {
        std::unique_ptr<int64_t> bytes(reinterpret_cast<int64_t*>(lParam));
        OnTransferBytes(id, *bytes);
        return 0;
    }
    case WM_FILE_RESUME_OFFSET: {
        std::unique_ptr<int64_t> bytes(reinterpret_cast<int64_t*>(lParam));
        OnResumeOffset(id, *bytes);
        return 0;
    }
    case WM_FILE_RECEIVED:
        OnFileComplete(id);
        return 0;
    case WM_FILE_OPEN_FAILED:
        OnOpenFileFailed(id);
        return 0;
    case WM_FILE_PANE_COMMAND:
        OnCommand(wParam, static_cast<int32_t>(lParam));
        return 1;
    case platform::WM_TIMER:
        if (wParam == kProgressTimer)
            OnTimer();
        else if (wParam == kListenTimer)
            OnListenTimer();
        return 0;
    default:
        return 0;
    }
}

} // namespace chatfile
