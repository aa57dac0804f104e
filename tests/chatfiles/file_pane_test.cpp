// Two file-transfer panes talking over real loopback: the file messages go
// from one pane's host to the other's (parsed from the stanza text as the
// message layer would hand them over), the connection is made by the peer
// connection workers (directly, or through the test relay node), and the
// file-transfer engine moves the bytes.
#include "pane_peer.h"

#include "common/frame.h"
#include "filetransfer/ferrin.h"
#include "imtest/sample_org.h"
#include "platform/socket.h"

#include "platform/text.h"
#include "testsupport/event_loop.h"
#include "testsupport/listening.h"
#include "testsupport/ports.h"
#include "testsupport/relay_node.h"
#include "testsupport/waits.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace chatfile;
using namespace panepeer;
using testsupport::PumpUntil;

namespace {

struct Side {
    Host host;
    View view;
    std::unique_ptr<CDlgChatFile> pane;
    void Open(const std::wstring& peer)
    {
        pane = std::make_unique<CDlgChatFile>(host, view);
        pane->SetPeer(peer);
    }
};

// Hands one stanza to a pane as the message layer would.
std::wstring OfferStanza(const std::wstring& name, int32_t id, int64_t size)
{
    return CFileTransMsg().GetFileSendPack(L"b", name, std::to_wstring(id), size, false);
}

class FilePanes : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::App();
        char pattern[] = "/tmp/chatfiles-pane-XXXXXX";
        m_root = ::mkdtemp(pattern);
        ::setenv("OVIK_HOME", (m_root + "/home").c_str(), 1);
        ::mkdir((m_root + "/out").c_str(), 0700);
        a.host.folder = m_root + "/a-received";
        b.host.folder = m_root + "/b-received";
        a.host.targetsFile = m_root + "/home/a-receives";
        b.host.targetsFile = m_root + "/home/b-receives";
        peer::SetListenPortCounter(testsupport::FreePort() - 1);
        a.Open(L"b");
        b.Open(L"a");
    }
    void TearDown() override
    {
        a.pane.reset();
        b.pane.reset();
        std::system(("rm -rf '" + m_root + "'").c_str());
    }
    // Takes the port the receiver's next listen will use: bound, and not
    // listening (the sender's direct attempt is refused too) or listening as
    // another program would (a sender told that port would reach it).
    int BlockListenPort(bool listening = false)
    {
        // A port found free can be taken by a test running beside before it
        // is bound here: then another free port is tried.
        int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        int32_t port = 0;
        int bound = -1;
        for (int attempt = 0; attempt < 20 && bound != 0; ++attempt) {
            port = testsupport::FreePort();
            addr.sin_port = htons(static_cast<uint16_t>(port));
            bound = ::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        EXPECT_EQ(bound, 0);
        peer::SetListenPortCounter(port - 1);
        if (listening) {
            EXPECT_EQ(::listen(blocker, 4), 0);
        }
        return blocker;
    }
    std::string Out(const std::string& name) const { return m_root + "/out/" + name; }

    // Runs the loop, carrying stanzas between the panes, until `done`.
    bool Run(const std::function<bool()>& done, std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        return PumpUntil(
            [&] {
                while (!a.host.outbox.empty()) {
                    std::wstring s = a.host.outbox.front();
                    a.host.outbox.pop_front();
                    if (b.pane && deliver && !(drop && drop(s)))
                        Deliver(*b.pane, s, L"a");
                }
                while (!b.host.outbox.empty()) {
                    std::wstring s = b.host.outbox.front();
                    b.host.outbox.pop_front();
                    if (a.pane && deliver && !(drop && drop(s)))
                        Deliver(*a.pane, s, L"b");
                }
                return done();
            },
            timeout);
    }

    std::string m_root;
    Side a, b;
    bool deliver = true;
    // Stanzas the carrier loses on the way.
    std::function<bool(const std::wstring&)> drop;
};

// The port a receiver announced for its listen in `stanzas`; 0 when none.
int ListenPortIn(const std::vector<std::wstring>& stanzas)
{
    for (const std::wstring& s : stanzas) {
        pugi::xml_document doc;
        if (doc.load_string(platform::W2UTF8(s).c_str()))
            if (int port = doc.document_element().child("udpfile").attribute("lPort").as_int())
                return port;
    }
    return 0;
}

bool IsListenAddress(const std::wstring& stanza)
{
    return ListenPortIn({stanza}) != 0;
}

int32_t OnlyId(const View& view)
{
    return view.rows.empty() ? 0 : view.rows.begin()->first;
}

} // namespace

