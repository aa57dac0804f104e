// The asynchronous socket layer on the Qt event loop: connects by address
// and by name, the deferred close, stale notifications, options, addresses
// and the MTU estimate.
#include "session_support.h"

#include "module/notify_socket.h"
#include "platform/socket.h"
#include "testsupport/waits.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

using namespace sessiontest;

namespace {

// Records the socket's signals.
class Listener : public sigslot::has_slots {
public:
    // The connections live as long as this object: the has_slots base drops them in its
    // destructor. The tests declare the listener after the socket it watches, so it is destroyed
    // first and no signal reaches a dead listener.
    explicit Listener(AsyncSocket& socket)
    {
        socket.SignalReadEvent.connect(this, &Listener::OnRead);
        socket.SignalWriteEvent.connect(this, &Listener::OnWrite);
        socket.SignalConnectEvent.connect(this, &Listener::OnConnect);
        socket.SignalCloseEvent.connect(this, &Listener::OnClose);
    }
    void OnRead(AsyncSocket*) { ++reads; }
    void OnWrite(AsyncSocket*) { ++writes; }
    void OnConnect(AsyncSocket*) { ++connects; }
    // Keeps the error codes in order rather than a count, so a test can check both how many closes
    // were reported and with what error. An orderly close is recorded as 0.
    void OnClose(AsyncSocket*, int error) { closes.push_back(error); }

    int reads = 0, writes = 0, connects = 0;
    std::vector<int> closes;
};

// A loopback listener that accepts one peer.
struct Peer {
    // Port 0 lets the system pick a free port, which is then read back from the bound descriptor.
    // The initialisation of port uses listener, so listener has to stay declared before port.
    Peer() : listener(platform::ListenTcp("127.0.0.1", 0)), port(platform::LocalPort(listener.get())) {}
    // Blocks this thread for up to kSafetyWait without running the event loop. A client can be
    // accepted here only if its connect is already under way. Returns false on a time-out as well
    // as on a failed accept.
    bool accept()
    {
        if (platform::PollFd(listener.get(), POLLIN, testsupport::kSafetyWait) <= 0)
            return false;
        fd = platform::UniqueFd(::accept(listener.get(), nullptr, nullptr));
        return fd.valid();
    }
    platform::UniqueFd listener;
    uint16_t port;
    platform::UniqueFd fd;
};

TEST(NotifySocket, ConnectByAddressThenPeerCloses)
{
    App();
    Peer peer;
    NotifySocket socket;
    Listener events(socket);
    // A result of 0 means the connect was started, not that it succeeded. The outcome arrives
    // later as a connect or close signal, once the event loop runs.
    ASSERT_EQ(socket.Connect(SocketAddress("127.0.0.1", peer.port)), 0);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(PumpUntil([&] { return events.connects == 1; }));
    EXPECT_EQ(socket.GetState(), SS_CONNECTED);
    EXPECT_EQ(socket.GetRemoteAddress().port(), peer.port);
    EXPECT_EQ(socket.GetRemoteAddress().ip(), 0x7F000001u);

    ASSERT_TRUE(platform::SendAll(peer.fd.get(), "abc", 3));
    // Counts at least one read, since the same data may be announced more than once.
    ASSERT_TRUE(PumpUntil([&] { return events.reads >= 1; }));
    char buffer[16];
    // Takes all three bytes, so nothing is left unread that would hold back the close provoked
    // next.
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer), 3);

    peer.fd.reset();
    ASSERT_TRUE(PumpUntil([&] { return !events.closes.empty(); }));
    // One close with error 0: the peer shut down in an orderly way, and it was reported a single
    // time.
    EXPECT_EQ(events.closes, std::vector<int>{0});
    EXPECT_EQ(socket.GetState(), SS_CLOSED);
}

TEST(NotifySocket, ConnectByNameLooksUpFirst)
{
    App();
    Peer peer;
    NotifySocket socket;
    Listener events(socket);
    ASSERT_EQ(socket.Connect(SocketAddress("localhost", peer.port)), 0);
    // Checked before the loop has run, so the lookup's answer cannot have been handled yet. There
    // is also no accept in this test: the loop has to run before the connection is made, and the
    // listener's backlog completes it without one.
    EXPECT_EQ(socket.GetState(), SS_CONNECTING);
    // Waiting for either outcome ends the wait at once when the connect fails. The next check then
    // tells which of the two it was.
    ASSERT_TRUE(PumpUntil([&] { return events.connects == 1 || !events.closes.empty(); }));
    EXPECT_EQ(events.connects, 1);
}

