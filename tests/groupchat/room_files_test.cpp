// Offline files in a room, on the offscreen platform: the file button and
// drops follow the rights and checks, "发送文件" sends the file inside a room
// message, a received file's links refuse (deleting it), receive and save
// a copy. Screenshot of a file offered in a room.
#include "../grouphist/grouphist_fixture.h"

#include "groupchat/mul_chat_ui.h"

#include "faces/face_panel.h"
#include "message/records.h"
#include "platform/settings.h"
#include "richedit/packed_picture.h"
#include "richedit/rich_format.h"
#include "richedit/rules.h"
#include "richedit/small_edits.h"
#include "richedit/vis_rich_edit.h"
#include "utility/login_record.h"
#include "utility/user_set.h"

#include "testsupport/event_loop.h"
#include "testsupport/qt_app.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class FileGroupEnvironment : public IGroupChatEnvironment {
public:
    CMulChatMsgMgr* RoomManager() override { return &rooms; }
    bool Online() override { return true; }
    std::wstring OwnId() override { return L"alice"; }
    std::wstring DisplayName(const std::wstring& uid, int) override { return uid; }
    std::wstring MemberPicture(const std::wstring&) override { return L""; }
    std::wstring ChooseFileToSend(QWidget*) override { return toSend; }
    std::wstring ChooseSavePath(QWidget*, const std::wstring&) override { return saveAs; }

    CMulChatMsgMgr rooms;
    std::wstring toSend;
    std::wstring saveAs;
};

class RoomFilesTest : public GroupHistTest {
protected:
    void SetUp() override
    {
        GroupHistTest::SetUp();
        SetGroupChatEnvironment(&group);
        env.settings.enable_sendfile = true;
        // The received-files folder, where a sent file's copy is kept too.
        ASSERT_TRUE(CreateLoginUserRecord());
        QDir().mkpath(dir.filePath("files"));
        GetLoginUserRecord()->fileTransPath = dir.filePath("files").toStdWString() + L"/";
        env.settings.SetOption({L"allow_muc_send_file", L"yes", L""});
        env.settings.SetOption({L"limit_muc_send_file", L"yes", L"1"});
        window = OpenRoom(L"4711");
        RoomEventRecord event;
        event.from = L"alice";
        event.role = L"moderator";
        event.muc = L"4711";
        window->OnRoomEvent(event);
    }
    void TearDown() override
    {
        manager.DestroyAll();
        PumpEvents();
        SetGroupChatEnvironment(nullptr);
        faces::ChatFacePickerSlot().reset();
        GroupHistTest::TearDown();
    }
    std::wstring MakeFile(const QString& name, qint64 size)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(static_cast<int>(size), 'x'));
        return path.toStdWString();
    }
    // bob's message to the room carrying `content`, as a peer's client
    // writes it.
    RoomMessageRecord MessageFromBob(const std::vector<richedit::ContentPiece>& content)
    {
        const richedit::WriteResult body =
            richedit::WriteRichContent(content, dir.path().toStdWString() + L"/", dir.path().toStdWString() + L"/", 0);
        EXPECT_EQ(body.status, richedit::WriteStatus::Body);
        RoomMessageRecord message;
        message.from = L"bob";
        message.to = L"4711";
        message.time = L"1000000";
        message.body = body.text;
        return message;
    }
    int Drop(const QList<QUrl>& urls)
    {
        QMimeData data;
        data.setUrls(urls);
        nsCtrlWnd::CDropDragInfo info{&data, 0, {}, 0};
        return static_cast<int>(window->WindowProc(nsCtrlWnd::kMsgDrop, reinterpret_cast<uintptr_t>(&info), 0));
    }
    const LinkRecord* Link(int kind) const
    {
        for (const LinkRecord& record : window->HistoryView()->Links())
            if (record.kind == kind)
                return &record;
        return nullptr;
    }
    std::wstring ViewText() const { return window->HistoryView()->toPlainText().toStdWString(); }
    std::wstring StripText() const { return window->NoticeStrip()->toPlainText().toStdWString(); }

    FileGroupEnvironment group;
    CMulChatDialog* window = nullptr;
};

