/*
 * Exercises the ways of getting a connected peer socket (listening, connecting directly, going
 * through a relay node) over real loopback TCP, along with the port counter, the handshake bytes
 * and the worker handle. A test that starts an attempt builds its request from an Outcome, whose
 * completion stores the resulting socket, counts the call and wakes the test. A result of 0 or
 * more is an open descriptor that the test must close, and -1 is a failure. The request carries a
 * raw pointer to the Outcome, so the Outcome has to outlive the attempt.
 */
#include "utility/peer_connect.h"

#include "platform/socket.h"
#include "platform/sync.h"
#include "testsupport/ports.h"
#include "testsupport/waits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

using namespace peer;
using namespace std::chrono_literals;

namespace {

// Collects the one completion of an attempt.
struct Outcome {
    platform::Event done{true, false};
    // Starts at -2, which is neither a descriptor nor the -1 of a failed attempt, so a result that
    // was never delivered can be told from a failure.
    std::atomic<int> socket{-2};
    std::atomic<int> calls{0};

    // The request keeps the address of this Outcome, so the object must not move or die before the
    // completion has run.
    PeerConnectRequest request(int timeoutMs = 0)
    {
        PeerConnectRequest r;
        r.owner = this;
        r.timeoutMs = timeoutMs;
        r.completion = [](void* owner, int socket) {
            auto* self = static_cast<Outcome*>(owner);
            self->socket = socket;
            ++self->calls;
            // Set last: once wait() returns, the socket and the call count are already stored.
            self->done.set();
        };
        return r;
    }
    // If the safety wait runs out, the test is marked failed but goes on, and the value returned
    // is then still -2 unless a completion stored something.
    int wait()
    {
        EXPECT_TRUE(done.wait(testsupport::kSafetyWait));
        return socket.load();
    }
};

// Reads four bytes with the lowest first, so 43, 0, 0, 0 gives 43. The top byte is widened to
// unsigned before the shift because a value of 128 or more shifted by 24 does not fit an int.
uint32_t wordAt(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A relay node that answers one handshake with the given status word.
void serveNode(int listener, uint32_t status, bool echo)
{
    int fd = ::accept(listener, nullptr, nullptr);
    // Five words and two filler bytes come before the key. The word at offset 16 holds the key
    // length, which tells how much more to read.
    unsigned char head[22];
    platform::RecvAll(fd, head, sizeof head, testsupport::kSafetyWait);
    uint32_t n = wordAt(head + 16);
    std::string key(n, '\0');
    platform::RecvAll(fd, key.data(), n, testsupport::kSafetyWait);
    unsigned char reply[12] = {7, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0};
    std::memcpy(reply + 4, &status, 4);
    platform::SendAll(fd, reply, sizeof reply);
    // The echo is the bare key, without a header. When it is left out with status 0, the six
    // stream bytes arrive where the fourteen key bytes are expected, and then the connection ends.
    if (echo)
        platform::SendAll(fd, key.data(), key.size());
    if (status == 0)
        platform::SendAll(fd, "stream", 6);
    ::close(fd);
}

} // namespace

TEST(PeerConnect, ListenPortsCountUpAndWrap)
{
    // The counter holds the last port handed out and is stepped before use, so 13567 yields 13568.
    // Port 50000 is still handed out, and the step after it returns to 13567, so both ends belong
    // to the range.
    SetListenPortCounter(13567);
    EXPECT_EQ(NextListenPort(), 13568);
    EXPECT_EQ(NextListenPort(), 13569);
    SetListenPortCounter(49999);
    EXPECT_EQ(NextListenPort(), 50000);
    EXPECT_EQ(NextListenPort(), 13567);
}

TEST(PeerConnect, HandshakeRequestLayout)
{
    std::wstring key(43, L'k');
    std::string bytes = BuildTransferHandshake(key);
    // 22 bytes come before the key and each wide character becomes one byte: 22 + 43 = 65.
    ASSERT_EQ(bytes.size(), 65u);
    auto* packet = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_EQ(wordAt(packet), 20u);
    EXPECT_EQ(wordAt(packet + 4), 0u);
    EXPECT_EQ(wordAt(packet + 8), 1u);
    EXPECT_EQ(wordAt(packet + 12), 1u);
    EXPECT_EQ(wordAt(packet + 16), 43u);
    EXPECT_EQ(packet[20], ' ');
    EXPECT_EQ(packet[21], ' ');
    EXPECT_EQ(bytes.substr(22), std::string(43, 'k'));

    // The longest key fits whole: the packet grows with it.
    std::string longest = BuildTransferHandshake(std::wstring(600, L'x'));
    EXPECT_EQ(longest.size(), 22u + kMaxKeyChars);
    EXPECT_EQ(wordAt(reinterpret_cast<const unsigned char*>(longest.data()) + 16), kMaxKeyChars);
}

namespace {

// A connection to the listener on 127.0.0.1:`port` that leaves from `source`.
int ConnectFrom(const char* source, int32_t port)
{
    // The port stays zero, so the kernel picks one; only the source address is fixed by the bind.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Retry only past a TCP self-connection (below).
    auto deadline = std::chrono::steady_clock::now() + testsupport::kSafetyWait;
    // A refused connect goes round the loop as well, with a new socket each time, until the safety
    // wait is over and -1 is returned.
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            // Spinning on a port nobody listens on yet can end in a TCP
            // self-connection (the kernel picks the same port as source);
            // that is not the listener, so try again.
            sockaddr_in self{};
            socklen_t length = sizeof self;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
            if (self.sin_port != to.sin_port || self.sin_addr.s_addr != to.sin_addr.s_addr) {
                // Bounds a later recv to ten seconds, so a listener that keeps the connection open
                // fails the check instead of hanging the test.
                timeval limit{10, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                return fd;
            }
        }
        ::close(fd);
        std::this_thread::yield();
    }
    return -1;
}

// True when the listener closed `fd` without a byte.
bool ClosedByListener(int fd)
{
    // Only an orderly close makes recv return 0. A time-out or a reset returns -1 and a received
    // byte returns 1, so both count as not closed.
    char byte;
    return ::recv(fd, &byte, 1, 0) == 0;
}

} // namespace