TEST_F(FilePanes, FilesMoveDirectlyAndBothPanesClose)
{
    testsupport::RelayNode node;
    a.host.serverPort = b.host.serverPort = node.port();
    WriteFile(Out("big.bin"), Pattern(3 * 1048576 + 17, 1));
    WriteFile(Out("small.txt"), "hello");
    ASSERT_EQ(a.pane->SendFiles({Out("big.bin"), Out("small.txt")}), 2);
    ASSERT_TRUE(Run([&] { return b.view.rows.size() == 2; }));
    EXPECT_EQ(b.view.rows.begin()->second.outgoing, false);

    // Two accepts before any connection: one listen, both pending.
    auto ids = std::vector<int32_t>{b.view.rows.begin()->first, std::next(b.view.rows.begin())->first};
    ASSERT_TRUE(b.pane->Accept(ids[0]));
    ASSERT_TRUE(b.pane->Accept(ids[1]));
    EXPECT_EQ(b.pane->PendingCount(), 2u);
    EXPECT_EQ(b.pane->ConnectMode(), peer::PEER_LISTEN);
    // Accepting again changes nothing.
    EXPECT_TRUE(b.pane->Accept(ids[0]));
    EXPECT_EQ(b.pane->PendingCount(), 2u);

    ASSERT_TRUE(Run([&] { return b.host.received.size() == 2 && a.host.sentTexts.size() == 2; }));
    std::set<std::string> stored(b.host.received.begin(), b.host.received.end());
    EXPECT_EQ(stored, (std::set<std::string>{b.host.folder + "/big.bin", b.host.folder + "/small.txt"}));
    EXPECT_EQ(ReadFile(b.host.folder + "/big.bin"), ReadFile(Out("big.bin")));
    EXPECT_EQ(ReadFile(b.host.folder + "/small.txt"), "hello");
    EXPECT_TRUE(a.host.HasNotice(L"已经发送完毕"));
    EXPECT_TRUE(b.host.HasNotice(L"”已经成功接收,已保存至"));
    EXPECT_EQ(node.pairs(), 0);
    int stun = 0;
    for (const std::wstring& s : b.host.sent)
        stun += s.find(L"udpfile") != std::wstring::npos;
    EXPECT_EQ(stun, 1);
    EXPECT_GE(a.host.closes, 1);
    EXPECT_GE(b.host.closes, 1);
    EXPECT_TRUE(a.view.rows.empty());
    EXPECT_TRUE(b.view.rows.empty());
}

TEST_F(FilePanes, AStrangerCannotTakeTheListenAndTheSenderStillGetsThrough)
{
    // The listen's time runs on the pane's clock, which stands still here:
    // however slow the machine, the sender comes while the listen is open.
    platform::ManualClock clock;
    clock.set(1000);
    b.host.clock = &clock;
    testsupport::RelayNode node;
    a.host.serverPort = b.host.serverPort = node.port();
    const std::string bytes = Pattern(1048576 + 5, 3);
    WriteFile(Out("plan.bin"), bytes);
    ASSERT_EQ(a.pane->SendFiles({Out("plan.bin")}), 1);
    ASSERT_TRUE(Run([&] { return b.view.rows.size() == 1; }));
    EXPECT_EQ(b.pane->PeerAddresses(), std::vector<std::string>{"127.0.0.1"}) << "the sender's address follows its offer";

    // The receiver's listen address is held back while a stranger on
    // another address of the machine comes first and offers bytes.
    drop = IsListenAddress;
    ASSERT_TRUE(b.pane->Accept(OnlyId(b.view)));
    const int port = ListenPortIn(b.host.sent);
    ASSERT_NE(port, 0);
    // The carrier loses the address now, so that it reaches the sender once,
    // by hand, below.
    ASSERT_TRUE(Run([] { return true; }));
    ASSERT_TRUE(b.host.outbox.empty());
    ASSERT_TRUE(testsupport::IsListening(static_cast<uint16_t>(port))) << "the port is bound before it is announced";
    const int stranger = peer::ConnectWithTimeout(L"127.0.0.1", port, 3000, "127.0.0.2");
    ASSERT_GE(stranger, 0);
    const std::string forged = Pattern(4096, 99);
    platform::SendAll(stranger, forged.data(), forged.size());
    EXPECT_TRUE(ClosedByPeer(stranger)) << "the stranger is turned away";
    ::close(stranger);
    EXPECT_FALSE(b.pane->EngineRunning());
    EXPECT_EQ(b.pane->ConnectMode(), peer::PEER_LISTEN) << "the stranger did not end the listen";

    // Now the sender learns the address and connects: the file is its own.
    drop = nullptr;
    Deliver(*a.pane, b.host.sent.back(), L"b");
    ASSERT_TRUE(Run([&] { return b.host.received.size() == 1 && a.host.sentTexts.size() == 1; }));
    EXPECT_EQ(ReadFile(b.host.folder + "/plan.bin"), bytes);
    EXPECT_EQ(node.pairs(), 0);
    EXPECT_TRUE(b.host.boxes.empty());
}

TEST_F(FilePanes, TheListenAddressHandedOverTwiceMakesOneConnection)
{
    // The sender gets the receiver's listen address twice, back to back:
    // a second connection would race the first for the one accept, and the
    // sender's session could start on the connection the listener left.
    platform::ManualClock clock;
    clock.set(1000);
    b.host.clock = &clock;
    testsupport::RelayNode node;
    a.host.serverPort = b.host.serverPort = node.port();
    const std::string bytes = Pattern(1048576 + 9, 6);
    WriteFile(Out("twice.bin"), bytes);
    ASSERT_EQ(a.pane->SendFiles({Out("twice.bin")}), 1);
    ASSERT_TRUE(Run([&] { return b.view.rows.size() == 1; }));
    drop = IsListenAddress;
    ASSERT_TRUE(b.pane->Accept(OnlyId(b.view)));
    ASSERT_TRUE(Run([] { return true; }));
    drop = nullptr;
    ASSERT_NE(ListenPortIn({b.host.sent.back()}), 0);
    Deliver(*a.pane, b.host.sent.back(), L"b");
    Deliver(*a.pane, b.host.sent.back(), L"b");
    ASSERT_TRUE(Run([&] { return b.host.received.size() == 1 && a.host.sentTexts.size() == 1; }));
    EXPECT_EQ(ReadFile(b.host.folder + "/twice.bin"), bytes);
    EXPECT_EQ(node.pairs(), 0);
    EXPECT_TRUE(a.host.boxes.empty());
    EXPECT_TRUE(b.host.boxes.empty());
}