TEST_F(RoomFilesTest, OfferedFileIsSentInsideARoomMessage)
{
    group.toSend = MakeFile("notes.txt", 2000);
    Click(*window->FrontEnd(), L"BtnChatsFile");
    PumpEvents();
    ASSERT_NE(Link(2), nullptr);
    ASSERT_NE(Link(3), nullptr);
    EXPECT_NE(ViewText().find(L"notes.txt"), std::wstring::npos);
    // The entry's picture carries the file as an offline file's record.
    bool carried = false;
    for (const richedit::ContentPiece& piece : window->HistoryView()->Content())
        carried = carried || (piece.isObject && piece.record && piece.record->kind == richedit::kOfflineFile &&
                              piece.record->path == group.toSend && piece.record->name == L"notes.txt");
    EXPECT_TRUE(carried);
    const QString folder = testsupport::ArtefactDir() + "/groupchat";
    QDir().mkpath(folder);
    EXPECT_TRUE(window->grab().save(folder + "/room_file_offered.png"));

    window->HistoryView()->OnLink(Link(2)->start);
    PumpEvents();
    ASSERT_EQ(env.packets.size(), 1u);
    EXPECT_NE(env.packets[0].find(L"4711"), std::wstring::npos);
    // Told once the copy in the received-files folder is stored.
    EXPECT_TRUE(testsupport::PumpUntil(
        [&] { return ViewText().find(L" 文件“notes.txt”已经发送完毕") != std::wstring::npos; }));
    // No history record for a file message.
    for (const his_feild_st& record : env.history)
        EXPECT_NE(record.type, L"multi");
}

TEST_F(RoomFilesTest, ARefusedSendSaysSoInsteadOfSent)
{
    group.toSend = MakeFile("notes.txt", 2000);
    window->WindowProc(WM_MULCHAT_SEND_FILE, 0, 0);
    env.sendResult = -1;
    window->HistoryView()->OnLink(Link(2)->start);
    PumpEvents();
    EXPECT_EQ(ViewText().find(L"已经发送完毕"), std::wstring::npos);
    EXPECT_NE(ViewText().find(L"发送失败"), std::wstring::npos);
    // The offer stays, so the user can send it again once the session takes it.
    ASSERT_NE(Link(2), nullptr);
    env.sendResult = 0;
    window->HistoryView()->OnLink(Link(2)->start);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return ViewText().find(L"已经发送完毕") != std::wstring::npos; }));
}

