// The group-chat window's offline files: choosing or dropping a file,
// checking it, offering it in the conversation view, sending it inside a
// room message and answering the links of a received file. The checks are
// groupchat::CheckFileForSending's; saving a received file is the chat
// window's (chatfile::SaveStoredFileAs).
#include "groupchat/mul_chat_dialog.h"

#include "groupchat/mul_chat_ui.h"

#include "chat/chat_environment.h"
#include "chatfile/chat_file_logic.h"
#include "chatfile/chat_file_ui.h"
#include "conversation/conversation_views.h"
#include "event/client_log.h"
#include "msgflow/chat_packets.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "richedit/rules.h"
#include "richedit/vis_rich_edit.h"
#include "utility/login_record.h"
#include "utility/user_set.h"

#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

constexpr int kDpi = 96;
constexpr size_t kLongStanza = 1048576;
constexpr int kLongStanzaPauseMs = 3000;
constexpr int kFileIconSide = 32;

int g_fileLinkId = 100000; // apart from the received-file links' numbers


std::wstring NameOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

} // namespace

// ---- Environment defaults -------------------------------------------------------------------

// Any file, also one without an extension (a "*.*" filter would hide it).
std::wstring IGroupChatEnvironment::ChooseFileToSend(QWidget* parent) { return ChooseAnyFile(parent); }

std::wstring IGroupChatEnvironment::ChooseSavePath(QWidget* parent, const std::wstring& storedPath)
{
    return ChooseSaveFile(parent, storedPath);
}

std::wstring RoomReceivedFolder()
{
    LoginUserRecord* record = GetLoginUserRecord();
    return record ? record->fileTransPath : std::wstring();
}


// ---- Checks --------------------------------------------------------------------------------------

groupchat::FileFacts ProbeFileForSending(const std::wstring& path)
{
    groupchat::FileFacts facts;
    const std::string name = QString::fromStdWString(path).toStdString();
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        facts.folder = true;
        return facts;
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return facts;
    // Another program holding the file exclusively is this platform's
    // sharing violation.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        facts.locked = true;
    } else {
        facts.opened = true;
        if (::fstat(fd, &info) == 0)
            facts.size = static_cast<uint64_t>(info.st_size);
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return facts;
}

bool CMulChatDialog::CheckFileForSending(const std::wstring& path)
{
    CUserSet* settings = ChatEnvironment().UserSet();
    if (!ChatEnvironment().HasApp() || !settings)
        return false;
    int32_t limit = 3;
    if (!settings->GetPermissionLimit(L"limit_muc_send_file", limit))
        limit = 3;
    const groupchat::FileVerdict verdict = groupchat::CheckFileForSending(path, ProbeFileForSending(path), limit);
    if (!verdict.notice.empty())
        ShowStatusNotice(verdict.notice);
    if (!verdict.messageBox.empty())
        ChatEnvironment().MessageBox(this, verdict.messageBox, groupchat::kTipCaption);
    return verdict.pass;
}

bool CMulChatDialog::MaySendFiles(const std::wstring& refusal)
{
    CUserSet* settings = ChatEnvironment().UserSet();
    if (!ChatEnvironment().HasApp() || !settings)
        return false;
    // The switched-off refusal is the same box on the window with its
    // caption: a box of the application alone would have no owner to stay
    // above and the program's name as its only caption.
    if (!settings->HasPermission(L"allow_muc_send_file") || !settings->enable_sendfile) {
        ChatEnvironment().MessageBox(this, refusal, groupchat::kTipCaption);
        return false;
    }
    return true;
}

void CMulChatDialog::ShowFileOverBound(const std::wstring& name)
{
    if (!m_view)
        return;
    AppendPicture(*m_view, ConversationFilePicture());
    AppendAndFollow(*m_view, QString::fromStdWString(name), ConversationTextFormat(0));
    BreakAndFollow(*m_view);
    AppendAndFollow(*m_view, QString::fromWCharArray(richedit::kOfflineFileOverBoundText), ConversationTextFormat(0));
    BreakAndFollow(*m_view);
    ScrollViewToEnd(*m_view);
}

// ---- Offering ----------------------------------------------------------------------------------------

void CMulChatDialog::OfferFile(const std::wstring& path)
{
    if (!m_view)
        return;
    ShowRoomLine(L"");
    // The file type's picture (else the file picture), carrying the file as
    // an offline file's picture record.
    const std::wstring name = NameOf(path);
    const QPixmap typePicture = FileTypePicture(name, kFileIconSide);
    m_view->InsertBitmap(typePicture.isNull() ? ConversationFilePicture() : typePicture.toImage(),
                         richedit::PictureInfo(path, 0, richedit::kOfflineFile, name));
    AppendAndFollow(*m_view, QString::fromStdWString(name), ConversationTextFormat(0));
    BreakAndFollow(*m_view);
    const int id = ++g_fileLinkId;
    LinkRecord cancel;
    cancel.kind = 3;
    cancel.value = id;
    cancel.target = path;
    m_view->AppendLinkRecord(L"取消", cancel);
    AppendAndFollow(*m_view, QStringLiteral("  "), ConversationTextFormat(0));
    LinkRecord send;
    send.kind = 2;
    send.value = id;
    send.target = path;
    send.second = RoomReceivedFolder();
    m_view->AppendLinkRecord(L"发送文件", send);
    BreakAndFollow(*m_view);
    ScrollViewToEnd(*m_view);
}

