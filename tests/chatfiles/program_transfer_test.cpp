// Files between the whole program and a second client: alice is the program
// signed in against the scripted IM server, with her chat window's transfer
// pane; bob (one process holds one signed-in program) is a frame client and
// a transfer pane with the real engine, speaking the protocol the way a
// desktop client does. The file messages travel through the server both
// ways and the bytes over real loopback sockets, directly or through the
// test relay node; both copies must have the same SHA-256.
#include "signed_in_fixture.h"

#include "pane_peer.h"

#include "chat/chat_file_pane.h"
#include "chat/chat_environment.h"
#include "chatfile/chat_file_ui.h"
#include "msgflow/chat_packets.h"
#include "platform/folders.h"
#include "platform/sync.h"
#include "richedit/rich_format.h"
#include "richedit/vis_rich_edit.h"
#include "testsupport/ports.h"
#include "testsupport/relay_node.h"
#include "utility/imset.h"
#include "utility/peer_connect.h"
#include "testsupport/waits.h"

#include <QCryptographicHash>
#include <QFileDialog>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mwtest;
using imtest::SampleId;

namespace {

std::string Sha256(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

class ProgramTransferTest : public SignedInTest {
protected:
    void SetUp() override
    {
        SignedInTest::SetUp();
        char pattern[] = "/tmp/chatfiles-program-XXXXXX";
        m_root = ::mkdtemp(pattern);
        peer::SetListenPortCounter(testsupport::FreePort() - 1);
    }
    void TearDown() override
    {
        m_bob.pane.reset();
        m_bobClient.reset();
        SignedInTest::TearDown();
        std::system(("rm -rf '" + m_root + "'").c_str());
    }

    // Alice signed in, allowed to send files, the relay node her
    // file-transfer server (as the settings page would set it); bob signed
    // in with his transfer pane towards alice.
    void Start()
    {
        SignIn();
        CIMSet* servers = CUserApp::Existing()->GetIMSet();
        ASSERT_NE(servers, nullptr);
        servers->ftserver_host = L"127.0.0.1";
        servers->ftserver_port = std::to_wstring(m_node.port());
        {
            std::unique_lock lock(SettingsMutex());
            Settings().enable_sendfile = true;
        }
        Settings().SetOption({L"allow_file_transfers", L"yes", L""});
        m_bobClient = Other("bob");
        ASSERT_TRUE(PumpUntil([] {
            const chat::PeerLookup peer = ChatEnvironment().LookUpPeer(SampleId(L"bob"));
            const auto& entry = peer.friendEntry ? peer.friendEntry : peer.directoryEntry;
            return entry && entry->status != 0;
        }));
        m_bob.host.folder = m_root + "/bob-received";
        m_bob.host.serverPort = m_node.port();
        m_bob.host.targetsFile = m_root + "/bob-receives";
        OpenBobPane();
    }
    void OpenBobPane()
    {
        m_bob.pane = std::make_unique<chatfile::CDlgChatFile>(m_bob.host, m_bob.view);
        m_bob.pane->SetPeer(SampleId(L"alice"));
    }

    // Runs alice's program until `done`: bob's stanzas leave through his
    // session, and the file messages the server relays to him reach his pane.
    bool Carry(const std::function<bool()>& done, std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        return testsupport::PumpUntil(
            [&] {
                while (!m_bob.host.outbox.empty()) {
                    EXPECT_TRUE(m_bobClient->send(platform::W2UTF8(m_bob.host.outbox.front())));
                    m_bob.host.outbox.pop_front();
                }
                for (imtest::Stanza s = m_bobClient->next(std::chrono::milliseconds(5)); !s.root.empty();
                     s = m_bobClient->next(std::chrono::milliseconds(5))) {
                    const std::string type = s.attr("type");
                    if (s.root != "message" || (type != "file" && type != "udpfile") || !m_bob.pane)
                        continue;
                    if (m_holdForBob && m_holdForBob(s))
                        m_heldForBob.push_back(s);
                    else
                        panepeer::Deliver(*m_bob.pane, platform::UTF82W(s.xml), platform::UTF82W(s.attr("from")));
                }
                return done();
            },
            timeout);
    }

    // Chooses `path` in the next file chooser once it shows.
    void ChooseFileWhenAsked(const std::string& path)
    {
        m_modalWatch.stop();
        auto* timer = new QTimer(&m_menuTimers);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, path] {
            auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!chooser)
                return;
            timer->stop();
            timer->deleteLater();
            m_chooserShown = true;
            chooser->selectFile(QString::fromStdString(path));
            QMetaObject::invokeMethod(chooser, "accept", Qt::QueuedConnection);
            m_modalWatch.start(50);
        });
        timer->start(5);
    }

    // Takes the port the next listen will use (bound, not listening).
    int BlockListenPort()
    {
        const int32_t port = testsupport::FreePort();
        peer::SetListenPortCounter(port - 1);
        int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return blocker;
    }

    std::string WriteOut(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_root + "/" + name;
        panepeer::WriteFile(path, bytes);
        return path;
    }

    static std::string AliceReceivedFolder()
    {
        LoginUserRecord* record = GetLoginUserRecord();
        std::string folder = record ? platform::W2UTF8(record->fileTransPath) : std::string();
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        return folder;
    }

    std::string m_root;
    testsupport::RelayNode m_node;
    std::unique_ptr<imtest::FrameClient> m_bobClient;
    // A clock for bob's pane that stands still (it outlives the pane).
    platform::ManualClock m_stillClock;
    struct {
        panepeer::Host host;
        panepeer::View view;
        std::unique_ptr<chatfile::CDlgChatFile> pane;
    } m_bob;
    bool m_chooserShown = false;
    // File messages for bob that are held back instead of reaching his pane.
    std::function<bool(const imtest::Stanza&)> m_holdForBob;
    std::vector<imtest::Stanza> m_heldForBob;
};

