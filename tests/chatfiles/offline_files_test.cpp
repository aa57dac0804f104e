// Offline files in the chat window: a file for an offline peer is checked,
// offered in the conversation and sent when its link is clicked; a received
// one is stored and answered through its links (receive, save as, refuse).
// Links are clicked with the mouse on the conversation view.
#include "chat_fixture.h"

#include "chat/chat_file_pane.h"

#include "chatfile/chat_file_logic.h"
#include "common/frame.h"
#include "message/records.h"
#include "platform/picture_decode_queue.h"
#include "platform/text.h"
#include "richedit/packed_picture.h"
#include "richedit/rich_format.h"
#include "richedit/vis_rich_edit.h"

#include <QDir>
#include <QFileInfo>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool Exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

class OfflineFilesTest : public ChatWindowTest {
protected:
    void SetUp() override
    {
        ChatWindowTest::SetUp();
        settings.serverHost = L"127.0.0.1";
        settings.serverPort = 1;
        settings.receivedFolder = dir.filePath("received").toStdString();
        QDir().mkpath(dir.filePath("received"));
        SetChatFileSettings(&settings);
        // Bob is offline for Alice; Alice is online for Bob.
        env.friends[L"bob"] = chat::PeerEntry{L"Bob", L"", 0, L"", true};
        env.friends[L"alice"] = chat::PeerEntry{L"Alice", L"", 1, L"", false};
        env.settings.SetOption(PermissionItem{L"allow_send_offline_file", L"yes", L""});
    }
    void TearDown() override
    {
        ChatWindowTest::TearDown();
        SetChatFileSettings(nullptr);
    }
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static const LinkRecord* LinkOfKind(CChatDialog& window, int kind)
    {
        for (const LinkRecord& link : window.HistoryView()->Links())
            if (link.kind == kind)
                return &link;
        return nullptr;
    }
    // A left click in the middle of the first character of the first link
    // of the kind.
    static void ClickLink(CChatDialog& window, int kind)
    {
        const LinkRecord* link = LinkOfKind(window, kind);
        ASSERT_NE(link, nullptr) << "no link of kind " << kind;
        CVisRichEditCtrl* view = window.HistoryView();
        QTextCursor cursor(view->document());
        cursor.setPosition(link->start + 1);
        view->setTextCursor(cursor);
        view->ensureCursorVisible();
        const QRect after = view->cursorRect(cursor);
        cursor.setPosition(link->start);
        const QRect before = view->cursorRect(cursor);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          QPoint((before.left() + after.left()) / 2, before.center().y()));
    }
    // The offered file in Alice's window with Bob, through the send button.
    CChatDialog* OfferToOfflineBob(const std::string& path)
    {
        CChatDialog* window = Open(L"bob");
        if (!window)
            return nullptr;
        env.offlineChoice = platform::UTF82W(path);
        platform::SendMessage(window->GetSafeHwnd(), WM_CHAT_SEND_FILE, 0, 0);
        return window;
    }
    // Bob's window with Alice receives a message that carries the file.
    CChatDialog* ReceiveFromAlice(const std::string& path)
    {
        CChatDialog* window = Open(L"alice");
        if (!window)
            return nullptr;
        std::wstring name;
        const richedit::WriteResult packed =
            richedit::WriteOfflineFileObject(platform::UTF82W(path), dir.path().toStdWString() + L"/", name);
        EXPECT_EQ(packed.status, richedit::WriteStatus::Body);
        auto record = std::make_unique<ChatMessageRecord>();
        record->from = L"alice";
        record->body = packed.text;
        platform::PostRecord(window->GetSafeHwnd(), WM_CHAT_MESSAGE, 0, std::move(record));
        EXPECT_TRUE(PumpUntil([&] { return LinkOfKind(*window, 4) != nullptr; }));
        return window;
    }
    std::string Stored(const std::string& name) const { return settings.receivedFolder + "/" + name; }

    ChatFileSettings settings;
};

} // namespace