TEST(NotifySocket, NameThatDoesNotResolveClosesWithTheLookupError)
{
    App();
    NotifySocket socket;
    Listener events(socket);
    // The top-level name "invalid" is reserved and does not resolve. Connect still returns 0,
    // because the failure becomes known only when the lookup answers.
    ASSERT_EQ(socket.Connect(SocketAddress("no-such-host.invalid", 80)), 0);
    ASSERT_TRUE(PumpUntil([&] { return !events.closes.empty(); }, testsupport::kSafetyWait));
    EXPECT_EQ(events.closes, std::vector<int>{SOCKET_ERROR_HOST_NOT_FOUND});
    EXPECT_EQ(socket.GetState(), SS_CLOSED);
    // After a failed lookup no descriptor is left behind.
    EXPECT_EQ(socket.descriptor(), -1);
}

TEST(NotifySocket, RefusedConnectClosesWithItsError)
{
    App();
    uint16_t port;
    {
        // The inner scope closes the listener again, which leaves a port number that was just free
        // and has nobody listening on it. Connecting there is refused.
        Peer gone;
        port = gone.port;
    }
    NotifySocket socket;
    Listener events(socket);
    ASSERT_EQ(socket.Connect(SocketAddress("127.0.0.1", port)), 0);
    ASSERT_TRUE(PumpUntil([&] { return !events.closes.empty(); }));
    EXPECT_EQ(events.closes, std::vector<int>{ECONNREFUSED});
    // A refused connect produces a close and no connect signal, so callers have to treat a close
    // as a possible first event.
    EXPECT_EQ(events.connects, 0);
    EXPECT_EQ(socket.GetState(), SS_CLOSED);
}

TEST(NotifySocket, CloseWithDataWaitingIsReportedAfterTheDataIsRead)
{
    App();
    Peer peer;
    NotifySocket socket;
    Listener events(socket);
    ASSERT_EQ(socket.Connect(SocketAddress("127.0.0.1", peer.port)), 0);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(PumpUntil([&] { return events.connects == 1; }));
    ASSERT_TRUE(platform::SendAll(peer.fd.get(), "z", 1));
    // Waits until the byte has arrived but does not read it. Without this wait the close below
    // could be handled before there was data to hold it back.
    ASSERT_TRUE(PumpUntil([&] { return events.reads >= 1; }));

    // A close notification while one byte is still unread: held back.
    socket.OnSocketNotify(static_cast<uintptr_t>(socket.descriptor()), SE_CLOSE, 0);
    EXPECT_TRUE(events.closes.empty());
    // Reading the byte brings the close back, now reported.
    char byte;
    EXPECT_EQ(socket.Recv(&byte, 1), 1);
    // The peer's descriptor is still open here, so the close seen now can only be the one that was
    // held back, not a real one from the network.
    ASSERT_TRUE(PumpUntil([&] { return !events.closes.empty(); }));
    EXPECT_EQ(events.closes, std::vector<int>{0});
}

TEST(NotifySocket, NotificationsForAnotherDescriptorAreIgnored)
{
    App();
    Peer peer;
    NotifySocket socket;
    Listener events(socket);
    ASSERT_EQ(socket.Connect(SocketAddress("127.0.0.1", peer.port)), 0);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(PumpUntil([&] { return events.connects == 1; }));
    // Any number other than the socket's own will do. The handlers are called directly, not
    // through the queue, so their effects can be checked straight after without running the loop.
    const int stale = socket.descriptor() + 100;
    socket.OnSocketNotify(static_cast<uintptr_t>(stale), SE_CLOSE, 104);
    socket.OnSocketNotify(static_cast<uintptr_t>(stale), SE_READ, 0);
    socket.OnLookupNotify(12345, 0);
    EXPECT_TRUE(events.closes.empty());
    EXPECT_EQ(events.reads, 0);
    EXPECT_EQ(socket.GetState(), SS_CONNECTED);

    // Errors on read or write notifications are reported as a close; the state stays.
    socket.OnSocketNotify(static_cast<uintptr_t>(socket.descriptor()), SE_WRITE, ECONNRESET);
    // A listener may therefore get a close signal while GetState still says connected. Code that
    // reacts to the signal must not take the state as proof that the close was handled.
    EXPECT_EQ(events.closes, std::vector<int>{ECONNRESET});
    EXPECT_EQ(socket.GetState(), SS_CONNECTED);
}