// The listen address and port of a stun information stanza; port 0 when it
// names none.
std::pair<std::string, int> ListenAddressOf(const imtest::Stanza& s)
{
    pugi::xml_document doc;
    if (!doc.load_string(s.xml.c_str()))
        return {{}, 0};
    pugi::xml_node udp = doc.document_element().child("udpfile");
    return {udp.attribute("lIP").value(), udp.attribute("lPort").as_int()};
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets the process umask for a scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

TEST_F(ProgramTransferTest, SendFileFromTheContactListOpensTheChooserAndTheFileArrivesDirectly)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // Bob's listen waits for alice however busy the machine is: his pane's
    // clock stands still, so the path depends on alice's client alone.
    m_bob.host.clock = &m_stillClock;
    const std::string bytes = panepeer::Pattern(3 * 1048576 + 333, 41);
    const std::string path = WriteOut("report.pdf", bytes);

    // "发送文件" of the friend list, the organisation tree and the recent
    // list: the chat window opens and asks for the files.
    ChooseFileWhenAsked(path);
    SendFileThroughChatWindow(SampleId(L"bob"));
    ASSERT_TRUE(PumpUntil([&] { return m_chooserShown; }));
    CChatDialog* chat = Chat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    EXPECT_TRUE(chat->isVisible());
    ASSERT_TRUE(PumpUntil([&] { return chat->PaneMode() == 1; }));

    // Bob gets the offer through the server and accepts: he listens and
    // sends his address, which must reach alice's open window.
    // Alice's address follows her offer through the server.
    ASSERT_TRUE(Carry([&] { return m_bob.view.rows.size() == 1 && !m_bob.pane->PeerAddresses().empty(); }));
    const int32_t id = m_bob.view.rows.begin()->first;
    ASSERT_TRUE(m_bob.pane->Accept(id));
    ASSERT_TRUE(Carry([&] { return m_bob.host.received.size() == 1; }));
    EXPECT_EQ(Sha256(panepeer::ReadFile(m_bob.host.received[0])), Sha256(bytes));
    EXPECT_EQ(m_node.pairs(), 0) << "the relay node was not needed";
    ASSERT_TRUE(Carry([&] { return chat->PaneMode() == 0; })) << "alice's pane closes once the file is through";
    EXPECT_NE(chat->HistoryView()->toPlainText().toStdWString().find(L"已经发送完毕"), std::wstring::npos);
}

