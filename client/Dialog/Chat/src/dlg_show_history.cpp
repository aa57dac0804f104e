#include "chat/dlg_show_history.h"

#include "chat/chat_environment.h"
#include "chat/chat_file_pane.h"
#include "chat/history_launcher.h"
#include "chat/show_history_ui.h"

#include "app/user_app.h"
#include "common/history_body.h"
#include "controls/control_support.h"
#include "controls/edits.h"
#include "event/client_log.h"
#include "faces/face_panel.h"
#include "message/stanza_readers.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"
#include "richedit/rules.h"
#include "richedit/vis_rich_edit.h"
#include "skinres/skin_res.h"
#include "utility/user_set.h"

#include <QIntValidator>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <QTextBlockFormat>
#include <QTextCursor>

namespace {

constexpr int kPageEditId = 5165;
constexpr int kViewId = 5166;
constexpr int kBodyIndentTwips = 230;
constexpr int kHistoryDpi = 96;
// The characters of a chat one turn looks at for addresses to link.
constexpr int kLinkStepChars = 4096;

IHistoryPaneEnvironment g_defaultEnvironment;
IHistoryPaneEnvironment* g_historyEnvironment = nullptr;

} // namespace

// ---- Environment -------------------------------------------------------------------

std::wstring IHistoryPaneEnvironment::PersonalDir() { return platform::GetPersonalDir(); }

std::wstring IHistoryPaneEnvironment::Account()
{
    CUserSet* settings = ChatEnvironment().UserSet();
    return settings ? settings->account : std::wstring();
}

std::wstring IHistoryPaneEnvironment::DisplayName(const std::wstring& uid)
{
    return ChatEnvironment().FriendDisplayName(uid);
}

void IHistoryPaneEnvironment::MessageBox(QWidget* parent, const std::wstring& text)
{
    // Captioned "提示", as the pane's other boxes are, not with the program's name.
    ChatEnvironment().MessageBox(parent, text, L"提示");
}

bool IHistoryPaneEnvironment::StartHistoryManager(const std::vector<std::string>& arguments)
{
    return LaunchHistoryManager(arguments);
}

void IHistoryPaneEnvironment::HistoryDamaged(const std::string& aside, const std::string& error)
{
    if (CUserApp* app = CUserApp::Existing())
        app->ReportHistoryDamage(aside, error);
}

void SetHistoryPaneEnvironment(IHistoryPaneEnvironment* environment) { g_historyEnvironment = environment; }

IHistoryPaneEnvironment& HistoryPaneEnvironment() { return g_historyEnvironment ? *g_historyEnvironment : g_defaultEnvironment; }

// ---- Pane ---------------------------------------------------------------------------

CDlgShowHistory::CDlgShowHistory() = default;

CDlgShowHistory::~CDlgShowHistory()
{
    // The reader's thread ends first: nothing it hands over is left to
    // reach the pane.
    m_reader.reset();
    // The view, a child, goes after this part of the pane, and its text
    // with it.
    if (m_view)
        m_view->verticalScrollBar()->disconnect(this);
    m_frontEnd.reset();
}

CDlgShowHistory* CDlgShowHistory::Make(QWidget* parent, platform::WindowHandle owner)
{
    auto* pane = new CDlgShowHistory;
    if (pane->Create(parent, owner) == 0)
        return pane;
    OVIK_LOG_PV(ClientLog());
    delete pane;
    return nullptr;
}