TEST_F(OfflineFilesTest, OfferedFileIsSentAndARefusedSendKeepsItsLinks)
{
    const std::string path = WriteFile("agenda-2027.txt", "first point\nsecond point\n");
    CChatDialog* window = OfferToOfflineBob(path);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->PaneMode(), 0) << "no transfer pane for an offline peer";
    EXPECT_NE(ViewText(*window).find(L"agenda-2027.txt"), std::wstring::npos);
    ASSERT_NE(LinkOfKind(*window, 3), nullptr);
    ASSERT_NE(LinkOfKind(*window, 2), nullptr);
    EXPECT_EQ(LinkOfKind(*window, 2)->target, platform::UTF82W(path));
    EXPECT_EQ(LinkOfKind(*window, 3)->value, LinkOfKind(*window, 2)->value);
    SaveScreenshot(*window, "offline_file_offered");

    // The session refuses the packet: no "sent" anywhere, nothing recorded,
    // and the links stay for another try.
    env.sendResult = -1;
    ClickLink(*window, 2);
    EXPECT_EQ(ChatPackets(), 1);
    EXPECT_NE(StripText(*window).find(chat::kNoticeSendFailed), std::wstring::npos);
    EXPECT_EQ(ViewText(*window).find(L"已经发送完毕"), std::wstring::npos);
    EXPECT_TRUE(env.history.empty());
    ASSERT_NE(LinkOfKind(*window, 2), nullptr);
    ASSERT_NE(LinkOfKind(*window, 3), nullptr);

    env.sendResult = 100;
    ClickLink(*window, 2);
    ASSERT_EQ(ChatPackets(), 2);
    EXPECT_NE(env.packets.back().find(L"to=\"bob\""), std::wstring::npos);
    EXPECT_NE(env.packets.back().find(L"agenda-2027.txt"), std::wstring::npos);
    EXPECT_NE(StripText(*window).find(L" 离线文件“agen~1.txt”已经发送完毕。"), std::wstring::npos);
    EXPECT_NE(ViewText(*window).find(L" 离线文件“agenda-2027.txt”已经发送完毕。"), std::wstring::npos);
    ASSERT_EQ(env.history.size(), 1u);
    EXPECT_EQ(env.history[0].to, L"bob");
    EXPECT_TRUE(window->HistoryView()->Links().empty()) << "a sent file's links are disabled";
    SaveScreenshot(*window, "offline_file_sent");
}

TEST_F(OfflineFilesTest, CancelAndRefusedChecks)
{
    const std::string path = WriteFile("notes.txt", "n");
    CChatDialog* window = OfferToOfflineBob(path);
    ASSERT_NE(window, nullptr);
    ClickLink(*window, 3);
    EXPECT_NE(ViewText(*window).find(L" 离线文件“notes.txt”已经被取消"), std::wstring::npos);
    ASSERT_EQ(env.history.size(), 1u);
    EXPECT_NE(env.history[0].content.find(L"离线文件“notes.txt”已经取消发送"), std::wstring::npos);
    EXPECT_TRUE(window->HistoryView()->Links().empty());
    EXPECT_EQ(ChatPackets(), 0);

    // A file over the limit: the strip notice and the message box, nothing offered.
    env.settings.SetOption(PermissionItem{L"limit_offline_file", L"yes", L"1"});
    env.offlineChoice = platform::UTF82W(WriteFile("big.bin", std::string(1048577, 'b')));
    platform::SendMessage(window->GetSafeHwnd(), WM_CHAT_SEND_FILE, 0, 0);
    ASSERT_FALSE(env.boxes.empty());
    EXPECT_EQ(env.boxes.back(), L" 文件大小超过1M, 请重新选择一个。");
    EXPECT_TRUE(window->HistoryView()->Links().empty());

    // A dropped empty file: only the notice, with the shown name.
    window->OnDropFiles({WriteFile("empty.txt", "")});
    EXPECT_NE(StripText(*window).find(L"“empt~1.txt”为空文件，无法发送，请您重新选择。"), std::wstring::npos);
    EXPECT_TRUE(window->HistoryView()->Links().empty());
    // A dropped file that passes: the offline notice and the offered file.
    window->OnDropFiles({WriteFile("dropped.txt", "d")});
    EXPECT_NE(StripText(*window).find(L"该好友不在线，他/她下次登录时会看到您发的离线文件。"), std::wstring::npos);
    ASSERT_NE(LinkOfKind(*window, 2), nullptr);
    EXPECT_EQ(LinkOfKind(*window, 2)->target, platform::UTF82W(dir.filePath("dropped.txt").toStdString()));
}