TEST_F(RoomFilesTest, DropsAndChecks)
{
    const std::wstring one = MakeFile("a.txt", 10);
    const std::wstring two = MakeFile("b.txt", 10);
    EXPECT_EQ(Drop({QUrl::fromLocalFile(QString::fromStdWString(one)), QUrl::fromLocalFile(QString::fromStdWString(two))}), 1);
    EXPECT_EQ(StripText(), L" 离线发送文件只支持单个文件的发送。");
    EXPECT_EQ(Link(2), nullptr);

    // Over the 1 MB limit: message box, nothing offered.
    const std::wstring big = MakeFile("big.bin", 1048577);
    Drop({QUrl::fromLocalFile(QString::fromStdWString(big))});
    EXPECT_EQ(env.boxes, std::vector<std::wstring>{L" 文件大小超过1M, 请重新选择一个。"});
    EXPECT_EQ(Link(2), nullptr);

    // A file another program holds is refused before the other checks,
    // even when it is empty.
    const std::wstring held = MakeFile("held.txt", 0);
    const int fd = ::open(QString::fromStdWString(held).toStdString().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_FALSE(window->CheckFileForSending(held));
    ::close(fd);
    PumpEvents();
    EXPECT_NE(StripText().find(L"“held.txt”正在被其他程序占用！无法发送该文件。"), std::wstring::npos);

    // Without the right nothing is offered, dropped or chosen.
    env.settings.SetOption({L"allow_muc_send_file", L"no", L""});
    Drop({QUrl::fromLocalFile(QString::fromStdWString(one))});
    EXPECT_EQ(env.boxes.back(), L" 您没有文件传输的权限！");
    EXPECT_EQ(Link(2), nullptr);
    EXPECT_EQ(window->WindowProc(3529, 0, 0), 1);
    EXPECT_EQ(env.boxes.back(), L" 您没有发送文件传输的权限！");
    EXPECT_EQ(Link(2), nullptr);
}

TEST_F(RoomFilesTest, AReceivedMessageStoresOnlyItsShownFileOffTheWindowThread)
{
    std::vector<richedit::ContentPiece> content;
    for (int n = 0; n < 8; ++n) {
        const QString name = QStringLiteral("part%1.bin").arg(n);
        content.push_back(richedit::ContentPiece::Object(
            richedit::PictureInfo(MakeFile(name, 1000 + n), 0, richedit::kOfflineFile, name.toStdWString())));
    }
    const RoomMessageRecord message = MessageFromBob(content);
    const int64_t unpacked = richedit::ArchivesUnpackedOnThisThread();
    EXPECT_TRUE(window->ShowRecvMessage(message));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Link(4) != nullptr; }));
    EXPECT_EQ(richedit::ArchivesUnpackedOnThisThread(), unpacked) << "unpacked on the window's thread";
    const QString stored = dir.filePath("files/part7.bin");
    EXPECT_EQ(Link(4)->target, stored.toStdWString());
    EXPECT_EQ(QDir(dir.filePath("files")).entryList(QDir::Files), QStringList{"part7.bin"});
    QFile file(stored);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(1007, 'x'));
}

// A message that only carried a file: the file's block follows the
// message's header on the next line, unindented, as in a chat window; no
// empty line stands between them.
TEST_F(RoomFilesTest, AFileOnlyMessagesBlockFollowsItsHeaderWithoutAnEmptyLine)
{
    const RoomMessageRecord message = MessageFromBob({richedit::ContentPiece::Object(
        richedit::PictureInfo(MakeFile("plan.txt", 300), 0, richedit::kOfflineFile, L"plan.txt"))});
    EXPECT_TRUE(window->ShowRecvMessage(message));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Link(4) != nullptr; }));
    const QStringList lines = window->HistoryView()->toPlainText().split(u'\n');
    qsizetype header = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(QStringLiteral("bob")))
            header = i;
    ASSERT_GE(header, 0) << window->HistoryView()->toPlainText().toStdString();
    ASSERT_LT(header + 1, lines.size());
    EXPECT_TRUE(lines[header + 1].contains(QStringLiteral("plan.txt")))
        << "under the header: " << lines[header + 1].toStdString();
    QTextCursor file(window->HistoryView()->document());
    file.setPosition(window->HistoryView()->document()->toPlainText().indexOf(QStringLiteral("plan.txt")));
    EXPECT_EQ(file.blockFormat().leftMargin(), 0) << "the file's block is indented as a body";
}

// A received file's links stand on the line under its name, from its start,
// all three of one number; save-as carries the path as its second text too.
TEST_F(RoomFilesTest, AReceivedFilesLinksFollowItsNameOnALineOfTheirOwn)
{
    const RoomMessageRecord message = MessageFromBob({richedit::ContentPiece::Object(
        richedit::PictureInfo(MakeFile("notes.txt", 40), 0, richedit::kOfflineFile, L"notes.txt"))});
    EXPECT_TRUE(window->ShowRecvMessage(message));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Link(5) != nullptr; }));
    const QStringList lines = window->HistoryView()->toPlainText().split(u'\n');
    const qsizetype name = lines.lastIndexOf(QRegularExpression(QStringLiteral(".*notes\\.txt$")));
    ASSERT_GE(name, 0) << window->HistoryView()->toPlainText().toStdString();
    ASSERT_LT(name + 1, lines.size());
    EXPECT_TRUE(lines[name + 1].startsWith(QStringLiteral("拒绝"))) << lines[name + 1].toStdString();
    EXPECT_EQ(lines[name + 1].count(u'\t'), 2) << lines[name + 1].toStdString();
    ASSERT_NE(Link(4), nullptr);
    ASSERT_NE(Link(6), nullptr);
    EXPECT_EQ(Link(4)->value, Link(5)->value);
    EXPECT_EQ(Link(6)->value, Link(5)->value);
    EXPECT_EQ(Link(5)->second, Link(5)->target);
    EXPECT_EQ(Link(5)->target, dir.filePath("files/notes.txt").toStdWString());
}

