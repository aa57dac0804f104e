// The session's reader: StreamFramer cuts the received bytes into packets
// (no socket inside, so it can be fed any split of the stream), and
// CParseStream runs the reading thread and reacts to each packet.
#pragma once

#include "engine.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrin {

class CFTSession;
struct FileEntry;

// Single-threaded.
class StreamFramer {
public:
    enum Result { Complete, NeedMore, Error };

    // Room for at least `want` more bytes; commit() what was put there.
    uint8_t* writeSpace(size_t want);
    void commit(size_t bytes);
    void feed(const uint8_t* data, size_t size);
    // The next whole packet. Its payload (file_data only) stays valid until
    // the next call. Error when a file_data packet announces more than one
    // chunk: the stream cannot be trusted past it; header is then that
    // packet's header.
    Result next(StreamHeader& header, const uint8_t*& payload);
    size_t buffered() const { return m_tail - m_head; }
    // A data packet whose header is in but whose payload is still arriving:
    // its header and the payload bytes buffered so far. Call after next()
    // gave NeedMore.
    bool partialData(StreamHeader& header, const uint8_t*& bytes, size_t& available) const;
    // Forgets everything buffered (its reader took the packet over).
    void discard() { m_head = m_tail = m_consumeNext = 0; }
    size_t capacity() const { return m_buffer.size(); }

private:
    std::vector<uint8_t> m_buffer;
    size_t m_head = 0;  // first unread byte
    size_t m_tail = 0;  // end of the bytes read
    size_t m_consumeNext = 0;  // size of the packet handed out last
};

// Start and Stop: the watcher and the session's owner; everything else runs
// on the parser's own thread (dispatch also on a test's thread instead).
class CParseStream {
public:
    // One read takes up to 256 KiB, so a 1 MiB chunk arrives in about four
    // reads rather than eleven.
    static constexpr size_t kReadSize = 262144;

    explicit CParseStream(CFTSession& session);
    ~CParseStream();
    // By the socket watcher, on the first readable data (or hang-up). Does
    // nothing once receiveBytes() has been used: the bytes then come from its
    // caller, and a second reader beside it would share the receive buffer.
    void Start();
    // The session shuts the socket down first, which wakes the thread.
    void Stop();
    bool started() const { return m_started; }

    // Reacts to one packet. False when the packet breaks the protocol and
    // the session must end. Public for tests that drive a session without a socket.
    bool dispatch(const StreamHeader& header, const uint8_t* payload);
    // Takes bytes as if they had been read from the socket, cut into reads
    // as the receive thread cuts them: framing, the handlers and the direct
    // path of large payloads. False when the session has failed, or when
    // the parser thread reads already. For tests and fuzzing: from the first
    // call on, the parser thread is never started, whatever wakes the socket
    // (a failed send or a refusal shuts the session's socket down).
    bool receiveBytes(const uint8_t* data, size_t size);

private:
    // A data packet's way into its file: checked and matched against its
    // request first (beginData), its payload then written (writeData: bytes
    // are the payload's count bytes from `from` on, the whole payload or a
    // piece of one still arriving), and the chunk recorded and reported
    // once all of it is in (endData).
    enum class DataStart { Write, Drop, Failed, Error };
    struct DataTarget {
        std::shared_ptr<FileEntry> entry;
        int outcome = 0;  // CFTSession::Outcome of a failure
    };
    DataStart beginData(const StreamHeader& h, DataTarget& t);
    DataStart writeData(const StreamHeader& h, size_t from, size_t count, const uint8_t* bytes, DataTarget& t);
    void endData(const StreamHeader& h, DataTarget& t);
    void reportFailure(const StreamHeader& h, const DataTarget& t);
    // A packet broke the protocol: the peer is told its file is refused,
    // the refusal is given time to go out, and the session ends.
    void endForBadPacket(const StreamHeader& h);
    // Takes over a large payload still on its way, to receive the rest of it
    // straight into a chunk buffer of its own and write it to the file as it
    // arrives: no moving of buffered bytes, one copy into the buffer and one
    // into the file, as a plain copy makes.
    // The packet is checked and answers its request at once, so the next
    // request leaves while the payload arrives. False when the session must
    // end (header is then the packet's).
    bool tryDirect(StreamHeader& header);

    void run();
    // Where the next read goes (the receive buffer, or the rest of a payload
    // taken over directly) and how much it may take.
    void receiveSpace(uint8_t*& space, size_t& want);
    // Deals with `n` bytes just read into that space. False when the
    // session has failed.
    bool received(size_t n);
    bool onRequest(const StreamHeader& h);
    bool onData(const StreamHeader& h, const uint8_t* payload);
    void onSendCancel(const StreamHeader& h);
    void onRefuse(const StreamHeader& h);
    void onReady(const StreamHeader& h);
    void onResume(const StreamHeader& h);
    void onFinish(const StreamHeader& h);

    CFTSession& m_session;
    StreamFramer m_framer;
    std::thread m_thread;
    std::mutex m_startMutex;  // Start() against the first receiveBytes()
    std::atomic<bool> m_started{false};
    bool m_fedByHand = false;  // under m_startMutex
    std::atomic<bool> m_stop{false};
    struct Direct {
        bool active = false;
        StreamHeader header;
        size_t got = 0;
        size_t written = 0;     // payload bytes already in the file
        bool dropping = false;  // refused or failed: the rest is read and dropped
        DataTarget target;
        std::vector<uint8_t> chunk;  // at most one chunk, kept for the next
    } m_direct;
};

} // namespace ferrin
