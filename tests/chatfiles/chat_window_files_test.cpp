// File transfers between two chat windows of one process: the offer, the
// accept clicked in the receiving window's file list, the connection over
// loopback and the notices and links in both conversation views. The file
// messages go from one window's sent stanzas to the other window as the
// message layer posts them.
#include "chat_fixture.h"

#include "chat/chat_file_pane.h"

#include "message/records.h"
#include "msgflow/context.h"
#include "platform/text.h"
#include "testsupport/listening.h"
#include "testsupport/ports.h"
#include "testsupport/relay_node.h"
#include "testsupport/waits.h"
#include "utility/peer_connect.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <pugixml.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {

// Opens the writing end of a named pipe when the test is still at it after
// the safety wait, so that a window stuck opening the pipe to read comes
// back and the test fails instead of hanging.
class PipeUnblocker {
public:
    explicit PipeUnblocker(std::string path) : m_path(std::move(path))
    {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (m_cv.wait_for(lock, testsupport::kSafetyWait, [this] { return m_done; }))
                return;
            const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                m_unblocked = true;
                ::close(fd);
            }
        });
    }
    ~PipeUnblocker() { Finish(); }
    // True when the pipe had to be opened for a reader waiting on it.
    bool Finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_unblocked;
    }

private:
    std::string m_path;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_unblocked = false;
    std::thread m_thread;
};

class ChatFilesTest : public ChatWindowTest {
protected:
    void SetUp() override
    {
        ChatWindowTest::SetUp();
        settings.serverHost = L"127.0.0.1";
        settings.serverPort = node.port();
        settings.receivedFolder = dir.filePath("received").toStdString();
        settings.localAddress = "127.0.0.1";
        SetChatFileSettings(&settings);
        peer::SetListenPortCounter(testsupport::FreePort() - 1);
        env.friends[L"alice"] = chat::PeerEntry{L"Alice", L"", 1, L"", false};
        env.friends[L"bob"] = chat::PeerEntry{L"Bob", L"", 1, L"", true};
    }
    void TearDown() override
    {
        ChatWindowTest::TearDown();
        SetChatFileSettings(nullptr);
    }
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Hands every new file stanza to the window of its addressee, from the other.
    void Route()
    {
        for (; m_routed < env.packets.size(); ++m_routed) {
            pugi::xml_document doc;
            if (!doc.load_string(platform::W2UTF8(env.packets[m_routed]).c_str()))
                continue;
            pugi::xml_node root = doc.document_element();
            const std::wstring to = platform::UTF82W(root.attribute("to").value());
            CChatDialog* target = to == L"bob" ? bobWindow : to == L"alice" ? aliceWindow : nullptr;
            const std::wstring from = to == L"bob" ? L"alice" : L"bob";
            if (!target)
                continue;
            auto attr = [](pugi::xml_node n, const char* name) { return platform::UTF82W(n.attribute(name).value()); };
            const platform::WindowHandle handle = target->GetSafeHwnd();
            if (std::string(root.attribute("type").value()) == "udpfile") {
                pugi::xml_node u = root.child("udpfile");
                // Through a server the address arrives after the listener
                // is up; handed over directly, it could overtake the worker.
                // The stanza waits for a later round until then.
                if (int port = u.attribute("lPort").as_int(); port && !testsupport::IsListening(static_cast<uint16_t>(port)))
                    return;
                platform::PostRecord(handle, WM_CHAT_FILE, KIND_STUN_INFO,
                                   std::make_unique<SevenStringRecord>(SevenStringRecord{
                                       from, attr(u, "eIP"), attr(u, "ePort"), attr(u, "lIP"), attr(u, "lPort"),
                                       attr(u, "nNatType"), attr(u, "unique")}));
                continue;
            }
            pugi::xml_node f = root.child("file");
            if (!f)
                continue;
            if (attr(f, "type") == L"send") {
                platform::PostRecord(handle, WM_CHAT_FILE, KIND_FILE_SEND,
                                   std::make_unique<FiveStringRecord>(FiveStringRecord{
                                       from, attr(f, "id"), attr(f, "hash"), platform::UTF82W(f.text().get()),
                                       attr(f, "size")}));
            } else {
                platform::PostRecord(handle, WM_CHAT_FILE, KIND_FILE_RESULT,
                                   std::make_unique<FileResultRecord>(FileResultRecord{
                                       from, attr(f, "id"), attr(f, "hash"), attr(f, "result"), attr(f, "type"),
                                       platform::UTF82W(f.text().get())}));
            }
        }
    }
    bool Run(const std::function<bool()>& done)
    {
        return PumpUntil([&] {
            Route();
            return done();
        });
    }
    void ClickRowButton(CChatFileUI& list, int row, const wchar_t* name)
    {
        ISkinElement* item = list.Element(L"LisSendFile")->GetItem(row);
        ASSERT_NE(item, nullptr);
        ISkinForm* form = item->GetForm();
        ISkinElement* button = form->FindChild(name);
        ASSERT_NE(button, nullptr);
        ISkinRect* rect = button->GetRect();
        QWidget* root = form->GetWidget();
        const QPoint centre((rect->GetLeft() + rect->GetRight()) / 2, (rect->GetTop() + rect->GetBottom()) / 2);
        QWidget* target = root->childAt(centre);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(root, centre));
    }

    testsupport::RelayNode node;
    ChatFileSettings settings;
    CChatDialog* aliceWindow = nullptr; // Alice's window with Bob
    CChatDialog* bobWindow = nullptr;   // Bob's window with Alice
    size_t m_routed = 0;
};

} // namespace

