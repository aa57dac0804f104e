// Two clients of the scripted IM server in one process, each on a session
// of its own: erin searches for frank, asks to add him, frank accepts, and
// erin's answer handling files frank into the group she chose. A "both"
// from an account erin never asked changes nothing. The server relays the
// contact presences between the two connections (with the sender's own
// account as "from") and answers the user-find request from its accounts.
#include "addcontact_fixture.h"

#include "controls/picture_controls.h"
#include "event/app_event.h"
#include "imtest/sample_org.h"
#include "imtest/scripted_server.h"
#include "module/client_host.h"
#include "module/request.h"
#include "module/session.h"
#include "platform/text.h"
#include "testsupport/waits.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>

#include <pugixml.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>

using namespace actest;
using imtest::Expect;
using imtest::ScriptedServer;
using imtest::Stanza;
using testsupport::PumpUntil;

namespace {

// The environment variable OVIK_SOURCE_DIR wins at run time; without it the path built in through
// the macro of the same name is used.
std::string SampleFolder()
{
    const char* dir = std::getenv("OVIK_SOURCE_DIR");
    return std::string(dir ? dir : OVIK_SOURCE_DIR) + "/tests/addcontact/sample";
}

// Raw format adds no indentation or line breaks, so the text sent holds just the node's own
// content, in UTF-8.
std::string Xml(const pugi::xml_node& node)
{
    std::ostringstream out;
    node.print(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

// The server's side of adding contacts, on top of the sample accounts.
class ContactServer {
public:
    // Only a reference to the sample accounts is kept, so they have to outlive this object.
    explicit ContactServer(imtest::SampleOrganisation& org) : m_org(org) {}

    // The handlers hold a pointer to this object, so it has to stay alive while stanzas can still
    // arrive.
    void Install(ScriptedServer& server)
    {
        server.ignore(Expect::Root("iq").Method("keepalive"));
        server.on(Expect::Root("presence"), [this](ScriptedServer& s, const Stanza& stanza) { Relay(s, stanza); });
        server.on(Expect::Root("iq").Method("user").Attr("type", "find"),
                  [this](ScriptedServer& s, const Stanza& stanza) { Find(s, stanza); });
    }
    // Ties a connection number to an account. Relay and Find know a client only through this call,
    // so it has to come before the client's first stanza. A second call for the same connection
    // replaces the account.
    void SignedIn(int connection, const std::string& uid)
    {
        std::lock_guard lock(m_mutex);
        m_users[connection] = uid;
    }
    std::string UserOf(int connection)
    {
        std::lock_guard lock(m_mutex);
        // The lookup asks count() first because operator[] alone would insert an empty account for
        // an unknown connection. The string is copied while the lock is still held.
        return m_users.count(connection) ? m_users[connection] : std::string();
    }
    int ConnectionOf(const std::string& uid)
    {
        std::lock_guard lock(m_mutex);
        // The map is ordered by connection number, so the lowest one wins if an account is signed
        // in twice. The -1 for an absent account makes Relay drop the presence and Find report
        // "unavailable".
        for (const auto& [c, u] : m_users)
            if (u == uid)
                return c;
        return -1;
    }

private:
    // Passes a presence on to the connection of the account in its "to", after writing the real
    // sender into it. Erin's subscribe thus reaches frank with her account as "from", and frank's
    // "both" comes back the same way.
    void Relay(ScriptedServer& server, const Stanza& stanza)
    {
        pugi::xml_document doc;
        if (!doc.load_buffer(stanza.xml.data(), stanza.xml.size()))
            return;
        pugi::xml_node root = doc.document_element();
        // The sender is who signed in on the connection, whatever it says.
        const std::string from = UserOf(stanza.connection);
        // An existing "from" is overwritten, because pugixml would append a second attribute of
        // the same name and the result would not be well-formed XML.
        if (pugi::xml_attribute a = root.attribute("from"))
            a.set_value(from.c_str());
        else
            root.append_attribute("from") = from.c_str();
        // If the addressee is not signed in, the presence is dropped and the sender gets no error
        // back.
        const int target = ConnectionOf(stanza.attr("to"));
        if (target >= 0)
            server.send(Xml(root), target);
    }
    // Answers a user search with one page of the accounts whose uid contains the requested text,
    // along with the number of all matches.
    void Find(ScriptedServer& server, const Stanza& stanza)
    {
        pugi::xml_document request;
        request.load_buffer(stanza.xml.data(), stanza.xml.size());
        const pugi::xml_node iq = request.document_element();
        // pugixml returns empty text for missing nodes, so a request without a condition or uid
        // gives an empty uid, which matches every account below.
        const std::string uid = iq.child("condition").child_value("uid");
        int offset = 0, count = 30;
        // The limit is "offset,count". sscanf leaves variables it cannot fill untouched, so a
        // missing limit keeps 0 and 30, while "60,30" skips the first 60 matches.
        std::sscanf(iq.child_value("limit"), "%d,%d", &offset, &count);
        std::vector<const imtest::SampleAccount*> found;
        for (const std::string& account : m_org.accounts())
            if (uid.empty() || account.find(uid) != std::string::npos)
                found.push_back(m_org.account(account));
        pugi::xml_document reply;
        pugi::xml_node root = reply.append_child("iq");
        root.append_attribute("type") = "ok";
        // The request's id is repeated so that the client can match the reply to its search.
        root.append_attribute("id") = stanza.id().c_str();
        pugi::xml_node result = root.append_child("result");
        // The total counts the matches before paging. With 45 matches and a limit of "30,30" the
        // loop sends items 30 to 44, yet the total stays 45.
        result.append_attribute("total") = static_cast<int>(found.size());
        for (int i = offset; i < static_cast<int>(found.size()) && i < offset + count; ++i) {
            const imtest::SampleAccount* a = found[static_cast<size_t>(i)];
            pugi::xml_node item = result.append_child("item");
            item.append_attribute("uid") = a->uid.c_str();
            item.append_attribute("name") = a->name.c_str();
            item.append_attribute("realname") = a->realname.c_str();
            item.append_attribute("department") = a->department.c_str();
            // The status follows the current sign-ins, not the sample data.
            item.append_attribute("status") = ConnectionOf(a->uid) >= 0 ? "available" : "unavailable";
            item.append_attribute("gender") = a->gender.c_str();
            item.append_attribute("birthday") = "1985-06-07";
        }
        server.send(Xml(root), stanza.connection);
    }

    imtest::SampleOrganisation& m_org;
    // Guards m_users. UserOf and ConnectionOf each take it for themselves, so their callers must
    // not hold it: std::mutex cannot be locked twice by one thread.
    std::mutex m_mutex;
    std::map<int, std::string> m_users;
};

// The sessions' host: the connect reports of both sockets.
class TwoClientHost : public IClientHost {
public:
    // Registers itself as the client host and unregisters on destruction, so it has to exist
    // before a socket connects.
    TwoClientHost() { SetClientHost(this); }
    ~TwoClientHost() override { SetClientHost(nullptr); }
    CAppEvent* GetAppEvent() override { return &events; }
    int OnServerConnected() override
    {
        // Both sockets are counted together and the report does not say which one connected, so
        // the test connects them one at a time.
        ++connected;
        return 0;
    }
    CAppEvent events;
    // Atomic, so that a report from another thread can be counted while the test polls the value.
    std::atomic<int> connected{0};
};

// One signed-in client: its session, friend list, directory and dialogs.
struct Client {
    // Fills the friend list from the account's sample roster and the directory with all sample
    // accounts under one department, then gives the dialogs services that work on this client's
    // own members. Those services capture this, so the object must stay where it was built.
    Client(const std::wstring& account, imtest::SampleOrganisation& org) : account(account)
    {
        CXmlDocument roster(org.RosterReply(platform::W2UTF8(account)));
        roster.Load();
        friends.LoadList(roster);
        GroupInfo department;
        department.id = L"1";
        department.name = L"示例公司";
        directory.AddGroup(department);
        for (const std::string& uid : org.accounts()) {
            UserEntry entry;
            entry.uid = platform::UTF82W(uid);
            entry.realName = platform::UTF82W(org.account(uid)->realname);
            directory.AddUser(entry, L"1");
        }
        AddContactServices s;
        // The explicit this-> is needed: the constructor's parameter has the same name, hides the
        // member and is not captured.
        s.context = [this] { return ContactContext{this->account, &friends, &directory}; };
        s.pending = &pending;
        s.send = [this](const std::wstring& text) {
            // The length passed to the socket is that of the UTF-8 bytes, which for Chinese text
            // is larger than the number of characters.
            const std::string bytes = platform::W2UTF8(text);
            return socket.Send(bytes.data(), bytes.size());
        };
        s.nextId = [] { return NextPacketId(); };
        s.registerResult = [](int id, platform::ResultHandler h, platform::ResultOwner* owner) {
            return RegIQResult(id, std::move(h), owner);
        };
        s.unregister = [](int id) { platform::UnReg_IQ_Result(id); };
        // Refusals are collected instead of shown, so the test can check that adding frank raised
        // none.
        s.notice = [this](QWidget*, const Refusal& r) { notices.push_back(r.text); };
        dialogs = std::make_unique<CContactDialogs>(s);
    }
    ~Client()
    {
        // The dialogs go first, since their services point to the socket, the lists and the
        // pending requests.
        dialogs.reset();
        socket.Shutdown();
    }
    // What the main window does with a pushed contact presence (UI thread).
    void OnContactPresence(const std::string& xml)
    {
        CXmlDocument document{std::string_view(xml)};
        document.Load();
        // A presence is tried as a request first and as an answer second; if neither reader takes
        // it, nothing happens.
        if (const auto request = ReadContactRequest(document)) {
            dialogs->OnContactRequest(*request);
            return;
        }
        if (const auto answer = ReadContactAnswer(document)) {
            UserEntry entry;
            // The name comes from the directory and is left empty for an account the directory
            // does not know.
            const std::wstring name = directory.FindUser(answer->from, entry) ? entry.realName : std::wstring();
            // Ignored answers are recorded too, so the size of outcomes tells the test how many
            // answers have been handled.
            outcomes.push_back(dialogs->OnContactAnswer(*answer, name));
        }
    }
    size_t EntriesOf(const std::wstring& uid) const
    {
        std::vector<UserEntry> entries;
        return friends.GetUserEntries(uid, entries);
    }

    std::wstring account;
    CEventSocket socket;
    CFrindListMgr friends;
    CUserStore directory;
    CPendingContactRequests pending;
    std::unique_ptr<CContactDialogs> dialogs;
    std::vector<std::wstring> notices;
    std::vector<AnswerOutcome> outcomes;
};

TEST(ContactServer, TwoClientsSearchAddAndAcceptEachOther)
{
    App();
    imtest::SampleOrganisation org;
    std::string error;
    ASSERT_TRUE(org.Load(SampleFolder(), &error)) << error;
    ScriptedServer server;
    ContactServer contacts(org);
    contacts.Install(server);
    // Declared before the clients and so destroyed after them: the host is still registered while
    // their sockets shut down.
    TwoClientHost host;

    Client erin(L"erin@example.org", org);
    Client frank(L"frank@example.org", org);
    for (Client* c : {&erin, &frank}) {
        // The counter is shared, so each round waits for one more than it started with: erin from
        // 0 to 1, frank from 1 to 2.
        const int before = host.connected;
        ASSERT_EQ(c->socket.Start(), 0);
        ASSERT_TRUE(c->socket.ConnectServer(L"127.0.0.1", server.port()));
        ASSERT_TRUE(PumpUntil([&] { return host.connected > before; }));
        // The client's own report does not show that the server has counted the connection too.
        // Without this wait, latestConnection() could tie the account to the wrong connection.
        ASSERT_TRUE(server.waitForClient(testsupport::kSafetyWait, before + 1));
        contacts.SignedIn(server.latestConnection(), platform::W2UTF8(c->account));
    }
    // Pushed presences go to the client they are addressed to, on the UI thread.
    platform::ResultOwner presenceOwner;
    ASSERT_EQ(RegPresenceResult(
                  ID_USER_PRESENCE,
                  [&](CXmlDocument& document) {
                      std::wstring to;
                      document.GetRootNodeAttribute(L"to", to);
                      Client* target = to == erin.account ? &erin : to == frank.account ? &frank : nullptr;
                      // The queued call runs after this handler has returned, so it takes its own
                      // copy of the text instead of a reference to the document.
                      const std::string xml = platform::W2UTF8(document.GetXml());
                      if (target)
                          QMetaObject::invokeMethod(
                              QCoreApplication::instance(), [target, xml] { target->OnContactPresence(xml); },
                              Qt::QueuedConnection);
                      return true;
                  },
                  &presenceOwner),
              0);

    // A "both" from someone erin never asked: ignored.
    server.send("<presence to=\"erin@example.org\" type=\"both\" from=\"gina@example.org\"><item><uid>gina@example.org"
                "</uid><group>同事</group></item></presence>",
                contacts.ConnectionOf("erin@example.org"));
    // Waiting for the recorded outcome makes the next checks meaningful: the answer has been
    // handled, not merely not arrived yet.
    ASSERT_TRUE(PumpUntil([&] { return erin.outcomes.size() == 1; }));
    EXPECT_EQ(erin.outcomes[0].kind, AnswerOutcome::Kind::Ignored);
    EXPECT_EQ(erin.EntriesOf(L"gina@example.org"), 0u);

    // Erin searches for frank.
    ASSERT_EQ(erin.dialogs->OnAddFriendCommand(1), 0);
    CAddUserBaseDlg* wizard = erin.dialogs->Wizard();
    QTest::mouseClick(wizard->AddressPage()->advanced, Qt::LeftButton);
    QTest::keyClicks(wizard->SearchPage()->account, QStringLiteral("frank"));
    QTest::mouseClick(wizard->SearchPage()->find, Qt::LeftButton);
    CAUSHResultDlg* results = wizard->ResultPage();
    ASSERT_TRUE(results);
    // The page is there right after the click, but its row comes only with the server's reply.
    ASSERT_TRUE(PumpUntil([&] { return results->list->topLevelItemCount() == 1; }));
    QTreeWidgetItem* found = results->list->topLevelItem(0);
    EXPECT_EQ(found->text(0), QStringLiteral("frank@example.org"));
    // Frank signed in above, so Find reports him as "available", which the list shows in this
    // text.
    EXPECT_EQ(found->text(4), QStringLiteral("在线"));
    found->setSelected(true);
    QTest::mouseClick(results->add, Qt::LeftButton);
    CAddUserDlg* add = erin.dialogs->LastAddDialog();
    ASSERT_TRUE(add);
    add->group->setCurrentIndex(add->group->findText(QStringLiteral("同事")));
    add->message->setText(QStringLiteral("我是艾琳"));
    QTest::mouseClick(add->add, Qt::LeftButton);
    EXPECT_TRUE(erin.notices.empty());
    // Frank stays in erin's pending requests until his answer is handled; the end of the test
    // checks that he is gone.
    EXPECT_TRUE(erin.pending.Contains(L"frank@example.org"));

    // Frank gets one request window and accepts into "朋友".
    ASSERT_TRUE(PumpUntil([&] { return frank.dialogs->RequestDialogCount() == 1; }));
    // Takes the first subscribe the server received. If there is none, the empty stanza makes the
    // checks below fail.
    const auto subscribe = [&] {
        for (const Stanza& s : server.received())
            if (s.root == "presence" && s.attr("type") == "subscribe")
                return s;
        return Stanza{};
    }();
    EXPECT_EQ(subscribe.attr("to"), "frank@example.org");
    // This is the stanza as erin sent it, before Relay writes the sender, so the client itself has
    // to fill in "from".
    EXPECT_EQ(subscribe.attr("from"), "erin@example.org");
    EXPECT_EQ(subscribe.text("item/group"), "同事");
    EXPECT_EQ(subscribe.text("item/text"), "我是艾琳");
    EXPECT_FALSE(subscribe.hasAttr("id"));
    // The same request again opens no second window.
    frank.OnContactPresence(subscribe.xml);
    EXPECT_EQ(frank.dialogs->RequestDialogCount(), 1);

    // Frank accepts through the window's own controls.
    CAddUserRequestDlg* request = nullptr;
    // Both clients' windows live in this one process. The request window is picked by its type and
    // visibility, and only frank has been sent a request.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<CAddUserRequestDlg*>(w); d && d->isVisible())
            request = d;
    ASSERT_TRUE(request);
    request->group->setCurrentIndex(request->group->findText(QStringLiteral("朋友")));
    QTest::mouseClick(request->ok, Qt::LeftButton);
    // No wait is needed: frank's side files erin while the click is being handled.
    EXPECT_EQ(frank.EntriesOf(L"erin@example.org"), 1u);
    EXPECT_TRUE(frank.friends.FindUserInGroup(L"erin@example.org", frank.friends.FindGroup(L"朋友")->id));

    // Erin's answer handling files frank into the group she chose.
    ASSERT_TRUE(PumpUntil([&] { return erin.outcomes.size() == 2; }));
    EXPECT_EQ(erin.outcomes[1].kind, AnswerOutcome::Kind::Accepted);
    EXPECT_EQ(erin.outcomes[1].notice, L"frank@example.org接受了您的好友请求");
    const GroupInfo* colleagues = erin.friends.FindGroup(L"同事");
    ASSERT_TRUE(colleagues);
    const UserEntry* entry = erin.friends.FindUserInGroup(L"frank@example.org", colleagues->id);
    ASSERT_TRUE(entry);
    // The presence carries no real name; this one was looked up in erin's directory.
    EXPECT_EQ(entry->realName, L"周福");
    EXPECT_FALSE(erin.pending.Contains(L"frank@example.org"));

    // The presence handler refers to erin and frank by reference, so it is dropped before their
    // sockets and the clients themselves go away.
    presenceOwner.dropAll();
    erin.socket.Shutdown();
    frank.socket.Shutdown();
}

} // namespace