TEST(PeerConnect, ListenIgnoresStrangersUntilThePeerComes)
{
    Outcome outcome;
    PeerConnectRequest request = outcome.request(kListenSafetyMs);
    request.port = testsupport::FreePort();
    request.peerAddresses = {"127.0.0.2"};
    StartListenThread(request);
    // Strangers (another address of the machine) are turned away, as many
    // as come; the announced peer still gets in.
    int strangers[3];
    // Each stranger must be seen closed before the next one connects, which proves that the
    // listener goes on accepting after every refusal.
    for (int& stranger : strangers) {
        stranger = ConnectFrom("127.0.0.1", request.port);
        ASSERT_GE(stranger, 0);
        EXPECT_TRUE(ClosedByListener(stranger)) << "the stranger is closed";
    }
    int friendFd = ConnectFrom("127.0.0.2", request.port);
    int accepted = outcome.wait();
    ASSERT_GE(accepted, 0);
    // The remote address shows that the socket handed over is the friend's and not one of the
    // strangers'.
    EXPECT_EQ(platform::PeerAddress(accepted), "127.0.0.2");
    EXPECT_EQ(outcome.calls.load(), 1);
    ::close(accepted);
    for (int stranger : strangers)
        ::close(stranger);
    ::close(friendFd);
}

TEST(PeerConnect, AListenWithoutAnnouncedPeerTakesNobodyAndEndsWhenCancelled)
{
    Outcome outcome;
    PeerConnectRequest request = outcome.request(kListenSafetyMs);
    request.port = testsupport::FreePort();
    request.cancel = std::make_shared<ListenCancel>();
    ASSERT_TRUE(StartListenThread(request));
    int stranger = ConnectFrom("127.0.0.1", request.port);
    ASSERT_GE(stranger, 0);
    EXPECT_TRUE(ClosedByListener(stranger)) << "no announced address: nobody is taken";
    // A wait of zero only polls the event: turning a stranger away must not complete the attempt.
    EXPECT_FALSE(outcome.done.wait(0ms));
    // The owner ends the wait long before the worker's own bound.
    request.cancel->Cancel();
    EXPECT_EQ(outcome.wait(), -1);
    EXPECT_EQ(outcome.calls.load(), 1);
    // The completion has been seen by now, so the listening socket has to be closed before the
    // completion runs, not after.
    EXPECT_LT(ConnectWithTimeout(L"127.0.0.1", request.port, 1000), 0) << "the listener is closed";
    ::close(stranger);
}

TEST(PeerConnect, ListenAcceptsThePeer)
{
    Outcome outcome;
    PeerConnectRequest request = outcome.request(5000);
    request.port = testsupport::FreePort();
    request.peerAddresses = {"127.0.0.1"};
    StartListenThread(request);
    // The port is announced as soon as the start returns: the first try
    // must find the listener.
    int client = ConnectWithTimeout(L"127.0.0.1", request.port, 1000);
    ASSERT_GE(client, 0);
    int accepted = outcome.wait();
    EXPECT_GE(accepted, 0);
    EXPECT_EQ(outcome.calls.load(), 1);
    ::close(accepted);
    ::close(client);
}