TEST_F(FilePanes, AListenNobodyValidReachesEndsOnThePanesClockAndTheRelayNodeCarriesTheFile)
{
    platform::ManualClock clock;
    clock.set(1000);
    b.host.clock = &clock;
    testsupport::RelayNode node;
    a.host.serverPort = b.host.serverPort = node.port();
    WriteFile(Out("notes.txt"), Pattern(50000, 4));
    ASSERT_EQ(a.pane->SendFiles({Out("notes.txt")}), 1);
    ASSERT_TRUE(Run([&] { return b.view.rows.size() == 1; }));
    // The listen address never reaches the sender; only a stranger comes.
    drop = IsListenAddress;
    ASSERT_TRUE(b.pane->Accept(OnlyId(b.view)));
    const int port = ListenPortIn(b.host.sent);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(PumpUntil([&] { return testsupport::IsListening(static_cast<uint16_t>(port)); }));
    const int stranger = peer::ConnectWithTimeout(L"127.0.0.1", port, 3000, "127.0.0.2");
    ASSERT_GE(stranger, 0);
    EXPECT_TRUE(ClosedByPeer(stranger));
    ::close(stranger);
    ASSERT_TRUE(Run([] { return true; }));
    EXPECT_EQ(b.pane->ConnectMode(), peer::PEER_LISTEN);
    EXPECT_EQ(node.pairs(), 0);

    // The wait ends when the pane's clock says so, not the wall clock's,
    // and both sides meet at the relay node.
    clock.advance(peer::kListenTimeoutMs);
    ASSERT_TRUE(Run([&] { return b.host.received.size() == 1 && a.host.sentTexts.size() == 1; }));
    EXPECT_EQ(ReadFile(b.host.folder + "/notes.txt"), ReadFile(Out("notes.txt")));
    EXPECT_EQ(node.pairs(), 1);
    EXPECT_FALSE(testsupport::IsListening(static_cast<uint16_t>(port)));
    EXPECT_TRUE(a.host.boxes.empty());
    EXPECT_TRUE(b.host.boxes.empty());
}

TEST_F(FilePanes, WithoutTheSendersAddressNothingListensAndTheRelayNodeIsUsed)
{
    // An offer that names no address (a client that does not announce one):
    // there is nobody a listen could tell apart, so none is opened.
    deliver = false;
    Deliver(*b.pane, OfferStanza(L"a.txt", 31, 10), L"a");
    // Addresses that are not IPv4 addresses of a peer are not taken.
    for (const wchar_t* bad : {L"0.0.0.0", L"localhost", L"1.2.3", L"::1"})
        Deliver(*b.pane, CFileTransMsg().GetStunInfoPack(L"b", bad, L"", L""), L"a");
    EXPECT_TRUE(b.pane->PeerAddresses().empty());
    ASSERT_TRUE(b.pane->Accept(31));
    EXPECT_EQ(b.pane->ConnectMode(), peer::PEER_RELAY_NODE);
    EXPECT_EQ(ListenPortIn(b.host.sent), 0);
    ASSERT_FALSE(b.host.sent.empty());
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(platform::W2UTF8(b.host.sent.back()).c_str()));
    EXPECT_EQ(std::string(doc.document_element().child("udpfile").attribute("unique").value()).size(), 32u);
}

TEST_F(FilePanes, ListenFailureGoesThroughTheRelayNodeWithARandomKey)
{
    testsupport::RelayNode node;
    a.host.serverPort = b.host.serverPort = node.port();
    // The port the receiver would listen on is another program's: it is
    // not announced, so the sender does not connect there.
    int blocker = BlockListenPort(true);
    WriteFile(Out("doc.txt"), Pattern(70000, 2));
    ASSERT_EQ(a.pane->SendFiles({Out("doc.txt")}), 1);
    ASSERT_TRUE(Run([&] { return b.view.rows.size() == 1; }));
    ASSERT_TRUE(b.pane->Accept(OnlyId(b.view)));
    ASSERT_TRUE(Run([&] { return b.host.received.size() == 1 && a.host.sentTexts.size() == 1; }));
    ::close(blocker);
    EXPECT_EQ(ReadFile(b.host.folder + "/doc.txt"), ReadFile(Out("doc.txt")));
    EXPECT_EQ(node.pairs(), 1);
    std::vector<std::string> keys = node.keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], keys[1]);
    EXPECT_EQ(keys[0].size(), 32u);
    EXPECT_EQ(keys[0].find_first_not_of("0123456789abcdef"), std::string::npos);
    // The sender's failed direct attempt is not taken for a relay failure.
    EXPECT_TRUE(a.host.boxes.empty());
    EXPECT_TRUE(b.host.boxes.empty());
}

TEST_F(FilePanes, NoRelayNodeReachableTellsBothSides)
{
    // Nothing listens on the node's port, and the receiver cannot listen.
    a.host.serverPort = b.host.serverPort = testsupport::FreePort();
    int blocker = BlockListenPort();
    WriteFile(Out("doc.txt"), "content");
    ASSERT_EQ(a.pane->SendFiles({Out("doc.txt")}), 1);
    ASSERT_TRUE(Run([&] { return b.view.rows.size() == 1; }));
    ASSERT_TRUE(b.pane->Accept(OnlyId(b.view)));
    ASSERT_TRUE(Run([&] { return !a.host.boxes.empty() && !b.host.boxes.empty(); }));
    EXPECT_EQ(a.host.boxes[0], L"连接文件传输节点失败，请检查配置");
    EXPECT_EQ(b.host.boxes[0], L"连接文件传输节点失败，请检查配置");
    ::close(blocker);
    EXPECT_EQ(b.pane->PendingCount(), 0u);
    // The accepted file keeps its row and can still be refused.
    EXPECT_EQ(b.view.rows.size(), 1u);
    b.pane->Refuse(OnlyId(b.view));
    ASSERT_TRUE(Run([&] { return a.host.HasNotice(L"对方拒绝接收文件"); }));
    EXPECT_TRUE(a.view.rows.empty());
}

