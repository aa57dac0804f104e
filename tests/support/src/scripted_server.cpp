/*
 * Runs a TCP server on the loopback address whose answers the caller scripts. One thread accepts
 * clients, and a detached reader per connection cuts the incoming bytes into frames and parses
 * each body into a stanza. A stanza then goes either to the first rule that matches it or to an
 * inbox that the caller drains, so a rule has to be added before the stanza arrives. State shared
 * by these threads sits under m_mutex, and one condition variable announces its changes. The
 * destructor takes a connection's writeMutex while holding m_mutex, so never lock them the other
 * way round.
 */
#include "imtest/scripted_server.h"

#include "common/frame.h"
#include "platform/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace imtest {

// Shared by the table, the reader and any caller that looked it up, so a waiter can still read the
// open flag after the entry has left the table.
struct ScriptedServer::Connection {
    int id = 0;
    platform::UniqueFd fd; // closed by its reader when the connection ends, under writeMutex
    // Held for a whole write, so bytes sent by different threads do not mix and the descriptor
    // cannot be closed, and its number reused, in the middle of a send.
    std::mutex writeMutex;
    bool open = true; // guarded by the server's mutex
};

namespace {

// A body that does not parse still yields a stanza, with an empty root and no attributes, so
// malformed input is recorded too.
Stanza ParseStanza(int connection, std::string body)
{
    Stanza stanza;
    stanza.connection = connection;
    pugi::xml_document doc;
    if (doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8)) {
        pugi::xml_node root = doc.document_element();
        stanza.root = root.name();
        for (pugi::xml_attribute a : root.attributes())
            stanza.attributes.emplace_back(a.name(), a.value());
    }
    // Moved last, because the parse above reads from body.
    stanza.xml = std::move(body);
    return stanza;
}

} // namespace

// The first attribute of that name wins. A missing one and an empty one both give an empty string;
// hasAttr tells them apart.
std::string Stanza::attr(std::string_view name) const
{
    for (const auto& [n, v] : attributes)
        if (n == name)
            return v;
    return {};
}

bool Stanza::hasAttr(std::string_view name) const
{
    return std::any_of(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == name; });
}

// Parses the kept XML again on each call and follows the path from below the root, taking the
// first child of each name. For <r><a><b>x</b></a></r> the path "a/b" gives "x", while "r/a/b"
// gives an empty string.
std::string Stanza::text(std::string_view path) const
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
        return {};
    pugi::xml_node node = doc.document_element();
    size_t start = 0;
    while (node && start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        node = node.child(part.c_str());
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return node ? node.child_value() : std::string();
}

// Empty criteria match every stanza, and attributes that are not listed are ignored.
bool Expect::Matches(const Stanza& stanza) const
{
    if (!root.empty() && stanza.root != root)
        return false;
    // The presence test matters for an expected empty value, which attr alone would also report
    // for a missing attribute.
    for (const auto& [name, value] : attributes)
        if (!stanza.hasAttr(name) || stanza.attr(name) != value)
            return false;
    return true;
}

std::string WithId(std::string_view bodyTemplate, const std::string& id)
{
    std::string out(bodyTemplate);
    // The search resumes behind the inserted id, so an id that itself contains "{id}" is not
    // expanded again, which would never end.
    for (size_t at = out.find("{id}"); at != std::string::npos; at = out.find("{id}", at + id.size()))
        out.replace(at, 4, id);
    return out;
}