TEST(PeerConnect, ADirectConnectionLeavesFromTheAnnouncedAddress)
{
    platform::UniqueFd listener = platform::ListenTcp("0.0.0.0", 0);
    ASSERT_TRUE(listener);
    const uint16_t port = platform::LocalPort(listener.get());
    Outcome outcome;
    PeerConnectRequest request = outcome.request();
    request.sourceAddress = "127.0.0.2";
    StartPeerConnectThread(L"127.0.0.1", port, request);
    int fd = outcome.wait();
    ASSERT_GE(fd, 0);
    // The connection is already established and queued in the backlog, so this accept finds it at
    // once.
    int accepted = ::accept(listener.get(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(platform::PeerAddress(accepted), "127.0.0.2");
    ::close(accepted);
    ::close(fd);
    // An address that is not this machine's cannot be left from.
    EXPECT_EQ(ConnectWithTimeout(L"127.0.0.1", port, 1000, "203.0.113.254"), -1);
    // A malformed source address must fail like a foreign one and not fall back to an address the
    // system picks.
    EXPECT_EQ(ConnectWithTimeout(L"127.0.0.1", port, 1000, "not an address"), -1);
}

TEST(PeerConnect, ListenOnAPortInUseCompletesWithFailure)
{
    platform::UniqueFd holder = platform::ListenTcp("0.0.0.0", 0);
    ASSERT_TRUE(holder);
    Outcome outcome;
    PeerConnectRequest request = outcome.request(5000);
    request.port = platform::LocalPort(holder.get());
    // The failure is reported twice, by the return value and by one completion with -1, so a
    // caller must not count it as two failed attempts.
    EXPECT_FALSE(StartListenThread(request)) << "a port held by another must not be announced";
    EXPECT_EQ(outcome.wait(), -1);
    EXPECT_EQ(outcome.calls.load(), 1);
}

TEST(PeerConnect, ListenTimesOutWithoutPeer)
{
    Outcome outcome;
    PeerConnectRequest request = outcome.request(50);
    request.port = testsupport::FreePort();
    // This call does the listening on the calling thread, so the outcome can be read directly
    // afterwards. The return value and the completion carry the same -1.
    EXPECT_EQ(ListenForPeer(request), -1);
    EXPECT_EQ(outcome.socket.load(), -1);
    EXPECT_EQ(outcome.calls.load(), 1);
}

TEST(PeerConnect, DirectConnectToNobodyFails)
{
    Outcome outcome;
    // A request a listen attempt filled before: the direct way sets its
    // own mode and time-out.
    PeerConnectRequest request = outcome.request(kListenTimeoutMs);
    request.mode = PEER_LISTEN;
    StartPeerConnectThread(L"127.0.0.1", testsupport::FreePort(), request);
    EXPECT_EQ(outcome.wait(), -1);
    EXPECT_EQ(request.mode, PEER_DIRECT);
    EXPECT_EQ(request.timeoutMs, kDirectTimeoutMs);

    Outcome badHost;
    PeerConnectRequest r2 = badHost.request();
    // 64 characters is one over the limit. Even a host refused for its length must reach the
    // completion, or its owner would wait for ever.
    StartPeerConnectThread(std::wstring(64, L'a'), 80, r2);
    EXPECT_EQ(badHost.wait(), -1) << "a host over 63 characters is refused";
}

TEST(PeerConnect, RelayNodeHandshake)
{
    struct Row {
        const char* what;
        uint32_t status;
        bool echo;
        bool accepted;
    } rows[] = {
        {"accepted, echo follows", 0, true, true},
        {"refused by the node", 1, true, false},
        {"echo missing", 0, false, false},
    };
    for (const auto& row : rows) {
        // Every row gets its own listener, whose backlog takes the connection even if the node
        // thread has not reached accept yet.
        platform::UniqueFd listener = platform::ListenTcp("127.0.0.1", 0);
        uint16_t port = platform::LocalPort(listener.get());
        std::thread node(serveNode, listener.get(), row.status, row.echo);
        Outcome outcome;
        // Reused after a direct attempt: the relay way's own time-out.
        PeerConnectRequest request = outcome.request(kDirectTimeoutMs);
        StartPeerHandshakeThread(L"127.0.0.1", port, request, L"transfer-key-1");
        EXPECT_EQ(request.mode, PEER_RELAY_NODE);
        EXPECT_EQ(request.timeoutMs, kRelayNodeTimeoutMs);
        int fd = outcome.wait();
        node.join();
        if (row.accepted) {
            ASSERT_GE(fd, 0) << row.what;
            // The client must read exactly as many bytes as the key has; reading further would
            // swallow the start of the stream and leave fewer than six bytes here.
            char stream[6];
            EXPECT_TRUE(platform::RecvAll(fd, stream, sizeof stream, testsupport::kSafetyWait)) << "the stream follows the echo";
            ::close(fd);
        } else {
            EXPECT_EQ(fd, -1) << row.what;
        }
        EXPECT_EQ(outcome.calls.load(), 1) << row.what;
    }
}

TEST(PeerConnect, WorkerStartsOnlyWhenToldAndHasItsArgument)
{
    std::atomic<int> seen{0};
    int argument = 42;
    platform::Event ran{true, false};
    // The worker uses locals of this test by reference, so the test waits for the event before it
    // can return.
    WorkerHandle* handle = CreateWorkerThread(
        [&](void* arg) {
            seen = *static_cast<int*>(arg);
            ran.set();
            return 0;
        },
        &argument);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(ran.wait(20ms)) << "not before it is started";
    EXPECT_TRUE(StartWorkerThread(handle));
    EXPECT_TRUE(ran.wait(testsupport::kSafetyWait));
    EXPECT_EQ(seen.load(), 42);
    EXPECT_FALSE(StartWorkerThread(handle)) << "a handle starts once";
}