TEST_F(ProgramTransferTest, AFileFromTheOtherClientArrivesThroughTheRelayNode)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    chat->show();
    Pump();

    // Alice cannot listen: both sides meet at the relay node with the key
    // she sends through the server.
    const int blocker = BlockListenPort();
    const std::string bytes = panepeer::Pattern(2 * 1048576 + 77, 42);
    ASSERT_EQ(m_bob.pane->SendFiles({WriteOut("minutes.odt", bytes)}), 1);
    ASSERT_TRUE(Carry([&] { return chat->TransferPane() && chat->TransferPane()->Pane().Table().Size() == 1; }));
    CChatFilePane* pane = chat->TransferPane();
    ASSERT_TRUE(Carry([&] { return pane->FrontEnd().FindRow(pane->Pane().Table().Snapshot().front().id) == 0; }));
    // The row's accept, as the file list calls it.
    ASSERT_TRUE(pane->Pane().Accept(pane->Pane().Table().Snapshot().front().id));
    const std::string target = AliceReceivedFolder() + "minutes.odt";
    ASSERT_TRUE(Carry([&] { return m_bob.host.sentTexts.size() == 1; }));
    ::close(blocker);
    EXPECT_EQ(Sha256(panepeer::ReadFile(target)), Sha256(bytes));
    EXPECT_EQ(m_node.pairs(), 1);
    EXPECT_NE(chat->HistoryView()->toPlainText().toStdWString().find(L"已经成功接收"), std::wstring::npos);
    EXPECT_TRUE(m_bob.host.boxes.empty()) << platform::W2UTF8(m_bob.host.boxes.front());
}

TEST_F(ProgramTransferTest, AStrangerOnAnotherAddressCannotTakeAlicesListen)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    chat->show();
    Pump();

    const std::string bytes = panepeer::Pattern(2 * 1048576 + 9, 43);
    ASSERT_EQ(m_bob.pane->SendFiles({WriteOut("budget.ods", bytes)}), 1);
    ASSERT_TRUE(Carry([&] { return chat->TransferPane() && chat->TransferPane()->Pane().Table().Size() == 1; }));
    CChatFilePane* pane = chat->TransferPane();
    // Bob's address, sent after his offer through the server, reached the
    // pane the offer opened.
    ASSERT_TRUE(Carry([&] { return pane->Pane().PeerAddresses() == std::vector<std::string>{"127.0.0.1"}; }));

    // Alice accepts and listens; her address is held back from bob while a
    // stranger on another address of the machine comes first with bytes of
    // its own.
    m_holdForBob = [](const imtest::Stanza& s) { return ListenAddressOf(s).second != 0; };
    ASSERT_TRUE(pane->Pane().Accept(pane->Pane().Table().Snapshot().front().id));
    ASSERT_TRUE(Carry([&] { return !m_heldForBob.empty(); }));
    const auto [address, port] = ListenAddressOf(m_heldForBob.front());
    const int stranger = peer::ConnectWithTimeout(platform::UTF82W(address), port, 3000, "127.0.0.2");
    ASSERT_GE(stranger, 0);
    const std::string forged = panepeer::Pattern(65536, 44);
    platform::SendAll(stranger, forged.data(), forged.size());
    EXPECT_TRUE(panepeer::ClosedByPeer(stranger)) << "the stranger is turned away";
    ::close(stranger);
    EXPECT_FALSE(pane->Pane().EngineRunning());

    // Bob gets the address and connects: the file is his, whole.
    m_holdForBob = nullptr;
    for (const imtest::Stanza& s : m_heldForBob)
        panepeer::Deliver(*m_bob.pane, platform::UTF82W(s.xml), platform::UTF82W(s.attr("from")));
    ASSERT_TRUE(Carry([&] { return m_bob.host.sentTexts.size() == 1; }));
    EXPECT_EQ(Sha256(panepeer::ReadFile(AliceReceivedFolder() + "budget.ods")), Sha256(bytes));
    EXPECT_EQ(m_node.pairs(), 0) << "the direct connection was bob's";
    EXPECT_TRUE(m_bob.host.boxes.empty());
}