ScriptedServer::ScriptedServer(uint16_t port)
{
    // The system's accept queue: many clients may connect at the same moment.
    platform::UniqueFd listener = platform::ListenTcp("127.0.0.1", port, platform::SystemListenBacklog());
    // Read back from the socket, since port 0 leaves the choice to the system.
    m_port = platform::LocalPort(listener.get());
    m_listener = listener.release();
    m_spare = platform::OpenSpareDescriptor();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) == 0) {
        m_wakeRead = pipeFds[0];
        m_wakeWrite = pipeFds[1];
    }
    // Started last, because the loop uses the listener, the spare descriptor and the pipe set up
    // above.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the same lock with which acceptLoop registers a client: a connection is either
        // in the table and shut down here, or turned away there.
        m_stopping = true;
        for (auto& [id, c] : m_connections) {
            std::lock_guard write(c->writeMutex);
            if (c->fd)
                ::shutdown(c->fd.get(), SHUT_RDWR);
        }
    }
    Wake();
    m_cv.notify_all();
    // Joined before the readers are waited for: only the accept thread raises m_readers, so from
    // here on the count can only fall.
    m_acceptThread.join();
    {
        // Readers run detached; each says when it is done with this object.
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_readers == 0; });
    }
    ::close(m_listener);
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
}

void ScriptedServer::Wake()
{
    if (m_wakeWrite >= 0)
        (void)!::write(m_wakeWrite, "x", 1);
}

void ScriptedServer::acceptLoop()
{
    for (;;) {
        // Built afresh each round, so after an interrupted poll both revents are zero and the loop
        // simply polls again.
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        // Out of descriptors, the waiting peer is taken and closed at once
        // (the spare descriptor makes room for it), so the listener does not
        // stay readable and this loop does not spin.
        const int fd = platform::AcceptConnection(m_listener, m_spare);
        if (fd < 0)
            continue;
        // Small writes leave at once instead of being gathered by the system, which matters for
        // the pieces of sendSplit.
        platform::SetNoDelay(fd);
        auto connection = std::make_shared<Connection>();
        connection->fd = platform::UniqueFd(fd);
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        // Ids only go up, so an old id never reaches a newer client.
        connection->id = ++m_lastConnection;
        ++m_accepted;
        m_connections[connection->id] = connection;
        // Detached, so a server that has served many clients keeps no ended
        // threads around and never waits for one to accept the next.
        ++m_readers;
        // Counted before it starts and under the lock, so the destructor cannot see zero readers
        // while one is about to run.
        std::thread([this, connection] { readLoop(connection); }).detach();
        m_cv.notify_all();
    }
}

void ScriptedServer::readLoop(std::shared_ptr<Connection> connection)
{
    FrameParser parser;
    std::string body;
    char buffer[16384];
    for (;;) {
        // Read without writeMutex: only this thread closes the descriptor.
        const ssize_t n = ::recv(connection->fd.get(), buffer, sizeof buffer, 0);
        if (n <= 0 && !(n < 0 && errno == EINTR))
            break;
        if (n < 0)
            continue;
        parser.Feed(buffer, static_cast<size_t>(n));
        // One read may hold several frames or just part of one, so frames are taken until the
        // parser has no complete one left.
        for (;;) {
            const FrameParser::Result r = parser.Next(body);
            if (r == FrameParser::Result::Complete)
                handle(ParseStanza(connection->id, std::move(body)));
            else
                break;
        }
    }
    // The connection is done: its descriptor is closed and it leaves the
    // table, so a server that outlives many clients holds none of theirs.
    // The descriptor goes first, so whoever sees the disconnect finds it gone.
    {
        std::lock_guard lock(connection->writeMutex);
        connection->fd.reset();
    }
    std::function<void(int)> onDisconnect;
    {
        std::lock_guard lock(m_mutex);
        connection->open = false;
        m_connections.erase(connection->id);
        onDisconnect = m_onDisconnect;
    }
    m_cv.notify_all();
    if (onDisconnect)
        onDisconnect(connection->id);
    // The last use of this object: notified under the lock, so the
    // destructor cannot go on before it is released.
    std::lock_guard lock(m_mutex);
    --m_readers;
    m_cv.notify_all();
}