TEST(NotifySocket, WhatWasPostedForAClosedSocketNeverReachesTheNextOne)
{
    App();
    Peer first;
    NotifySocket socket;
    Listener events(socket);
    ASSERT_EQ(socket.Connect(SocketAddress("127.0.0.1", first.port)), 0);
    ASSERT_TRUE(first.accept());
    ASSERT_TRUE(PumpUntil([&] { return events.connects == 1; }));
    // Remembered before Close, because the handle is the address that notifications are posted to.
    const platform::WindowHandle old = socket.notifyWindow();
    ASSERT_NE(old, 0u);

    socket.Close();
    Peer second;
    ASSERT_EQ(socket.Connect(SocketAddress("127.0.0.1", second.port)), 0);
    ASSERT_TRUE(second.accept());
    // A reconnect gets a window of its own. That is what separates the two connections; the
    // descriptor number alone cannot, as it may be the same.
    EXPECT_NE(socket.notifyWindow(), old);
    // Descriptor numbers are given again: a close posted for the first
    // socket may carry the number the second one has now. It has nowhere to go.
    EXPECT_FALSE(platform::PostMessage(old, WM_SOCKET_NOTIFY, static_cast<uintptr_t>(socket.descriptor()),
                                       (104 << 16) | SE_CLOSE));
    // The listener counts over both connections, so the second connect brings the count to 2.
    // Running the loop here also delivers whatever was still queued, which gives the next check
    // its weight.
    ASSERT_TRUE(PumpUntil([&] { return events.connects == 2; }));
    // This also shows that closing the socket from our own side is not reported through the close
    // signal.
    EXPECT_TRUE(events.closes.empty());
    EXPECT_EQ(socket.GetState(), SS_CONNECTED);
}

TEST(NotifySocket, ListenAndAccept)
{
    App();
    NotifySocket server;
    ASSERT_TRUE(server.CreateT());
    ASSERT_EQ(server.Bind(SocketAddress("127.0.0.1", 0)), 0);
    ASSERT_EQ(server.Listen(4), 0);
    Listener serverEvents(server);
    // The socket was bound to port 0, so the real port has to be asked for after Bind.
    const uint16_t port = server.GetLocalAddress().port();
    ASSERT_NE(port, 0);
    // The kernel completes the handshake from the listen backlog. This blocking connect can
    // therefore run on the same thread that accepts later.
    platform::UniqueFd client = platform::ConnectTcp("127.0.0.1", port, testsupport::kSafetyWait);
    ASSERT_TRUE(client.valid());
    // On a listening socket a waiting connection is announced as a read event.
    ASSERT_TRUE(PumpUntil([&] { return serverEvents.reads >= 1; }));
    SocketAddress from;
    // Accept hands over a new socket that the caller owns. It is connected from the start, with no
    // connect event to wait for.
    std::unique_ptr<Socket> accepted(server.Accept(&from));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->GetState(), SS_CONNECTED);
    EXPECT_EQ(from.ip(), 0x7F000001u);
}

