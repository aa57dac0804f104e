// The logged-in user over a real session: the scripted IM server pushes
// presence and error stanzas and answers avatar requests over loopback, the
// session's parse thread runs the user's handlers.
#include "message/avatar_cache.h"
#include "message/im_config.h"
#include "message/stanza_readers.h"
#include "message/user.h"

#include "common/codec.h"
#include "common/sigslot.h"
#include "event/app_event.h"
#include "imtest/scripted_server.h"
#include "module/client_host.h"
#include "module/request.h"
#include "module/session.h"
#include "platform/folders.h"
#include "platform/result_registry.h"
#include "platform/text.h"
#include "utility/user_set.h"

#include "testsupport/event_loop.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using imtest::Expect;

using testsupport::App;
using testsupport::PumpUntil;

// What happened on the parse thread, in order.
using Log = testsupport::Recorder;

// Writes two of the user's signals into the shared log, so that a test can compare their order
// with that of the friend list and logout entries.
class Receiver : public sigslot::has_slots {
public:
    explicit Receiver(Log& log) : m_log(log)
    {
        connect(SIGNAL_ADD_USER_RET, &Receiver::OnAddUser);
        connect(SIGNAL_SHOW_POPWND, &Receiver::OnPopup);
    }
    void OnAddUser(std::uintptr_t, std::intptr_t document)
    {
        // The signal carries the document as a raw pointer packed into an integer. Whoever
        // receives it must delete it, so the slot takes ownership before doing anything else; a
        // second receiver doing the same would delete it twice.
        std::unique_ptr<CXmlDocument> owned(reinterpret_cast<CXmlDocument*>(document));
        std::wstring from;
        owned->GetRootNodeAttribute(L"from", from);
        m_log.add("add:" + platform::W2UTF8(from));
    }
    void OnPopup(std::uintptr_t, std::intptr_t record)
    {
        std::unique_ptr<PresenceRecord> owned(reinterpret_cast<PresenceRecord*>(record));
        m_log.add("popup:" + platform::W2UTF8(owned->from));
    }

private:
    void connect(const wchar_t* name, void (Receiver::*slot)(std::uintptr_t, std::intptr_t))
    {
        bool found = false;
        // The lookup result is used without a test, so the signal must already be registered under
        // this name. The fixture therefore has to build its CUser before its Receiver.
        sigslot::FindNamedSignal(sigslot::GetNamedSignalMap(), name, found)->connect(this, slot);
    }
    Log& m_log;
};

// A friend list that knows nobody. The lookups report a miss without touching their output
// argument, and an avatar update leaves an entry in the log because it marks the end of a
// successful fetch.
class Contacts : public IUserContacts {
public:
    explicit Contacts(Log& log) : m_log(log) {}
    bool FindFriend(const std::wstring&, Friend&) override { return false; }
    bool FindOrgUserName(const std::wstring&, std::wstring&) override { return false; }
    int AddFriend(const std::wstring&, const std::wstring&, const std::wstring&) override { return 1; }
    void UpdateFriendAvatar(const std::wstring& uid, const std::wstring& id) override
    {
        m_log.add("avatar:" + platform::W2UTF8(uid + L"=" + id));
    }
    void RefreshChatPeer(const std::wstring&) override {}

private:
    Log& m_log;
};

// The client host the session and the user reach through SetClientHost. It owns the event socket
// and the event table, and turns a logout event into a log line of the form "logout:sub/value".
class Host : public IClientHost {
public:
    explicit Host(Log& log)
    {
        m_events.Register(EVENT_LOGOUT, [&log](uint32_t sub, int32_t value) {
            log.add("logout:" + std::to_string(sub) + "/" + std::to_string(value));
            return 0;
        });
        // Done last, so the logout handler is in place by the time anyone can look the host up.
        SetClientHost(this);
    }
    ~Host() override
    {
        // The socket stops before the host pointer is cleared, because session callbacks such as
        // OnServerConnected arrive through that host. TearDown has already called Shutdown by
        // then, so this is a second call on the same socket.
        m_socket.Shutdown();
        SetClientHost(nullptr);
    }
    CEventSocket* GetEventSocket() override { return &m_socket; }
    CAppEvent* GetAppEvent() override { return &m_events; }
    int OnServerConnected() override
    {
        m_connected = true;
        return 0;
    }

    CEventSocket m_socket;
    CAppEvent m_events;
    // Atomic because the connect callback may run on another thread than the one that polls the
    // flag in SetUp.
    std::atomic<bool> m_connected{false};
};

