// The file-transfer pane of the chat window: a table of at most four files
// in flight in either direction, the file messages exchanged with the peer
// (offer, answer, withdrawal, finish, connection information), the peer
// connection (listen, direct connect, relay node) and one file-transfer
// engine session on the connected socket, with speed and progress.
//
// The pane is a window of the UI thread. The engine and the connection
// workers run on threads of their own and reach the pane only by posted
// messages: no engine thread ever waits for the UI, and once the pane is
// gone their posts fail and are dropped.
#pragma once

#include "chatfile/chat_file_logic.h"
#include "chatfile/receive_targets.h"

#include "message/records.h"
#include "msgflow/file_trans_msg.h"
#include "platform/sync.h"
#include "platform/winmsg.h"
#include "utility/peer_connect.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CFerrin;

namespace chatfile {

// Window messages of the pane.
enum FilePaneMessage : uint32_t {
    WM_FILE_PANE_COMMAND = 11024,   // wParam 2/4/5/8 (below), lParam the file id
    WM_FILE_BYTES = 3164,           // wParam id, lParam the int64_t byte count (record)
    WM_FILE_RECEIVED = 3165,        // wParam id
    WM_FILE_RESUME_OFFSET = 3166,   // wParam id, lParam the int64_t byte count (record)
    WM_FILE_OPEN_FAILED = 3167,     // wParam id
};
enum FilePaneCommand : uintptr_t { CMD_CANCEL_SEND = 2, CMD_REFUSE = 4, CMD_CANCEL_ALL = 5, CMD_REFUSE_ALL = 8 };
constexpr uintptr_t kProgressTimer = 129;
constexpr uint32_t kProgressTimerMs = 200;
// Looks at the host's clock while a listen waits for the peer.
constexpr uintptr_t kListenTimer = 130;
constexpr uint32_t kListenTimerMs = 50;
// The peer addresses a pane keeps (the latest ones).
constexpr size_t kMaxPeerAddresses = 8;

// Picture ids of the notices.
enum NoticePicture : int { PIC_DONE = 146, PIC_FAILED = 147, PIC_WARNING = 154 };

enum FileDirection : int32_t { DIR_OUTGOING = 1, DIR_INCOMING = 2 };

struct FileTransferItem {
    int32_t id = 0;
    int32_t direction = DIR_OUTGOING;
    std::string name;     // outgoing: the full local path; incoming: the file name
    std::string folder;   // incoming: the target folder (ends with '/'); empty until accepted
    int64_t size = 0;
    bool accepted = false;
    int64_t sampleTick = 0;
    int64_t sampleBytes = 0;
    int64_t transferred = 0;
    std::string speedText;
    std::string progressText;
};

// The transfers in flight, by id. Thread-safe; Snapshot copies.
class FileTransferTable {
public:
    bool Insert(const FileTransferItem& item);   // false when the id is there
    bool Erase(int32_t id);
    std::optional<FileTransferItem> Find(int32_t id) const;
    // Runs `change` on the item under the lock; false when there is none.
    template <class F> bool Update(int32_t id, F change)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_items.find(id);
        if (it == m_items.end())
            return false;
        change(it->second);
        return true;
    }
    std::vector<FileTransferItem> Snapshot() const;
    size_t Size() const;
    int64_t TotalSize() const;

private:
    mutable std::mutex m_mutex;
    std::map<int32_t, FileTransferItem> m_items;
};

// The pane's file list (the skin front end in the program, a recorder in
// tests). UI thread.
class IChatFileView {
public:
    virtual ~IChatFileView() = default;
    virtual void AddSendItem(const std::string& path, int32_t id) = 0;
    virtual void AddReceiveItem(const std::wstring& name, const std::string& sizeText, int32_t id, bool resume) = 0;
    virtual void SetItemSpeed(const std::string& text, int32_t id) = 0;
    virtual void SetItemStatus(const std::string& text, int32_t id) = 0;
    virtual void SetItemProgress(int percent, int32_t id) = 0;
    virtual void SetRowReceiving(int32_t id) = 0;
    virtual void RemoveItem(int32_t id) = 0;
    // Every row gone, the bottom bar shown again.
    virtual void RemoveAll() = 0;
};

// What the pane needs of its chat window and of the client. UI thread.
class IChatFileHost {
public:
    virtual ~IChatFileHost() = default;
    // The session's send of a stanza: bytes queued, -1 on failure.
    virtual int SendPacket(const std::wstring& stanza) = 0;
    // A notice line in the history view (3149).
    virtual void ShowNotice(int pictureId, const std::wstring& text) = 0;
    // A notice in the notice strip (3150).
    virtual void ShowStatusNotice(int code, const std::wstring& text) = 0;
    virtual void MessageBox(const std::wstring& text) = 0;
    // False, with the "no file-transfer server" notice, when none is set.
    virtual bool CheckFileServer() = 0;
    // A file arrived whole: the links to it and the history record.
    virtual void OnFileReceived(const std::string& path, const std::wstring& notice) = 0;
    // The peer has a file whole: the history record of the notice text.
    virtual void OnFileSent(const std::wstring& notice) = 0;
    // The list is empty: the chat window closes the pane (3157, posted).
    virtual void ClosePane() = 0;

