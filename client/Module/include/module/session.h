// The client's one connection to the IM server: the owner CEventSocket with
// its socket, the stream sink that receives the socket's events, and the
// session CC2SSession with its receive buffer, frame reader (parse task
// manager's thread), frame writer (output task manager's thread) and the
// keep-alive task.
#pragma once

#include "common/frame.h"
#include "common/sigslot.h"
#include "module/notify_socket.h"
#include "platform/sync.h"
#include "platform/task.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class CEventSocket;

// Bytes received and not yet cut into frames. Its lock guards nothing else
// and is never held while another lock of the session is taken.
//
// It holds at most kReceiveBound bytes: the UI thread reads no more than
// the room left and, when none is left, stops watching the socket, so
// that while the frame reader waits (for the windows to take the text in
// flight) the peer is held back by TCP instead of piling up here. The
// reader asks the UI thread to read again once it has taken kResumeRoom
// out. The bound is the largest frame plus one read event's worth, so a
// frame of the largest size always fits whole, and any frame not yet whole
// once the buffer is within kResumeRoom of the bound has its bytes in.
struct ReceiveBuffer {
    static constexpr size_t kResumeRoom = size_t{1} << 20;
    static constexpr size_t kReceiveBound = kFrameHeaderLength + kMaxFrameBodyLength + kResumeRoom;

    std::mutex lock;
    FrameParser parser;
    std::atomic<uint64_t> invalidHeaders{0}; // headers refused so far (for tests and logs)
    // Under the lock: the UI thread stopped reading; where to ask it to go on.
    bool readingPaused = false;
    platform::WindowHandle resumeWindow = 0;
    int resumeFd = -1;
    size_t mostBuffered = 0; // the most bytes ever held (for tests)
};

// Decodes one frame body and hands it to the reply handler its root element
// and id select. Parse thread. Frames that are not well-formed XML, or whose
// root element is not one the client reads, are dropped.
void DispatchFrame(std::string&& body);

// True on the parse thread while the frame reader hands a frame to its
// handler. Work a handler may put off (history records of received
// messages) is done from the handled handler, which the reader calls after
// every frame: `drained` is true once every whole frame received so far is
// handled (a burst of frames, such as offline messages or a room's backlog,
// is over) and when the reader ends; between two frames of a burst it is
// false, and the handler may do what has waited long enough. A plain
// function, so that the reader finds it with one atomic load per frame;
// nullptr for none.
bool HandlingFrames();
using FrameHandledHandler = void (*)(bool drained);
void SetFrameHandledHandler(FrameHandledHandler handler);

// The frame reader: cuts at most one frame per run out of the receive buffer
// and dispatches it outside the lock. Parse task manager's thread.
class CParseRecvStr : public platform::ITask {
public:
    explicit CParseRecvStr(std::shared_ptr<ReceiveBuffer> buffer);
    int Run() override;
    void EndTask() override;
    // Received bytes wake the manager (AddReceivedData); a run that leaves a
    // whole frame behind wakes it again.
    std::optional<std::chrono::milliseconds> RunAgainWithin() const override { return kUntilWoken; }

private:
    std::shared_ptr<ReceiveBuffer> m_buffer;
    std::string m_body; // reused, so a steady stream of frames allocates nothing here
};

// One frame to write; destroys itself when its manager ends it. Output thread.
class CSendTask : public platform::ITask {
public:
    explicit CSendTask(NotifySocket* socket);
    ~CSendTask() override;
    // Copies the body; false when it is absent, starts with NUL, is empty or
    // is larger than a frame may carry (kMaxFrameBodyLength: a reader takes
    // a larger announced length for a damaged header and drops its buffer).
    bool Fill(const char* bytes, size_t length);
    int Run() override;
    void EndTask() override;

private:
    NotifySocket* m_socket;
    char* m_frame = nullptr; // header + body, from the send pool
    size_t m_size = 0;
};

// Sends every byte, waiting while the socket would block. The count, or -1
// after an error, which also raises the connection-lost event once.
int SendAll(NotifySocket* socket, const char* bytes, size_t count);