TEST_F(FilePanes, RefuseAndCancelReachThePeer)
{
    WriteFile(Out("one.txt"), "1111");
    WriteFile(Out("two.txt"), "2222");
    ASSERT_EQ(a.pane->SendFiles({Out("one.txt"), Out("two.txt")}), 2);
    ASSERT_TRUE(Run([&] { return b.view.rows.size() == 2; }));
    int32_t first = b.view.rows.begin()->first;
    int32_t second = std::next(b.view.rows.begin())->first;

    platform::PostMessage(b.pane->GetSafeHwnd(), WM_FILE_PANE_COMMAND, CMD_REFUSE, first);
    ASSERT_TRUE(Run([&] { return a.view.rows.size() == 1; }));
    EXPECT_TRUE(b.host.HasNotice(L" 您拒绝接收文件“"));
    EXPECT_TRUE(a.host.HasNotice(L"”，文件发送失败"));

    a.pane->CancelSend(second);
    ASSERT_TRUE(Run([&] { return b.view.rows.empty(); }));
    EXPECT_TRUE(a.host.HasNotice(L"”的发送已经取消"));
    EXPECT_TRUE(b.host.HasNotice(L" 对方已经取消了文件“"));
    EXPECT_GE(b.host.closes, 1);
}

TEST_F(FilePanes, OfferLimits)
{
    for (int i = 0; i < 5; ++i)
        WriteFile(Out("f" + std::to_string(i)), std::string(10 + i, 'x'));
    WriteFile(Out("empty"), "");
    // Five at once: nothing is offered.
    EXPECT_EQ(a.pane->SendFiles({Out("f0"), Out("f1"), Out("f2"), Out("f3"), Out("f4")}), 0);
    EXPECT_EQ(a.host.statusNotices.back().second, L" 最多支持同时传送4个文件，部分文件将不会传输。");
    // An empty file is skipped, the others go on; the same file twice is refused.
    EXPECT_EQ(a.pane->SendFiles({Out("empty"), Out("f0"), Out("f0")}), 1);
    EXPECT_EQ(a.host.statusNotices[1].second, platform::UTF82W(Out("empty")) + L"为空文件，无法传输");
    EXPECT_EQ(a.host.statusNotices[2].second, platform::UTF82W(Out("f0")) + L"已经在传输队列中");
    // Three more while one is in flight: over four, nothing sent.
    EXPECT_EQ(a.pane->SendFiles({Out("f1"), Out("f2"), Out("f3"), Out("f4")}), 1);

    // Paths that cannot be offered, each with its notice; the list goes on.
    ::mkdir(Out("folder").c_str(), 0700);
    const std::string longPath = Out(std::string(200, 'n'));
    a.host.statusNotices.clear();
    EXPECT_EQ(a.pane->SendFiles({Out("missing"), Out("folder"), longPath}), 1);
    const std::vector<std::pair<int, std::wstring>> refused{
        {int(PIC_WARNING), platform::UTF82W(Out("missing")) + L"正在被其它程序使用，无法传输"},
        {int(PIC_WARNING), platform::UTF82W(Out("folder")) + L"无法获取文件长度，无法传输"},
        {int(PIC_WARNING), L"一个或者多个文件名太长，无法传输"},
    };
    EXPECT_EQ(a.host.statusNotices, refused);

    // The size limit: the second file passes it, the third is not looked at.
    Side c;
    c.host.limit = 1;
    c.Open(L"d");
    WriteFile(Out("half"), std::string(600000, 'h'));
    WriteFile(Out("more"), std::string(600000, 'm'));
    EXPECT_EQ(c.pane->SendFiles({Out("half"), Out("more"), Out("missing")}), 1);
    ASSERT_EQ(c.host.statusNotices.size(), 1u);
    EXPECT_EQ(c.host.statusNotices[0].second, L" 文件总大小超过限定值（1 M），部分文件将不能发送。");
}

TEST_F(FilePanes, HostileOffersAreRefused)
{
    deliver = false;
    const wchar_t* names[] = {L"../../.profile", L"/etc/x", L"a/b", L"..", L""};
    int32_t id = 100;
    for (const wchar_t* name : names)
        Deliver(*b.pane, OfferStanza(name, id++, 10), L"a");
    EXPECT_TRUE(b.view.rows.empty());
    EXPECT_EQ(b.pane->Table().Size(), 0u);
    int refusals = 0;
    for (const std::wstring& s : b.host.sent)
        refusals += s.find(L"result=\"cancel\"") != std::wstring::npos;
    EXPECT_EQ(refusals, 5);
}

