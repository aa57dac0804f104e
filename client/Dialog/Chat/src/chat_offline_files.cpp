// Offline files of the chat window: a file for a peer who is not online is
// checked, offered in the conversation with the links "取消" and
// "发送离线文件", packed by the conversation view and sent inside a chat
// message. A received one is stored by the view's reader and shown with the
// links "拒绝", "接收" and "另存为", which this file answers.
#include "chat/chat_dialog.h"

#include "chat/chat_environment.h"
#include "chat/chat_file_pane.h"

#include "chatfile/chat_file_logic.h"
#include "conversation/conversation_views.h"
#include "chatfile/chat_file_ui.h"
#include "event/client_log.h"
#include "platform/log.h"
#include "platform/text.h"
#include "richedit/rules.h"
#include "richedit/vis_rich_edit.h"
#include "skinres/skin_res.h"
#include "utility/user_set.h"

#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>

namespace {

constexpr int kSkinFileImage = 14;
constexpr int kSkinSeparatorImage = 41;
constexpr int kFileIconSide = 32;

std::wstring NameOf(const std::wstring& path)
{
    const size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The path up to and including its last '/'.
std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

QImage SkinImage(int id)
{
    CSkinRes* resources = GetAppSkinRes();
    if (!resources)
        return {};
    return resources->GetBitmap(resources->GetImageName(id)).toImage();
}

// The file type's picture from the desktop's icon theme, looked up by the
// name alone (the file need not exist); else the given fallback.
QImage FilePicture(const std::wstring& path, const QImage& fallback)
{
    const QPixmap picture = FileTypePicture(NameOf(path), kFileIconSide);
    return picture.isNull() ? fallback : picture.toImage();
}

QTextCharFormat LineFormat()
{
    // "微软雅黑" 9 pt black, as the links beside it.
    QTextCharFormat format = ConversationTextFormat(0);
    format.setFontFamilies({QStringLiteral("微软雅黑")});
    format.setFontPointSize(9);
    return format;
}

void ScrollToEnd(CVisRichEditCtrl* view)
{
    ScrollViewToEnd(*view);
    view->update();
}

} // namespace

// ---- The check ---------------------------------------------------------------------------------

bool CChatDialog::CheckOfflineFile(const std::wstring& path)
{
    CUserSet* settings = ChatEnvironment().UserSet();
    std::optional<int32_t> permission;
    int32_t granted = 0;
    if (settings && settings->GetPermissionLimit(L"limit_offline_file", granted))
        permission = granted;
    const int limit = chatfile::OfflineLimitMb(permission);
    chatfile::OfflineCheckResult check = chatfile::CheckOfflineFile(platform::W2UTF8(path), limit);
    if (check.result == chatfile::OfflineCheck::Ok)
        check = CheckOfflineFileFitsMessage(path);
    if (check.result == chatfile::OfflineCheck::Ok)
        return true;
    ShowStatusNotice(check.notice);
    if (check.result == chatfile::OfflineCheck::TooLarge)
        ChatEnvironment().MessageBox(this, check.notice, L"消息管理器");
    return false;
}

// ---- Offering ------------------------------------------------------------------------------------

void CChatDialog::SendOfflineFile()
{
    const std::wstring path = ChatEnvironment().ChooseOfflineFile(this);
    if (path.empty() || !CheckOfflineFile(path))
        return;
    OfferOfflineFile(path, false);
}

void CChatDialog::DropOfflineFile(const std::wstring& path)
{
    if (path.empty() || !CheckOfflineFile(path))
        return;
    OfferOfflineFile(path, true);
}

void CChatDialog::OfferOfflineFile(const std::wstring& path, bool dropped)
{
    if (!m_view)
        return;
    QImage separator = dropped ? SkinImage(kSkinSeparatorImage) : QImage();
    if (separator.isNull())
        separator = NoticeImage(155);
    m_view->InsertBitmap(separator, std::nullopt);
    BreakAndFollow(*m_view);
    if (dropped)
        ShowStatusNotice(L" 该好友不在线，他/她下次登录时会看到您发的离线文件。");
    QImage fallback = SkinImage(kSkinFileImage);
    if (fallback.isNull())
        fallback = NoticeImage(chat::kIconFile);
    const std::wstring name = NameOf(path);
    m_view->InsertBitmap(FilePicture(path, fallback), richedit::PictureInfo(path, 0, 4, name));
    AppendAndFollow(*m_view, QString::fromStdWString(name), LineFormat());
    BreakAndFollow(*m_view);
    const int value = NextFileLinkId();
    LinkRecord cancel;
    cancel.kind = 3;
    cancel.value = value;
    cancel.target = path;
    m_view->AppendLinkRecord(L"取消", cancel);
    AppendAndFollow(*m_view, QStringLiteral("  "), LineFormat());
    LinkRecord send;
    send.kind = 2;
    send.value = value;
    send.target = path;
    send.second = platform::UTF82W(ChatReceivedFilesFolder());
    m_view->AppendLinkRecord(L"发送离线文件", send);
    BreakAndFollow(*m_view);
    ScrollToEnd(m_view);
}

// ---- Received files ------------------------------------------------------------------------------

void CChatDialog::ShowReceivedOfflineFile(const std::wstring& name, const std::wstring& path, bool overBound)
{
    if (!m_view)
        return;
    ShowStatusNotice(L" 收到离线文件。");
    m_view->InsertBitmap(FilePicture(path.empty() ? name : path, NoticeImage(chat::kIconFile)), std::nullopt);
    AppendAndFollow(*m_view, QString::fromStdWString(path.empty() ? name : NameOf(path)), LineFormat());
    BreakAndFollow(*m_view);
    if (overBound) {
        AppendAndFollow(*m_view, QString::fromWCharArray(richedit::kOfflineFileOverBoundText), LineFormat());
        BreakAndFollow(*m_view);
    }
    if (!path.empty()) {
        // A file the reader could not store gets no links: there is nothing
        // to receive, save or delete.
        const int value = NextFileLinkId();
        const std::wstring folder = platform::UTF82W(ChatReceivedFilesFolder());
        m_view->AppendLink(L"拒绝", 6, value, path);
        AppendAndFollow(*m_view, QStringLiteral("\t"), LineFormat());
        LinkRecord accept;
        accept.kind = 4;
        accept.value = value;
        accept.target = path;
        accept.second = folder;
        m_view->AppendLinkRecord(L"接收", accept);
        AppendAndFollow(*m_view, QStringLiteral("\t"), LineFormat());
        LinkRecord saveAs;
        saveAs.kind = 5;
        saveAs.value = value;
        saveAs.target = path;
        saveAs.second = path;
        m_view->AppendLinkRecord(L"另存为", saveAs);
        BreakAndFollow(*m_view);
    }
    ScrollToEnd(m_view);
}

void CChatDialog::ShowOfflineFileSaved(const std::wstring& path, const std::wstring& folder)
{
    AddHistoryNotice(chat::kIconFile, L" 已经成功接收离线文件，已保存至： " + path, true);
    const int value = NextFileLinkId();
    // Each link is followed by its blank: the two stand one blank apart.
    m_view->AppendLink(L"打开文件", 8, value, path);
    m_view->AppendLink(L"打开文件夹", 9, value, folder);
    BreakAndFollow(*m_view);
    ScrollToEnd(m_view);
    WriteChatHistory(L"已经成功接收离线文件，已保存至“" + path + L"”", true, 0);
}

// ---- The links -------------------------------------------------------------------------------------

int CChatDialog::OnOfflineFileLink(uint32_t message, const std::wstring& path)
{
    const std::wstring name = NameOf(path);
    switch (message) {
    case richedit::kMsgLinkCancel:
        AddHistoryNotice(chat::kIconFile, L" 离线文件“" + name + L"”已经被取消", true);
        WriteChatHistory(L"离线文件“" + name + L"”已经取消发送", true, 0);
        return 1;
    case richedit::kMsgLinkAccept:
        if (FileServerMissing())
            ShowFileServerMissingNotice(GetSafeHwnd());
        else
            ShowOfflineFileSaved(path, FolderOf(path));
        return 1;
    case richedit::kMsgLinkRefuse: {
        const std::wstring text = L"已经拒绝接收离线文件“" + name + L"”";
        AddHistoryNotice(chat::kIconFile, text, true);
        WriteChatHistory(text, true, 0);
        // The stored file stays where the reader put it: refusing only
        // answers the offer, and the user may still want what is there.
        return 1;
    }
    case richedit::kMsgLinkSaveAs: {
        if (FileServerMissing()) {
            ShowFileServerMissingNotice(GetSafeHwnd());
            return 1;
        }
        // The dialog starts where the file is kept (the received-files
        // folder), not in the program's current folder.
        const std::wstring chosen = ChatEnvironment().ChooseSavePath(this, path);
        if (chosen.empty())
            return 1;
        // Saved only when the copy is whole, or the chosen path is the
        // stored file itself.
        if (!chatfile::SaveStoredFileAs(platform::W2UTF8(path), platform::W2UTF8(chosen))) {
            OVIK_LOG_PV(ClientLog());
            return 1;
        }
        ShowOfflineFileSaved(chosen, FolderOf(chosen));
        return 0;
    }
    default:
        return 1;
    }
}
