/*
 * Handles the chat window's links and buttons that lead out of it, and turns a conversation view
 * into HTML for a mail body. OnConversationLink receives the messages and passes them to the group
 * chat and mail handlers, which check permissions or sign-in through ChatEnvironment(). What opens
 * next goes through ChatLinksEnvironment(), an object that can be replaced just as there. For a
 * mail with the conversation, the text is taken at once and joined by position with the picture
 * files when these arrive.
 */
#include "chat/chat_links.h"

#include "chat/chat_dialog.h"
#include "chat/chat_environment.h"
#include "chat/chat_ui.h"
#include "conversation/conversation_views.h"

#include "event/client_log.h"
#include "modules/webmail_sso.h"
#include "msgflow/context.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "richedit/rules.h"
#include "richedit/vis_rich_edit.h"
#include "utility/user_set.h"

#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextDocument>

#include <map>

namespace {

// Not owned; null selects the fallback object in ChatLinksEnvironment().
IChatLinksEnvironment* g_linksEnvironment = nullptr;

constexpr uint32_t kMainSettings = 2038;
constexpr uint32_t kCmdMailPeer = 1550;
constexpr uint32_t kCmdMailConversation = 1551;

} // namespace

// ---- Environment ------------------------------------------------------------------------

platform::WindowHandle IChatLinksEnvironment::MainWindow() { return MsgFlowContext().MainWindow(); }

bool IChatLinksEnvironment::OpenGroupPicker(QWidget*, const std::vector<std::wstring>&)
{
    // The user picker is not part of this build of the client yet.
    OVIK_LOG_PV(ClientLog());
    return false;
}

void IChatLinksEnvironment::OpenWebMail(const std::wstring& account, const std::wstring& peer)
{
    CWebMailSso sso;
    sso.OpenWebMail(account, &peer);
}

// The last argument is the mail body: null for a plain mail to the peer, not null when the
// conversation was asked for, even if it is empty. This default only logs the call.
void IChatLinksEnvironment::OpenMail(QWidget*, const std::wstring&, const std::wstring*) { OVIK_LOG_PV(ClientLog()); }

void IChatLinksEnvironment::Placeholder(QWidget* parent, const std::wstring& text)
{
    QMessageBox::information(parent, QString(), QString::fromStdWString(text));
}

void SetChatLinksEnvironment(IChatLinksEnvironment* environment) { g_linksEnvironment = environment; }

IChatLinksEnvironment& ChatLinksEnvironment()
{
    static IChatLinksEnvironment fallback;
    return g_linksEnvironment ? *g_linksEnvironment : fallback;
}

// ---- HTML of a view ------------------------------------------------------------------------

namespace chat {

// Each character is replaced once as it is read, so the "&" of a new entity is not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c". Both kinds of quotes are covered because PictureHtml puts the
// result inside a quoted attribute.
std::wstring EscapeHtml(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        case L'\'': out += L"&#39;"; break;
        default: out += c; break;
        }
    }
    return out;
}

namespace {

// The view's text, block by block, pictures as object characters; taken
// when asked so that the body is of that moment whatever arrives later.
struct BlockText {
    // Where the block starts in the document. Character i of text stands at position + i, which is
    // the key used to find a picture's file.
    int position = 0;
    QString text;
};

std::vector<BlockText> TakeBlocks(const QTextDocument& view)
{
    std::vector<BlockText> blocks;
    for (QTextBlock block = view.begin(); block.isValid(); block = block.next())
        blocks.push_back(BlockText{block.position(), block.text()});
    return blocks;
}

std::wstring PictureHtml(const std::wstring& path)
{
    if (path.empty())
        return L" ";
    // "file:///" and the absolute path without its leading '/': one URL.
    const std::wstring rest = path.front() == L'/' ? path.substr(1) : path;
    return L"<IMG  src=\"file:///" + EscapeHtml(rest) + L"\">";
}

// Each object character by the file at its position (a blank when none),
// every other character escaped, "<BR>" after each block.
std::wstring BlocksAsHtml(const std::vector<BlockText>& blocks, const std::map<int, std::wstring>& files)
{
    std::wstring html;
    for (const BlockText& block : blocks) {
        // Text goes in runs, so that a pair of surrogates stays one character.
        qsizetype runStart = 0;
        // The loop goes one step past the text so that the last run is written too. With "ab", a
        // picture and "c" in a block at position 10, i = 2 writes "ab" and looks up the file at
        // 12, then i = 4 writes "c" and stops.
        for (qsizetype i = 0; i <= block.text.size(); ++i) {
            if (i < block.text.size() && block.text.at(i) != QChar::ObjectReplacementCharacter)
                continue;
            html += EscapeHtml(block.text.mid(runStart, i - runStart).toStdWString());
            runStart = i + 1;
            // The end of the block has no picture. Without this stop the lookup would add a blank
            // to each block, or the picture of a neighbouring position.
            if (i == block.text.size())
                break;
            const auto file = files.find(block.position + static_cast<int>(i));
            html += PictureHtml(file == files.end() ? std::wstring() : file->second);
        }
        // Written for an empty block as well, so blank lines of the conversation survive.
        html += L"<BR>";
    }
    return html;
}

} // namespace