// Sends "<iq method="keepalive" />" when more than 15000 ms have passed since
// the last one (32-bit millisecond ticks, so the wrap-around does no harm).
// Runs on the output task manager's thread; owned by the login sequence.
class CKeepLive : public platform::ITask {
public:
    using Sender = std::function<int(std::wstring_view)>;
    // The clock and the sender default to the system clock and SendPacket.
    explicit CKeepLive(const platform::Clock* clock = nullptr, Sender sender = {});
    int Run() override;
    // The time left until the next keep-alive is due.
    std::optional<std::chrono::milliseconds> RunAgainWithin() const override;
    uint32_t LastTick() const { return m_last.load(); }
    void SetLastTick(uint32_t tick) { m_last.store(tick); }

    static constexpr uint32_t kIntervalMs = 15000;

private:
    uint32_t Now() const;
    const platform::Clock* m_clock;
    Sender m_sender;
    std::atomic<uint32_t> m_last;
};

// The session: task managers, receive buffer, parse task. Start and Stop on
// the UI thread; AddReceivedData on the UI thread; the accessors anywhere.
class CC2SSession {
public:
    explicit CC2SSession(NotifySocket* socket);
    ~CC2SSession();

    int Start(); // 0 started, 1 failure (everything undone)
    int Stop();  // always 1
    void Close();
    // 0 appended, -1 when there is no buffer. Wakes the frame reader.
    int AddReceivedData(const char* bytes, size_t count);
    // Bytes the receive buffer may still take; 0 when there is no buffer.
    size_t ReceiveRoom() const;
    // When the buffer has no room left, stops reading the socket until the
    // frame reader has taken enough out; true when reading stopped. UI thread.
    bool PauseReadingIfFull();

    bool IsStarted() const { return m_started.load(); }
    platform::TaskManagerHandle OutputManager() const { return m_outputManager.load(); }
    platform::TaskManagerHandle ParseManager() const { return m_parseManager.load(); }
    NotifySocket* socket() const { return m_socket; }
    // Bytes waiting in the receive buffer (for tests and logs).
    size_t Buffered() const;
    // Invalid headers met since the session started.
    uint64_t InvalidHeaders() const;
    // The most bytes the receive buffer held since the session started.
    size_t MostBuffered() const;
    // True while reading stopped because the receive buffer is full.
    bool ReadingPaused() const;

private:
    std::atomic<platform::TaskManagerHandle> m_parseManager{0};
    std::atomic<platform::TaskManagerHandle> m_outputManager{0};
    NotifySocket* m_socket;
    std::shared_ptr<ReceiveBuffer> m_buffer;
    std::unique_ptr<CParseRecvStr> m_parseTask;
    std::atomic<bool> m_started{false};
};

// Receives the socket's four events. UI thread.
class StreamSink : public sigslot::has_slots {
public:
    explicit StreamSink(CEventSocket* owner) : m_owner(owner) {}
    // Connects the four handlers, first dropping whatever was connected.
    void Attach(AsyncSocket* socket);
    void Detach(AsyncSocket* socket);

    void OnConnectEvent(AsyncSocket* socket);
    void OnReadEvent(AsyncSocket* socket);
    void OnWriteEvent(AsyncSocket* socket);
    void OnCloseEvent(AsyncSocket* socket, int error);

private:
    CEventSocket* m_owner;
};

// The owner. Start and ConnectServer on the UI thread; Send on any thread.
class CEventSocket {
public:
    CEventSocket();
    ~CEventSocket();

    int Start(); // 0 started (or already), 1 failure
    // Resolves the host (dotted address or name, blocking), makes the TCP
    // socket and starts the connect; true when it is under way.
    bool ConnectServer(const std::wstring& host, uint16_t port);
    // Queues one frame; the length, or -1.
    int Send(const char* bytes, size_t length);
    // Sign-out: sink detached, socket closed, session stopped and closed.
    void Shutdown();

    StreamSink* sink() const { return m_sink.get(); }
    CC2SSession* session() const { return m_session.get(); }
    NotifySocket* socket() const { return m_socket.get(); }

private:
    std::shared_ptr<StreamSink> m_sink;
    std::shared_ptr<CC2SSession> m_session;
    std::shared_ptr<NotifySocket> m_socket;
};