TEST_F(FilePanes, AFileTheEngineCannotTakeIsRefusedAndAnswersForIncomingFilesDoNothing)
{
    // The test plays the sending peer: it offers, reads the pane's
    // connection information and connects a plain socket.
    deliver = false;
    b.host.freeSpace = int64_t(1) << 42;
    Deliver(*b.pane, OfferStanza(L"huge.iso", 7, int64_t(3) << 30), L"a");
    Deliver(*b.pane, OfferStanza(L"small.txt", 8, 10), L"a");
    // The address the sender's connection comes from follows its offers.
    Deliver(*b.pane, CFileTransMsg().GetStunInfoPack(L"b", L"127.0.0.1", L"", L""), L"a");
    ASSERT_EQ(b.view.rows.size(), 2u);
    ASSERT_TRUE(b.pane->AcceptAll());
    ASSERT_EQ(b.pane->PendingCount(), 2u);

    // Answers that only a receiver may give change nothing on this side.
    for (const wchar_t* result : {L"ok", L"finish", L"cancel"})
        b.pane->OnPeerAnswer(FileResultRecord{L"a", L"8", L"", result, L"result", L""});
    EXPECT_EQ(b.pane->Table().Size(), 2u);

    pugi::xml_document doc;
    ASSERT_FALSE(b.host.sent.empty());
    ASSERT_TRUE(doc.load_string(platform::W2UTF8(b.host.sent.back()).c_str()));
    pugi::xml_node udp = doc.document_element().child("udpfile");
    int port = std::atoi(udp.attribute("lPort").value());
    // The pane's listen worker may not have bound the port yet.
    int peerSocket = -1;
    ASSERT_TRUE(PumpUntil([&] { return (peerSocket = peer::ConnectWithTimeout(L"127.0.0.1", port, 3000)) >= 0; },
                          testsupport::kSafetyWait));
    b.host.sent.clear();
    const std::wstring ok8 = L"id=\"8\" type=\"result\" hash=\"\" result=\"ok\"";
    auto sentText = [&] {
        std::wstring all;
        for (const std::wstring& s : b.host.sent)
            all += s + L"\n";
        return all;
    };
    ASSERT_TRUE(Run([&] { return sentText().find(ok8) != std::wstring::npos; }));
    ::close(peerSocket);

    // The engine could not take the huge file: refused, not "ok", and gone.
    std::wstring all = sentText();
    EXPECT_NE(all.find(L"id=\"7\" type=\"result\" hash=\"\" result=\"cancel\""), std::wstring::npos) << platform::W2UTF8(all);
    EXPECT_EQ(all.find(L"id=\"7\" type=\"result\" hash=\"\" result=\"ok\""), std::wstring::npos);
    EXPECT_EQ(b.host.boxes, std::vector<std::wstring>{L"磁盘空间不足"});
    EXPECT_EQ(b.view.rows.count(7), 0u);
    EXPECT_EQ(b.view.rows.count(8), 1u);
    EXPECT_FALSE(b.pane->Table().Find(7).has_value());
}

// Accept-all and save-all take the files offered to the user only: a file
// the user sends in the same table is neither received nor moved.
TEST_F(FilePanes, AcceptAllAndSaveAllLeaveTheUsersOwnOffersAlone)
{
    deliver = false;
    b.host.freeSpace = int64_t(1) << 40;
    const struct {
        const char* what;
        std::function<bool()> acceptAll;
    } ways[] = {
        {"accept all", [&] { return b.pane->AcceptAll(); }},
        {"save all as", [&] { return b.pane->SaveAllAs(); }},
    };
    int32_t incomingId = 60;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        b.Open(L"a");
        b.host.freeSpace = int64_t(1) << 40;
        b.host.chosenFolder = b.host.folder;
        WriteFile(Out("mine.txt"), "my own words");
        ASSERT_EQ(b.pane->SendFiles({Out("mine.txt")}), 1);
        const int32_t mine = b.pane->Table().Snapshot().front().id;
        Deliver(*b.pane, OfferStanza(L"theirs.txt", ++incomingId, 10), L"a");
        ASSERT_EQ(b.pane->Table().Size(), 2u);
        ASSERT_TRUE(way.acceptAll());
        EXPECT_EQ(b.pane->PendingCount(), 1u) << "only the offered file waits for the sender";
        const std::optional<FileTransferItem> own = b.pane->Table().Find(mine);
        ASSERT_TRUE(own.has_value());
        EXPECT_FALSE(own->accepted);
        EXPECT_TRUE(own->folder.empty());
        EXPECT_EQ(own->name, Out("mine.txt"));
        EXPECT_TRUE(b.pane->Table().Find(incomingId)->accepted);
    }
}

// Accepting needs room on the disk: accept-all wants more than the files
// take, a single accept at least as much.
TEST_F(FilePanes, TooLittleDiskSpaceRefusesTheAccept)
{
    deliver = false;
    Deliver(*b.pane, OfferStanza(L"one.bin", 21, 100), L"a");
    ASSERT_EQ(b.view.rows.size(), 1u);
    const std::wstring full = L"磁盘空间不够，请重新选择路径！";

    b.host.freeSpace = 100;
    EXPECT_FALSE(b.pane->AcceptAll());
    ASSERT_EQ(b.host.notices.size(), 1u);
    EXPECT_EQ(b.host.notices[0], std::make_pair(int(PIC_WARNING), full));

    b.host.freeSpace = 99;
    EXPECT_FALSE(b.pane->Accept(21));
    ASSERT_EQ(b.host.notices.size(), 2u);
    EXPECT_EQ(b.host.notices[1].second, full);
    ASSERT_EQ(b.host.statusNotices.size(), 1u);
    EXPECT_EQ(b.host.statusNotices[0], std::make_pair(1204, platform::UTF82W(b.host.folder) + L"/one.bin接收失败"));
    EXPECT_EQ(b.pane->PendingCount(), 0u);
    EXPECT_EQ(b.host.sent.size(), 0u) << "nothing listens, nothing is answered";

    b.host.freeSpace = 100;
    EXPECT_TRUE(b.pane->Accept(21));
    EXPECT_EQ(b.pane->PendingCount(), 1u);
}