// Runs on the connection's reader thread, so a slow responder holds up later stanzas of that
// connection but not of others.
void ScriptedServer::handle(Stanza stanza)
{
    Responder responder;
    {
        std::lock_guard lock(m_mutex);
        Keep(m_all, m_allBytes, stanza);
        for (const auto& [expected, r] : m_rules) {
            if (expected.Matches(stanza)) {
                // Copied so that it can be called after the lock is released; a responder that
                // sends goes through find, which locks m_mutex.
                responder = r;
                break;
            }
        }
        if (!responder) {
            Keep(m_inbox, m_inboxBytes, stanza);
            m_cv.notify_all();
            return;
        }
    }
    m_cv.notify_all();
    if (responder)
        responder(*this, stanza);
}

bool ScriptedServer::waitForClient(std::chrono::milliseconds timeout, int count)
{
    std::unique_lock lock(m_mutex);
    // Counts every client accepted so far, including those that have already left.
    return m_cv.wait_for(lock, timeout, [&] { return m_accepted >= count; });
}

int ScriptedServer::latestConnection() const
{
    std::lock_guard lock(m_mutex);
    return m_lastConnection;
}

std::shared_ptr<ScriptedServer::Connection> ScriptedServer::find(int connection) const
{
    std::lock_guard lock(m_mutex);
    // A negative number means the latest client. If that one has ended nothing is found; there is
    // no falling back to an earlier one.
    const int id = connection < 0 ? m_lastConnection : connection;
    auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : it->second;
}

bool ScriptedServer::isConnected(int connection) const
{
    auto c = find(connection);
    std::lock_guard lock(m_mutex);
    return c && c->open;
}

// A connection that has ended is no longer found: it counts as closed.
bool ScriptedServer::waitForDisconnect(std::chrono::milliseconds timeout, int connection)
{
    // Looked up once, so a wait on the latest client stays with that client even if another
    // connects meanwhile.
    auto c = find(connection);
    if (!c)
        return true;
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return !c->open; });
}

void ScriptedServer::Keep(std::deque<Stanza>& kept, size_t& bytes, const Stanza& stanza)
{
    kept.push_back(stanza);
    bytes += stanza.xml.size();
    // The byte limit never removes the newest stanza, so a single oversized one is still kept.
    while (kept.size() > kMaxKept || (bytes > kMaxKeptBytes && kept.size() > 1)) {
        bytes -= kept.front().xml.size();
        kept.pop_front();
    }
}

Stanza ScriptedServer::TakeInboxFront()
{
    Stanza stanza = std::move(m_inbox.front());
    m_inbox.pop_front();
    m_inboxBytes -= stanza.xml.size();
    return stanza;
}

std::optional<Stanza> ScriptedServer::next(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, timeout, [&] { return !m_inbox.empty(); }))
        return std::nullopt;
    return TakeInboxFront();
}

// Stanzas ahead of the match are moved to the skipped list, so a later next or expect does not see
// them.
std::optional<Stanza> ScriptedServer::expect(const Expect& expected, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (!m_inbox.empty()) {
            Stanza stanza = TakeInboxFront();
            if (expected.Matches(stanza))
                return stanza;
            m_skipped.push_back(std::move(stanza));
        }
        // A stanza that arrives just as the time runs out is still examined: the wait ends the
        // call only when the inbox is empty.
        if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout && m_inbox.empty())
            return std::nullopt;
    }
}

std::vector<Stanza> ScriptedServer::skipped() const
{
    std::lock_guard lock(m_mutex);
    return m_skipped;
}

std::vector<Stanza> ScriptedServer::received() const
{
    std::lock_guard lock(m_mutex);
    return std::vector<Stanza>(m_all.begin(), m_all.end());
}

// Includes stanzas answered by rules, but not those Keep has already dropped.
size_t ScriptedServer::count(const Expect& expected) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_all.begin(), m_all.end(), [&](const Stanza& s) { return expected.Matches(s); }));
}

// Rules are tried in the order added, so a specific one must come before a general one.
void ScriptedServer::on(const Expect& expected, Responder responder)
{
    std::lock_guard lock(m_mutex);
    m_rules.emplace_back(expected, std::move(responder));
}