TEST(NotifySocket, Options)
{
    App();
    NotifySocket socket;
    // Creates the descriptor that the options are set on; no connection is needed for them.
    ASSERT_TRUE(socket.CreateT());
    int value = -1;
    // Option numbers outside the known ones give -1, above the range here and below it in the next
    // line.
    EXPECT_EQ(socket.GetOption(4, &value), -1);
    EXPECT_EQ(socket.SetOption(-1, 1), -1);
    EXPECT_EQ(socket.SetOption(OPT_NODELAY, 1), 0);
    EXPECT_EQ(socket.GetOption(OPT_NODELAY, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(socket.SetOption(OPT_DONTFRAGMENT, 1), 0);
    EXPECT_EQ(socket.GetOption(OPT_DONTFRAGMENT, &value), 0);
    EXPECT_EQ(value, 1);
}

TEST(SocketAddress, ParsesLikeTheAddressParser)
{
    struct Row {
        const char* text;
        uint32_t address;
    };
    const Row rows[] = {
        {"10.1.2.3", 0x0A010203u},
        {"255.255.255.255", 4294967295u},
        {"server.example.org", 0},
        {"", 0},
        {"1.2.3.4.5", 0},
    };
    for (const Row& row : rows) {
        SocketAddress address(row.text, 80);
        EXPECT_EQ(address.ip(), row.address) << row.text;
        // The text is kept as given whether or not it parsed.
        EXPECT_EQ(address.hostname(), row.text);
    }
    EXPECT_EQ(SocketAddress::IPToString(0xC0A80101u), "192.168.1.1");
    EXPECT_EQ(SocketAddress(0xC0A80101u, 1).HostText(), "192.168.1.1");
    SocketAddress local("localhost", 1);
    EXPECT_TRUE(local.Resolve());
    EXPECT_EQ(local.ip() >> 24, 127u);
    SocketAddress none;
    EXPECT_FALSE(none.Resolve());
}

// A pinger that answers from a script.
class FakePing : public IcmpPing {
public:
    // With false passed to the base, this pinger does not count as valid, which is what the case
    // without ICMP relies on. Scripted answers are reached through ValidFakePing.
    explicit FakePing(std::function<Result(uint32_t)> answer) : IcmpPing(false), m_answer(std::move(answer)) {}
    Result Ping(uint32_t, uint32_t size) override
    {
        sizes.push_back(size);
        return m_answer(size);
    }
    std::vector<uint32_t> sizes;

private:
    std::function<Result(uint32_t)> m_answer;
};

// The same standing for an ICMP socket that could be opened.
class ValidFakePing : public FakePing {
public:
    using FakePing::FakePing;
    bool IsValid() const override { return true; }
};

TEST(NotifySocket, EstimateMtu)
{
    App();
    uint16_t mtu = 0;
    NotifySocket unconnected;
    EXPECT_EQ(unconnected.EstimateMTU(&mtu), -1);
    // The connection is checked first: without a peer there is no address to ping.
    EXPECT_EQ(unconnected.GetError(), ENOTCONN);

    Peer peer;
    NotifySocket socket;
    Listener events(socket);
    ASSERT_EQ(socket.Connect(SocketAddress("127.0.0.1", peer.port)), 0);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(PumpUntil([&] { return events.connects == 1; }));

    // No ICMP available: failure with error 22.
    socket.SetPingFactory([] { return std::make_unique<FakePing>([](uint32_t) { return IcmpPing::PING_FAIL; }); });
    EXPECT_EQ(socket.EstimateMTU(&mtu), -1);
    EXPECT_EQ(socket.GetError(), EINVAL);

    struct Row {
        const char* what;
        std::function<IcmpPing::Result(uint32_t)> answer;
        int result;
        uint16_t mtu;            // 0: left as it was
        size_t pings;
    };
    // The estimate tries falling sizes and stops at the first that is not too large. A ping
    // carries 28 bytes less than the packet, for the IP header of 20 and the ICMP header of 8. In
    // the third row six sizes lie above 1492, so the seventh ping ends the search; in the last,
    // three lie above 8166 and the fourth ping fails.
    const Row rows[] = {
        {"first plateau answers", [](uint32_t) { return IcmpPing::PING_SUCCESS; }, 0, 65535, 1},
        {"time-out counts as an answer", [](uint32_t) { return IcmpPing::PING_TIMEOUT; }, 0, 65535, 1},
        {"1492 is the first that fits", [](uint32_t size) { return size + 28 > 1492 ? IcmpPing::PING_TOO_LARGE : IcmpPing::PING_SUCCESS; }, 0, 1492, 7},
        {"everything too large: 68 never tried", [](uint32_t) { return IcmpPing::PING_TOO_LARGE; }, 0, 0, 10},
        {"failure on the way", [](uint32_t size) { return size + 28 > 8166 ? IcmpPing::PING_TOO_LARGE : IcmpPing::PING_FAIL; }, -1, 0, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Kept outside the pinger, because the factory gives the pinger away and it may be gone
        // when EstimateMTU returns.
        std::vector<uint32_t> seen;
        // Captures seen and row by reference, so this factory is good for the current turn of the
        // loop only. The next turn installs another before estimating again.
        socket.SetPingFactory([&] {
            auto ping = std::make_unique<ValidFakePing>([&, answer = row.answer](uint32_t size) {
                seen.push_back(size);
                return answer(size);
            });
            return ping;
        });
        // Cleared for each row, so a value left over from the row before cannot pass for a result.
        mtu = 0;
        // A return of 0 does not promise that mtu was written: when all sizes are too large the
        // result is 0 and mtu keeps its old value.
        EXPECT_EQ(socket.EstimateMTU(&mtu), row.result);
        EXPECT_EQ(mtu, row.mtu);
        EXPECT_EQ(seen.size(), row.pings);
        if (!seen.empty()) {
            EXPECT_EQ(seen.front(), 65535u - 28u);
        }
    }
}

// With the system's own pinger: a result where unprivileged ICMP sockets
// are permitted, error 22 where they are not.
TEST(NotifySocket, EstimateMtuWithTheSystemsIcmp)
{
    App();
    Peer peer;
    NotifySocket socket;
    Listener events(socket);
    ASSERT_EQ(socket.Connect(SocketAddress("127.0.0.1", peer.port)), 0);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(PumpUntil([&] { return events.connects == 1; }));
    uint16_t mtu = 0;
    // Opens a pinger of its own just to learn whether this system permits it, so the test has a
    // definite expectation either way.
    if (IcmpPing().IsValid()) {
        EXPECT_EQ(socket.EstimateMTU(&mtu), 0);
        // The value depends on the machine's loopback interface, so no exact number is expected.
        EXPECT_GT(mtu, 0);
    } else {
        EXPECT_EQ(socket.EstimateMTU(&mtu), -1);
        EXPECT_EQ(socket.GetError(), EINVAL);
    }
}

} // namespace