// An offline file travels inside one chat message, which must still fit in
// a frame once the server has added its part. A file within the MB limit
// whose message would not fit is refused before it is offered, with the
// real limit; a file of the size that limit names is offered, and the
// message that carries it leaves the server its room.
TEST_F(OfflineFilesTest, AFileWhoseMessageWouldNotFitAFrameIsRefusedWithTheRealLimit)
{
    env.settings.SetOption(PermissionItem{L"limit_offline_file", L"yes", L"12"});
    // Bytes that do not pack: the archive is as large as the file.
    std::mt19937_64 random(11);
    std::string bytes(12580614 / 8 * 8 + 8, '\0');
    for (size_t at = 0; at < bytes.size(); at += 8) {
        const uint64_t word = random();
        std::memcpy(bytes.data() + at, &word, 8);
    }
    const std::string notice = " 文件大小超过11.99M, 请重新选择一个。";
    struct Row {
        const char* what;
        size_t size;
    } rows[] = {
        {"12,580,614 bytes: within 12 MiB, its message over 16 MiB", 12580614},
        {"12,580,604 bytes: its message just under 16 MiB, with no room for the server", 12580604},
    };
    CChatDialog* window = Open(L"bob");
    ASSERT_NE(window, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        env.boxes.clear();
        env.offlineChoice = platform::UTF82W(WriteFile("big.bin", bytes.substr(0, row.size)));
        platform::SendMessage(window->GetSafeHwnd(), WM_CHAT_SEND_FILE, 0, 0);
        ASSERT_EQ(env.boxes.size(), 1u);
        EXPECT_EQ(platform::W2UTF8(env.boxes.back()), notice);
        EXPECT_NE(StripText(*window).find(platform::UTF82W(notice)), std::wstring::npos);
        EXPECT_EQ(LinkOfKind(*window, 2), nullptr) << "nothing offered";
    }

    // 11.99 MiB: offered, sent, and within the frame with the server's room.
    const size_t limit = 1199 * 1048576ull / 100;
    env.boxes.clear();
    env.offlineChoice = platform::UTF82W(WriteFile("limit.bin", bytes.substr(0, limit)));
    platform::SendMessage(window->GetSafeHwnd(), WM_CHAT_SEND_FILE, 0, 0);
    EXPECT_TRUE(env.boxes.empty());
    ASSERT_NE(LinkOfKind(*window, 2), nullptr);
    ClickLink(*window, 2);
    ASSERT_EQ(ChatPackets(), 1);
    EXPECT_LE(platform::W2UTF8(env.packets.back()).size(), kMaxFrameBodyLength - chatfile::kOfflineServerHeadroom);
    EXPECT_NE(ViewText(*window).find(L" 离线文件“limit.bin”已经发送完毕。"), std::wstring::npos);
}

TEST_F(OfflineFilesTest, ReceivedFileIsStoredAndReceived)
{
    const std::string bytes(70000, 'r');
    CChatDialog* window = ReceiveFromAlice(WriteFile("report.pdf", bytes));
    ASSERT_NE(window, nullptr);
    EXPECT_NE(StripText(*window).find(L" 收到离线文件。"), std::wstring::npos);
    EXPECT_EQ(ReadAll(Stored("report.pdf")), bytes);
    for (int kind : {6, 4, 5})
        ASSERT_NE(LinkOfKind(*window, kind), nullptr) << kind;
    EXPECT_EQ(LinkOfKind(*window, 4)->target, platform::UTF82W(Stored("report.pdf")));
    SaveScreenshot(*window, "offline_file_received");

    // Without a file-transfer server "接收" only shows the settings notice.
    settings.serverHost.clear();
    ClickLink(*window, 4);
    EXPECT_NE(ViewText(*window).find(L"没有设置文件传输服务器"), std::wstring::npos);
    EXPECT_EQ(ViewText(*window).find(L"已经成功接收离线文件"), std::wstring::npos);

    // A second file, received with the server set.
    settings.serverHost = L"127.0.0.1";
    const size_t before = env.history.size();
    std::wstring name;
    const richedit::WriteResult packed = richedit::WriteOfflineFileObject(
        platform::UTF82W(WriteFile("minutes.txt", "m")), dir.path().toStdWString() + L"/", name);
    auto record = std::make_unique<ChatMessageRecord>();
    record->from = L"alice";
    record->body = packed.text;
    platform::PostRecord(window->GetSafeHwnd(), WM_CHAT_MESSAGE, 0, std::move(record));
    // Its links come once it is stored.
    ASSERT_TRUE(PumpUntil([&] {
        const LinkRecord* accept = LinkOfKind(*window, 4);
        return accept && accept->target == platform::UTF82W(Stored("minutes.txt"));
    }));
    EXPECT_TRUE(Exists(Stored("minutes.txt")));
    ClickLink(*window, 4);
    const std::wstring saved = L" 已经成功接收离线文件，已保存至： " + platform::UTF82W(Stored("minutes.txt"));
    EXPECT_NE(ViewText(*window).find(saved), std::wstring::npos);
    EXPECT_NE(ViewText(*window).find(L"\n打开文件 打开文件夹 \n"), std::wstring::npos);
    ASSERT_NE(LinkOfKind(*window, 8), nullptr);
    ASSERT_NE(LinkOfKind(*window, 9), nullptr);
    EXPECT_EQ(LinkOfKind(*window, 9)->target, platform::UTF82W(settings.receivedFolder + "/"));
    ASSERT_EQ(env.history.size(), before + 1);
    EXPECT_NE(env.history.back().content.find(L"已经成功接收离线文件，已保存至“"), std::wstring::npos);
    EXPECT_EQ(LinkOfKind(*window, 4), nullptr) << "the received file's links are disabled";
    SaveScreenshot(*window, "offline_file_saved");
}