// A picture of one pixel (GIF).
const std::string kPicture("\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 35);
// Depends on kPicture being initialised first, which holds because both are globals of one source
// file and are built in the order they are written. The picture is given with its explicit length
// since it contains zero bytes.
const std::string kPictureId = platform::W2UTF8(GetMd5String(kPicture));

class UserSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        // Result handlers live in a registry outside the fixture, so whatever an earlier test left
        // there is dropped first.
        platform::UnRegAllResult();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Each test gets a folder named after itself, emptied before use, so a picture cached by
        // another test or an aborted run cannot make an avatar look present.
        m_folder = fs::path(platform::W2UTF8(platform::GetDataDir())) / ("session-" + name);
        fs::remove_all(m_folder);
        ASSERT_TRUE(platform::CreateIMDirsBy(platform::UTF82W((m_folder / "personal").string() + "/")));
        user.SetUserSet(&settings);
        user.SetContacts(&contacts);
        // What the login sequence registers for every presence and error stanza.
        ASSERT_EQ(RegPresenceResult(ID_USER_PRESENCE, [this](CXmlDocument& doc) { return user.OnHandleUserPresence(doc); }), 0);
        // The socket starts only after the presence handler is registered, so no stanza can arrive
        // before there is somewhere to deliver it.
        ASSERT_EQ(host.m_socket.Start(), 0);
        ASSERT_TRUE(host.m_socket.ConnectServer(L"127.0.0.1", server.port()));
        ASSERT_TRUE(PumpUntil([&] { return host.m_connected.load(); }));
        // The client's view of the connection is not enough: the tests push stanzas from the
        // server side, which needs its end of the connection first.
        ASSERT_TRUE(server.waitForClient());
    }
    void TearDown() override
    {
        // Stops the session while the members its handlers use are still alive; the registry and
        // the folder go afterwards.
        host.m_socket.Shutdown();
        platform::UnRegAllResult();
        fs::remove_all(m_folder);
    }

    fs::path m_folder;
    imtest::ScriptedServer server;
    Log log;
    Host host{log};
    CUserSet settings;
    Contacts contacts{log};
    CUser user{L"me", L"pw", 0};
    // Declaration order matters here: log comes before everything that keeps a reference to it,
    // and user before receiver, which connects to signals the user registers.
    Receiver receiver{log};
};

TEST_F(UserSessionTest, APresenceListFetchesTheMissingAvatarOverTheSession)
{
    // The answer is set up before the presence is pushed, because the avatar request leaves as
    // soon as that presence is handled. Replies find their handler by request id, which the test
    // cannot know beforehand, hence {id}.
    server.answer(Expect::Root("iq").Method("avatar").Attr("type", "get"),
                  {"<iq type=\"ok\" id=\"{id}\" from=\"u2\"><md5>" + kPictureId + "</md5><data>"
                   + platform::W2UTF8(Base64EncodeString(kPicture)) + "</data></iq>"});
    ASSERT_TRUE(server.send("<presence><user from=\"u1\"><status>online</status></user>"
                            "<user from=\"u2\"><avatar>" + kPictureId + "</avatar></user></presence>"));
    // Two popups and one avatar update. The update comes last because the reply is a later stanza
    // than the presence list, and the parse thread takes them in turn.
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.items(), (std::vector<std::string>{"popup:u1", "popup:u2", "avatar:u2=" + kPictureId}));
    EXPECT_EQ(server.count(Expect::Root("iq").Method("avatar").Attr("to", "u2")), 1u);
    // Reading the file here relies on the picture being stored before the friend list is told
    // about it. The comparison is on raw bytes, hence the binary mode.
    std::ifstream cached(platform::W2UTF8(AvatarCachePath(platform::UTF82W(kPictureId))), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cached), std::istreambuf_iterator<char>()), kPicture);
}

TEST_F(UserSessionTest, AForgedAvatarReplyStoresNothing)
{
    // The server answers with bytes that are not the picture the id names,
    // then pushes a subscription. Both are handled on the parse thread in
    // that order, so once the subscription is seen the reply has been dealt with.
    const std::string forged = "<iq type=\"ok\" id=\"{id}\" from=\"u2\"><md5>" + kPictureId + "</md5><data>"
                               + platform::W2UTF8(Base64EncodeString(std::string("something else"))) + "</data></iq>";
    server.answer(Expect::Root("iq").Method("avatar"), {forged, "<presence type=\"subscribe\" from=\"u7\"/>"});
    ASSERT_TRUE(server.send("<presence from=\"u2\"><avatar>" + kPictureId + "</avatar></presence>"));
    ASSERT_TRUE(log.waitFor(2));
    // No "avatar:u2" entry between the two is the proof that the friend list was not told about
    // the refused picture.
    EXPECT_EQ(log.items(), (std::vector<std::string>{"popup:u2", "add:u7"}));
    EXPECT_FALSE(fs::exists(platform::W2UTF8(AvatarCachePath(platform::UTF82W(kPictureId)))));
}

