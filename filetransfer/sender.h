// The session's only writer on the socket: a bounded queue of outgoing
// packets and the send thread that empties it. Enqueue is thread-safe; Stop
// is for the caller's thread.
#pragma once

#include "engine.h"

#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace ferrin {

class CFTSession;

// Buffers of whole chunks kept for the next data packets: a fresh buffer for
// every chunk would have its pages faulted in and zeroed by the kernel each
// time, which costs about as much as reading the chunk. The last one given
// back is taken first, so the send thread reads every chunk into the same
// buffer while it is still in the cache. Thread-safe.
class PayloadPool {
public:
    std::unique_ptr<uint8_t[]> take();
    void give(std::unique_ptr<uint8_t[]> bytes);

private:
    // The chunk being sent, and one more for a packet still being let go.
    static constexpr size_t kKept = 2;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<uint8_t[]>> m_free;
};

// File content of a data packet. Unlike a vector it leaves its bytes
// uninitialised: they are read from the file straight away. A whole chunk
// comes from the pool, when given one, and goes back to it.
class Payload {
public:
    Payload() = default;
    explicit Payload(size_t size, PayloadPool* pool = nullptr);
    ~Payload();
    Payload(Payload&& other) noexcept;
    Payload& operator=(Payload&& other) noexcept;
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;
    uint8_t* data() { return m_bytes.get(); }
    const uint8_t* data() const { return m_bytes.get(); }
    size_t size() const { return m_size; }

private:
    void release();

    std::unique_ptr<uint8_t[]> m_bytes;
    size_t m_size = 0;
    PayloadPool* m_pool = nullptr;
};

struct FileEntry;

struct OutPacket {
    StreamHeader header;
    Payload payload;  // file_data only: its bytes, or
    // the file a data packet's chunk is read from when it is sent: the
    // bytes go from the page cache to the socket through one buffer on the
    // send thread, as a plain copy moves them, instead of being read ahead
    // on the reading thread and queued in buffers of their own.
    std::shared_ptr<FileEntry> file = {};
};

class Sender {
public:
    // Queued packets: a peer that floods us with requests queues at most
    // this many (each answer's chunk is read only when it is sent).
    static constexpr size_t kMaxPackets = 1024;
    // Bytes of packets queued with their payload in hand.
    static constexpr size_t kMaxPayloadBytes = 16u * 1048576;

    explicit Sender(CFTSession& session);
    ~Sender();
    // Starts the send thread on first use. Waits while the queue is full.
    // 0 queued; 1 when the thread cannot start, the session is stopping or
    // a send has failed.
    int Enqueue(OutPacket packet);
    int EnqueueHeader(const StreamHeader& header);
    // Headers (chunk requests) sent at once, together, from the caller's
    // thread when nothing is queued or being sent and the socket has room,
    // which spares waking the send thread for every chunk; otherwise queued
    // in order as EnqueueHeader does. A header the socket took only part of
    // is finished here, waiting at most the request time-out; whole ones it
    // had no room for are queued.
    int SendHeadersNow(std::span<const StreamHeader> headers);
    // Refuses new packets and wakes every producer waiting for room; Stop
    // then ends the thread.
    void beginStop();
    void Stop();
    size_t queued() const;
    // Waits until every queued packet has gone out, the sending failed or
    // stopped, or timeoutMs passed. True when everything went out.
    bool drain(int timeoutMs);

private:
    void run();
    // Reads a data packet's chunk from its file. Withdrawn: the file was
    // cancelled or refused since it was requested, nothing is sent; the
    // peer has withdrawn the request or is told to. Unreadable: the packet
    // becomes the file's cancellation, which the peer withdraws its
    // requests on, and the file is cancelled here.
    enum class Chunk { Ready, Withdrawn, Unreadable };
    Chunk readChunk(OutPacket& packet);
    // Sends the packet from byte `done` on. False when the socket failed,
    // the sender stops while the socket is full, or `deadlineMs` (on the
    // engine's clock; 0: none) passes while it is full.
    bool sendAll(const OutPacket& packet, size_t done = 0, int64_t deadlineMs = 0);
    // The same for bytes in parts (at most four are left to send at a
    // time), the first `headBytes` of them headers (for the log).
    bool sendBuffers(std::span<const iovec> parts, size_t done, size_t headBytes, int64_t deadlineMs);
    // A send failed: nothing more goes out and the session ends.
    void failSending();
    // Gives the socket back once a packet went out or failed.
    void releaseSocket();

    CFTSession& m_session;
    std::thread m_thread;
    bool m_started = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    mutable std::mutex m_mutex;  // guards the queue and m_started
    std::condition_variable m_room;
    std::deque<OutPacket> m_queue;
    size_t m_queuedBytes = 0;
    // A packet is being sent (by the send thread, or a header by
    // SendHeadersNow's caller): nobody else writes on the socket meanwhile.
    bool m_sending = false;
    platform::Semaphore m_ready{0, long(kMaxPackets) + 1};
};

} // namespace ferrin