int CMulChatDialog::OnFileButton()
{
    if (!MaySendFiles(L" 您没有发送文件传输的权限！"))
        return 1;
    const std::wstring path = GroupChatEnvironment().ChooseFileToSend(this);
    if (!path.empty() && CheckFileForSending(path))
        OfferFile(path);
    return 0;
}

void CMulChatDialog::OnFilesDropped(const std::vector<std::wstring>& paths)
{
    if (!MaySendFiles(L" 您没有文件传输的权限！"))
        return;
    if (paths.size() != 1) {
        ShowStatusNotice(L" 离线发送文件只支持单个文件的发送。");
        return;
    }
    if (paths[0].size() <= 260 && CheckFileForSending(paths[0]))
        OfferFile(paths[0]);
}

// ---- Sending and the link answers -----------------------------------------------------------------------

int CMulChatDialog::SendFileMessage(const std::wstring& document)
{
    // 0 keeps the offered file's links for another try; 1 (sent) disables them.
    CUserSet* settings = ChatEnvironment().UserSet();
    if (!settings || CheckCanSend() != 0)
        return 0;
    const richedit::CharFormatRecord font = UserFont(*settings);
    size_t stanzaLength = 0;
    if (CMulChatMsgMgr* rooms = GroupChatEnvironment().RoomManager()) {
        const std::wstring stanza = rooms->GetGroupMessagePack(GetRoomId(), document,
                                                               richedit::CharFormatToLogFont(font, kDpi), font.color);
        stanzaLength = stanza.size();
        if (ChatEnvironment().SendPacket(stanza) < 0) {
            // Nothing went out: say so instead of "sent".
            ShowNotice(groupchat::kFileNoticePicture, L" 文件发送失败，请稍后再试。");
            return 0;
        }
    }
    std::optional<richedit::ReceivedFile> file;
    m_view->InsertMessageXml(document, richedit::ToTextCharFormat(font), platform::GetPictureDir(), RoomReceivedFolder(),
                             [](int) { return QImage(); }, &file);
    BreakAndFollow(*m_view);
    // Sent or not is told once the copy in the received-files folder is
    // written on a worker; a file that cannot be stored failed.
    const auto told = [this, stanzaLength](const std::wstring& name, const std::wstring& savedPath) {
        if (savedPath.empty()) {
            ShowNotice(groupchat::kFileNoticePicture, L" 文件“" + name + L"”发送失败");
            return;
        }
        const std::wstring notice = L" 文件“" + name + L"”已经发送完毕";
        if (stanzaLength > kLongStanza) {
            // The pause after a long stanza lets the server take it in; the
            // window keeps working meanwhile.
            QPointer<QWidget> self(this);
            QTimer::singleShot(kLongStanzaPauseMs, this, [self, notice] {
                if (self)
                    static_cast<CMulChatDialog*>(self.data())->ShowNotice(groupchat::kFileNoticePicture, notice);
            });
        } else {
            ShowNotice(groupchat::kFileNoticePicture, notice);
        }
    };
    if (!file) {
        told({}, {});
        return 1;
    }
    m_view->StoreReceivedFileLater(std::move(*file), [told](const richedit::ReceivedFile& stored) {
        told(stored.name, stored.savedPath);
    });
    return 1;
}

void CMulChatDialog::ShowSavedNotice(const std::wstring& path)
{
    ShowNotice(groupchat::kFileNoticePicture, L" 已经成功接收文件，已保存至： " + path);
    const int id = ++g_fileLinkId;
    m_view->AppendLink(L"打开文件", 8, id, path);
    m_view->AppendLink(L"打开文件夹", 9, id, FolderOf(path));
    BreakAndFollow(*m_view);
    ScrollViewToEnd(*m_view);
    m_view->update();
}

int CMulChatDialog::OnFileLink(uint32_t message, const std::wstring& path)
{
    const std::wstring name = NameOf(path);
    switch (message) {
    case richedit::kMsgLinkCancel:
        ShowNotice(groupchat::kFileNoticePicture, L" 文件“" + name + L"”已经被取消");
        return 1;
    case richedit::kMsgLinkRefuse: {
        // The stored file stays where the reader put it.
        ShowNotice(groupchat::kFileNoticePicture, L"已经拒绝接收文件“" + name + L"”");
        return 0;
    }
    case richedit::kMsgLinkAccept:
        ShowSavedNotice(path);
        return 1;
    case richedit::kMsgLinkSaveAs: {
        // The dialog starts where the file is kept (the received-files
        // folder), not in the program's current folder.
        const std::wstring chosen = GroupChatEnvironment().ChooseSavePath(this, path);
        if (chosen.empty())
            return 1;
        // Saving onto the stored file itself leaves it where it is.
        if (!chatfile::SaveStoredFileAs(QString::fromStdWString(path).toStdString(),
                                        QString::fromStdWString(chosen).toStdString())) {
            OVIK_LOG_PV(ClientLog());
            return 1;
        }
        ShowSavedNotice(chosen);
        return 0;
    }
    default:
        return 0;
    }
}