TEST_F(ChatFilesTest, AFileMovesBetweenTwoChatWindows)
{
    aliceWindow = Open(L"bob");
    bobWindow = Open(L"alice");
    ASSERT_TRUE(aliceWindow && bobWindow);
    std::string bytes(1500000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 + i / 7);
    const std::string path = WriteFile("plan.pdf", bytes);

    ASSERT_EQ(aliceWindow->OnSendFiles({path}), 0);
    EXPECT_EQ(aliceWindow->PaneMode(), 1);
    ASSERT_TRUE(Run([&] { return bobWindow->PaneMode() == 1 && bobWindow->TransferPane(); }));
    CChatFilePane* bobPane = bobWindow->TransferPane();
    ASSERT_TRUE(Run([&] { return bobPane->FrontEnd().FindRow(bobPane->Pane().Table().Snapshot().front().id) == 0; }));
    SaveScreenshot(*bobWindow, "chatfiles_offer_received");
    SaveScreenshot(*aliceWindow, "chatfiles_offer_sent");

    ClickRowButton(bobPane->FrontEnd(), 0, L"BtnChataCceptHot");
    ASSERT_TRUE(Run([&] { return ViewText(*bobWindow).find(L"已经成功接收") != std::wstring::npos; }));
    ASSERT_TRUE(Run([&] { return ViewText(*aliceWindow).find(L"已经发送完毕") != std::wstring::npos; }));
    std::ifstream in(settings.receivedFolder + "/plan.pdf", std::ios::binary);
    std::stringstream received;
    received << in.rdbuf();
    EXPECT_EQ(received.str(), bytes);
    // The two open links stand on one line.
    EXPECT_NE(ViewText(*bobWindow).find(L"打开文件 打开文件夹"), std::wstring::npos);
    // Both ends record the transfer: the sender the notice as its own text,
    // the receiver the stored path as a file from the peer.
    const std::wstring stored = platform::UTF82W(settings.receivedFolder + "/plan.pdf");
    ASSERT_TRUE(Run([&] { return env.history.size() >= 2; }));
    bool sentRecorded = false, receivedRecorded = false;
    for (const his_feild_st& record : env.history) {
        if (record.to == L"bob" && record.from == env.settings.account &&
            record.content.find(L"已经发送完毕") != std::wstring::npos)
            sentRecorded = true;
        if (record.to == L"alice" && record.from == L"alice" && record.content.find(L"FILE_MSG") != std::wstring::npos &&
            record.content.find(stored) != std::wstring::npos)
            receivedRecorded = true;
    }
    EXPECT_TRUE(sentRecorded);
    EXPECT_TRUE(receivedRecorded);
    // Both panes go once their lists are empty.
    ASSERT_TRUE(Run([&] { return aliceWindow->PaneMode() == 0 && bobWindow->PaneMode() == 0; }));
    SaveScreenshot(*bobWindow, "chatfiles_received");
    EXPECT_EQ(node.pairs(), 0);
}