// The offered file is gone when the receiver asks for it: the sending side
// says it could not open it.
TEST_F(FilePanes, AFileGoneBeforeItIsAskedForIsReportedBySender)
{
    testsupport::RelayNode node;
    a.host.serverPort = b.host.serverPort = node.port();
    WriteFile(Out("gone.txt"), "soon gone");
    ASSERT_EQ(a.pane->SendFiles({Out("gone.txt")}), 1);
    ASSERT_TRUE(Run([&] { return b.view.rows.size() == 1; }));
    ASSERT_EQ(::unlink(Out("gone.txt").c_str()), 0);
    ASSERT_TRUE(b.pane->Accept(OnlyId(b.view)));
    const std::wstring notice = L"原因: 打开“" + platform::UTF82W(Out("gone.txt")) + L"”文件失败";
    ASSERT_TRUE(Run([&] { return a.host.HasNotice(notice); }));
    for (const auto& [picture, text] : a.host.notices) {
        if (text == notice) {
            EXPECT_EQ(picture, int(PIC_FAILED));
        }
    }
    EXPECT_TRUE(b.host.received.empty());
}

TEST_F(FilePanes, SpeedAndProgressTexts)
{
    platform::ManualClock clock;
    clock.set(5000);
    a.host.clock = &clock;
    deliver = false;
    Deliver(*a.pane, OfferStanza(L"small.bin", 21, 1000), L"b");
    Deliver(*a.pane, OfferStanza(L"two.bin", 22, 2097152), L"b");
    Deliver(*a.pane, OfferStanza(L"zero.bin", 23, 0), L"b");
    const platform::WindowHandle pane = a.pane->GetSafeHwnd();
    auto bytes = [&](int32_t id, int64_t n) {
        platform::PostRecord(pane, WM_FILE_BYTES, static_cast<uint32_t>(id), std::make_unique<int64_t>(n));
    };
    bytes(21, 0);
    bytes(22, 0);
    platform::PostMessage(pane, platform::WM_TIMER, kProgressTimer, 0);
    ASSERT_TRUE(Run([&] { return a.view.rows[22].progress >= 0; }));
    a.view.rows[21].progress = a.view.rows[22].progress = -1;
    clock.advance(2000);
    bytes(21, 1000);
    bytes(22, 4000000);
    platform::PostMessage(pane, platform::WM_TIMER, kProgressTimer, 0);
    ASSERT_TRUE(Run([&] { return a.view.rows[21].progress >= 0 && a.view.rows[22].progress >= 0; }));
    EXPECT_EQ(a.view.rows[21].speed, "500B/S");
    EXPECT_EQ(a.view.rows[21].progress, 100);
    EXPECT_EQ(a.view.rows[22].speed, "1.9M/S");
    // The progress text is that of the sample before: it follows one
    // sample behind.
    EXPECT_EQ(a.view.rows[21].status, "0B/1000 B");
    EXPECT_EQ(a.view.rows[22].status, "0.0M/2.0M");
    a.view.rows[21].progress = a.view.rows[22].progress = -1;
    clock.advance(2000);
    bytes(21, 0);
    bytes(22, 0);
    platform::PostMessage(pane, platform::WM_TIMER, kProgressTimer, 0);
    ASSERT_TRUE(Run([&] { return a.view.rows[21].progress >= 0 && a.view.rows[22].progress >= 0; }));
    EXPECT_EQ(a.view.rows[21].status, "1000B/1000 B");
    EXPECT_EQ(a.view.rows[22].status, "3.8M/2.0M");
    EXPECT_EQ(a.view.rows[22].speed, "0B/S");
    // A size of 0 shows complete instead of dividing by it.
    EXPECT_EQ(a.view.rows[23].progress, 100);
}

