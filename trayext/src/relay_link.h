// The extension's one connection to the local relay: logs in as the tip
// client, receives framed XML bodies on a receive thread, hands each whole
// body to a dispatch thread, and sends framed bodies on the caller's thread.
#pragma once

#include "common/frame.h"
#include "platform/socket.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CXmlDocument;

// Receives the "tip" bodies. Called on the dispatch thread.
class TipSink {
public:
    virtual ~TipSink() = default;
    virtual void OnTipDocument(const CXmlDocument& document) = 0;
};

// Start and Stop on the owner's thread; Send* from any thread.
class RelayLink {
public:
    static constexpr size_t kReadChunk = 2048;

    // Only host and port are used; the account and password are kept for the
    // owner's sake and never sent.
    RelayLink(std::wstring account, std::wstring password, std::wstring host, int port);
    ~RelayLink();
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    // Connects and starts both threads; true when connected.
    bool Start();
    // Ends both threads; the socket stays open until destruction.
    void Stop();

    // The bytes written; 0 when a send failed.
    int Send(const char* bytes, size_t length);
    bool SendBody(const std::wstring& body);
    bool SendTipLogin();
    // `show` true: the show-all answer; false: ignore all.
    bool SendTipAll(bool show);

    // Attaches the receiver of tips (null detaches). Waits while a tip is
    // being handled, so after detaching the old receiver is never called.
    void SetSink(TipSink* sink);
    TipSink* Sink() const;

    bool IsConnected() const { return m_fd.valid() && !m_closed; }
    bool HasThreads() const { return m_receive.joinable() && m_dispatch.joinable(); }

private:
    void ReceiveMain();
    void DispatchMain();
    void HandleBody(const std::string& body);

    std::wstring m_account, m_password, m_host;
    int m_port;
    platform::UniqueFd m_fd;
    platform::UniqueFd m_wakeRead, m_wakeWrite; // wakes the receive thread at Stop
    std::atomic<bool> m_closed{false};

    std::mutex m_bufferMutex;
    std::condition_variable m_bufferCv;
    FrameParser m_parser;
    bool m_data = false;
    bool m_stop = false;

    std::mutex m_sendMutex; // one frame at a time on the socket
    mutable std::mutex m_sinkMutex;
    TipSink* m_sink = nullptr;

    std::thread m_receive, m_dispatch;
};

// The library-wide relay link: at most one exists. Thread-safe.
class RelayLinkSlot {
public:
    // Stops and frees the link there is, then keeps `link`.
    void Replace(std::unique_ptr<RelayLink> link);
    void Reset() { Replace(nullptr); }
    bool Exists() const;
    // Runs `fn` on the link under the slot's lock; false when there is none.
    template <typename Fn>
    bool With(Fn&& fn)
    {
        std::lock_guard lock(m_mutex);
        return m_link ? fn(*m_link) : false;
    }

    static RelayLinkSlot& Library();

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<RelayLink> m_link;
};