TEST_F(ChatFilesTest, AnOfferClosesTheHistoryPaneAndDataMessagesAreDropped)
{
    bobWindow = Open(L"alice");
    ASSERT_TRUE(bobWindow);
    bobWindow->OnHistoryButton();
    ASSERT_EQ(bobWindow->PaneMode(), 2);
    platform::PostRecord(bobWindow->GetSafeHwnd(), WM_CHAT_FILE, KIND_FILE_DATA,
                       std::make_unique<FiveStringRecord>(FiveStringRecord{L"alice", L"1", L"", L"", L""}));
    platform::PostRecord(bobWindow->GetSafeHwnd(), WM_CHAT_FILE, KIND_FILE_SEND,
                       std::make_unique<FiveStringRecord>(FiveStringRecord{L"alice", L"77", L"", L"agenda.txt", L"120"}));
    ASSERT_TRUE(PumpUntil([&] { return bobWindow->PaneMode() == 1; }));
    EXPECT_FALSE(bobWindow->HistoryPane()->isVisible());
    ASSERT_NE(bobWindow->TransferPane(), nullptr);
    EXPECT_EQ(bobWindow->TransferPane()->FrontEnd().FindRow(77), 0);
    SaveScreenshot(*bobWindow, "chatfiles_offer_over_history");
}

TEST_F(ChatFilesTest, SendButtonChecks)
{
    aliceWindow = Open(L"bob");
    ASSERT_TRUE(aliceWindow);
    // No file-transfer server: only the notice.
    settings.serverHost.clear();
    platform::SendMessage(aliceWindow->GetSafeHwnd(), WM_CHAT_SEND_FILE, 0, 0);
    EXPECT_NE(ViewText(*aliceWindow).find(L"没有设置文件传输服务器"), std::wstring::npos);
    settings.serverHost = L"127.0.0.1";
    // File transfer switched off for the user.
    env.settings.enable_sendfile = false;
    platform::SendMessage(aliceWindow->GetSafeHwnd(), WM_CHAT_SEND_FILE, 0, 0);
    ASSERT_FALSE(env.boxes.empty());
    EXPECT_EQ(env.boxes.back(), L"不允许发送文件！");
    // Signed out.
    env.signedIn = false;
    platform::SendMessage(aliceWindow->GetSafeHwnd(), WM_CHAT_SEND_FILE, 0, 0);
    EXPECT_NE(StripText(*aliceWindow).find(L"您已经处于离线状态"), std::wstring::npos);
    EXPECT_EQ(aliceWindow->PaneMode(), 0);
}