int CDlgShowHistory::Create(QWidget* parent, platform::WindowHandle owner)
{
    if (!parent) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    m_owner = owner;
    setParent(parent);
    setObjectName(QStringLiteral("ChatHistoryPane"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    hide();
    const platform::WindowHandle handle = CreateWindowHandle();
    if (!handle) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    // The pane goes on without its form: the controls are made all the same.
    if (!m_frontEnd)
        m_frontEnd = std::make_unique<CChatShowHistoryUI>();
    if (!m_frontEnd->Init(this, handle))
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"p = FALSE");
    ApplySkin();

    m_pageEdit = new CPageNumEdit(this);
    m_pageEdit->setObjectName(QStringLiteral("HistoryPage%1").arg(kPageEditId));
    m_pageEdit->setAlignment(Qt::AlignCenter);
    m_pageEdit->setMaxLength(4);
    m_pageEdit->setValidator(new QIntValidator(0, 9999, m_pageEdit));
    m_pageEdit->setFrame(false);
    m_pageEdit->show();
    m_frontEnd->AttachPageWindow(m_pageEdit);

    m_view = new CVisRichEditCtrl(this);
    m_view->setObjectName(QStringLiteral("HistoryView%1").arg(kViewId));
    m_view->SetParentWindow(handle);
    // The owner routes the view's menu commands itself (CChatDialog's
    // window procedure): no "PrevOwnerWndProc" property nor replaced
    // window procedure, which Qt windows do not have.
    m_view->SetReadOnlyMode();
    m_view->setFrameShape(QFrame::NoFrame);
    // A page opens at its end and stays there while it is laid out: the
    // pane is filled before the window has widened it, and the view then
    // lays the page out again for its width a step at a time (and the
    // paragraphs of a huge chat's shown part as the event loop comes to
    // them), each step making the text taller below the place it stood.
    // Once the user moves the view off its end, it stays where it is put;
    // moved back to the end, it follows the end again.
    QScrollBar* bar = m_view->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (m_atEnd)
            bar->setValue(maximum);
    });
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { m_atEnd = value == bar->maximum(); });
    m_view->show();
    m_frontEnd->AttachHistoryWindow(m_view);
    return 0;
}

bool CDlgShowHistory::ShowHistory(int kind, const std::wstring& query)
{
    m_kind = kind;
    m_query = query;
    m_filter = his_feild_st{};
    if (kind == 1) {
        m_filter.type = L"single";
        m_filter.from = query;
    } else {
        m_filter.type = L"multi";
        m_filter.id = ParseDecimal64(query);
    }
    RequestPage(std::nullopt);
    return true;
}

void CDlgShowHistory::ClearView()
{
    // A page asked for before is no longer wanted.
    ++m_serial;
    m_loading = false;
    m_toPut.clear();
    if (m_reader)
        m_reader->Cancel();
    if (m_view)
        m_view->ClearContent();
}

void CDlgShowHistory::ShowPage(int page)
{
    m_currentPage = page;
    // Page 0 (no records) asks for nothing.
    if (!m_view || page < 1) {
        ClearView();
        m_shown = 0;
        return;
    }
    RequestPage(page);
}

void CDlgShowHistory::RequestPage(std::optional<int> page)
{
    if (!m_view)
        return;
    if (!m_reader) {
        // The reader's thread hands each page and each damage to the window
        // thread; both are dropped once the pane is gone.
        m_reader = std::make_unique<chat::CHistoryPageReader>(
            [this](chat::HistoryPage&& read) {
                auto shared = std::make_shared<chat::HistoryPage>(std::move(read));
                QMetaObject::invokeMethod(this, [this, shared] { PageRead(std::move(*shared)); }, Qt::QueuedConnection);
            },
            [this](const std::string& aside, const std::string& error) {
                QMetaObject::invokeMethod(
                    this, [aside, error] { HistoryPaneEnvironment().HistoryDamaged(aside, error); },
                    Qt::QueuedConnection);
            });
    }
    chat::HistoryPageRequest request;
    request.serial = ++m_serial;
    request.storePath = HistoryPaneEnvironment().PersonalDir() + L"history.db";
    request.filter = m_filter;
    request.page = page;
    request.folders = richedit::ReaderFolders{m_view->FaceFolder(), platform::GetPictureDir(), {}};
    request.textLimit = history_body::kShownChars;
    m_toPut.clear();
    m_loading = true;
    m_reader->Request(std::move(request));
}

