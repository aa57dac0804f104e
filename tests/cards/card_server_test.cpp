// The card against the scripted IM server over loopback: its vCard requests
// go out on a real session, the replies come back on the parse thread, and
// only the answer to the current request reaches the card.
#include "testsupport/qt_app.h"
#include "cards/popup_card_logic.h"

#include "event/app_event.h"
#include "imtest/scripted_server.h"
#include "message/stanza_readers.h"
#include "module/client_host.h"
#include "module/request.h"
#include "module/session.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "testsupport/event_loop.h"
#include "testsupport/session_host.h"

#include <QApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using imtest::Expect;
using imtest::ScriptedServer;
using testsupport::PumpUntil;

// Runs two overlapping vCard requests over a real loopback session and checks that only the second
// contact's reply is shown, while the first still reaches the cache. The card's peer is wired to
// the real packet ids, result registry and sender. Replies come back off the UI thread, so the
// test must pump the event loop for the card to take them up.
TEST(CardServer, ALateReplyForAnEarlierContactIsDroppedAndTheCurrentOneShown)
{
    testsupport::TestApplication("cards_tests");
    testsupport::App();
    ScriptedServer server;
    testsupport::SessionHost host;
    ASSERT_EQ(host.m_socket.Start(), 0);
    ASSERT_TRUE(host.m_socket.ConnectServer(L"127.0.0.1", server.port()));
    // Both ends are awaited, the client's connected flag and the server's accepted client, before
    // anything is sent.
    ASSERT_TRUE(PumpUntil([&] { return host.connected.load(); }));
    ASSERT_TRUE(server.waitForClient());

    const std::wstring account = L"card-server-me";
    const std::wstring cacheFile = BusinessCardCachePath(account);
    std::filesystem::remove(platform::W2UTF8(cacheFile));
    CardSettings settings;
    settings.ownAccount = account;
    settings.showMailAddr = true;
    CPopupCardLogic::Peer peer;
    peer.nextId = [] { return NextPacketId(); };
    peer.registerResult = [](int id, platform::ResultHandler h, platform::ResultOwner* owner) {
        return RegIQResult(id, std::move(h), owner);
    };
    peer.unregister = [](int id) { platform::UnReg_IQ_Result(id); };
    peer.send = [](const std::wstring& text) { return SendPacket(text); };
    peer.buildRequest = [](const std::wstring& uid, int id) {
        return L"<iq type=\"get\" to=\"" + uid + L"\" method=\"vcard\" id=\"" + std::to_wstring(id) + L"\"/>";
    };
    CPopupCardLogic card(
        cacheFile, [&]() -> std::optional<CardSettings> { return settings; }, peer,
        [](std::function<void()> fn) { QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn)); });

    UserEntry a, b;
    a.uid = L"alpha";
    b.uid = L"beta";
    card.ShowUser(&a, false);
    const auto first = server.expect(Expect::Root("iq").Attr("method", "vcard").Attr("to", "alpha"));
    ASSERT_TRUE(first);
    // Moves on to beta before alpha has been answered, which is what makes alpha's reply late.
    card.ShowUser(&b, true);
    const auto second = server.expect(Expect::Root("iq").Attr("method", "vcard").Attr("to", "beta"));
    ASSERT_TRUE(second);

    auto reply = [](const std::string& id, const std::string& uid, const std::string& name) {
        return "<iq type=\"ok\" id=\"" + id + "\"><vcard><uid>" + uid + "</uid><realname>" + name
               + "</realname><email></email></vcard></iq>";
    };
    // The replies reuse the ids taken from the captured requests, since the handlers are
    // registered by id. Alpha's goes first on the same connection, so it arrives while beta's
    // request is still open.
    ASSERT_TRUE(server.send(reply(first->id(), "alpha", "Alpha Full")));
    ASSERT_TRUE(server.send(reply(second->id(), "beta", "Beta Full")));
    ASSERT_TRUE(PumpUntil([&] { return card.PendingRequest() == 0; }));
    EXPECT_EQ(card.Texts().name, L"Beta Full");
    // The reply's address is empty, so the uid takes its place.
    EXPECT_EQ(card.MailAddress(), L"beta");
    // The earlier reply still refreshed its cache section.
    const auto cached = ReadCardCacheEntry(cacheFile, L"alpha");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->name, L"Alpha Full");
    // A failed ASSERT above returns before this line, which is why the file is also removed at the
    // start.
    std::filesystem::remove(platform::W2UTF8(cacheFile));
}

} // namespace