TEST_F(FilePanes, ABrokenTransferResumesWhereverTheFileWasSaved)
{
    ::mkdir((m_root + "/elsewhere").c_str(), 0700);
    struct Case {
        const char* what;
        std::string savedAs; // empty: accepted into the received-files folder
    } cases[] = {
        {"accepted into the received-files folder", ""},
        {"saved elsewhere under another name", m_root + "/elsewhere/kept film.bin"},
    };
    int seed = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RelayNode node;
        a.host.serverPort = b.host.serverPort = node.port();
        for (Side* side : {&a, &b}) {
            side->host.received.clear();
            side->host.sentTexts.clear();
            side->host.notices.clear();
            side->host.closes = 0;
        }
        // Through the relay node, which loses the connection after about a
        // chunk and a half.
        node.CutNextPairAfter(1572864);
        int blocker = BlockListenPort();
        const std::string bytes = Pattern(3 * 1048576 + 11, seed++);
        WriteFile(Out("film.bin"), bytes);
        ASSERT_EQ(a.pane->SendFiles({Out("film.bin")}), 1);
        ASSERT_TRUE(Run([&] { return b.view.rows.size() == 1; }));
        const int32_t id = OnlyId(b.view);
        b.host.savePath = c.savedAs;
        ASSERT_TRUE(c.savedAs.empty() ? b.pane->Accept(id) : b.pane->SaveAs(id));
        ASSERT_TRUE(Run([&] { return node.cuts() == 1 && b.view.rows[id].progress > 0; }));
        ::close(blocker);
        EXPECT_TRUE(b.host.received.empty());
        // The stalled file is refused and the windows closed; the part
        // received stays with its break point.
        b.pane->Refuse(id);
        ASSERT_TRUE(Run([&] { return a.host.HasNotice(L"对方拒绝接收文件"); }));
        a.pane.reset();
        b.pane.reset();
        const std::string target = c.savedAs.empty() ? b.host.folder + "/film.bin" : c.savedAs;
        EXPECT_TRUE(CFerrin().IsBreakPointResume(id, target.c_str()));

        // Offered again to new windows: the row says it resumes, and only
        // the rest travels, to where the first part went.
        a.Open(L"b");
        b.Open(L"a");
        b.host.savePath.clear();
        ASSERT_EQ(a.pane->SendFiles({Out("film.bin")}), 1);
        ASSERT_TRUE(Run([&] { return b.view.rows.size() == 1; }));
        ASSERT_EQ(OnlyId(b.view), id) << "the same file has the same id";
        EXPECT_TRUE(b.view.rows[id].resume);
        EXPECT_EQ(b.view.rows[id].name, L"film.bin") << "the row shows the offered name";
        EXPECT_EQ(b.view.rows[id].status, "1.0M/3.0M") << "what was received before shows at once";
        ASSERT_TRUE(b.pane->Accept(id));
        ASSERT_TRUE(Run([&] { return b.host.received.size() == 1 && a.host.sentTexts.size() == 1; }));
        EXPECT_EQ(b.host.received[0], target);
        EXPECT_EQ(ReadFile(target), bytes);
        EXPECT_FALSE(CFerrin().IsBreakPointResume(id, target.c_str()));
        ASSERT_TRUE(Run([&] { return a.host.closes >= 1 && b.host.closes >= 1; }));
        a.Open(L"b");
        b.Open(L"a");
    }
    // Nothing else was written in the received-files folder.
    struct stat st {};
    EXPECT_NE(::stat((b.host.folder + "/kept film.bin").c_str(), &st), 0);
}

TEST_F(FilePanes, ACancelWhileTheBytesFlowReachesTheReceiver)
{
    testsupport::RelayNode node;
    a.host.serverPort = b.host.serverPort = node.port();
    // The relay node stalls after a chunk and a half, so the cancel comes
    // in the middle of the transfer.
    node.HoldNextPairAfter(1572864);
    int blocker = BlockListenPort();
    WriteFile(Out("film.bin"), Pattern(3 * 1048576 + 11, 10));
    ASSERT_EQ(a.pane->SendFiles({Out("film.bin")}), 1);
    ASSERT_TRUE(Run([&] { return b.view.rows.size() == 1; }));
    const int32_t id = OnlyId(b.view);
    ASSERT_TRUE(b.pane->Accept(id));
    ASSERT_TRUE(Run([&] { return node.holding() == 1 && b.view.rows[id].progress > 0; }));
    ::close(blocker);
    EXPECT_LT(b.view.rows[id].progress, 100);

    // The row's cancel button.
    platform::PostMessage(a.pane->GetSafeHwnd(), WM_FILE_PANE_COMMAND, CMD_CANCEL_SEND, id);
    ASSERT_TRUE(Run([&] { return b.view.rows.empty(); }));
    EXPECT_TRUE(a.host.HasNotice(L"”的发送已经取消"));
    EXPECT_TRUE(b.host.HasNotice(L" 对方已经取消了文件“"));
    node.Release();
    ASSERT_TRUE(Run([&] { return a.host.closes >= 1 && b.host.closes >= 1; }));
    EXPECT_TRUE(b.host.received.empty());
    EXPECT_TRUE(a.host.sentTexts.empty());
    struct stat st {};
    EXPECT_NE(::stat((b.host.folder + "/film.bin").c_str(), &st), 0) << "no partial file under the final name";
}

// ---- Carried by the scripted IM server -------------------------------------------------

namespace {

// One side's session with the scripted IM server, signed in as a sample
// account: the pane's stanzas go out through it, and what the server relays
// to the account comes back as stanza text.
class ServerClient {
public:
    ServerClient(uint16_t port, const std::string& uid, const std::string& password)
        : m_fd(platform::ConnectTcp("127.0.0.1", port, testsupport::kSafetyWait))
    {
        Send("<iq method=\"auth\" id=\"101\"><username>" + uid + "</username><password>" +
             imtest::SampleOrganisation::EncodePassword(password) + "</password></iq>");
        const auto deadline = std::chrono::steady_clock::now() + testsupport::kSafetyWait;
        while (!m_signedIn && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& frame : Take(std::chrono::milliseconds(100)))
                m_signedIn = m_signedIn || (frame.find("method=\"auth\"") != std::string::npos &&
                                            frame.find("type=\"ok\"") != std::string::npos);
        }
    }
    bool SignedIn() const { return m_signedIn; }
    bool Send(const std::string& stanza) { return m_fd.valid() && platform::SendAll(m_fd.get(), BuildFrame(stanza)); }
    // The frames that arrived within the wait.
    std::vector<std::string> Take(std::chrono::milliseconds wait = std::chrono::milliseconds(0))
    {
        std::vector<std::string> frames;
        if (m_fd.valid() && platform::PollFd(m_fd.get(), POLLIN, wait) > 0) {
            char buffer[16384];
            const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
            if (n > 0)
                m_parser.Feed(buffer, static_cast<size_t>(n));
        }
        std::string body;
        while (m_parser.Next(body) == FrameParser::Result::Complete)
            frames.push_back(body);
        return frames;
    }

private:
    platform::UniqueFd m_fd;
    FrameParser m_parser;
    bool m_signedIn = false;
};

