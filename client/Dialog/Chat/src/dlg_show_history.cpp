#include "chat/dlg_show_history.h"

#include "chat/chat_environment.h"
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
#include <QTextBlockFormat>
#include <QTextCursor>

namespace {

constexpr int kPageEditId = 5165;
constexpr int kViewId = 5166;
constexpr int kBodyIndentTwips = 230;
constexpr int kHistoryDpi = 96;

IHistoryPaneEnvironment g_defaultEnvironment;
IHistoryPaneEnvironment* g_historyEnvironment = nullptr;

// The link group of each received file's two links; one sequence for every
// pane, so that a group never repeats within a view.
int NextLinkId()
{
    static int counter = 0;
    return ++counter;
}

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
    // The view, a child, goes after this part of the pane, and its text
    // with it.
    if (m_view)
        m_view->verticalScrollBar()->disconnect(this);
    m_frontEnd.reset();
    m_store.close();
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

bool CDlgShowHistory::OpenStore()
{
    const std::wstring path = HistoryPaneEnvironment().PersonalDir() + L"history.db";
    if (m_store.is_open() && path == m_storePath)
        return true;
    m_store.close();
    m_storePath = path;
    // A damaged file is set aside and replaced here as in the client's own
    // store; whichever store meets the damage first does it, once.
    m_store.set_damage_handler([](const std::string& aside, const std::string& error) {
        HistoryPaneEnvironment().HistoryDamaged(aside, error);
    });
    if (!m_store.open(path)) {
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"history open failed");
        return false;
    }
    return true;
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
    m_paging.SetRecordCount(OpenStore() ? m_store.count_query(m_filter) : 0);
    ShowPage(m_paging.Pages());
    SetPageText(m_paging.Pages());
    return true;
}

void CDlgShowHistory::ClearView()
{
    if (m_view)
        m_view->ClearContent();
}

void CDlgShowHistory::ShowPage(int page)
{
    ClearView();
    // A page opens at its end (each record scrolls there as it goes in) and
    // keeps to it while it is laid out.
    m_atEnd = true;
    m_currentPage = page;
    m_shown = 0;
    // Page 0 (no records) asks for nothing: a negative offset would read
    // the first records of the store.
    if (!m_view || page < 1 || !m_store.is_open())
        return;
    // The bodies are read apart, as stored, one at a time: a body may hold
    // megabytes, of which the pane shows a bounded part.
    const history::query_handle query =
        m_store.open_query(m_filter, chat::CHistoryPaging::OffsetOf(page), history::bodies::apart);
    if (query == 0)
        return;
    IHistoryPaneEnvironment& env = HistoryPaneEnvironment();
    const std::wstring account = env.Account();
    for (int i = 0; i < chat::kHistoryPageSize; ++i) {
        const his_feild_st* record = m_store.read_query(query);
        if (!record)
            break;
        std::string stored;
        if (!m_store.read_body(query, stored))
            continue;
        std::optional<chat::HistoryMessage> message = chat::ParseHistoryMessage(std::move(stored));
        if (!message)
            continue;
        // A received file's path is shown whole.
        if (message->file)
            message->body = platform::UTF82W(message->bodyUtf8);
        AppendToView(*m_view, chat::HistoryHeader(env.DisplayName(record->from), record->from, std::time_t(record->time)),
                 ConversationTextFormat(chat::HistoryHeaderColor(record->from, account)));
        AppendIndentedBreak(*m_view, kBodyIndentTwips);
        if (message->file) {
            QTextCursor cursor(m_view->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertImage(ConversationFilePicture());
            AppendToView(*m_view, std::wstring(chat::kHistoryFileLine) + message->body,
                     ConversationTextFormat(chat::kHistoryFileColor));
            AppendIndentedBreak(*m_view, kBodyIndentTwips);
            // A plain blank before the links: the view finds a link's record
            // by the start of its run, which must not begin a line.
            AppendToView(*m_view, L" ", ConversationTextFormat(chat::kHistoryFileColor));
            const int link = NextLinkId();
            m_view->AppendLink(chat::kHistoryOpenFile, chat::kLinkOpenFile, link, message->body);
            m_view->AppendLink(chat::kHistoryOpenFolder, chat::kLinkOpenFolder, link,
                               chat::FolderOfPath(message->body));
        } else {
            QTextCharFormat format =
                richedit::ToTextCharFormat(richedit::LogFontToCharFormat(message->font, kHistoryDpi));
            format.setForeground(ColorRef(message->color));
            m_view->InsertHistoryUtf8(std::move(message->bodyUtf8), format, BuiltInFaceStill, platform::GetPictureDir(),
                                      history_body::kShownChars);
        }
        AppendIndentedBreak(*m_view, 0);
        ++m_shown;
    }
    m_store.close_query(query);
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
    // The owner's toggle hides the pane and gives the window its normal layout.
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