void CDlgShowHistory::PageRead(chat::HistoryPage&& page)
{
    if (page.serial != m_serial || !m_view)
        return;
    if (page.records >= 0) {
        // The last page, counted first.
        m_paging.SetRecordCount(page.records);
        SetPageText(page.page);
    }
    m_view->ClearContent();
    // A page opens at its end (each record scrolls there as it goes in) and
    // keeps to it while it is laid out.
    m_atEnd = true;
    m_currentPage = page.page;
    m_shown = 0;
    if (!page.opened)
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"history page not read");
    m_toPut.assign(std::make_move_iterator(page.entries.begin()), std::make_move_iterator(page.entries.end()));
    PutNextRecord(m_serial);
}

void CDlgShowHistory::PutNextRecord(uint64_t serial)
{
    if (serial != m_serial || !m_view)
        return;
    if (m_toPut.empty()) {
        m_loading = false;
        return;
    }
    chat::HistoryPageEntry entry = std::move(m_toPut.front());
    m_toPut.pop_front();
    m_linkFrom = m_linkEnd = 0;
    IHistoryPaneEnvironment& env = HistoryPaneEnvironment();
    AppendToView(*m_view, chat::HistoryHeader(env.DisplayName(entry.from), entry.from, std::time_t(entry.time)),
                 ConversationTextFormat(chat::HistoryHeaderColor(entry.from, env.Account())));
    AppendIndentedBreak(*m_view, kBodyIndentTwips);
    if (entry.unreadable) {
        AppendToView(*m_view, chat::kHistoryUnreadable, ConversationTextFormat(0));
    } else if (entry.file) {
        QTextCursor cursor(m_view->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertImage(ConversationFilePicture());
        AppendToView(*m_view, std::wstring(chat::kHistoryFileLine) + entry.filePath,
                     ConversationTextFormat(chat::kHistoryFileColor));
        AppendIndentedBreak(*m_view, kBodyIndentTwips);
        // The two links on the next line, numbered as one group with the
        // received-file links of the conversation views; a blank line
        // after them.
        const int link = NextFileLinkId();
        m_view->AppendLink(chat::kHistoryOpenFile, chat::kLinkOpenFile, link, entry.filePath);
        m_view->AppendLink(chat::kHistoryOpenFolder, chat::kLinkOpenFolder, link, chat::FolderOfPath(entry.filePath));
        AppendIndentedBreak(*m_view, kBodyIndentTwips);
    } else {
        QTextCharFormat format = richedit::ToTextCharFormat(richedit::LogFontToCharFormat(entry.font, kHistoryDpi));
        format.setForeground(ColorRef(entry.color));
        QTextCursor end(m_view->document());
        end.movePosition(QTextCursor::End);
        m_linkFrom = end.position();
        m_view->InsertHistorySteps(std::move(entry.steps), format, BuiltInFaceStill);
        end.movePosition(QTextCursor::End);
        m_linkEnd = end.position();
    }
    AppendIndentedBreak(*m_view, 0);
    ++m_shown;
    LinkNextStep(serial);
}

void CDlgShowHistory::LinkNextStep(uint64_t serial)
{
    if (serial != m_serial || !m_view)
        return;
    // Web and mail addresses in the chat open on a click. A chat may be
    // made of thousands of them: they are linked a bounded step a turn,
    // the first with the text.
    if (m_linkFrom < m_linkEnd)
        m_linkFrom = m_view->LinkAddresses(m_linkFrom, m_linkEnd, kLinkStepChars);
    if (m_linkFrom < m_linkEnd) {
        QTimer::singleShot(0, this, [this, serial] { LinkNextStep(serial); });
        return;
    }
    // One record a turn: the window answers between the records of a page
    // of large chats.
    if (m_toPut.empty())
        m_loading = false;
    else
        QTimer::singleShot(0, this, [this, serial] { PutNextRecord(serial); });
}

void CDlgShowHistory::SetPageText(int page)
{
    if (m_frontEnd) {
        if (ISkinElement* text = m_frontEnd->GetStaticTextPage())
            SetSkinElementText(m_paging.PagesText(), text);
    }
    if (m_pageEdit)
        m_pageEdit->SetPageText(QString::number(page));
}

std::wstring CDlgShowHistory::PagesText() const
{
    ISkinElement* text = m_frontEnd ? m_frontEnd->GetStaticTextPage() : nullptr;
    return text ? text->GetText() : std::wstring();
}

int CDlgShowHistory::ApplySkin()
{
    if (!m_frontEnd || !m_frontEnd->GetForm()) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    return m_frontEnd->RefreshBackground(L"UIFChatHistory") == 0 ? 0 : 1;
}

void CDlgShowHistory::ClosePane()
{
    ClearView();
    if (m_frontEnd && m_view) {
        if (ISkinElement* host = m_frontEnd->GetHndShowHistory())
            host->Detach(m_view);
    }
    DestroyWindowHandle();
}

// ---- Handlers ---------------------------------------------------------------------------

void CDlgShowHistory::OnCloseHistory()
{
    // The owner's toggle (handled at once, as a sent message) hides the pane
    // and gives the window its normal layout; hiding the pane is then all the
    // cancel of this modeless child does.
    if (m_owner)
        platform::SendMessage(m_owner, m_kind == 1 ? kChatHistoryToggle : kGroupHistoryToggle, 0, 0);
    hide();
}

void CDlgShowHistory::OnMoreHistory()
{
    IHistoryPaneEnvironment& env = HistoryPaneEnvironment();
    if (!env.StartHistoryManager(chat::HistoryManagerArguments(env.PersonalDir(), env.Account(), m_query, m_kind)))
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"history manager not started");
}

