/*
 * Drives a RelayLink against the relay of RelayFixture and against a bare socket that writes raw
 * frames. Tips that arrive pass through Tap into a TipAppCore, and the tests then look at its
 * store and tray. Handling is asynchronous, so a test waits on Tap's counter before it checks
 * anything. That counter runs from the start of the test, so each expected number includes the
 * tips handled earlier.
 */
#include "fakes.h"
#include "tip_app_core.h"
#include "trayext_support.h"

#include "common/codec.h"
#include "common/xml_document.h"
#include "platform/text.h"

#include <gtest/gtest.h>

using namespace trayexttest;

namespace {

// Hands every tip to the core and counts them, so tests can wait.
struct Tap : TipSink {
    explicit Tap(TipAppCore& c) : core(c) {}
    void OnTipDocument(const CXmlDocument& document) override
    {
        // The core goes first: a test woken by the notify must find the store and tray already
        // updated.
        core.HandleTipMessage(document);
        handled.notify();
    }
    TipAppCore& core;
    Waiter handled;
};

// The core and its tray hold references to the members above it, so those are declared first and
// destroyed last.
struct CoreParts {
    FakeIcons icons;
    TrayRecord record;
    platform::ManualClock clock;
    RelayLinkSlot slot;
    std::unique_ptr<TipAppCore> core;
    std::unique_ptr<Tap> tap;