void ScriptedServer::answer(const Expect& expected, std::vector<std::string> bodies)
{
    on(expected, [bodies = std::move(bodies)](ScriptedServer& server, const Stanza& request) {
        for (const std::string& b : bodies)
            server.send(WithId(b, request.id()), request.connection);
    });
}

// The empty lambda still counts as a responder, so matches stay out of the inbox yet appear in
// received and count.
void ScriptedServer::ignore(const Expect& expected)
{
    on(expected, [](ScriptedServer&, const Stanza&) {});
}

void ScriptedServer::clearRules()
{
    std::lock_guard lock(m_mutex);
    m_rules.clear();
}

// Called on the reader's thread without m_mutex held, once the connection has left the table.
void ScriptedServer::onDisconnect(std::function<void(int)> callback)
{
    std::lock_guard lock(m_mutex);
    m_onDisconnect = std::move(callback);
}

bool ScriptedServer::sendRaw(std::string_view bytes, int connection)
{
    auto c = find(connection);
    if (!c)
        return false;
    std::lock_guard lock(c->writeMutex);
    return c->fd && platform::SendAll(c->fd.get(), bytes.data(), bytes.size());
}

bool ScriptedServer::send(std::string_view body, int connection)
{
    std::string frame;
    if (!BuildFrame(body, frame))
        return false;
    return sendRaw(frame, connection);
}

bool ScriptedServer::reply(const Stanza& request, std::string_view bodyTemplate)
{
    return send(WithId(bodyTemplate, request.id()), request.connection);
}

// All frames go out in one write; if one body cannot be framed, nothing is sent.
bool ScriptedServer::sendMerged(const std::vector<std::string>& bodies, int connection)
{
    std::string bytes;
    for (const std::string& b : bodies) {
        std::string frame;
        if (!BuildFrame(b, frame))
            return false;
        bytes += frame;
    }
    return sendRaw(bytes, connection);
}

// Each piece takes writeMutex separately, so another thread sending to the same client can get in
// between.
bool ScriptedServer::sendSplit(std::string_view body, size_t parts, int connection)
{
    std::string frame;
    if (!BuildFrame(body, frame))
        return false;
    for (const std::string& part : Split(frame, parts))
        if (!sendRaw(part, connection))
            return false;
    return true;
}

// Sends a header alone with the lengths exactly as given, whether or not a body follows.
bool ScriptedServer::sendHeader(uint32_t headerLength, uint32_t bodyLength, uint32_t version, int connection)
{
    FrameHeader header;
    header.headerLength = headerLength;
    header.bodyLength = bodyLength;
    header.version = version;
    char bytes[kFrameHeaderLength];
    header.Encode(bytes);
    return sendRaw(std::string_view(bytes, sizeof bytes), connection);
}

// Only shuts the socket down; the reader then sees the end of the stream, closes the descriptor
// and reports the disconnect.
void ScriptedServer::drop(int connection)
{
    if (auto c = find(connection)) {
        std::lock_guard lock(c->writeMutex);
        if (c->fd)
            ::shutdown(c->fd.get(), SHUT_RDWR);
    }
}

void ScriptedServer::reset(int connection)
{
    if (auto c = find(connection)) {
        std::lock_guard lock(c->writeMutex);
        if (c->fd) {
            // Nothing is sent on shutting down the reading side; the reader
            // then closes the socket, which without lingering sends a reset.
            const linger abort{1, 0};
            ::setsockopt(c->fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::shutdown(c->fd.get(), SHUT_RD);
        }
    }
}

std::vector<std::string> ScriptedServer::Split(std::string_view bytes, size_t parts)
{
    std::vector<std::string> out;
    if (parts == 0)
        parts = 1;
    // Rounded up, so 10 bytes in 4 parts give 3, 3, 3 and 1. There may be fewer pieces than asked
    // for: 10 bytes in 6 parts give five of 2. Empty input gives none.
    const size_t size = (bytes.size() + parts - 1) / parts;
    for (size_t at = 0; at < bytes.size(); at += size)
        out.emplace_back(bytes.substr(at, size));
    return out;
}

} // namespace imtest
