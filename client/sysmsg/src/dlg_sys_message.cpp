#include "sysmsg/dlg_sys_message.h"
#include "controls/window_placer.h"

#include "sysmsg/sysmsg_ui.h"

#include "dialog/manager_dialog.h"
#include "event/client_log.h"
#include "message/records.h"
#include "msgflow/msg_cache.h"
#include "msgflow/trans_message.h"
#include "platform/log.h"
#include "richedit/vis_rich_edit.h"
#include "skinres/skin_res.h"
#include "ui/return_to_pool.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTextDocument>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

// A failed check logs "p = v" with its source by __FILE__, this file's path in
// the tree, where a Windows build names ".\Dialog\DlgSysMessage"; the pool
// keeps a window whose creation failed, as it keeps every window.

namespace {

// The skin image of the window icon.
constexpr int kSysMessageIconImage = 40;
constexpr int kContentViewId = 1530;

} // namespace

std::wstring FormatSysMessageRecord(const SysMsgPageRecord& record)
{
    return L"发送人：" + record.sender + L"\r\n时间：" + record.time + L"\r\n标题：" + record.subject + L"\r\n内容：" +
           record.body;
}

namespace {

bool EndsAddress(wchar_t c)
{
    static const std::wstring stops = L"<>\"'，。、；：！？（）《》“”‘’";
    return std::iswspace(static_cast<wint_t>(c)) || stops.find(c) != std::wstring::npos;
}

// Where a web address starts inside the token, or npos.
size_t WebAddressStart(std::wstring_view token)
{
    std::wstring lower(token);
    for (wchar_t& c : lower)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    size_t first = std::wstring::npos;
    for (const wchar_t* prefix : {L"http://", L"https://", L"ftp://", L"www.", L"mailto:"}) {
        const size_t at = lower.find(prefix);
        if (at != std::wstring::npos && lower.size() > at + std::wcslen(prefix))
            first = std::min(first, at);
    }
    return first;
}

// What a click on the address opens, as the shell opens the address text:
// the text itself, a "www." one as a web address; empty when it is no
// well-formed web, ftp or mail address (shown as plain text then). A file:
// or other scheme in a received text is never a link: a click would open
// what its sender chose.
std::wstring AddressToOpen(std::wstring_view address)
{
    QString text = QString::fromWCharArray(address.data(), static_cast<qsizetype>(address.size()));
    if (text.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        text.prepend(QLatin1String("http://"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    const QString scheme = url.scheme().toLower();
    const bool opens = scheme == QLatin1String("mailto")
                           ? !url.path().isEmpty()
                           : (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                              scheme == QLatin1String("ftp")) &&
                                 !url.host().isEmpty();
    return opens ? text.toStdWString() : std::wstring();
}

} // namespace

std::vector<TextRun> SplitAddresses(const std::wstring& text)
{
    std::vector<TextRun> runs;
    auto addPlain = [&runs](std::wstring_view piece) {
        if (piece.empty())
            return;
        if (!runs.empty() && !runs.back().address)
            runs.back().text += piece;
        else
            runs.push_back({std::wstring(piece), false, {}});
    };
    const std::wstring_view all(text);
    size_t i = 0;
    while (i < all.size()) {
        size_t end = i;
        while (end < all.size() && !EndsAddress(all[end]))
            ++end;
        if (end == i) {
            addPlain(all.substr(i, 1));
            ++i;
            continue;
        }
        const std::wstring_view token = all.substr(i, end - i);
        const size_t web = WebAddressStart(token);
        const std::wstring opens = web != std::wstring_view::npos ? AddressToOpen(token.substr(web)) : L"";
        if (!opens.empty()) {
            addPlain(token.substr(0, web));
            runs.push_back({std::wstring(token.substr(web)), true, opens});
        } else {
            addPlain(token);
        }
        i = end;
    }
    return runs;
}

CDlgSysMessage* ShowSysMessageViewer()
{
    CManagerDialog* manager = GetAppDialogManager();
    if (!manager) {
        OVIK_LOG_PV(ClientLog());
        return nullptr;
    }
    // The one in use, else a new one.
    COvikIMDialogBase* window = manager->Find(DLG_SYSMESSAGE, kSysMessageKey);
    if (!window)
        window = manager->GetOrCreate(DLG_SYSMESSAGE, kSysMessageKey);
    auto* viewer = dynamic_cast<CDlgSysMessage*>(window);
    if (!viewer) {
        OVIK_LOG_PV(ClientLog());
        return nullptr;
    }
    viewer->ShowCurrentMessage();
    return viewer;
}

CDlgSysMessage::CDlgSysMessage() : COvikIMDialogBase(DLG_SYSMESSAGE) {}

CDlgSysMessage::~CDlgSysMessage()
{
    // The front end first: it stops the form's events before the widgets go.
    m_frontEnd.reset();
}

void CDlgSysMessage::Register(CManagerDialog& manager)
{
    manager.SetWindowClass(DLG_SYSMESSAGE, []() -> COvikIMDialogBase* { return new CDlgSysMessage; });
}

int CDlgSysMessage::Activate()
{
    if (CSkinRes* resources = GetAppSkinRes()) {
        const QPixmap icon = resources->GetBitmap(resources->GetImageName(kSysMessageIconImage));
        if (!icon.isNull())
            setWindowIcon(QIcon(icon));
    }
    setWindowTitle(QString::fromStdWString(kSysMessageTitle));
    return 0;
}

int CDlgSysMessage::OnCreated() { return RefreshSkin(); }

int CDlgSysMessage::RefreshSkin()
{
    if (!m_frontEnd) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    CSkinRes* resources = GetAppSkinRes();
    ISkinElement* background = m_frontEnd->GetUIFSysMessage();
    if (!resources || !background) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    resources->SetControlImage(resources->GetBackgroundName(resources->GetCurrentSkin()), background);
    return 0;
}

int CDlgSysMessage::CreateWnd()
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // Shown without being activated: the focus stays where the user is.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QString::fromStdWString(kSysMessageTitle));
    // The program's own active window only: Qt sees no other program's
    // windows, so there is no foreground window to fall back on.
    m_previous = QApplication::activeWindow();
    const platform::WindowHandle handle = CreateWindowHandle();
    if (!handle) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    if (!m_frontEnd)
        m_frontEnd = std::make_unique<CDlgSysMessageUI>();
    if (!m_frontEnd->Init(this, handle)) {
        OVIK_LOG_PV(ClientLog());
        m_frontEnd.reset();
        HandBack();
        return 1;
    }
    m_content = new CVisRichEditCtrl(this);
    m_content->setObjectName(QStringLiteral("SysMessageContent%1").arg(kContentViewId));
    m_content->SetParentWindow(handle);
    m_frontEnd->AttachContentWindow(m_content);
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(12);
    m_content->setFont(font);
    m_content->SetReadOnlyMode();
    m_content->show();

    windowplace::PlaceCentred(*this);
    return 0;
}

// "CDlgSysMessage::Release\r\n" and "CDlgSysMessage::OnRecycle\r\n" are
// lines of the client log: nothing here catches a debugger's output.
int CDlgSysMessage::Release()
{
    platform::Write_LogW(ClientLog(), 3, 3, __FILE__, __LINE__, L"CDlgSysMessage::Release\r\n");
    hide();
    DestroyWindowHandle();
    return 0;
}

int CDlgSysMessage::OnRecycle()
{
    m_store.Clear();
    platform::Write_LogW(ClientLog(), 3, 3, __FILE__, __LINE__, L"CDlgSysMessage::OnRecycle\r\n");
    return 0;
}

int CDlgSysMessage::Notify(int code, int value)
{
    if (code != NOTIFY_SHOW_WINDOW || GetShowState() == -1)
        return 0;
    if (value == 0) {
        hide();
        COvikIMDialogBase::SetShowState(2);
    } else if (value == 5) {
        if (!TrayInUse())
            SendTipDelete(GetKey());
        ShowCurrentMessage();
    }
    return 0;
}

int CDlgSysMessage::ReturnToPool()
{
    m_store.Clear();
    if (m_content)
        m_content->ClearContent();
    CManagerDialog* manager = GetAppDialogManager();
    if (!manager)
        return 0;
    // May delete this window: nothing after it touches a member.
    manager->Recycle(this, DLG_SYSMESSAGE);
    return 0;
}

void CDlgSysMessage::HandBack()
{
    m_store.Clear();
    CManagerDialog* manager = GetAppDialogManager();
    if (!manager) {
        OVIK_LOG_PV(ClientLog());
        return;
    }
    manager->Recycle(this, DLG_SYSMESSAGE);
}

void CDlgSysMessage::ReturnToPoolLater() { ui::ReturnToPoolLater(this); }

void CDlgSysMessage::ShowCurrentMessage()
{
    if (MsgFlowContext().IsLocked()) {
        hide();
    } else {
        show();
    }
    const SysMsgPageRecord* record = m_store.Current();
    if (!record)
        return;
    ShowRecord(*record);
    if (IMMsgCacheMgr* cache = MsgFlowContext().GetMsgCacheMgr())
        cache->RemoveSender(kSysMessageKey, true);
}

void CDlgSysMessage::AddMessage(const std::wstring& from, const std::wstring& subject, const std::wstring& body,
                                const std::wstring& time, bool popup)
{
    m_store.Add(from, subject, body, time, popup);
    UpdatePageButtons();
    if (popup)
        ShowCurrentMessage();
}

void CDlgSysMessage::ShowRecord(const SysMsgPageRecord& record)
{
    if (!m_content)
        return;
    m_content->ClearContent();
    // The text is written whole, then each address is made a link where it
    // stands, as the rich edit's own detection marks one: no character is
    // added, and what follows an address keeps the plain format. A click
    // opens the address (kind 9): a "www." one as a web address, where the
    // shell would take the bare text for a file.
    auto end = [this] { return m_content->document()->characterCount() - 1; };
    struct Address {
        int start, end;
        std::wstring opens;
    };
    std::vector<Address> addresses;
    for (const TextRun& run : SplitAddresses(FormatSysMessageRecord(record))) {
        const int start = end();
        m_content->AppendText(run.text);
        if (run.address)
            addresses.push_back({start, end(), run.opens});
    }
    for (const Address& address : addresses) {
        LinkRecord link;
        link.kind = 9;
        link.target = address.opens;
        m_content->MarkLink(address.start, address.end, link);
    }
}

void CDlgSysMessage::UpdatePageButtons()
{
    const int count = m_store.Count();
    const int current = m_store.CurrentIndex();
    if (current < 0 || current >= count)
        return;
    if (ISkinElement* next = FindUIControl(L"BtnNext", m_frontEnd.get()))
        next->SetEnabled(current != count - 1, -1);
    if (ISkinElement* previous = FindUIControl(L"BtnPrev", m_frontEnd.get()))
        previous->SetEnabled(current != 0, -1);
}

bool CDlgSysMessage::IsVisible() const { return isVisible(); }
bool CDlgSysMessage::IsMinimised() const { return isMinimized(); }

intptr_t CDlgSysMessage::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    (void)wParam;
    switch (message) {
    case WM_SYSMSG_TO_VIEWER: {
        // The record comes in lParam, as every record the message layer
        // posts: its queue frees the records of messages it drops by
        // lParam.
        std::unique_ptr<FiveStringRecord> record(reinterpret_cast<FiveStringRecord*>(lParam));
        // Only "yes" exactly pops up; "YES" in capitals does not.
        if (record)
            AddMessage(record->s1, record->s2, record->s4, record->s3, record->s5 == L"yes");
        return 0;
    }
    case WM_SYSMSG_CLOSE:
        ReturnToPoolLater();
        return 0;
    case WM_SYSMSG_NEXT:
    case WM_SYSMSG_PREV:
        if (const SysMsgPageRecord* record = message == WM_SYSMSG_NEXT ? m_store.Next() : m_store.Previous()) {
            UpdatePageButtons();
            ShowRecord(*record);
        }
        return 0;
    case WM_SYSMSG_MAXIMISE:
        if (isMaximized())
            showNormal();
        else
            showMaximized();
        return 0;
    case WM_SYSMSG_MINIMISE:
        showMinimized();
        return 0;
    default:
        return 0;
    }
}

bool CDlgSysMessage::event(QEvent* e)
{
    // Activated other than by a click inside it (its own showing, the
    // keyboard, another program): the window that was active gets its
    // activation back.
    if (e->type() == QEvent::WindowActivate && QGuiApplication::mouseButtons() == Qt::NoButton && m_previous &&
        m_previous != this)
        m_previous->activateWindow();
    return QWidget::event(e);
}

void CDlgSysMessage::closeEvent(QCloseEvent* e)
{
    e->ignore();
    ReturnToPoolLater();
}