    CoreParts()
    {
        core = std::make_unique<TipAppCore>(
            slot, icons, std::make_unique<CTrayIcon>(std::make_unique<FakeBackend>(record), 1, 2, false, L"t", clock, false),
            1);
        tap = std::make_unique<Tap>(*core);
    }
    ~CoreParts()
    {
        // The link goes before the core, because its sink may be the tap, which refers to the
        // core. A test may already have freed the core; resetting it again does nothing.
        slot.Reset();
        core.reset();
    }
    RelayLink* connect(uint16_t port)
    {
        auto link = std::make_unique<RelayLink>(L"acct", L"secret", L"127.0.0.1", port);
        EXPECT_TRUE(link->Start());
        // The pointer is taken before ownership moves to the slot, and is good only while the slot
        // keeps this link.
        RelayLink* raw = link.get();
        slot.Replace(std::move(link));
        raw->SetSink(tap.get());
        return raw;
    }
};

// The store key is the client type followed by the id, so AddTip("bob") ends up as "imbob".
std::string AddTip(const std::string& id, const std::string& extra = "")
{
    return "<tip method=\"add\" client_type=\"im\" id=\"" + id + "\" tipstr=\"" + id + "\" " + extra + "/>";
}

class RelayLinkTest : public RelayFixture {};

TEST_F(RelayLinkTest, TipsSentByAnotherClientThroughTheRelayReachTheStoreAndTheTray)
{
    CoreParts parts;
    RelayLink* link = parts.connect(port);
    ASSERT_TRUE(link->SendTipLogin());
    // A tip to ourselves proves the relay has taken the login.
    ASSERT_TRUE(link->SendBody(BuildTranslateBody(L"<tip method=\"sync\"/>")));
    ASSERT_TRUE(parts.tap->handled.waitCount(1));

    FrameClient sender(port);
    sender.login("none", "zqsender");
    // The client's own form: children.
    ASSERT_TRUE(sender.send(Translate(
        "<tip><method>add</method><client_type>im</client_type><default_icon></default_icon><id>alice</id>"
        "<icon_type>icon</icon_type><icon_info>0</icon_info><tipstr>Alice</tipstr><ret_xml></ret_xml></tip>")));
    ASSERT_TRUE(sender.send(Translate(AddTip("bob", "icon_type=\"icon\" icon_info=\"7\""))));
    // One sync tip plus two adds makes three; the two deletions below bring the count to five.
    ASSERT_TRUE(parts.tap->handled.waitCount(3));
    EXPECT_EQ(parts.core->Store().Keys(), (std::vector<std::wstring>{L"imalice", L"imbob"}));
    EXPECT_TRUE(parts.core->Tray()->IsFlicking());
    // The oldest tip has icon handle 0: the tray flickers with the normal icon.
    parts.clock.advance(CTrayIcon::kToggleMs);
    // The clock is manual, so the flicker is stepped by hand instead of by waiting.
    parts.core->Tray()->Tick();
    {
        // The fake backend writes the record under this mutex, so reading it takes the same lock.
        std::lock_guard lock(parts.record.mutex);
        EXPECT_EQ(parts.record.icon, 1);
    }

    ASSERT_TRUE(sender.send(Translate("<tip method=\"del\" client_type=\"im\" id=\"alice\"/>")));
    ASSERT_TRUE(sender.send(Translate("<tip method=\"del\" client_type=\"im\" id=\"bob\"/>")));
    ASSERT_TRUE(parts.tap->handled.waitCount(5));
    EXPECT_EQ(parts.core->Store().Size(), 0u);
    EXPECT_FALSE(parts.core->Tray()->IsFlicking()) << "no tip pending: the flicker stops";
}

TEST_F(RelayLinkTest, AnswersReachTheRelayAsUtf8)
{
    CoreParts parts;
    RelayLink* link = parts.connect(port);
    ASSERT_TRUE(link->SendTipLogin());
    ASSERT_TRUE(link->SendBody(BuildTranslateBody(L"<tip method=\"sync\"/>")));
    ASSERT_TRUE(parts.tap->handled.waitCount(1));

    FrameClient peer(port);
    peer.login("tipall:translate_im", "zqpeer");

    // The relay may write the element in its own form; its content counts.
    auto method = [&peer]() -> std::wstring {
        auto body = peer.next();
        if (!body)
            return L"(nothing)";
        CXmlDocument doc{std::string_view(*body)};
        doc.Load();
        std::wstring root, value;
        doc.GetRootNodeName(root);
        doc.GetRootNodeAttribute(L"method", value);
        return root + L" " + value;
    };
    ASSERT_TRUE(parts.core->SendTipAll(true));
    EXPECT_EQ(method(), L"tipall show");
    ASSERT_TRUE(parts.core->SendTipAll(false));
    EXPECT_EQ(method(), L"tipall cancel");

    // One answer is stored twice, as Base64 of UTF-16LE and as Base64 of UTF-8, and both must
    // reach the peer as the same UTF-8 bytes. The non-ASCII jid matters, since it is encoded
    // differently in the two forms.
    const std::wstring ret = L"<translate_im><method>tip_show_wnd</method><type>chat</type><jid>张三</jid></translate_im>";
    TipRecord utf16;
    utf16.key = L"imzhang";
    utf16.retXml = Base64EncodeString(platform::ToUtf16LE(ret));
    TipRecord ansi = utf16;
    ansi.key = L"imli";
    ansi.retXml = Base64EncodeString(platform::W2UTF8(ret));
    parts.core->Store().Add(utf16);
    parts.core->Store().Add(ansi);
    for (const wchar_t* key : {L"imzhang", L"imli"}) {
        ASSERT_TRUE(parts.core->SendTipReturn(key));
        EXPECT_EQ(peer.next(), platform::W2UTF8(ret)) << platform::W2UTF8(key);
    }
    EXPECT_FALSE(parts.core->SendTipReturn(L"imnobody"));
}

TEST_F(RelayLinkTest, AttachingNeedsALinkAndAFreedCoreIsDetached)
{
    CoreParts parts;
    EXPECT_FALSE(parts.core->AddToSockApp());
    EXPECT_FALSE(parts.core->Login()) << "no link: nothing goes out";
    RelayLink* link = parts.connect(port);
    EXPECT_TRUE(parts.core->AddToSockApp());
    // AddToSockApp puts the core itself in place of the tap that connect installed.
    EXPECT_EQ(link->Sink(), parts.core.get());
    EXPECT_TRUE(link->HasThreads());
    // The slot still owns the link, so it outlives the core and can be asked for its sink.
    parts.core.reset();
    EXPECT_EQ(link->Sink(), nullptr);
}

TEST(RelayLinkFailure, AFailedConnectionLeavesAQuietLinkWithoutThreads)
{
    // Port 0 lets the system pick a free port; closing the listener then leaves a number that
    // refuses connections.
    platform::UniqueFd listener = platform::ListenTcp("127.0.0.1", 0);
    const uint16_t unused = platform::LocalPort(listener.get());
    listener.reset(); // nobody listens there now
    // The values are ints so that -1 and 70000 stay out of range here; in 16 bits 70000 would wrap
    // to 4464.
    for (int port : {static_cast<int>(unused), 0, -1, 70000}) {
        RelayLink link(L"a", L"p", L"127.0.0.1", port);
        EXPECT_FALSE(link.Start()) << port;
        EXPECT_FALSE(link.HasThreads());
        EXPECT_FALSE(link.SendTipLogin());
        // Stop must also cope with a link whose Start failed.
        link.Stop();
    }
}

// A relay stand-in that writes raw bytes to the link.
class RawPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        listener = platform::ListenTcp("127.0.0.1", 0);
        link = parts.connect(platform::LocalPort(listener.get()));
        // The system completes the connection from the listen queue, so connect can return before
        // accept is called and one thread can do both.
        far = platform::UniqueFd(::accept(listener.get(), nullptr, nullptr));
        ASSERT_TRUE(far.valid());
    }
    bool write(const std::string& bytes) { return platform::SendAll(far.get(), bytes.data(), bytes.size()); }
    std::vector<std::wstring> keys() { return parts.core->Store().Keys(); }

    // Members are destroyed in reverse order: the far end closes first, then the link and core go,
    // then the listener.
    platform::UniqueFd listener;
    CoreParts parts;
    RelayLink* link = nullptr;
    platform::UniqueFd far;
};