    virtual bool SignedIn() = 0;
    virtual std::optional<int32_t> TransferLimitPermission() = 0;
    virtual std::string ReceivedFilesFolder() = 0;
    // The file where the targets of accepted incoming files are kept until
    // they arrive whole (see ReceiveTargets); empty keeps them in the pane.
    virtual std::string ReceiveTargetsFile() { return {}; }
    virtual std::wstring FileServerHost() = 0;
    virtual int32_t FileServerPort() = 0;
    // The first IPv4 address of the host, dotted; empty when there is none.
    virtual std::string LocalAddress() = 0;
    // The free bytes for a target; none when they cannot be read.
    virtual std::optional<int64_t> FreeSpaceFor(const std::string& path) { return FreeSpace(path); }
    // A save dialog opened on `proposedPath` (a folder and the file's name,
    // or the name alone): the chosen path, empty when cancelled.
    virtual std::string ChooseSavePath(const std::string& proposedPath) = 0;
    // A folder browser: the chosen folder, empty when cancelled.
    virtual std::string ChooseFolder() = 0;
    virtual const platform::Clock& Clock() { return platform::Clock::system(); }
};

// The pane's operations as its file list calls them. UI thread.
class CChatFileNotify {
public:
    virtual ~CChatFileNotify() = default;
    virtual void CancelAllSends() = 0;
    // True when receiving was started for the files.
    virtual bool AcceptAll() = 0;
    virtual bool SaveAllAs() = 0;
    virtual void RefuseAll() = 0;
    virtual void CancelSend(int32_t fileId) = 0;
    virtual bool SaveAs(int32_t fileId) = 0;
    virtual void Refuse(int32_t fileId) = 0;
    virtual bool Accept(int32_t fileId) = 0;
};

class CDlgChatFile : public platform::CWindowBase, public CChatFileNotify {
public:
    CDlgChatFile(IChatFileHost& host, IChatFileView& view);
    ~CDlgChatFile() override;

    void SetPeer(const std::wstring& peer) { m_peer = peer; }
    const std::wstring& Peer() const { return m_peer; }

    // ---- From the chat window and the message layer ---------------------------------
    // Offers the files; the number of files in the table afterwards.
    int SendFiles(std::vector<std::string> paths);
    void AddRecvOffer(const FiveStringRecord& offer);
    void OnPeerAnswer(const FileResultRecord& record);
    // The peer's address exchange: with a key, both sides meet at the relay
    // node; with an address and a port, the peer listens there; with an
    // address alone, it is where the peer's connection will come from. A
    // listen accepts connections only from the addresses the peer named.
    void ConnectToPeer(const SevenStringRecord& stun);
    void CloseAll();
    void ResetFileList();

    // ---- The file list's operations (CChatFileNotify) ------------------------------------
    void CancelAllSends() override;
    bool AcceptAll() override;
    bool SaveAllAs() override;
    void RefuseAll() override;
    void CancelSend(int32_t id) override;
    bool SaveAs(int32_t id) override;
    void Refuse(int32_t id) override;
    bool Accept(int32_t id) override;

    // ---- State, for the chat window and for tests --------------------------------------------
    const FileTransferTable& Table() const { return m_table; }
    size_t PendingCount() const { return m_pending.size(); }
    int32_t ConnectMode() const { return m_mode; }
    bool EngineRunning() const;
    const std::vector<std::string>& PeerAddresses() const { return m_peerAddresses; }
    // The engine's time-outs and ports come from the peer connection layer;
    // the listen wait runs on the host's clock, and tests may shorten it.
    void SetListenTimeoutMs(int ms) { m_listenTimeoutMs = ms; }

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

private:
    class EngineSink;
    struct PendingReceive {
        int32_t id;
        int64_t size;
        std::string target;
    };

    bool StartReceive(int32_t id, int64_t size, const std::string& target);
    void SaveAndAnswer(int32_t id, int64_t size, const std::string& target);
    void StartListening();
    void AnnounceOwnAddress();
    void AddPeerAddress(const std::wstring& text);
    void OnListenTimer();
    void FallBackToRelay();
    void ConnectToRelay();
    void OnPeerSocket(int32_t mode, int socket);
    void OnTransferBytes(int32_t id, int64_t bytes);
    void OnResumeOffset(int32_t id, int64_t bytes);
    void OnOpenFileFailed(int32_t id);
    void OnFileComplete(int32_t id);
    void OnTimer();
    void OnCommand(uintptr_t command, int32_t id);
    void RemoveFile(int32_t id);
    void CloseIfEmpty();
    void SendResult(int32_t id, const std::wstring& result, const std::optional<std::wstring>& note);
    peer::PeerConnectRequest MakeRequest(int32_t mode);

    IChatFileHost& m_host;
    IChatFileView& m_view;
    std::wstring m_peer;
    FileTransferTable m_table;
    std::string m_relayKey;
    std::vector<PendingReceive> m_pending;
    std::vector<int32_t> m_heldAdds;   // "ok"s that came before the connection
    CFileTransMsg m_builder;
    ReceiveTargets m_targets;
    int32_t m_mode = 0;
    int m_listenTimeoutMs = peer::kListenTimeoutMs;
    std::vector<std::string> m_peerAddresses;       // where the peer's connection may come from
    std::shared_ptr<peer::ListenCancel> m_listenCancel; // the listen that waits, if any
    // The peer's listen address last connected to, and the direct attempts
    // still on their way: the same address handed over again while its
    // attempt is out opens no second connection (the listener takes only
    // one, and this side could start its session on the other).
    std::pair<std::wstring, int32_t> m_directTarget;
    int m_directAttempts = 0;
    int64_t m_listenDeadlineMs = 0;
    bool m_timerRunning = false;
    std::unique_ptr<EngineSink> m_sink;
    std::unique_ptr<CFerrin> m_engine;
};

} // namespace chatfile