// "另存为" on a file bob offers: the save dialog opens in alice's
// received-files folder on the file's name; cancelled, the offer stays.
TEST_F(ProgramTransferTest, SaveAsOpensInTheReceivedFilesFolder)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    chat->show();
    Pump();
    ASSERT_EQ(m_bob.pane->SendFiles({WriteOut("plan.v2.xlsx", panepeer::Pattern(4096, 45))}), 1);
    ASSERT_TRUE(Carry([&] { return chat->TransferPane() && chat->TransferPane()->Pane().Table().Size() == 1; }));
    CChatFilePane* pane = chat->TransferPane();
    const int32_t id = pane->Pane().Table().Snapshot().front().id;
    ASSERT_TRUE(Carry([&] { return pane->FrontEnd().FindRow(id) == 0; }));

    // The row's save-as, as the file list calls it (its button's click is
    // the file list's test); the dialog is read and cancelled.
    m_modalWatch.stop();
    QString folder, file, filter;
    bool shown = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &look, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        look.stop();
        shown = true;
        folder = dialog->directory().absolutePath();
        file = dialog->selectedFiles().value(0);
        filter = dialog->selectedNameFilter();
        QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    });
    look.start(5);
    EXPECT_FALSE(pane->Pane().SaveAs(id)) << "cancelled";
    ASSERT_TRUE(shown);
    m_modalWatch.start(50);

    std::string received = AliceReceivedFolder();
    ASSERT_FALSE(received.empty());
    received.pop_back();
    EXPECT_EQ(folder.toStdString(), received) << "not the folder the program runs in";
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("plan.v2.xlsx"));
    EXPECT_EQ(filter, QStringLiteral("(*.xlsx)"));
    ASSERT_TRUE(PumpUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    const std::optional<chatfile::FileTransferItem> item = pane->Pane().Table().Find(id);
    ASSERT_TRUE(item.has_value());
    EXPECT_FALSE(item->accepted) << "cancelled: still offered";
}

TEST_F(ProgramTransferTest, FilesTheProgramStoresFollowTheUmask)
{
    // One rule for every file the program makes: what the umask lets a new
    // file of the user have.
    ScopedUmask mask(027);
    Start();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ModeOf(platform::W2UTF8(platform::GetPersonalDir()) + "list.xml"), 0640u) << "saved at sign-in";
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    chat->show();
    Pump();

    // An offline file from bob: stored by the program, then "另存为".
    std::wstring name;
    const richedit::WriteResult packed = richedit::WriteOfflineFileObject(
        platform::UTF82W(WriteOut("offline.pdf", "offline bytes")), platform::UTF82W(m_root + "/"), name);
    ASSERT_EQ(packed.status, richedit::WriteStatus::Body);
    ASSERT_TRUE(m_bobClient->send(platform::W2UTF8(
        CSingleChatMsgMgr().GetChatMessagePack(SampleId(L"alice"), packed.text, FontRecord{}, 0, false, false))));
    auto link = [&](int kind) -> const LinkRecord* {
        for (const LinkRecord& l : chat->HistoryView()->Links())
            if (l.kind == kind)
                return &l;
        return nullptr;
    };
    ASSERT_TRUE(PumpUntil([&] { return link(5) != nullptr; }));
    const std::string stored = platform::W2UTF8(link(5)->target);
    EXPECT_EQ(panepeer::ReadFile(stored), "offline bytes");
    EXPECT_EQ(ModeOf(stored), 0640u) << "the stored offline file";
    const std::string saved = m_root + "/saved-offline.pdf";
    ChooseFileWhenAsked(saved);
    chat->HistoryView()->OnLink(link(5)->start);
    ASSERT_TRUE(PumpUntil([&] { return panepeer::ReadFile(saved) == "offline bytes"; }));
    EXPECT_EQ(ModeOf(saved), 0640u) << "the offline file saved as";

    // A file from bob over a direct connection.
    ASSERT_EQ(m_bob.pane->SendFiles({WriteOut("direct.bin", panepeer::Pattern(300000, 45))}), 1);
    ASSERT_TRUE(Carry([&] { return chat->TransferPane() && !chat->TransferPane()->Pane().PeerAddresses().empty(); }));
    CChatFilePane* pane = chat->TransferPane();
    ASSERT_TRUE(pane->Pane().Accept(pane->Pane().Table().Snapshot().front().id));
    ASSERT_TRUE(Carry([&] { return m_bob.host.sentTexts.size() == 1; }));
    EXPECT_EQ(m_node.pairs(), 0);
    const std::string direct = AliceReceivedFolder() + "direct.bin";
    EXPECT_EQ(panepeer::ReadFile(direct), panepeer::Pattern(300000, 45));
    EXPECT_EQ(ModeOf(direct), 0640u) << "the file received directly";
}
