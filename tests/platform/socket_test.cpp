/*
 * Exercises the TCP and Unix socket helpers, mostly on live local sockets so that the kernel's own
 * behaviour takes part. Much of it asks which user owns the other end of a connection: by
 * searching the text of a socket table, by querying the kernel, and from a descriptor alone.
 * Made-up tables have made-up uids; on live connections this process holds both ends, so the
 * answer must be its own uid. The rest covers connecting, listening, time-outs and transfers of
 * whole buffers. UniqueFd owns the descriptors, so a test that ends early still closes them.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;
using platform::UniqueFd;

namespace {

// Builds one end of a connection in the form that fits either address family. The ip must be
// numeric, since inet_pton resolves no names.
sockaddr_storage v4(const char* ip, uint16_t port)
{
    sockaddr_storage ss{};
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    inet_pton(AF_INET, ip, &in->sin_addr);
    return ss;
}

sockaddr_storage v6(const char* ip, uint16_t port)
{
    sockaddr_storage ss{};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    inet_pton(AF_INET6, ip, &in6->sin6_addr);
    return ss;
}

// A connected loopback pair: client end and accepted server end.
struct LoopbackPair {
    UniqueFd client, server;
};

// Port 0 lets the kernel pick a free port, which LocalPort reads back. The connect completes
// before accept is called because the kernel finishes the handshake in the listen queue, so one
// thread can do both. The listener closes on return without harm to the accepted connection.
LoopbackPair connectLoopback()
{
    UniqueFd listener = platform::ListenTcp("127.0.0.1", 0);
    EXPECT_TRUE(listener);
    uint16_t port = platform::LocalPort(listener.get());
    EXPECT_NE(port, 0);
    LoopbackPair pair;
    pair.client = platform::ConnectTcp("127.0.0.1", port, 5s);
    EXPECT_TRUE(pair.client);
    pair.server = UniqueFd(::accept(listener.get(), nullptr, nullptr));
    EXPECT_TRUE(pair.server);
    return pair;
}

// The /proc/net/tcp lines for one loopback connection 127.0.0.1:40000 <->
// 127.0.0.1:5222 (addresses as this machine's kernel prints them), plus a
// listener and a closed connection on the same ports that must be ignored.
std::string fakeProcNetTcp()
{
    auto hexAddr = [](const char* ip) {
        in_addr a{};
        inet_pton(AF_INET, ip, &a);
        uint32_t native;
        std::memcpy(&native, &a, 4);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08X", native);
        return std::string(buf);
    };
    std::string lo = hexAddr("127.0.0.1");
    std::string any = hexAddr("0.0.0.0");
    return "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
           "   0: " + any + ":1466 " + any + ":0000 0A 00000000:00000000 00:00000000 00000000  1500        0 1 1 0\n"
           "   1: " + lo + ":1466 " + lo + ":9C40 06 00000000:00000000 00:00000000 00000000     0        0 2 1 0\n"
           "   2: " + lo + ":1466 " + lo + ":9C40 01 00000000:00000000 00:00000000 00000000  1500        0 3 1 0\n"
           "   3: " + lo + ":9C40 " + lo + ":1466 01 00000000:00000000 00:00000000 00000000  1000        0 4 1 0\n";
}

} // namespace

TEST(Socket, FindSocketOwnerUidTable)
{
    const std::string table = fakeProcNetTcp();
    struct Row {
        const char* what;
        sockaddr_storage local, remote;
        long expected;
    };
    const Row rows[] = {
        {"client asks about the server: the server's entry", v4("127.0.0.1", 40000), v4("127.0.0.1", 5222), 1500},
        {"server asks about the client: the client's entry", v4("127.0.0.1", 5222), v4("127.0.0.1", 40000), 1000},
        {"a v4-mapped dual-stack socket matches the v4 entry", v6("::ffff:127.0.0.1", 5222),
         v6("::ffff:127.0.0.1", 40000), 1000},
        {"unknown connection", v4("127.0.0.1", 40001), v4("127.0.0.1", 5222), -1},
        {"other address with the same ports", v4("127.0.0.2", 40000), v4("127.0.0.1", 5222), -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(platform::FindSocketOwnerUid(table, row.local, row.remote), row.expected) << row.what;

    // An empty table and text that cannot be parsed both count as not found.
    EXPECT_EQ(platform::FindSocketOwnerUid("", v4("127.0.0.1", 1), v4("127.0.0.1", 2)), -1);
    EXPECT_EQ(platform::FindSocketOwnerUid("garbage\n  1: zz:zz\n", v4("127.0.0.1", 1), v4("127.0.0.1", 2)), -1);
}

TEST(Socket, FindSocketOwnerUidIpv6Entry)
{
    // ::1 printed as four native-order words.
    in6_addr a{};
    inet_pton(AF_INET6, "::1", &a);
    std::string hex;
    // Each word is printed by itself, so the byte order applies within a word and not across the
    // address. On a little-endian machine ::1 becomes 24 zeros followed by 01000000.
    for (int i = 0; i < 4; ++i) {
        uint32_t w;
        std::memcpy(&w, reinterpret_cast<const char*>(&a) + i * 4, 4);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08X", w);
        hex += buf;
    }
    std::string table = "  sl  local_address remote_address st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
                        "   0: " + hex + ":1466 " + hex + ":9C40 01 00000000:00000000 00:00000000 00000000  4242  0 5 1 0\n";
    EXPECT_EQ(platform::FindSocketOwnerUid(table, v6("::1", 40000), v6("::1", 5222)), 4242);
}

TEST(Socket, PeerIsSameUserOnLoopbackAndUnixSockets)
{
    LoopbackPair pair = connectLoopback();
    EXPECT_EQ(platform::PeerUid(pair.client.get()), static_cast<long>(::getuid()));
    EXPECT_EQ(platform::PeerUid(pair.server.get()), static_cast<long>(::getuid()));
    EXPECT_TRUE(platform::PeerIsSameUser(pair.server.get()));

    // A socket pair has no addresses to look up in a table, so this covers the Unix-domain way of
    // telling the peer's user.
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    UniqueFd a(sv[0]), b(sv[1]);
    EXPECT_TRUE(platform::PeerIsSameUser(a.get()));

    // The same over IPv6 loopback, where the machine has it.
    if (UniqueFd listener6 = platform::ListenTcp("::1", 0)) {
        UniqueFd client = platform::ConnectTcp("::1", platform::LocalPort(listener6.get()), 5s);
        ASSERT_TRUE(client);
        UniqueFd server(::accept(listener6.get(), nullptr, nullptr));
        EXPECT_TRUE(platform::PeerIsSameUser(server.get()));
        EXPECT_TRUE(platform::PeerIsSameUser(client.get()));
    }

    // Not a connected socket: cannot be told, so not trusted.
    EXPECT_FALSE(platform::PeerIsSameUser(-1));
}

// The owner lookup asks the kernel for the one socket with the
// connection's four ends; its answer agrees with the table's.
TEST(Socket, OwnerBySocketDiagnosticsAgreesWithTheTable)
{
    LoopbackPair pair = connectLoopback();
    sockaddr_storage local{}, remote{};
    socklen_t len = sizeof local;
    ASSERT_EQ(::getsockname(pair.server.get(), reinterpret_cast<sockaddr*>(&local), &len), 0);
    // The length is also an output: getsockname has cut it down to the size of the address it
    // wrote, so it is set again for the next call.
    len = sizeof remote;
    ASSERT_EQ(::getpeername(pair.server.get(), reinterpret_cast<sockaddr*>(&remote), &len), 0);
    // The ends are given as the server sees them, so the socket looked for is the client's.
    long owner = platform::QuerySocketOwnerUid(local, remote);
    // -2 says that the query could not be made, while -1 says that no such socket was found; only
    // the first is a reason to skip.
    if (owner == -2)
        GTEST_SKIP() << "this system answers no socket-diagnostics queries";
    EXPECT_EQ(owner, static_cast<long>(::getuid()));
    std::string table;
    {
        FILE* f = std::fopen("/proc/net/tcp", "r");
        ASSERT_TRUE(f);
        char buf[65536];
        size_t n;
        // Files under /proc have no useful size to ask for beforehand, so this reads until nothing
        // more comes.
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            table.append(buf, n);
        std::fclose(f);
    }
    EXPECT_EQ(platform::FindSocketOwnerUid(table, local, remote), owner);

    // Ends no socket has: no owner, and no guess.
    EXPECT_EQ(platform::QuerySocketOwnerUid(local, v4("127.0.0.1", 1)), -1);
    // The listening end itself is no peer.
    UniqueFd listener = platform::ListenTcp("127.0.0.1", 0);
    EXPECT_EQ(platform::QuerySocketOwnerUid(v4("127.0.0.1", 1), v4("127.0.0.1", platform::LocalPort(listener.get()))), -1);

    // A dual-stack peer reaching an IPv4 listener through a mapped address.
    if (UniqueFd mapped = platform::ConnectTcp("::ffff:127.0.0.1", platform::LocalPort(listener.get()), 5s)) {
        // The client here is an IPv6 socket and the accepted one is IPv4, so the lookup has to
        // treat the mapped and the plain address as the same.
        UniqueFd server(::accept(listener.get(), nullptr, nullptr));
        ASSERT_TRUE(server);
        EXPECT_TRUE(platform::PeerIsSameUser(server.get()));
    }
    EXPECT_GT(platform::SystemListenBacklog(), 0);
}

TEST(Socket, ConnectRefusedAndListenOnPortZero)
{
    // Take a free port, then close the listener so nobody answers there.
    uint16_t port;
    {
        UniqueFd listener = platform::ListenTcp("127.0.0.1", 0);
        ASSERT_TRUE(listener);
        port = platform::LocalPort(listener.get());
    }
    // Cleared so that the value checked below can only come from this connect.
    errno = 0;
    UniqueFd fd = platform::ConnectTcp("127.0.0.1", port, 5s);
    EXPECT_FALSE(fd);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_FALSE(platform::ConnectTcp("no-such-host.invalid", 80, 1s));
}

TEST(Socket, ListenSaysWhichStepFailed)
{
    UniqueFd taken = platform::ListenTcp("127.0.0.1", 0);
    ASSERT_TRUE(taken);
    // The socket in taken must stay open through the loop, since it is what makes the second case
    // fail at bind.
    const uint16_t port = platform::LocalPort(taken.get());
    struct Case {
        const char* what;
        std::string host;
        uint16_t port;
        platform::ListenFailure failure;
    };
    const Case cases[] = {
        {"a free port", "127.0.0.1", 0, platform::ListenFailure::None},
        {"a port another socket listens on", "127.0.0.1", port, platform::ListenFailure::Bind},
        {"a host that does not resolve", "no-such-host.invalid", 0, platform::ListenFailure::Resolve},
    };
    for (const Case& c : cases) {
        // Starts with a value that none of the cases expects, so the check also notices a call
        // that leaves it unwritten, even on success.
        platform::ListenFailure failure = platform::ListenFailure::Listen;
        UniqueFd fd = platform::ListenTcp(c.host, c.port, 16, &failure);
        EXPECT_EQ(static_cast<bool>(fd), c.failure == platform::ListenFailure::None) << c.what;
        EXPECT_EQ(failure, c.failure) << c.what;
    }
}

TEST(Socket, ConnectGivesUpAfterItsTimeOut)
{
    // A listener whose accept queue is full drops further handshakes, so the
    // next connect can only end by its time-out.
    UniqueFd listener = platform::ListenTcp("127.0.0.1", 0, 0);
    ASSERT_TRUE(listener);
    uint16_t port = platform::LocalPort(listener.get());
    std::vector<UniqueFd> queued;
    // Even a backlog of 0 may admit a connection or more, so no particular attempt is expected to
    // stall: the first one that fails ends the test, and it must have failed by time-out.
    for (int i = 0; i < 8; ++i) {
        errno = 0;
        UniqueFd fd = platform::ConnectTcp("127.0.0.1", port, 200ms);
        if (!fd) {
            EXPECT_EQ(errno, ETIMEDOUT);
            return;
        }
        queued.push_back(std::move(fd));
    }
    FAIL() << "the accept queue never filled";
}

TEST(Socket, SendAllAndRecvAllCarryLargeDataAcrossThreads)
{
    LoopbackPair pair = connectLoopback();
    std::string payload(4 * 1024 * 1024, '\0');
    // 131 is odd, so the pattern passes through all 256 byte values before it repeats, and data
    // shifted by fewer than 256 bytes doesn't match.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 131);
    // Non-blocking sender: short writes and EAGAIN must be handled.
    ASSERT_TRUE(platform::SetNonBlocking(pair.client.get(), true));
    // Sending needs its own thread: once the socket buffers are full, SendAll can go on only as
    // the other end reads.
    std::thread sender([&] { EXPECT_TRUE(platform::SendAll(pair.client.get(), payload)); });
    std::string got(payload.size(), '\0');
    EXPECT_TRUE(platform::RecvAll(pair.server.get(), got.data(), got.size(), 30s));
    sender.join();
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 4 MiB strings on a mismatch.
    EXPECT_TRUE(got == payload);
}

TEST(Socket, RecvAllTimesOutAndSeesEndOfStream)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    UniqueFd a(sv[0]), b(sv[1]);
    char buf[4];
    ASSERT_TRUE(platform::SendAll(a.get(), "ab", 2));
    errno = 0;
    // With no time to wait, the call takes the two bytes that are there and then gives up. They
    // are not put back, so the next read starts behind them.
    EXPECT_FALSE(platform::RecvAll(b.get(), buf, 4, 0ms));   // only half there
    EXPECT_EQ(errno, ETIMEDOUT);
    ASSERT_TRUE(platform::SendAll(a.get(), "cdef", 4));
    // Closing the sender does not discard what it sent: the four bytes stay readable and end of
    // stream comes after them.
    a.reset();
    ASSERT_TRUE(platform::RecvAll(b.get(), buf, 4, 5s));
    EXPECT_EQ(std::string(buf, 4), "cdef");   // the first two were consumed by the timed-out call
    EXPECT_FALSE(platform::RecvAll(b.get(), buf, 1, 5s));   // end of stream
    // End of stream counts as readable, because a read would return at once with 0 bytes.
    EXPECT_EQ(platform::PollFd(b.get(), POLLIN, 0ms) & POLLIN, POLLIN);
}

TEST(Socket, SendAllToClosedPeerFailsWithoutSignal)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Only this end gets an owner; the other is closed by hand, and owning it too would close it
    // twice.
    UniqueFd a(sv[0]);
    ::close(sv[1]);
    // Writing to a closed peer raises SIGPIPE by default, which would end the whole test program,
    // so getting a plain false back shows that no signal was raised.
    EXPECT_FALSE(platform::SendAll(a.get(), "x"));
}

TEST(Socket, UnixListenerTakesOverAStaleFileButNotALiveOne)
{
    std::string path = std::string(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "/tmp")
        + "/socket-test-" + std::to_string(::getpid());
    {
        UniqueFd first = platform::ListenUnix(path);
        ASSERT_TRUE(first);
        EXPECT_FALSE(platform::ListenUnix(path));   // still answering
        UniqueFd c = platform::ConnectUnix(path);
        ASSERT_TRUE(c);
        UniqueFd s(::accept(first.get(), nullptr, nullptr));
        EXPECT_TRUE(platform::PeerIsSameUser(s.get()));
    }
    // Nothing listens behind the file any more, so it may be replaced, whereas binding to an
    // existing path would otherwise fail.
    UniqueFd second = platform::ListenUnix(path);   // the file is left behind
    EXPECT_TRUE(second);
    ::unlink(path.c_str());
}

TEST(Socket, PeerAddressAndResolve)
{
    LoopbackPair pair = connectLoopback();
    uint16_t port = 0;
    // The client's peer is the address it connected to; the port was picked by the kernel, so it
    // can only be checked for not being 0.
    EXPECT_EQ(platform::PeerAddress(pair.client.get(), &port), "127.0.0.1");
    EXPECT_NE(port, 0);
    auto addrs = platform::ResolveHost("127.0.0.1", 80);
    ASSERT_FALSE(addrs.empty());
    EXPECT_EQ(addrs.front().ss_family, AF_INET);
}