TEST_F(OfflineFilesTest, AMessageStoresOnlyItsShownFileAndNotOnTheWindowThread)
{
    // A body carrying many offline files: only the last is shown, so only it
    // is stored, and nothing of any is unpacked on the window's thread.
    std::vector<richedit::ContentPiece> content;
    for (int n = 0; n < 12; ++n) {
        const std::string name = "part" + std::to_string(n) + ".bin";
        const std::string path = WriteFile(name, std::string(3000 + n, char('a' + n)));
        content.push_back(richedit::ContentPiece::Object(
            richedit::PictureInfo(platform::UTF82W(path), 0, richedit::kOfflineFile, platform::UTF82W(name))));
    }
    const richedit::WriteResult body =
        richedit::WriteRichContent(content, dir.path().toStdWString() + L"/", dir.path().toStdWString() + L"/", 0);
    ASSERT_EQ(body.status, richedit::WriteStatus::Body);
    CChatDialog* window = Open(L"alice");
    ASSERT_NE(window, nullptr);
    const int64_t unpacked = richedit::ArchivesUnpackedOnThisThread();
    auto record = std::make_unique<ChatMessageRecord>();
    record->from = L"alice";
    record->body = body.text;
    platform::PostRecord(window->GetSafeHwnd(), WM_CHAT_MESSAGE, 0, std::move(record));
    ASSERT_TRUE(PumpUntil([&] { return LinkOfKind(*window, 4) != nullptr; }));
    EXPECT_EQ(richedit::ArchivesUnpackedOnThisThread(), unpacked) << "unpacked on the window's thread";
    EXPECT_EQ(LinkOfKind(*window, 4)->target, platform::UTF82W(Stored("part11.bin")));
    EXPECT_EQ(ReadAll(Stored("part11.bin")), std::string(3011, 'l'));
    std::vector<std::string> stored;
    for (const QString& name : QDir(QString::fromStdString(settings.receivedFolder)).entryList(QDir::Files))
        stored.push_back(name.toStdString());
    EXPECT_EQ(stored, std::vector<std::string>{"part11.bin"});

    // Two messages with a file of one name, received at once: each is
    // stored whole under a name of its own.
    for (const char* bytes : {"first", "second"}) {
        std::wstring name;
        const richedit::WriteResult packed = richedit::WriteOfflineFileObject(
            platform::UTF82W(WriteFile("same.txt", bytes)), dir.path().toStdWString() + L"/", name);
        auto message = std::make_unique<ChatMessageRecord>();
        message->from = L"alice";
        message->body = packed.text;
        platform::PostRecord(window->GetSafeHwnd(), WM_CHAT_MESSAGE, 0, std::move(message));
    }
    const auto accepts = [&] {
        std::vector<std::wstring> targets;
        for (const LinkRecord& link : window->HistoryView()->Links())
            if (link.kind == 4)
                targets.push_back(link.target);
        return targets;
    };
    ASSERT_TRUE(PumpUntil([&] { return accepts().size() == 3; }));
    const std::vector<std::wstring> targets = accepts();
    EXPECT_EQ(targets[1], platform::UTF82W(Stored("same.txt")));
    EXPECT_EQ(targets[2], platform::UTF82W(Stored("same(1).txt")));
    EXPECT_EQ(ReadAll(Stored("same.txt")), "first");
    EXPECT_EQ(ReadAll(Stored("same(1).txt")), "second");
}