TEST_F(ChatFilesTest, DroppedFilesAndFolders)
{
    aliceWindow = Open(L"bob");
    ASSERT_TRUE(aliceWindow);
    env.settings.enable_sendfile = true;
    env.settings.SetOption(PermissionItem{L"allow_file_transfers", L"yes", L""});
    std::vector<std::string> five;
    for (int i = 0; i < 5; ++i)
        five.push_back(WriteFile("f" + std::to_string(i), std::string(10 + i, 'x')));
    aliceWindow->OnDropFiles(five);
    EXPECT_NE(StripText(*aliceWindow).find(L"文件数超过上限（4个），停止发送"), std::wstring::npos);
    EXPECT_EQ(aliceWindow->PaneMode(), 0);

    // A folder dropped for real: its own visible files, not those below it.
    QDir(dir.path()).mkpath("drop/sub");
    WriteFile("drop/a.txt", "aaa");
    WriteFile("drop/b.txt", "bbb");
    WriteFile("drop/.hidden", "hhh");
    WriteFile("drop/sub/c.txt", "ccc");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(dir.filePath("drop"))});
    QDragEnterEvent enter(QPoint(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(aliceWindow, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(aliceWindow, &drop);
    EXPECT_EQ(aliceWindow->PaneMode(), 1);
    ASSERT_NE(aliceWindow->TransferPane(), nullptr);
    std::vector<chatfile::FileTransferItem> items = aliceWindow->TransferPane()->Pane().Table().Snapshot();
    ASSERT_EQ(items.size(), 2u);
    std::set<std::string> names{items[0].name, items[1].name};
    EXPECT_EQ(names, (std::set<std::string>{dir.filePath("drop/a.txt").toStdString(),
                                             dir.filePath("drop/b.txt").toStdString()}));
}

// A named pipe dropped on the window is refused at once: opening it to
// measure it would wait for a writer, with the window frozen.
TEST_F(ChatFilesTest, ADroppedPipeIsRefusedWithoutWaiting)
{
    aliceWindow = Open(L"bob");
    ASSERT_TRUE(aliceWindow);
    env.settings.enable_sendfile = true;
    env.settings.SetOption(PermissionItem{L"allow_file_transfers", L"yes", L""});
    const std::string pipe = dir.filePath("pipe").toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(pipe))});
    QDragEnterEvent enter(QPoint(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(aliceWindow, &enter);
    QDropEvent drop(QPointF(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    PipeUnblocker unblocker(pipe);
    QApplication::sendEvent(aliceWindow, &drop);
    EXPECT_FALSE(unblocker.Finish()) << "the window waited for a writer to the pipe";
    EXPECT_NE(StripText(*aliceWindow).find(platform::UTF82W(pipe) + L"无法获取文件长度，无法传输"), std::wstring::npos)
        << platform::W2UTF8(StripText(*aliceWindow));
    if (aliceWindow->TransferPane())
        EXPECT_EQ(aliceWindow->TransferPane()->Pane().Table().Size(), 0u);
}

TEST_F(ChatFilesTest, RightsAndOfflinePeers)
{
    aliceWindow = Open(L"bob");
    ASSERT_TRUE(aliceWindow);
    env.settings.enable_sendfile = true;
    // Only the own department may get files; without a directory the peer
    // is in none, although the general right is granted.
    env.settings.SetOption(PermissionItem{L"allow_file_transfers", L"yes", L""});
    env.settings.SetOption(PermissionItem{L"allow_sendfile_ingroup", L"yes", L""});
    aliceWindow->OnDropFiles({WriteFile("one.txt", "1")});
    ASSERT_FALSE(env.boxes.empty());
    EXPECT_EQ(env.boxes.back(), L"你没有给对方发送文件的权限！");
    EXPECT_EQ(aliceWindow->PaneMode(), 0);

    // An offline peer: without the offline-file right a message box; with
    // it, two dropped files get the single-file notice.
    env.friends[L"bob"].status = 0;
    aliceWindow->OnDropFiles({WriteFile("two.txt", "2"), WriteFile("three.txt", "3")});
    EXPECT_EQ(env.boxes.back(), L"您没有发送离线文件的权限！");
    env.settings.SetOption(PermissionItem{L"allow_send_offline_file", L"yes", L""});
    aliceWindow->OnDropFiles({WriteFile("two.txt", "2"), WriteFile("three.txt", "3")});
    EXPECT_NE(StripText(*aliceWindow).find(L"离线发送文件只支持单个文件的发送。"), std::wstring::npos);
}