TEST_F(UserSessionTest, TheOwnAvatarIsSentAndAnnouncedWhenAccepted)
{
    server.answer(Expect::Root("iq").Method("avatar").Attr("type", "set"), {"<iq type=\"ok\" id=\"{id}\" from=\"\"/>"});
    struct Counter : sigslot::has_slots {
        Log* log;
        void On() { log->add("changed"); }
    } counter;
    counter.log = &log;
    settings.AvatarChanged.connect(&counter, &Counter::On);
    {
        // The reply handler reads the settings on the parse thread, so the id is written under the
        // settings mutex. The inner scope releases it before SetUserAvatar is called.
        std::unique_lock lock(SettingsMutex());
        settings.avatarId = platform::UTF82W(kPictureId); // what the settings page keeps
    }
    const std::wstring picture = platform::GetAvatarDir() + L"4242";
    fs::create_directories(platform::W2UTF8(platform::GetAvatarDir()));
    std::ofstream(platform::W2UTF8(picture), std::ios::binary) << kPicture;
    std::wstring id;
    ASSERT_EQ(user.SetUserAvatar(id, L"me", picture), 0);
    EXPECT_EQ(platform::W2UTF8(id), kPictureId);

    // The presence goes out before the windows are told.
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(log.items(), (std::vector<std::string>{"changed"}));
    auto presence = server.expect(Expect::Root("presence"));
    ASSERT_TRUE(presence);
    EXPECT_EQ(presence->text("avatar"), kPictureId);
    std::vector<imtest::Stanza> sets;
    // Counts uploads among everything the server received, so a picture sent twice would fail the
    // test even though each copy is correct.
    for (const imtest::Stanza& stanza : server.received()) {
        if (Expect::Root("iq").Method("avatar").Attr("type", "set").Matches(stanza))
            sets.push_back(stanza);
    }
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].text("md5"), kPictureId);
    EXPECT_EQ(Base64DecodeString(sets[0].text("data")), kPicture);
}

TEST_F(UserSessionTest, AnErrorStanzaEndsTheSignInWithItsCode)
{
    ASSERT_TRUE(server.send("<error>523</error>"));
    ASSERT_TRUE(log.waitFor(1));
    // The first number is the event's sub value, the second the text of the error element.
    EXPECT_EQ(log.items(), (std::vector<std::string>{"logout:2009/523"}));
}

// A chat body nested 100,000 deep (a 700 KB frame, far below the frame cap)
// is dropped as malformed on the parse thread; a body nested as deep as a real
// one is read, and the session carries on with the next message.
TEST_F(UserSessionTest, AStanzaNestedFarTooDeepIsDroppedAndTheSessionGoesOn)
{
    // A stanza that reaches this handler but cannot be unpacked logs "unread". Its absence from
    // the expected list shows that the deep stanza was dropped before any message handler saw it.
    ASSERT_EQ(RegMessageResult(ID_DEFAULT_MESSAGE, [this](CXmlDocument& doc) {
                  ChatMessageRecord record;
                  log.add(UnPackChatMessage(doc, record) ? "chat:" + platform::W2UTF8(record.from + L"=" + record.body)
                                                         : std::string("unread"));
                  return true;
              }),
              0);
    // Each level adds 13 characters, 6 to open and 7 to close, so 100,000 levels make 1,300,000
    // characters before the envelope is counted.
    auto chat = [](const std::string& from, int levels, const std::string& text) {
        std::string body;
        for (int i = 0; i < levels; ++i)
            body += "<font>";
        body += text;
        for (int i = 0; i < levels; ++i)
            body += "</font>";
        return "<message from=\"" + from + "\" type=\"chat\"><body>" + body + "</body></message>";
    };
    const std::string hostile = chat("evil", 100000, "x");
    ASSERT_GT(hostile.size(), 600000u);
    ASSERT_TRUE(server.send(hostile));
    ASSERT_TRUE(server.send(chat("u1", 100, "deep")));
    ASSERT_TRUE(server.send(chat("u2", 0, "hello")));
    // The dropped stanza logs nothing, so two entries are all there will be. Since the stanzas are
    // handled in order, the first has been dealt with once the last is logged.
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(log.items(), (std::vector<std::string>{"chat:u1=deep", "chat:u2=hello"}));
    EXPECT_TRUE(host.m_socket.socket()->GetState() == SS_CONNECTED);
}

} // namespace