// Answers at once, but knows only pictures whose format names a file by its absolute path; the
// others become blanks. ViewAsHtmlLater has the view collect the files first.
std::wstring ViewAsHtml(const QTextDocument& view)
{
    // The files named by the pictures' own formats.
    std::map<int, std::wstring> files;
    for (QTextBlock block = view.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Text fragments carry no file and are passed over, so the map holds picture positions
            // only.
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat())
                continue;
            const QString name = fragment.charFormat().toImageFormat().name();
            if (name.isEmpty() || !QFileInfo(name).isAbsolute())
                continue;
            // Neighbouring pictures with the same format form one fragment, so each of its
            // positions gets the name. Storing only the first would turn the rest into blanks.
            for (int i = 0; i < fragment.length(); ++i)
                files[fragment.position() + i] = name.toStdWString();
        }
    }
    return BlocksAsHtml(TakeBlocks(view), files);
}

void ViewAsHtmlLater(CVisRichEditCtrl& view, std::function<void(std::wstring)> done)
{
    // Taken before the files are asked for and moved into the callback, which then no longer needs
    // the document. The positions reported with the pictures must count in the document as it is
    // now, or pictures land in the wrong place or become blanks.
    std::vector<BlockText> blocks = TakeBlocks(*view.document());
    // The user's own temporary folder (it ends with its separator): the
    // copies are of pictures of a private conversation.
    view.CollectPictureFilesLater(platform::GetTempDir(), [blocks = std::move(blocks), done = std::move(done)](
                                              std::vector<CVisRichEditCtrl::PictureFile> pictures) {
        std::map<int, std::wstring> files;
        for (const CVisRichEditCtrl::PictureFile& picture : pictures)
            files[picture.position] = picture.path;
        // Calling an empty std::function throws, so a caller may pass none.
        if (done)
            done(BlocksAsHtml(blocks, files));
    });
}

} // namespace chat

// ---- The chat window's handlers --------------------------------------------------------------

int CChatDialog::CheckOnline()
{
    // Three answers: 0xFFFF without an application, 1 when signed out, and 0 when online. Both
    // failures have shown their notice by then, so callers just test for non-zero and stop
    // quietly.
    if (!ChatEnvironment().HasApp()) {
        ShowStatusNotice(chat::kNoticeCannotDo);
        return 0xFFFF;
    }
    if (ChatEnvironment().SignedIn())
        return 0;
    ShowStatusNotice(chat::kNoticeSignedOut);
    return 1;
}

int CChatDialog::OnStartGroupChat()
{
    IChatEnvironment& env = ChatEnvironment();
    // Tested ahead of CheckOnline, so that without an application the call ends silently with 0
    // instead of showing a notice.
    if (!env.HasApp())
        return 0;
    if (CheckOnline() != 0)
        return 1;
    CUserSet* settings = env.UserSet();
    // Only settings that are present and lack the permission refuse; with no settings at all the
    // call goes on.
    if (settings && !settings->HasPermission(L"allow_muc_invite")) {
        env.MessageBox(this, L"您没有发起多人会话的权限", L"消息管理器");
        return 0;
    }
    const chat::PeerLookup lookup = env.LookUpPeer(GetKey());
    // A reference into lookup, which must therefore stay a named local. The friend entry is
    // preferred when both exist.
    const std::optional<chat::PeerEntry>& peer = lookup.friendEntry ? lookup.friendEntry : lookup.directoryEntry;
    if (!peer)
        return 1;
    if (peer->status == 0) {
        ShowStatusNotice(L"对方已经处于离线状态。");
        return 1;
    }
    // The picker starts with this peer as its only member. Its answer is not used, so 0 is
    // returned even when no picker opened.
    ChatLinksEnvironment().OpenGroupPicker(this, {GetKey()});
    return 0;
}