TEST_F(RawPeer, FramesMergedAndSplitAreHandledInOrder)
{
    ASSERT_TRUE(write(BuildFrame(AddTip("one")) + BuildFrame(AddTip("two"))));
    ASSERT_TRUE(parts.tap->handled.waitCount(2));
    const std::string three = BuildFrame(AddTip("three"));
    // The cuts fall after bytes 5 and 25. The first lies inside the header, whose version byte is
    // at offset 8, so the link has to keep a partial header between reads. TCP may still join the
    // pieces, and the result must be the same.
    ASSERT_TRUE(write(three.substr(0, 5)));
    ASSERT_TRUE(write(three.substr(5, 20)));
    ASSERT_TRUE(write(three.substr(25)));
    ASSERT_TRUE(parts.tap->handled.waitCount(3));
    EXPECT_EQ(keys(), (std::vector<std::wstring>{L"imone", L"imtwo", L"imthree"}));
}

TEST_F(RawPeer, OtherRootsAreDroppedAndABadHeaderCostsWhatIsBuffered)
{
    // Bodies that are no tip never reach the tip application.
    ASSERT_TRUE(write(BuildFrame("<tipx method=\"add\" client_type=\"im\" id=\"x\"/>") +
                      BuildFrame("<ti method=\"add\" client_type=\"im\" id=\"y\"/>") + BuildFrame("not xml") +
                      BuildFrame(AddTip("marker"))));
    // Frames are handled in order, so once the marker is counted the three before it have been
    // dealt with. "tipx" and "ti" show that the root name must match exactly, not just by prefix.
    ASSERT_TRUE(parts.tap->handled.waitCount(1));
    EXPECT_EQ(keys(), (std::vector<std::wstring>{L"immarker"}));

    std::string bad = BuildFrame(AddTip("lost"));
    bad[8] = 5; // header version 5
    ASSERT_TRUE(write(bad + BuildFrame(AddTip("lost2"))));
    // Reading goes on with the bytes that arrive later.
    for (int i = 0; parts.tap->handled.count() < 2 && i < 50; ++i) {
        // A frame that arrives while the bad one is still buffered can be discarded with it, so
        // the same tip is sent again until one gets through, for at most 50 tries of 200 ms.
        // Several copies may be handled, hence the >= below, yet the store must hold the key once.
        ASSERT_TRUE(write(BuildFrame(AddTip("after"))));
        parts.tap->handled.waitCount(2, 200ms);
    }
    ASSERT_GE(parts.tap->handled.count(), 2);
    const auto k = keys();
    EXPECT_EQ(std::count(k.begin(), k.end(), L"imlost"), 0);
    EXPECT_EQ(std::count(k.begin(), k.end(), L"imafter"), 1);
}

TEST_F(RawPeer, AClosedConnectionLeavesTheLinkDeadAndSendsFail)
{
    far.reset();
    // The receive thread notices the close; sends fail from then on.
    bool failed = false;
    // A send can still succeed locally just after the peer closes, so one success proves nothing;
    // the loop allows about five seconds for a failure.
    for (int i = 0; i < 100 && !failed; ++i) {
        failed = !link->SendTipLogin();
        if (!failed)
            parts.tap->handled.waitCount(1, 50ms); // nothing arrives; just a pause between tries
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(link->IsConnected());
}

} // namespace