// A received file past what offline files may take on disk (here larger
// than one file may be, with [RichEdit] max_unpacked_mib=1) is written
// nowhere; its block gives its name and says so, with no links.
TEST_F(RoomFilesTest, AFilePastTheDiskBoundIsNotStoredAndItsBlockSaysSo)
{
    const QString settings = dir.filePath("bounds.ini");
    {
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[RichEdit]\nmax_unpacked_mib=1\n");
    }
    const QByteArray prior = qgetenv("OVIK_SETTINGS");
    qputenv("OVIK_SETTINGS", settings.toUtf8());
    platform::ReloadSettings();
    const std::wstring large = MakeFile("large.bin", (qint64(1) << 20) + 1);
    const RoomMessageRecord message =
        MessageFromBob({richedit::ContentPiece::Object(richedit::PictureInfo(large, 0, richedit::kOfflineFile, L"large.bin"))});
    EXPECT_TRUE(window->ShowRecvMessage(message));
    const bool said = testsupport::PumpUntil(
        [&] { return ViewText().find(richedit::kOfflineFileOverBoundText) != std::wstring::npos; });
    if (prior.isNull())
        qunsetenv("OVIK_SETTINGS");
    else
        qputenv("OVIK_SETTINGS", prior);
    platform::ReloadSettings();
    ASSERT_TRUE(said);
    EXPECT_NE(ViewText().find(L"large.bin"), std::wstring::npos);
    EXPECT_EQ(Link(4), nullptr);
    EXPECT_TRUE(QDir(dir.filePath("files")).entryList(QDir::Files).isEmpty());
}

TEST_F(RoomFilesTest, ReceivedFileLinks)
{
    const std::wstring stored = MakeFile("stored.txt", 5);
    // Refusing keeps the stored file where it is.
    EXPECT_EQ(window->WindowProc(richedit::kMsgLinkRefuse, 0, reinterpret_cast<intptr_t>(stored.c_str())), 0);
    EXPECT_TRUE(QFile::exists(QString::fromStdWString(stored)));
    EXPECT_NE(ViewText().find(L"已经拒绝接收文件“stored.txt”"), std::wstring::npos);

    // Saving onto itself reports success; a copy elsewhere is made.
    const std::wstring kept = MakeFile("kept.txt", 5);
    group.saveAs = kept;
    EXPECT_EQ(window->WindowProc(richedit::kMsgLinkSaveAs, 0, reinterpret_cast<intptr_t>(kept.c_str())), 0);
    group.saveAs = dir.filePath("copy.txt").toStdWString();
    EXPECT_EQ(window->WindowProc(richedit::kMsgLinkSaveAs, 0, reinterpret_cast<intptr_t>(kept.c_str())), 0);
    EXPECT_TRUE(QFile::exists(dir.filePath("copy.txt")));
    EXPECT_NE(ViewText().find(L" 已经成功接收文件，已保存至： " + group.saveAs), std::wstring::npos);
    // A copy that fails shows nothing and keeps the links.
    group.saveAs = dir.filePath("missing/folder/copy.txt").toStdWString();
    EXPECT_EQ(window->WindowProc(richedit::kMsgLinkSaveAs, 0, reinterpret_cast<intptr_t>(kept.c_str())), 1);
    group.saveAs.clear();
    EXPECT_EQ(window->WindowProc(richedit::kMsgLinkSaveAs, 0, reinterpret_cast<intptr_t>(kept.c_str())), 1);
}

} // namespace
