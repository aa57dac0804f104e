// A scripted IM server for tests: listens on loopback, accepts clients and
// speaks the client's framing over real TCP. A test expects stanzas (by root
// element, attributes and request id), answers them, pushes unsolicited
// ones, splits or merges frames, sends malformed headers and drops the
// connection. Rules answer matching stanzas automatically on the server's
// reader thread, which is what the sample organisation builds on.
//
// Thread-safe: every member may be called from any thread.
#pragma once

#include "platform/socket.h"

#include <pugixml.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
#include "testsupport/waits.h"

namespace imtest {

using namespace std::chrono_literals;

// One received stanza.
struct Stanza {
    int connection = 0;        // which client sent it
    std::string xml;           // the frame body as received (UTF-8)
    std::string root;          // root element name; empty when not XML
    std::vector<std::pair<std::string, std::string>> attributes; // of the root, in order

    // The root's attribute, empty when absent.
    std::string attr(std::string_view name) const;
    std::string id() const { return attr("id"); }
    bool hasAttr(std::string_view name) const;
    // Text of the element a slash-separated path of child names selects
    // below the root ("username", "vcard/name"); empty when absent.
    std::string text(std::string_view path) const;
};

// What a stanza must look like: its root, and attributes with given values.
struct Expect {
    std::string root;   // empty: any
    std::vector<std::pair<std::string, std::string>> attributes;

    static Expect Root(std::string root) { return Expect{std::move(root), {}}; }
    static Expect Any() { return Expect{}; }
    Expect& Attr(std::string name, std::string value)
    {
        attributes.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    Expect& Id(std::string id) { return Attr("id", std::move(id)); }
    Expect& Method(std::string method) { return Attr("method", std::move(method)); }
    bool Matches(const Stanza& stanza) const;
};

// Replaces every "{id}" in a reply template with the request's id.
std::string WithId(std::string_view bodyTemplate, const std::string& id);

class ScriptedServer {
public:
    // Called on the reader thread of the connection that sent the stanza.
    using Responder = std::function<void(ScriptedServer&, const Stanza&)>;

    // Listens on 127.0.0.1 (port 0: a free one).
    explicit ScriptedServer(uint16_t port = 0);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t port() const { return m_port; }

    // Waits until `count` clients have connected since the start.
    bool waitForClient(std::chrono::milliseconds timeout = testsupport::kSafetyWait, int count = 1);
    // The latest client's connection id (0 before any).
    int latestConnection() const;
    bool isConnected(int connection = -1) const;
    // Waits until the connection (default: the latest) is closed.
    bool waitForDisconnect(std::chrono::milliseconds timeout = testsupport::kSafetyWait, int connection = -1);

    // The stanzas kept for next/expect and for received/count: the newest
    // this many (and at most this many bytes), so a long-running server
    // does not keep every stanza it was sent.
    static constexpr size_t kMaxKept = 50000;
    static constexpr size_t kMaxKeptBytes = 256u << 20;

    // The next stanza that no rule answered; nullopt on time-out.
    std::optional<Stanza> next(std::chrono::milliseconds timeout = testsupport::kSafetyWait);
    // The next such stanza that matches, skipping the others (kept in skipped()).
    std::optional<Stanza> expect(const Expect& expected, std::chrono::milliseconds timeout = testsupport::kSafetyWait);
    std::vector<Stanza> skipped() const;
    // Every stanza received so far (the newest kMaxKept), answered by a rule or not.
    std::vector<Stanza> received() const;
    // How many received stanzas match.
    size_t count(const Expect& expected) const;

    // Rules, tried in the order added; the first that matches answers.
    void on(const Expect& expected, Responder responder);
    // A rule that answers with fixed bodies ("{id}" becomes the request's id).
    void answer(const Expect& expected, std::vector<std::string> bodies);
    // Stanzas matching are taken and answered with nothing (e.g. keep-alives).
    void ignore(const Expect& expected);
    void clearRules();
    // Called on a reader thread when a connection closes.
    void onDisconnect(std::function<void(int connection)> callback);

    // Output; connection -1 is the latest client. False when not connected.
    bool send(std::string_view body, int connection = -1);
    bool reply(const Stanza& request, std::string_view bodyTemplate);
    // Several frames in one write.
    bool sendMerged(const std::vector<std::string>& bodies, int connection = -1);
    // Bytes as they are (a part of a frame, several frames, garbage).
    bool sendRaw(std::string_view bytes, int connection = -1);
    // One frame written in `parts` separate writes (the peer may still read
    // them together; tests that need separate reads wait between parts).
    bool sendSplit(std::string_view body, size_t parts, int connection = -1);
    // A header with the given words and no body.
    bool sendHeader(uint32_t headerLength, uint32_t bodyLength, uint32_t version, int connection = -1);
    // Closes a client connection.
    void drop(int connection = -1);
    // Ends a client connection with a reset, as a connection cut on the way
    // ends: the client reads an error (ECONNRESET) rather than the end of
    // the stream.
    void reset(int connection = -1);

    // A frame's bytes cut into `parts` pieces of about equal size.
    static std::vector<std::string> Split(std::string_view bytes, size_t parts);

private:
    struct Connection;
    void acceptLoop();
    void readLoop(std::shared_ptr<Connection> connection);
    // Wakes the accept loop to stop.
    void Wake();
    static void Keep(std::deque<Stanza>& kept, size_t& bytes, const Stanza& stanza); // m_mutex held
    Stanza TakeInboxFront();                                                      // m_mutex held
    void handle(Stanza stanza);
    std::shared_ptr<Connection> find(int connection) const;

    int m_listener = -1;
    platform::UniqueFd m_spare;   // given up to shed a peer when no descriptor is left
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<int, std::shared_ptr<Connection>> m_connections;
    int m_lastConnection = 0;
    int m_accepted = 0;
    std::deque<Stanza> m_inbox;
    size_t m_inboxBytes = 0;
    std::deque<Stanza> m_all;
    size_t m_allBytes = 0;
    std::vector<Stanza> m_skipped;
    std::vector<std::pair<Expect, Responder>> m_rules;
    std::function<void(int)> m_onDisconnect;
    bool m_stopping = false;
    std::thread m_acceptThread;
    int m_readers = 0;   // reader threads (detached) still running
};

} // namespace imtest
