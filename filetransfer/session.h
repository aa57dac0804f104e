// One transfer session on one connected socket: the two file tables, the
// request thread, the sender and the parser, and the sink that hears about
// them. Made, started and stopped on the caller's thread; its pieces call
// into it from their own threads.
#pragma once

#include "filelist.h"
#include "parsestream.h"
#include "requestchunk.h"
#include "sender.h"

#include <atomic>

class IFileTransEvent;

namespace ferrin {

class CFTSession {
public:
    explicit CFTSession(int socket);
    ~CFTSession();  // Stop first

    int socket() const { return m_socket; }
    void setSink(IFileTransEvent* sink) { m_sink = sink; }
    // Leaves the socket watcher, shuts the socket down, ends the threads and
    // closes the socket.
    void Stop();
    bool stopped() const { return m_stopped; }

    FileList& sendList() { return m_sendList; }
    FileList& recvList() { return m_recvList; }
    ChunkWindow& window() { return m_window; }
    RequestChunk& requests() { return m_requests; }
    PayloadPool& payloads() { return m_payloads; }
    Sender& sender() { return *m_sender; }
    CParseStream& parser() { return *m_parser; }

    // The session cannot go on (lost connection, failed send, protocol
    // breach): reported once, and the socket is shut down so the peer and
    // our own threads see the end.
    void fail(int fileId, int code);
    bool failed() const { return m_failed; }

    // What finishing or failing a receive gave, to be reported once the
    // entry's lock is let go.
    enum class Outcome { None, Complete, MoveFailed, OpenFailed, WriteFailed };
    // The local refuse of a receive: tells the peer, withdraws its requests,
    // keeps its resume record. Caller holds e.io.
    void refuseLocked(FileEntry& e);
    // All bytes are in: close, move into place, tell the peer. Caller holds e.io.
    Outcome completeLocked(FileEntry& e, const StreamHeader& finish);
    // Finishes a receive that needs no data (empty, or wholly restored).
    void finishWithoutData(FileEntry& e);

    void raiseDataSent(int fileId, int64_t bytes);
    void raiseDataReceived(int fileId, int64_t bytes);
    void raiseDataWritten(int fileId, int64_t bytes);
    void raiseResumeOffset(int fileId, int64_t bytes);
    void raiseOpenFailed(int fileId, int code);
    void raiseError(int fileId, int code);
    void raiseOutcome(int fileId, Outcome outcome);

private:
    int m_socket;
    std::atomic<IFileTransEvent*> m_sink{nullptr};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_stopped{false};
    FileList m_sendList;
    FileList m_recvList;
    ChunkWindow m_window;
    RequestChunk m_requests;
    PayloadPool m_payloads; // outlives the sender's queue
    std::unique_ptr<Sender> m_sender;
    std::unique_ptr<CParseStream> m_parser;
};

// Moves a finished temporary file to its target without ever replacing an
// existing file. 0 on success, else the errno of the failure.
int moveIntoPlace(const std::string& from, const std::string& to);

} // namespace ferrin