class ServerCarriedPanes : public FilePanes {
protected:
    void SetUp() override
    {
        FilePanes::SetUp();
        std::string error;
        ASSERT_TRUE(m_org.Load(imtest::SampleOrganisation::DefaultFolder(), &error)) << error;
        m_org.Install(m_server);
        m_alice = std::make_unique<ServerClient>(m_server.port(), imtest::SampleId("alice"), "alice-pw");
        m_bob = std::make_unique<ServerClient>(m_server.port(), imtest::SampleId("bob"), "bob-pw");
        ASSERT_TRUE(m_alice->SignedIn() && m_bob->SignedIn());
        // Side a is Alice talking to Bob, side b is Bob talking to Alice.
        a.Open(imtest::SampleId(L"bob"));
        b.Open(imtest::SampleId(L"alice"));
    }
    // Runs the loop until `done`: each pane's stanzas leave through its
    // side's session, and each relayed stanza reaches the pane of its
    // addressee with the sender the server vouches for.
    bool Carry(const std::function<bool()>& done, std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        return PumpUntil(
            [&] {
                for (auto [side, client] : {std::pair{&a, m_alice.get()}, std::pair{&b, m_bob.get()}}) {
                    while (!side->host.outbox.empty()) {
                        EXPECT_TRUE(client->Send(platform::W2UTF8(side->host.outbox.front())));
                        side->host.outbox.pop_front();
                    }
                    for (const std::string& frame : client->Take()) {
                        pugi::xml_document doc;
                        if (!doc.load_string(frame.c_str()) || std::string(doc.document_element().name()) != "message")
                            continue;
                        ++m_relayed;
                        if (side->pane)
                            Deliver(*side->pane, platform::UTF82W(frame),
                                    platform::UTF82W(doc.document_element().attribute("from").value()));
                    }
                }
                return done();
            },
            timeout);
    }

    // The organisation outlives the server's reader threads, which outlive
    // the clients.
    imtest::SampleOrganisation m_org;
    imtest::ScriptedServer m_server;
    std::unique_ptr<ServerClient> m_alice, m_bob;
    int m_relayed = 0;
};

} // namespace

TEST_F(ServerCarriedPanes, FilesTravelDirectlyAndThroughTheRelayNodeRefuseAndCancelReachThePeer)
{
    testsupport::RelayNode node;
    a.host.serverPort = b.host.serverPort = node.port();

    // Directly: the offer, the accept, the address and "finish" all pass
    // through the server.
    WriteFile(Out("plan.pdf"), Pattern(2 * 1048576 + 5, 7));
    ASSERT_EQ(a.pane->SendFiles({Out("plan.pdf")}), 1);
    // The sender's address follows the offer through the server.
    ASSERT_TRUE(Carry([&] { return b.view.rows.size() == 1 && !b.pane->PeerAddresses().empty(); }));
    ASSERT_TRUE(b.pane->Accept(OnlyId(b.view)));
    ASSERT_TRUE(Carry([&] { return b.host.received.size() == 1 && a.host.sentTexts.size() == 1; }));
    EXPECT_EQ(ReadFile(b.host.folder + "/plan.pdf"), ReadFile(Out("plan.pdf")));
    EXPECT_EQ(node.pairs(), 0);
    EXPECT_GE(m_server.count(imtest::Expect::Root("message").Attr("to", imtest::SampleId("alice"))), 2u);
    EXPECT_GE(m_server.count(imtest::Expect::Root("message").Attr("to", imtest::SampleId("bob"))), 1u);

    // Both lists emptied, the windows closed their panes; new ones for the
    // next file. The receiver cannot listen: both meet at the relay node.
    ASSERT_TRUE(Carry([&] { return a.host.closes >= 1 && b.host.closes >= 1; }));
    a.Open(imtest::SampleId(L"bob"));
    b.Open(imtest::SampleId(L"alice"));
    int blocker = BlockListenPort();
    WriteFile(Out("notes.txt"), Pattern(90000, 8));
    ASSERT_EQ(a.pane->SendFiles({Out("notes.txt")}), 1);
    ASSERT_TRUE(Carry([&] { return b.view.rows.size() == 1; }));
    ASSERT_TRUE(b.pane->Accept(OnlyId(b.view)));
    ASSERT_TRUE(Carry([&] { return b.host.received.size() == 2 && a.host.sentTexts.size() == 2; }));
    ::close(blocker);
    EXPECT_EQ(ReadFile(b.host.folder + "/notes.txt"), ReadFile(Out("notes.txt")));
    ASSERT_EQ(node.keys().size(), 2u);
    EXPECT_EQ(node.keys()[0], node.keys()[1]) << "the key travelled through the server";
    EXPECT_EQ(node.pairs(), 1);

    // A refusal and a withdrawal.
    WriteFile(Out("one.txt"), "1111");
    WriteFile(Out("two.txt"), "2222");
    ASSERT_EQ(a.pane->SendFiles({Out("one.txt"), Out("two.txt")}), 2);
    ASSERT_TRUE(Carry([&] { return b.view.rows.size() == 2; }));
    const int32_t first = b.view.rows.begin()->first;
    const int32_t second = std::next(b.view.rows.begin())->first;
    b.pane->Refuse(first);
    ASSERT_TRUE(Carry([&] { return a.host.HasNotice(L"对方拒绝接收文件"); }));
    a.pane->CancelSend(second);
    ASSERT_TRUE(Carry([&] { return b.view.rows.empty(); }));
    EXPECT_TRUE(b.host.HasNotice(L" 对方已经取消了文件“"));
    EXPECT_TRUE(a.view.rows.empty());
}