TEST_F(OfflineFilesTest, AFileStoredAfterTheWindowWentToAnotherPeerIsNotShown)
{
    std::wstring name;
    const richedit::WriteResult packed = richedit::WriteOfflineFileObject(
        platform::UTF82W(WriteFile("late.txt", "late")), dir.path().toStdWString() + L"/", name);
    CChatDialog* window = Open(L"alice");
    ASSERT_NE(window, nullptr);
    auto record = std::make_unique<ChatMessageRecord>();
    record->from = L"alice";
    record->body = packed.text;
    window->WindowProc(WM_CHAT_MESSAGE, 0, reinterpret_cast<intptr_t>(record.release()));
    EXPECT_FALSE(ViewText(*window).empty());
    // Recycled before the worker hands the file back: the conversation
    // shown now is another one.
    window->OnRecycle();
    ASSERT_TRUE(PumpUntil([] { return platform::QueuedPictureDecodes() == 0; }));
    PumpEvents();
    EXPECT_EQ(LinkOfKind(*window, 4), nullptr);
    EXPECT_EQ(ViewText(*window).find(L"late.txt"), std::wstring::npos);
}

TEST_F(OfflineFilesTest, SaveAsReportsOnlyACompleteCopy)
{
    const std::string bytes = "quarterly figures";
    CChatDialog* window = ReceiveFromAlice(WriteFile("figures.csv", bytes));
    ASSERT_NE(window, nullptr);
    const std::string stored = Stored("figures.csv");

    // A copy that fails is not reported as saved; the links stay.
    env.saveChoice = platform::UTF82W(dir.filePath("missing/figures.csv").toStdString());
    ClickLink(*window, 5);
    ASSERT_EQ(env.proposedNames.size(), 1u);
    // The dialog starts at the stored file, in the received-files folder.
    EXPECT_EQ(env.proposedNames[0], platform::UTF82W(stored));
    EXPECT_EQ(ViewText(*window).find(L"已经成功接收离线文件"), std::wstring::npos);
    ASSERT_NE(LinkOfKind(*window, 5), nullptr);

    // The stored file itself, named another way: saved, and left whole.
    env.saveChoice = platform::UTF82W(settings.receivedFolder + "/./figures.csv");
    ClickLink(*window, 5);
    EXPECT_NE(ViewText(*window).find(L"已经成功接收离线文件，已保存至： " + env.saveChoice), std::wstring::npos);
    EXPECT_EQ(ReadAll(stored), bytes);
    EXPECT_EQ(LinkOfKind(*window, 5), nullptr);
}

TEST_F(OfflineFilesTest, SaveAsCopiesAndRefuseDeletesTheStoredFile)
{
    CChatDialog* window = ReceiveFromAlice(WriteFile("photo.jpg", "jpeg bytes"));
    ASSERT_NE(window, nullptr);
    const std::string copy = WriteFile("kept.jpg", "older contents");
    env.saveChoice = platform::UTF82W(copy);
    ClickLink(*window, 5);
    EXPECT_EQ(ReadAll(copy), "jpeg bytes") << "an existing file is replaced";
    EXPECT_NE(ViewText(*window).find(L"已保存至： " + env.saveChoice), std::wstring::npos);

    // "拒绝" of another received file keeps what the reader stored.
    const std::string stored = Stored("letter.txt");
    std::wstring name;
    const richedit::WriteResult packed = richedit::WriteOfflineFileObject(
        platform::UTF82W(WriteFile("letter.txt", "dear bob")), dir.path().toStdWString() + L"/", name);
    auto record = std::make_unique<ChatMessageRecord>();
    record->from = L"alice";
    record->body = packed.text;
    platform::PostRecord(window->GetSafeHwnd(), WM_CHAT_MESSAGE, 0, std::move(record));
    ASSERT_TRUE(PumpUntil([&] { return LinkOfKind(*window, 6) != nullptr; }));
    ASSERT_TRUE(Exists(stored));
    // Without a file-transfer server "拒绝" still works.
    settings.serverHost.clear();
    ClickLink(*window, 6);
    EXPECT_TRUE(Exists(stored)) << "the stored file stays where it is";
    EXPECT_NE(ViewText(*window).find(L"已经拒绝接收离线文件“letter.txt”"), std::wstring::npos);
    EXPECT_NE(env.history.back().content.find(L"已经拒绝接收离线文件“letter.txt”"), std::wstring::npos);
    EXPECT_EQ(LinkOfKind(*window, 6), nullptr);
}
