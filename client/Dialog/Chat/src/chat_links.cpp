#include "chat/chat_links.h"

#include "chat/chat_dialog.h"
#include "chat/chat_environment.h"
#include "chat/chat_ui.h"
#include "conversation/conversation_views.h"

#include "event/client_log.h"
#include "modules/webmail_sso.h"
#include "msgflow/context.h"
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

namespace {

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

std::wstring ViewAsHtml(const QTextDocument& view)
{
    std::wstring html;
    for (QTextBlock block = view.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isImageFormat()) {
                html += EscapeHtml(fragment.text().toStdWString());
                continue;
            }
            // One object a character; the picture's file when it has one.
            const QString name = format.toImageFormat().name();
            const bool isFile = !name.isEmpty() && QFileInfo(name).isAbsolute();
            for (int i = 0; i < fragment.length(); ++i)
                html += isFile ? L"<IMG  src=\"file:///" + EscapeHtml(name.toStdWString()) + L"\">" : L" ";
        }
        html += L"<BR>";
    }
    return html;
}

} // namespace chat

// ---- The chat window's handlers --------------------------------------------------------------

int CChatDialog::CheckOnline()
{
    if (ChatEnvironment().SignedIn())
        return 0;
    ShowStatusNotice(chat::kNoticeSignedOut);
    return 1;
}

int CChatDialog::OnStartGroupChat()
{
    IChatEnvironment& env = ChatEnvironment();
    if (!env.HasApp())
        return 0;
    if (CheckOnline() != 0)
        return 1;
    CUserSet* settings = env.UserSet();
    if (settings && !settings->HasPermission(L"allow_muc_invite")) {
        env.MessageBox(this, L"您没有发起多人会话的权限", L"消息管理器");
        return 0;
    }
    const chat::PeerLookup lookup = env.LookUpPeer(GetKey());
    const std::optional<chat::PeerEntry>& peer = lookup.friendEntry ? lookup.friendEntry : lookup.directoryEntry;
    if (!peer)
        return 1;
    if (peer->status == 0) {
        ShowStatusNotice(L"对方已经处于离线状态。");
        return 1;
    }
    ChatLinksEnvironment().OpenGroupPicker(this, {GetKey()});
    return 0;
}

int CChatDialog::OnMailButton(bool exec)
{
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
        if (exec)
            m_mailMenu->exec(QCursor::pos());
        return 0;
    }
    if (CheckOnline() != 0)
        return 1;
    ChatLinksEnvironment().OpenWebMail(settings->account, GetKey());
    return 0;
}

void CChatDialog::OnMailCommand(bool withConversation)
{
    if (!ChatEnvironment().UserSet() || CheckOnline() != 0)
        return;
    if (withConversation) {
        const std::wstring body = m_view ? chat::ViewAsHtml(*m_view->document()) : std::wstring();
        ChatLinksEnvironment().OpenMail(this, GetKey(), &body);
    } else {
        ChatLinksEnvironment().OpenMail(this, GetKey(), nullptr);
    }
    if (m_mailMenu)
        TickCommand(*m_mailMenu, withConversation ? kCmdMailConversation : kCmdMailPeer);
}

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