void CDlgShowHistory::OnPrevPage()
{
    if (const auto page = m_paging.Previous(m_pageEdit->text().toStdWString())) {
        ShowPage(*page);
        SetPageText(*page);
    }
}

void CDlgShowHistory::OnNextPage()
{
    if (const auto page = m_paging.Next(m_pageEdit->text().toStdWString())) {
        ShowPage(*page);
        SetPageText(*page);
    }
}

void CDlgShowHistory::OnFirstPage()
{
    ShowPage(m_paging.First());
    SetPageText(m_paging.First());
}

void CDlgShowHistory::OnLastPage()
{
    ShowPage(m_paging.Last());
    SetPageText(m_paging.Last());
}

void CDlgShowHistory::OnGoToPage()
{
    const auto page = m_paging.GoTo(m_pageEdit->text().toStdWString());
    if (!page) {
        HistoryPaneEnvironment().MessageBox(this, chat::kHistoryBadPage);
        m_pageEdit->deselect();
        m_pageEdit->end(false);
        return;
    }
    ShowPage(*page);
    SetPageText(*page);
}

intptr_t CDlgShowHistory::WindowProc(uint32_t message, uintptr_t wParam, intptr_t)
{
    switch (message) {
    case WM_HISTORY_CLOSE: OnCloseHistory(); return 0;
    case WM_HISTORY_MORE: OnMoreHistory(); return 0;
    case WM_HISTORY_PREVIOUS: OnPrevPage(); return 0;
    case WM_HISTORY_FIRST: OnFirstPage(); return 0;
    case WM_HISTORY_NEXT: OnNextPage(); return 0;
    case WM_HISTORY_LAST: OnLastPage(); return 0;
    case ctl::WM_COMMAND:
        if ((wParam & 0xFFFF) == ID_PAGE_NUMBER_ENTER) {
            OnGoToPage();
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

void CDlgShowHistory::keyPressEvent(QKeyEvent* event)
{
    // Esc does not close the conversation window through its pane.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