int CChatDialog::OnMailButton(bool exec)
{
    // Needed on both ways below, for the choice of mail type and for the account, so nothing can
    // be done without it.
    CUserSet* settings = ChatEnvironment().UserSet();
    if (!settings) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    if (settings->sendMailType == L"1124") {
        // The menu opens signed out too; its commands check.
        if (!m_mailMenu)
            m_mailMenu = MakeCommandMenu(
                this, {{kCmdMailPeer, QStringLiteral("发送邮件")}, {kCmdMailConversation, QStringLiteral("发送本次聊天内容")}},
                [this](uint32_t command) { OnMailCommand(command == kCmdMailConversation); });
        // With exec false the menu is built but not shown. It is made once and used again on later
        // calls.
        if (exec)
            m_mailMenu->exec(QCursor::pos());
        return 0;
    }
    // Only web mail is checked here, because it opens at once. The menu's commands are checked in
    // OnMailCommand.
    if (CheckOnline() != 0)
        return 1;
    ChatLinksEnvironment().OpenWebMail(settings->account, GetKey());
    return 0;
}

void CChatDialog::OnMailCommand(bool withConversation)
{
    // The menu may have been opened while signed out, so the check comes when a command is chosen.
    // Nothing is ticked if it fails.
    if (!ChatEnvironment().UserSet() || CheckOnline() != 0)
        return;
    if (withConversation && m_view) {
        // The pictures' files come once their copies are made; the view is
        // this window's child, so the window is still there then.
        chat::ViewAsHtmlLater(*m_view, [this](std::wstring body) { ChatLinksEnvironment().OpenMail(this, GetKey(), &body); });
    } else if (withConversation) {
        // Without a view the body is empty but still passed by address, so that OpenMail can tell
        // this from a plain mail, which gets null.
        const std::wstring body;
        ChatLinksEnvironment().OpenMail(this, GetKey(), &body);
    } else {
        ChatLinksEnvironment().OpenMail(this, GetKey(), nullptr);
    }
    // Marks the command just used. With a conversation this does not wait for the pictures, so the
    // tick can come before the mail opens.
    if (m_mailMenu)
        TickCommand(*m_mailMenu, withConversation ? kCmdMailConversation : kCmdMailPeer);
}

// True means that the message was one of these and result holds its answer. For any other message
// result is left untouched and the caller must deal with it.
bool CChatDialog::OnConversationLink(uint32_t message, intptr_t lParam, intptr_t& result)
{
    switch (message) {
    case WM_CHAT_FIND:
        result = OnStartGroupChat();
        return true;
    case WM_CHAT_MAIL:
        result = OnMailButton(true);
        return true;
    case WM_CHAT_SETTINGS:
        // Carries no pointer, so it can be posted and the link's handler returns without waiting.
        // The link with a page key below has to be sent, because its text lives only during the
        // call.
        if (const platform::WindowHandle main = ChatLinksEnvironment().MainWindow())
            platform::PostMessage(main, kMainSettings, 0, 0);
        result = 0;
        return true;
    case richedit::kMsgLinkSettings:
        // lParam: the page's key text, valid during the call; the main
        // window reads it from wParam.
        if (const platform::WindowHandle main = ChatLinksEnvironment().MainWindow())
            platform::SendMessage(main, kMainSettings, static_cast<uintptr_t>(lParam), 0);
        result = 0;
        return true;
    case WM_CHAT_VOICE:
    case WM_CHAT_VIDEO:
    case WM_CHAT_WEB:
    case WM_CHAT_LEAVE_WORD: {
        // The last text belongs to WM_CHAT_LEAVE_WORD, the only case left after the three tests. A
        // new message added to these labels needs its own test, or it would show that text.
        const wchar_t* text = message == WM_CHAT_VOICE  ? L"OnClickMike "
                              : message == WM_CHAT_VIDEO ? L"OnClickVideo "
                              : message == WM_CHAT_WEB   ? L"OnClickDisassit "
                                                         : L"OnClickSound ";
        ChatLinksEnvironment().Placeholder(this, text);
        result = 0;
        return true;
    }
    default:
        return false;
    }
}
