// The file-transfer engine: moves files between two copies of itself over a
// TCP connection the caller has already set up. The receiving side drives the
// transfer by asking for 1 MiB chunks; progress and results come back through
// IFileTransEvent on the engine's own threads.
#pragma once

#include <cstdint>

#define FERRIN_API __attribute__((visibility("default")))

// Codes of IFileTransEvent::OnTransferError.
enum FerrinError {
    FERRIN_ERR_CONNECTION_LOST = 1,  // the peer closed the connection or it broke
    FERRIN_ERR_SEND_FAILED = 2,      // a packet could not be sent whole; the stream has lost its framing
    FERRIN_ERR_BAD_PACKET = 3,       // the peer sent a packet that breaks the protocol; the session ended
    FERRIN_ERR_MOVE_FAILED = 4,      // a received file could not be moved to its target; data stays in the temp file
    FERRIN_ERR_FILE_TOO_LARGE = 5,   // the file's size does not fit the stream's 32-bit resume count
    FERRIN_ERR_REQUEST_TIMEOUT = 6,  // chunk requests got no answer in time; the file was refused
    FERRIN_ERR_WRITE_FAILED = 7,     // a chunk could not be written; the file was refused
    FERRIN_ERR_READ_FAILED = 8,      // a requested chunk could not be read; the file was cancelled
};

// Implemented by the caller. Events arrive on the engine's threads, never on
// the caller's: OnDataSent on the send thread, the others on the parser thread
// (the request thread for files that complete without data). Results are
// ignored. Do not call CFerrin::Stop from inside an event.
class FERRIN_API IFileTransEvent {
public:
    virtual ~IFileTransEvent() = default;
    // A file_data packet was sent whole; bytes = its payload length; the middle argument is always 0.
    virtual int OnDataSent(int fileId, int64_t zero, int64_t bytes) = 0;
    // A chunk arrived; bytes = its payload length.
    virtual int OnDataReceived(int fileId, int64_t zero, int64_t bytes) = 0;
    // Right after OnDataReceived; bytes = what was written to the file.
    virtual int OnDataWritten(int fileId, int64_t zero, int64_t bytes) = 0;
    virtual int OnReserved4(int, int64_t, int64_t) { return 0; }
    // A received file is complete and moved to its target path.
    virtual int OnRecvComplete(int fileId) = 0;
    // A transfer or the whole session failed (fileId 0 for session-wide
    // failures); code is a FerrinError.
    virtual int OnTransferError(int fileId, int code) { (void)fileId; (void)code; return 0; }
    // The peer already holds this many bytes of a file this side sends.
    virtual int OnResumeOffset(int fileId, int64_t bytes) = 0;
    // A file could not be opened: code 1 for reading (sending side), 0 for
    // writing (receiving side). Raised once per file; the transfer is
    // cancelled (sending side) or refused (receiving side).
    virtual int OnOpenFileFailed(int fileId, int code) = 0;
};

// One transfer session on one connected socket. Caller's thread (one thread
// calls all members of an object).
class FERRIN_API CFerrin {
public:
    CFerrin();
    ~CFerrin();  // call Stop first
    CFerrin(const CFerrin&) = delete;
    CFerrin& operator=(const CFerrin&) = delete;

    // Starts a session on the connected socket (the engine owns it from now
    // and closes it at Stop). A second Start on a running session keeps its
    // socket and only replaces the sink; a Start after Stop starts a fresh
    // session on the new socket. 0 success, 1 failure.
    int Start(int socket, IFileTransEvent* sink);
    // Ends the session's threads and closes its socket. Always 0.
    int Stop();
    bool IsStart();

    // Offers a file to the peer, which must have called Save for the id
    // first. 0 new, 1 replaced an earlier entry of the id (or no session),
    // 2 refused because the earlier entry is being read, 3 refused because
    // the path is too long or the file too large (logged, the latter also
    // reported through OnTransferError).
    int Add(int fileId, int64_t size, const char* path);
    // Accepts a file the peer will send; the data goes to path + "." + id
    // and is moved to path when complete. 0 success, 1 refused.
    int Save(int fileId, int64_t size, const char* path);
    // Cancels a file this side sends, or refuses one it receives (its resume
    // record is kept). 0, also for an unknown id; 1 without a session.
    int Cancel(int fileId);

    // Resume queries: need no session. IsBreakPointResume is true when a
    // valid resume record with received bytes exists for this id and target
    // and its temporary file is still there.
    bool IsBreakPointResume(int fileId, const char* path);
    // Stores the recorded byte count in *received (when not null) and copies
    // the recorded target path into buffer when it fits with its final zero.
    // 0 success, 1 otherwise.
    int GetBreakPointResumeInfo(int fileId, const char* path, char* buffer, unsigned int size, int64_t* received);

private:
    struct Record;
    Record* m_record;
};
