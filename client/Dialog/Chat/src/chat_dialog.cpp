#include "chat/chat_dialog.h"
#include "controls/window_placer.h"

#include "avatars/avatar_pictures.h"

#include "chat/chat_environment.h"
#include "chat/chat_file_pane.h"
#include "chat/chat_ui.h"
#include "chatfile/chat_file_logic.h"
#include "conversation/chat_font_dialog.h"
#include "conversation/conversation_views.h"
#include "chat/dlg_show_history.h"
#include "chat/held_messages.h"

#include "dialog/manager_dialog.h"
#include "event/client_log.h"
#include "faces/face_panel.h"
#include "faces/screenshot_view.h"
#include "message/records.h"
#include "msgflow/chat_packets.h"
#include "msgflow/incoming_batch.h"
#include "msgflow/message.h"
#include "msgflow/trans_message.h"
#include "platform/folders.h"
#include "platform/history_store.h"
#include "platform/log.h"
#include "platform/text.h"
#include "common/frame.h"
#include "richedit/rich_format.h"
#include "richedit/rules.h"
#include "richedit/small_edits.h"
#include "richedit/vis_rich_edit.h"
#include "skinres/skin_res.h"
#include "utility/login_record.h"
#include "utility/user_set.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>
#include <QtMath>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <utility>

namespace {

constexpr int kDpi = 96;

std::atomic<int> g_chatWindows{0};
QPointer<CChatDialog> g_lastFocused;

std::wstring ReceivedFolder() { return platform::UTF82W(ChatReceivedFilesFolder()); }

// The small pictures of the conversation view's notices: the rule above a
// notice, a red dot (transfer stopped), a file and an information mark
// (nudges, offline). Only the red dot is the chat window's own.
QImage NoticePicture(int id)
{
    switch (id) {
    case 155:
        return NoticeRulePicture();
    case chat::kIconStopped: {
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(Qt::transparent);
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0xD9, 0x30, 0x25));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(3, 3, 10, 10));
        return icon;
    }
    case chat::kIconFile:
        return ConversationFilePicture(true);
    default:
        return NoticeInfoPicture();
    }
}

} // namespace

CChatDialog* LastFocusedChat() { return g_lastFocused.data(); }

CConversationFrontEnd* CChatDialog::SkinFrontEnd() const { return m_frontEnd.get(); }
CUserSet* CChatDialog::UserSettings() { return ChatEnvironment().UserSet(); }
void CChatDialog::Notice(const std::wstring& text) { ChatEnvironment().MessageBox(this, text, Caption()); }
QString CChatDialog::ChoosePicture() { return ChatEnvironment().ChoosePicture(this, true); }
void CChatDialog::OnInputFocused() { g_lastFocused = this; }

QImage CChatDialog::NoticeImage(int id) { return NoticePicture(id); }

// ---- Normal pane -----------------------------------------------------------------

CChatNormalDialog::CChatNormalDialog() = default;

CChatNormalDialog::~CChatNormalDialog() { m_frontEnd.reset(); }

int CChatNormalDialog::CreatePane(QWidget* parent)
{
    if (!parent) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    setParent(parent);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    const platform::WindowHandle handle = CreateWindowHandle();
    if (!handle) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    if (!m_frontEnd)
        m_frontEnd = std::make_unique<CChatNormalUI>();
    if (!m_frontEnd->Init(this, handle)) {
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"p = FALSE");
        return -1;
    }
    return 0;
}

bool CChatNormalDialog::SetAvatarFile(const std::wstring& path, bool peer)
{
    if (!m_frontEnd) {
        OVIK_LOG_PV(ClientLog());
        return false;
    }
    return m_frontEnd->SetAvatarPicture(path, peer);
}

bool CChatNormalDialog::SetDefaultAvatar(bool online, bool peer, bool male)
{
    if (!m_frontEnd) {
        OVIK_LOG_PV(ClientLog());
        return false;
    }
    return m_frontEnd->SetDefaultAvatar(online, peer, male);
}

// ---- Construction and the pool ----------------------------------------------------------

CChatDialog::CChatDialog() : CConversationWindow(DLG_CHAT, L"UifChat", chat::kTipCaption)
{
    ++g_chatWindows;
    setAcceptDrops(true); // files dropped on the window are sent
    m_nudge = std::make_unique<chat::CNudgeImpl>(*this, ChatEnvironment().Clock());
    m_typingNotifier = std::make_unique<chat::CTypingNotifier>(ChatEnvironment().Clock());
}

CChatDialog::~CChatDialog()
{
    // The front ends first: they stop the forms' events before the widgets go.
    m_frontEnd.reset();
    --g_chatWindows;
}

int CChatDialog::WindowCount() { return g_chatWindows.load(); }

void CChatDialog::Register(CManagerDialog& manager)
{
    manager.SetWindowClass(DLG_CHAT, []() -> COvikIMDialogBase* { return new CChatDialog; });
}

void CChatDialog::ShowNewOwnAvatar(CManagerDialog& manager)
{
    // The windows are taken under the manager's lock and drawn after it:
    // drawing never holds a lock that other threads take.
    std::vector<std::shared_ptr<COvikIMDialogBase>> used;
    {
        std::lock_guard lock(manager.Lock());
        if (CDialogPool* pool = manager.GetPool(DLG_CHAT)) {
            for (std::shared_ptr<COvikIMDialogBase>& window : pool->Windows())
                if (window->IsUsed())
                    used.push_back(std::move(window));
        }
    }
    for (const std::shared_ptr<COvikIMDialogBase>& window : used)
        if (auto* chat = dynamic_cast<CChatDialog*>(window.get()))
            chat->RefreshOwnAvatar();
}

int CChatDialog::CreateWnd()
{
    m_ownerAtCreation = QApplication::activeWindow();
    const platform::WindowHandle handle = OpenFrame(chat::kChatWidth, chat::kChatHeight);
    if (!handle)
        return 1;
    if (!OpenFrontEnd(m_frontEnd, handle))
        return 1;

    // The normal pane; the window goes on without it when it cannot be made.
    m_normalPane = new CChatNormalDialog;
    if (m_normalPane->CreatePane(this) != 0) {
        OVIK_LOG_PV(ClientLog());
        delete m_normalPane;
        m_normalPane = nullptr;
    }
    m_historyPane = CDlgShowHistory::Make(this, handle);
    // The voice and video panes are made by nothing: nothing shows them.

    MakeViews(handle, QStringLiteral("Chat"));
    // The input box keeps its own text limit (MakeViews).
    QObject::connect(m_input, &QTextEdit::textChanged, this, [this] { OnInputChanged(); });

    // The default picture stands in for an avatar still being decoded; the
    // avatar replaces it when it arrives.
    if (AvatarPictures* avatars = AvatarPictures::Instance()) {
        QObject::connect(avatars, &AvatarPictures::PictureReady, this, [this](const QString& path) {
            if (m_normalPane && ShowsAvatarFile(path.toStdWString()))
                RefreshNormalPane();
        });
    }

    if (m_normalPane)
        m_normalPane->show();
    PutIntoRight(m_normalPane);
    m_paneMode = 0;
    PlaceViews(QStringLiteral("Chat"), false);
    // The strip's height and text change apart: its lines are placed again
    // after either.
    QObject::connect(m_strip->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { CentreStripLines(); });

    if (CUserSet* settings = ChatEnvironment().UserSet())
        m_input->setCurrentCharFormat(richedit::ToTextCharFormat(UserFont(*settings)));
    return 0;
}

int CChatDialog::Activate()
{
    // A window from the pool starts at its normal size, whether the last
    // chat in it was maximised or minimised: a resize alone leaves the
    // window system's window in that state, and showing it brings it back.
    if (windowState() != Qt::WindowNoState || (windowHandle() && windowHandle()->windowStates() != Qt::WindowNoState))
        setWindowState(Qt::WindowNoState);
    resize(chat::kChatWidth, chat::kChatHeight);
    windowplace::PlaceCentred(*this);
    if (m_frontEnd) {
        if (ISkinElement* maximise = m_frontEnd->GetCbkChatMax())
            maximise->SetCheck(0);
    }
    // Changed details (the gender picks the default picture) refresh the
    // avatars at once. A new own avatar reaches the open windows through
    // ShowNewOwnAvatar: the avatar-changed signal is raised on the session's
    // thread, so its one receiver, the main window, hands it to this thread.
    if (CUserSet* settings = ChatEnvironment().UserSet()) {
        settings->SettingsChanged.disconnect(this);
        settings->SettingsChanged.connect(this, &CChatDialog::RefreshNormalPane);
    }
    // A hidden window is laid out for its peer when it is first shown or
    // changed: a flood of senders hands hidden windows from one to the next
    // far more often than anyone looks at them.
    m_prepareDue = true;
    if (isVisible() || isMinimized())
        EnsurePrepared();
    m_seen = isVisible();
    m_pinned = false;
    // Unread messages of this sender that an earlier window held: shown
    // when this window is, unless the user has dismissed them meanwhile.
    IChatEnvironment& env = ChatEnvironment();
    if (!env.IsPendingSender(GetKey())) {
        const CUserSet* settings = env.UserSet();
        chat::HeldMessages().Take(settings ? settings->account : std::wstring(), GetKey());
    } else if (!HoldsReceived()) {
        ScheduleHeldLayout();
    }
    return 0;
}

void CChatDialog::EnsurePrepared()
{
    if (!m_prepareDue)
        return;
    m_prepareDue = false;
    SetupToolRows();
    RefreshTitle();
    RefreshNormalPane();
    m_paneMode = 0;
    CloseSidePane();
}

void CChatDialog::setVisible(bool visible)
{
    if (visible)
        EnsurePrepared();
    CConversationWindow::setVisible(visible);
}

void CChatDialog::OpenChatDialog()
{
    // Laid out before the base places it again at its final size.
    EnsurePrepared();
    CConversationWindow::OpenChatDialog();
}

COvikIMDialogBase::ReclaimRank CChatDialog::Reclaimable() const
{
    if (isVisible() || isMinimized() || m_seen || m_pinned || HasFilePane() || GetShowState() > 0)
        return kKeep;
    // A pending sender's window may still be waiting for the record the
    // message layer posted to it: it goes only after the spare ones.
    return ChatEnvironment().IsPendingSender(GetKey()) ? kHolding : kSpare;
}

void CChatDialog::PrepareReclaim()
{
    // What it received is in the store already, for the sender's next
    // window; a sender no longer pending was dismissed by the user.
    IChatEnvironment& env = ChatEnvironment();
    if (!env.IsPendingSender(GetKey())) {
        const CUserSet* settings = env.UserSet();
        chat::HeldMessages().Take(settings ? settings->account : std::wstring(), GetKey());
    }
}

void CChatDialog::SetupToolRows()
{
    if (!m_frontEnd)
        return;
    // The leave-word button stays hidden.
    m_frontEnd->ArrangeToolRows(
        m_firstRow, {L"BtnChatFind", L"BtnFileSend", L"BtnChat_Email", L"BtnChatSet"},
        {L"BtnChatFont", L"BtnChatFace", L"BtnChatShock", L"BtnChatOpen", L"BtnChatSnap", L"BtnChatLeaveword"},
        L"BtnChatRecord", m_secondRow, {L"BtnChatFont", L"BtnChatFace", L"BtnChatShock", L"BtnChatOpen", L"BtnChatSnap"});
}

int CChatDialog::Release()
{
    ClearConversation();
    StopFilePane();
    m_firstRow.items.clear();
    m_secondRow.items.clear();
    if (CUserSet* settings = ChatEnvironment().UserSet())
        settings->SettingsChanged.disconnect(this);
    DetachViews();
    // The process-wide face picker goes with any released chat window.
    faces::ChatFacePickerSlot().reset();
    m_facePickerShown = false;
    platform::KillTimer(GetSafeHwnd(), chat::CNudgeImpl::kTimerId);
    platform::KillTimer(GetSafeHwnd(), chat::CTypingIndicator::kTimerId);
    platform::KillTimer(GetSafeHwnd(), chat::CNoticeStrip::kTimerId);
    hide();
    DestroyWindowHandle();
    return 0;
}

int CChatDialog::OnRecycle()
{
    StopFilePane();
    hide();
    ClearConversation();
    m_stripState.Clear();
    // A window never laid out for its peer still shows what its last
    // recycling (or its making) left: nothing of it to reset.
    const bool laidOut = !m_prepareDue;
    if (laidOut)
        ShowStripText(L"");
    platform::KillTimer(GetSafeHwnd(), chat::CNoticeStrip::kTimerId);
    // A window given to another peer neither shakes on nor shows the old
    // peer's typing; the time of the last nudge sent stays.
    m_nudge->StopShake();
    platform::KillTimer(GetSafeHwnd(), chat::CNudgeImpl::kTimerId);
    platform::KillTimer(GetSafeHwnd(), chat::CTypingIndicator::kTimerId);
    m_typing.Reset();
    if (laidOut && m_frontEnd && GetAppSkinRes()) {
        if (m_normalPane)
            m_normalPane->SetDefaultAvatar(true, true, true);
        m_frontEnd->SetTitleText(L"");
        for (const wchar_t* name :
             {L"BtnChatFind", L"BtnFileSend", L"BtnChat_Email", L"BtnChatMike", L"BtnChatVideo", L"BtnChatWeb",
              L"BtnChatSet", L"BtnChatFont", L"BtnChatFace", L"BtnChatShock", L"BtnChatOpen", L"BtnChatSnap",
              L"BtnChatLeaveword", L"BtnChatRecord"})
            if (ISkinElement* element = m_frontEnd->Element(name))
                element->SetVisible(false, 0);
        m_firstRow.items.clear();
        m_secondRow.items.clear();
    } else if (laidOut) {
        OVIK_LOG_PV(ClientLog());
    }
    if (CUserSet* settings = ChatEnvironment().UserSet())
        settings->SettingsChanged.disconnect(this);
    CloseFacePicker();
    COvikIMDialogBase::SetShowState(0);
    m_seen = false;
    m_pinned = false;
    return 0;
}

void CChatDialog::ClearConversation()
{
    CloseBurstEdit();
    // A layout of held messages or a file block still to come belongs to
    // the conversation that goes.
    ++m_layoutGeneration;
    m_layoutScheduled = false;
    m_awaitingFile = false;
    // Nothing to clear in a window not laid out since it was handed out:
    // whatever adds to its boxes lays it out first.
    if (m_prepareDue && (!m_input || m_input->document()->isEmpty()) && (!m_view || m_view->document()->isEmpty()))
        return;
    if (m_input) {
        m_input->ClearContent();
        m_input->setPlainText(QString());
    }
    if (m_view)
        m_view->ClearContent();
}

int CChatDialog::Notify(int code, int value)
{
    EnsurePrepared();
    switch (code) {
    case NOTIFY_OFFLINE:
        if (m_frontEnd && GetAppSkinRes()) {
            m_frontEnd->SetStatusImage(0);
            setWindowIcon(QIcon(GetAppSkinRes()->GetBitmap(GetAppSkinRes()->GetImageName(6))));
        }
        StopFilePane();
        break;
    case NOTIFY_NET_ERROR:
        if (m_filePane) {
            AddHistoryNotice(chat::kIconStopped, chat::kNoticeNetLost, true);
            StopFilePane();
        }
        break;
    case NOTIFY_SHOW_WINDOW:
        if (GetShowState() == -1)
            break;
        if (value == 5) {
            Show();
            COvikIMDialogBase::SetShowState(1);
            if (!TrayInUse())
                SendTipDelete(GetKey());
        } else {
            if (value == 0)
                hide();
            COvikIMDialogBase::SetShowState(2);
        }
        break;
    default:
        break;
    }
    return 0;
}

void CChatDialog::Show()
{
    if (ChatEnvironment().IsLocked())
        return;
    show();
}

// ---- Closing --------------------------------------------------------------------

void CChatDialog::CloseRequested()
{
    if (m_paneMode == 1 && !ChatEnvironment().Ask(this, chat::kCloseDuringTransfer, chat::kCloseDuringTransferCaption))
        return;
    CloseSidePane();
    ReturnToPoolLater();
}

void CChatDialog::StopFilePane()
{
    if (!m_filePane)
        return;
    // The peer is told of every send cancelled and every file refused.
    if (CChatFilePane* pane = TransferPane())
        pane->Pane().CloseAll();
    CloseFilePane();
}

void CChatDialog::CloseFilePane()
{
    if (m_filePane) {
        if (m_frontEnd) {
            if (ISkinElement* right = m_frontEnd->GetRightRectHwnd())
                right->Detach(m_filePane);
        }
        delete m_filePane.data();
    }
    // A transfer that ends under the history pane gives the window its
    // normal pane back as one that ends beside it would; the window also
    // narrows again, as it does when the history pane is closed, so a
    // later history pane does not widen it a second time.
    if (m_paneMode == 2) {
        CloseSidePane();
        return;
    }
    if (m_normalPane)
        m_normalPane->show();
    if (m_historyPane)
        m_historyPane->hide();
    PutIntoRight(m_normalPane);
    m_paneMode = 0;
}

QWidget* CChatDialog::EnsureFilePane()
{
    if (!m_filePane) {
        auto* pane = new CChatFilePane(this, GetSafeHwnd(), PeerId());
        if (!pane->Init()) {
            delete pane;
            return nullptr;
        }
        m_filePane = pane;
    }
    return m_filePane;
}

// ---- Panes and layout -------------------------------------------------------------

QWidget* CChatDialog::PaneOfMode(int mode) const
{
    switch (mode) {
    case 1: return m_filePane;
    case 2: return m_historyPane;
    default: return m_normalPane;
    }
}

void CChatDialog::PutIntoRight(QWidget* pane)
{
    if (m_frontEnd && pane)
        m_frontEnd->AttachRightWindow(pane);
}

void CChatDialog::MoveBy(int dx)
{
    m_internalMove = true;
    resize(width() + dx, height());
    m_internalMove = false;
}

int CChatDialog::ShowSidePane(int mode)
{
    EnsurePrepared();
    QWidget* pane = PaneOfMode(mode);
    // A mode without a pane of its own (no voice or video pane is made, and
    // nothing asks for the others) shows the normal pane as mode 0, so the
    // fold button and closing treat the window as what it shows.
    if (mode < 0 || mode > 2 || !pane) {
        mode = 0;
        pane = m_normalPane;
    }
    for (QWidget* other : {static_cast<QWidget*>(m_normalPane), m_historyPane, m_filePane.data()})
        if (other && other != pane)
            other->hide();
    if (pane)
        pane->show();
    if (mode == 2) {
        if (auto* history = dynamic_cast<CDlgShowHistory*>(m_historyPane))
            history->ShowHistory(1, GetKey());
        const int widened = chat::WidthWithHistory(width(), ScreenWidth());
        MoveBy(widened - width());
        LayoutChatArea(width() - 338);
        LayoutRightArea(width() - 338, width() - 2);
        if (m_frontEnd && m_frontEnd->GetUifChat())
            m_frontEnd->GetUifChat()->Refresh();
    }
    PutIntoRight(pane);
    m_paneMode = mode;
    return 1;
}

void CChatDialog::CloseSidePane()
{
    const bool wasHistory = m_paneMode == 2;
    m_paneMode = 0;
    if (m_normalPane)
        m_normalPane->show();
    if (m_historyPane)
        m_historyPane->hide();
    PutIntoRight(m_normalPane);
    if (m_frontEnd && !IsSkinElementVisible(m_frontEnd->GetRightRectHwnd()))
        OnFoldButton();
    if (wasHistory)
        MoveBy(-chat::kSidePaneExtra);
    LayoutChatArea(width() - 162);
    LayoutRightArea(width() - 162, width() - 2);
    if (m_frontEnd && m_frontEnd->GetUifChat())
        m_frontEnd->GetUifChat()->Refresh();
}

void CChatDialog::OnHistoryButton()
{
    EnsurePrepared();
    const bool rightVisible = m_frontEnd && IsSkinElementVisible(m_frontEnd->GetRightRectHwnd());
    if (m_paneMode == 2) {
        if (rightVisible) {
            const int previous = m_previousMode;
            CloseSidePane();
            ShowSidePane(previous);
        } else {
            OnFoldButton();
        }
        return;
    }
    m_previousMode = m_paneMode;
    ShowSidePane(2);
}

void CChatDialog::OnFoldButton()
{
    EnsurePrepared();
    if (!m_frontEnd)
        return;
    ISkinElement* right = m_frontEnd->GetRightRectHwnd();
    if (!right)
        return;
    QWidget* pane = PaneOfMode(m_paneMode);
    if (right->IsVisible()) {
        if (m_paneMode == 2)
            MoveBy(-chat::kSidePaneExtra);
        LayoutChatArea(width() - 1);
        LayoutRightArea(width() - 1, width());
        if (pane)
            pane->hide();
        if (m_paneMode >= 1 && m_normalPane)
            m_normalPane->hide();
        right->SetVisible(false, 0);
    } else {
        int chatWidth = width() - 162;
        if (m_paneMode == 2) {
            MoveBy(chat::kSidePaneExtra);
            chatWidth = width() - 338;
        }
        LayoutChatArea(chatWidth);
        LayoutRightArea(chatWidth, width() - 1);
        if (m_paneMode >= 1 && m_normalPane)
            m_normalPane->hide();
        if (pane)
            pane->show();
        right->SetVisible(true);
    }
    if (ISkinElement* send = m_frontEnd->GetUifChatSend())
        send->Refresh();
}

namespace {

// Moves an element's right edge to `right` (window coordinates: written as
// a distance from the window's right edge, so the element follows later
// resizes) and, when `left` is not null, its left edge.
void PlaceRightEdge(ISkinElement* element, int right, const int* left, int windowWidth)
{
    if (!element)
        return;
    ISkinRect* layout = element->GetLayout();
    if (!layout)
        return;
    element->SetVisible(false, 0);
    layout->PutRight(right - windowWidth);
    if (left)
        layout->PutLeft(*left - windowWidth);
    element->PutLayout(layout);
    element->Relayout();
    element->SetVisible(true);
}

} // namespace

void CChatDialog::LayoutChatArea(int w)
{
    if (!m_frontEnd)
        return;
    const int total = width();
    const int foldLeft = w - 5;
    PlaceRightEdge(m_frontEnd->GetBtnChatFoldRight(), w, &foldLeft, total);
    // The chat area's elements end 2 pixels before the fold bar.
    const int areaRight = w - 7;
    PlaceRightEdge(m_frontEnd->GetHndInterface(), areaRight, nullptr, total);
    PlaceRightEdge(m_frontEnd->GetUifChatSend(), areaRight, nullptr, total);
    PlaceRightEdge(m_frontEnd->GetHndNormalChat(), areaRight, nullptr, total);
    if (ISkinElement* send = m_frontEnd->GetUifChatSend())
        send->Refresh();
    update();
    const int downRight = w - 2, downLeft = w - 18;
    PlaceRightEdge(m_frontEnd->GetBtnChatSendDown(), downRight, &downLeft, total);
    const int sendLeft = downLeft - 60;
    PlaceRightEdge(m_frontEnd->GetBtnChatSend(), downLeft, &sendLeft, total);
    const int closeRight = sendLeft - 2, closeLeft = sendLeft - 62;
    PlaceRightEdge(m_frontEnd->GetBtnCloseChat(), closeRight, &closeLeft, total);
    PlaceRightEdge(m_frontEnd->GetSplitterBar(), areaRight, nullptr, total);
    PlaceRightEdge(m_frontEnd->GetHndChatSign(), areaRight, nullptr, total);
    // The strip's width changed: its line count may have.
    FitNoticeStrip();
}

void CChatDialog::LayoutRightArea(int left, int right)
{
    if (!m_frontEnd)
        return;
    ISkinElement* area = m_frontEnd->GetRightRectHwnd();
    if (!area || !area->GetLayout())
        return;
    const int total = width();
    ISkinRect* layout = area->GetLayout();
    layout->PutLeft(left + 1 - total);
    layout->PutRight(std::min(right, total - 2) - total);
    area->PutLayout(layout);
    area->Relayout();
    area->SetVisible(true);
}

void CChatDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FitNoticeStrip();
    const QRect available = AvailableGeometry();
    const chat::Size wanted = chat::ConstrainChatSize({width(), height()}, {available.width(), available.height()},
                                                      m_paneMode, m_internalMove);
    if (wanted.width != width() || wanted.height != height())
        resize(wanted.width, wanted.height);
}

bool CChatDialog::event(QEvent* event)
{
    // Activated while hidden, other than by a click: the window that was
    // active when this one was made gets its activation back.
    if (event->type() == QEvent::WindowActivate && !isVisible() && QGuiApplication::mouseButtons() == Qt::NoButton &&
        m_ownerAtCreation && m_ownerAtCreation != this)
        m_ownerAtCreation->activateWindow();
    return QWidget::event(event);
}

void CChatDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_seen = true;
    // Held messages are laid out a few in each turn of the window thread,
    // the first of them now.
    if (LayOutHeld(true))
        ScheduleHeldLayout();
    if (event->spontaneous())
        return;
    // Chat windows opened one after the other cascade.
    CascadeWhenShown(*event);
    ChatEnvironment().RemovePendingSender(GetKey());
}

// ---- Peer header, presence, avatars ------------------------------------------------------

void CChatDialog::RefreshTitle()
{
    if (!ChatEnvironment().UserSet()) {
        OVIK_LOG_PV(ClientLog());
        return;
    }
    const std::wstring& uid = GetKey();
    const chat::PeerLookup peer = ChatEnvironment().LookUpPeer(uid);
    const chat::PeerHeader header = chat::BuildPeerHeader(uid, peer);
    m_stripState.SetPeerLine(header.stripText);
    if (!m_stripState.Showing())
        ShowStripText(header.stripText);
    if (m_frontEnd)
        m_frontEnd->SetTitleText(header.name);
    SetStatusIcon(header.status);
    setWindowTitle(QString::fromStdWString(header.name));
    if (header.notFriend)
        ShowStatusNotice(chat::kNoticeNotFriend);
}

void CChatDialog::SetStatusIcon(int status)
{
    if (m_frontEnd)
        m_frontEnd->SetStatusImage(status);
    const int image = chat::StatusIconImage(status);
    if (CSkinRes* resources = GetAppSkinRes(); resources && image >= 0) {
        const QPixmap icon = resources->GetBitmap(resources->GetImageName(image));
        if (!icon.isNull())
            setWindowIcon(QIcon(icon));
    }
    if (status == 0 && m_filePane) {
        AddHistoryNotice(chat::kIconStopped, chat::kNoticePeerLeftTransfer, true);
        CloseFilePane();
    }
}

int CChatDialog::OnPresenceUpdate(const PresenceRecord& record)
{
    EnsurePrepared();
    const std::wstring& uid = GetKey();
    const chat::PeerLookup peer = ChatEnvironment().LookUpPeer(uid);
    const std::optional<chat::PeerEntry>& entry = peer.friendEntry ? peer.friendEntry : peer.directoryEntry;
    if (!entry)
        return 0;
    const std::wstring name = entry->name.empty() ? uid : entry->name;
    const std::wstring line = name + L"<" + uid + L"> " + entry->mood;
    m_stripState.SetPeerLine(line);
    if (!m_stripState.Showing())
        ShowStripText(line);
    if (!record.status.empty()) {
        const int status = peer.friendEntry ? entry->status : (entry->status != 0 ? 1 : 0);
        SetStatusIcon(status);
        RefreshPeerStatus();
    }
    // The title follows the one rule of the peer header, whatever entry
    // gave the strip its line.
    const std::wstring title = chat::BuildPeerHeader(uid, peer).name;
    if (m_frontEnd)
        m_frontEnd->SetTitleText(title);
    setWindowTitle(QString::fromStdWString(title));
    return 1;
}

void CChatDialog::RefreshNormalPane()
{
    if (!m_frontEnd || !m_normalPane) {
        OVIK_LOG_PV(ClientLog());
        return;
    }
    RefreshPeerStatus();
    RefreshOwnAvatar();
}

void CChatDialog::RefreshPeerStatus()
{
    if (!m_normalPane)
        return;
    const chat::AvatarChoice choice = chat::ChoosePeerAvatar(ChatEnvironment().LookUpPeer(GetKey()));
    if (choice.avatarId.empty() || !m_normalPane->SetAvatarFile(platform::GetAvatarDir() + choice.avatarId, true))
        m_normalPane->SetDefaultAvatar(choice.online, true, choice.male);
}

bool CChatDialog::ShowsAvatarFile(const std::wstring& path)
{
    const std::wstring peer = chat::ChoosePeerAvatar(ChatEnvironment().LookUpPeer(GetKey())).avatarId;
    CUserSet* settings = ChatEnvironment().UserSet();
    const std::wstring own = settings ? settings->avatarId : std::wstring();
    const std::wstring folder = platform::GetAvatarDir();
    return (!peer.empty() && path == folder + peer) || (!own.empty() && path == folder + own);
}

void CChatDialog::RefreshOwnAvatar()
{
    if (!m_normalPane)
        return;
    CUserSet* settings = ChatEnvironment().UserSet();
    const chat::AvatarChoice choice =
        chat::ChooseOwnAvatar(settings ? settings->avatarId : std::wstring(), settings ? settings->gender : L"");
    if (choice.avatarId.empty() || !m_normalPane->SetAvatarFile(platform::GetAvatarDir() + choice.avatarId, false))
        m_normalPane->SetDefaultAvatar(true, false, choice.male);
}

// ---- Notices ------------------------------------------------------------------------

void CChatDialog::ShowStripText(const std::wstring& text)
{
    if (m_strip)
        m_strip->SetFormattedText(text);
    FitNoticeStrip();
}

void CChatDialog::FitNoticeStrip()
{
    if (!m_frontEnd || !m_strip)
        return;
    const QString text = m_strip->toPlainText();
    if (text.isEmpty()) {
        m_frontEnd->SetSignatureLines(0);
        return;
    }
    const QFontMetrics metrics(m_strip->font());
    m_frontEnd->FitSignatureHeight(std::max(1, metrics.horizontalAdvance(text)));
    CentreStripLines();
}

void CChatDialog::CentreStripLines()
{
    // The strip is a few pixels lower than its text with the document's
    // margins around it: the lines are scrolled to its middle, so they show
    // whole, descenders included. Read from the layout, not from where the
    // strip was scrolled: a window handed out again had its strip emptied
    // and its height taken away, and gets its height back only after its
    // text.
    QTextDocument* document = m_strip ? m_strip->document() : nullptr;
    if (!document || document->isEmpty())
        return;
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    const QTextBlock first = document->firstBlock();
    const QTextBlock last = document->lastBlock();
    const QRectF firstRect = layout->blockBoundingRect(first);
    const QRectF lastRect = layout->blockBoundingRect(last);
    const QTextLayout* firstLines = first.layout();
    const QTextLayout* lastLines = last.layout();
    if (!firstLines || !lastLines || firstLines->lineCount() == 0 || lastLines->lineCount() == 0)
        return;
    const QTextLine end = lastLines->lineAt(lastLines->lineCount() - 1);
    const int top = qFloor(firstRect.top() + firstLines->lineAt(0).y());
    const int bottom = qCeil(lastRect.top() + end.y() + end.height());
    const int room = m_strip->viewport()->height() - (bottom - top);
    QScrollBar* scroll = m_strip->verticalScrollBar();
    scroll->setValue(std::clamp(top - std::max(0, room) / 2, 0, scroll->maximum()));
}

void CChatDialog::ShowStatusNotice(const std::wstring& text)
{
    EnsurePrepared();
    if (!m_stripState.Accepts(text))
        return;
    if (!platform::SetTimer(GetSafeHwnd(), chat::CNoticeStrip::kTimerId, chat::CNoticeStrip::kDurationMs))
        return;
    m_stripState.ShowNotice(text);
    ShowStripText(text);
}

QTextCharFormat CChatDialog::NoticeFormat() const { return ConversationTextFormat(chat::kNoticeColor); }

void CChatDialog::AppendText(const std::wstring& text, const QTextCharFormat& format)
{
    AppendToView(*m_view, text, format);
}

void CChatDialog::AppendBlockBreak(int indentTwips) { AppendIndentedBreak(*m_view, indentTwips); }

void CChatDialog::AddHistoryNotice(int iconId, const std::wstring& text, bool separator)
{
    EnsurePrepared();
    ShowHeldMessages();
    if (m_view)
        AppendNotice(*m_view, NoticePicture(iconId), text, NoticeFormat(), separator);
}

// ---- Sending ------------------------------------------------------------------------------

int CChatDialog::_ChatSendImpl()
{
    IChatEnvironment& env = ChatEnvironment();
    CUserSet* settings = env.UserSet();
    chat::SendInputs inputs;
    inputs.hasApp = env.HasApp();
    inputs.signedIn = env.SignedIn();
    inputs.hasSettings = settings != nullptr;
    if (inputs.hasApp && inputs.signedIn && settings && m_input) {
        int32_t limit = 0;
        if (!settings->GetPermissionLimit(L"limit_send_picture", limit))
            limit = 0; // not granted: the writer applies no limit
        inputs.pictureLimit = limit;
        inputs.body = m_input->GetContentXml(platform::GetPictureDir(), ReceivedFolder(), limit);
        inputs.hasPacketBuilder = env.PacketBuilder() != nullptr;
        inputs.peer = env.LookUpPeer(GetKey());
    }
    if (inputs.hasSettings == false && inputs.hasApp && inputs.signedIn)
        OVIK_LOG_PV(ClientLog());
    const chat::SendPlan plan = chat::PlanSend(inputs);
    if (!plan.messageBox.empty())
        env.MessageBox(this, plan.messageBox, chat::kTipCaption);
    if (!plan.notice.empty())
        ShowStatusNotice(plan.notice);
    if (!plan.echo)
        return plan.result;

    const std::wstring& body = inputs.body.text;
    const richedit::CharFormatRecord font = UserFont(*settings);
    const FontRecord logFont = richedit::CharFormatToLogFont(font, kDpi);
    if (plan.sendPacket) {
        const std::wstring packet = env.PacketBuilder()->GetChatMessagePack(GetKey(), body, logFont, font.color,
                                                                           false, plan.offline);
        // The send's debug trace goes to the client's log: no debugger listens.
        platform::Write_LogW(ClientLog(), 3, 3, __FILE__, __LINE__, L"CChatDialog::_ChatSendImpl\r\n");
        // Noted before it leaves, so that a refusal can never come first.
        env.PacketBuilder()->NoteSent(GetKey());
        const chat::SendOutcome outcome = chat::AfterSend(env.SendPacket(packet));
        if (!outcome.echoAndRecord) {
            // Nothing went out: the user keeps the text to send again.
            env.PacketBuilder()->TakeRefusal(GetKey());
            ShowStatusNotice(outcome.notice);
            return -1;
        }
        env.TellRecentTalk(GetKey(), env.Now());
    }

    // The input box empties; the message goes into the conversation.
    m_input->ClearContent();
    m_input->setPlainText(QString());
    const std::wstring ownName = settings->nickname.empty() ? settings->account : settings->nickname;
    const std::time_t now = env.Now();
    AppendMessageHeader(*m_view, chat::MessageHeader(ownName, chat::FormatMessageTime(now, now)), chat::kOwnHeaderColor,
                        chat::kBodyIndentTwips);
    std::optional<richedit::ReceivedFile> file;
    m_view->InsertMessageXml(body, richedit::ToTextCharFormat(font), platform::GetPictureDir(), ReceivedFolder(),
                             BuiltInFaceStill, &file);
    AppendBlockBreak(0);
    ScrollViewToEnd(*m_view);
    if (file) {
        // The copy kept in the received-files folder is written on a worker.
        m_view->StoreReceivedFileLater(*file, {});
        env.MessageBox(this, L" 离线文件“" + file->name + L"”已经发送完毕", chat::kTipCaption);
    }
    // Without a packet builder this only shows the history-off notice.
    WriteChatHistory(body, true, 0);
    return 0;
}

chatfile::OfflineCheckResult CChatDialog::CheckOfflineFileFitsMessage(const std::wstring& path)
{
    // The message is measured before the file is offered: a message too
    // large for a frame would be refused at every try.
    IChatEnvironment& env = ChatEnvironment();
    CUserSet* settings = env.UserSet();
    CSingleChatMsgMgr* builder = env.PacketBuilder();
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(platform::W2UTF8(path), ec);
    if (!settings || !builder || ec)
        return {}; // the send says what is missing
    const size_t slash = path.rfind(L'/');
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const richedit::CharFormatRecord font = UserFont(*settings);
    const std::wstring withoutData =
        builder->GetChatMessagePack(GetKey(), richedit::OfflineFileObjectWithoutData(name),
                                    richedit::CharFormatToLogFont(font, kDpi), font.color, false, false);
    const uint64_t fixed = platform::W2UTF8(withoutData).size();
    const uint64_t frame = kMaxFrameBodyLength - chatfile::kOfflineServerHeadroom;
    const uint64_t room = frame > fixed ? frame - fixed : 0;
    return chatfile::CheckOfflineFileFits(size, richedit::OfflineFileSizeFitting(room, name));
}

int CChatDialog::OnOfflineFileSend(const std::wstring& name, const std::wstring& body)
{
    IChatEnvironment& env = ChatEnvironment();
    CUserSet* settings = env.UserSet();
    CSingleChatMsgMgr* builder = env.PacketBuilder();
    if (!env.HasApp() || !settings || !builder) {
        OVIK_LOG_PV(ClientLog());
        ShowStatusNotice(chat::kNoticeSendFailed);
        return 0;
    }
    const richedit::CharFormatRecord font = UserFont(*settings);
    const std::wstring packet = builder->GetChatMessagePack(GetKey(), body, richedit::CharFormatToLogFont(font, kDpi),
                                                           font.color, false, false);
    platform::Write_LogW(ClientLog(), 3, 3, __FILE__, __LINE__, L"CChatDialog::_ChatSendImpl\r\n");
    builder->NoteSent(GetKey());
    const chat::SendOutcome outcome = chat::AfterSend(env.SendPacket(packet));
    if (!outcome.echoAndRecord) {
        // Nothing went out: no "sent" notice, and the offered file keeps
        // its links so that the user can send it again.
        builder->TakeRefusal(GetKey());
        ShowStatusNotice(outcome.notice);
        return 0;
    }
    ShowStatusNotice(L" 离线文件“" + chatfile::OfflineShownName(name) + L"”已经发送完毕。");
    AddHistoryNotice(chat::kIconFile, L" 离线文件“" + name + L"”已经发送完毕。", true);
    WriteChatHistory(body, true, 0);
    return 1;
}

void CChatDialog::OnSendRefused(const MessageErrorRecord& record)
{
    EnsurePrepared();
    const std::wstring notice = chat::SendRefusedNotice(record.code);
    ShowStatusNotice(notice);
    AddHistoryNotice(chat::kIconStopped, notice, true);
}

bool CChatDialog::WriteChatHistory(const std::wstring& body, bool outgoing, int kind)
{
    IChatEnvironment& env = ChatEnvironment();
    CUserSet* settings = env.UserSet();
    if (settings && !settings->bSaveHistoryPath && !m_historyOffShown) {
        AppendBlockBreak(0);
        AppendText(chat::kHistoryOffText, NoticeFormat());
        QTextCursor cursor(m_view->document());
        cursor.movePosition(QTextCursor::End);
        m_view->setTextCursor(cursor);
        m_view->AppendLink(chat::kHistoryOffLink, 10, 0, chat::kHistoryOffTarget);
        AppendBlockBreak(0);
        m_historyOffShown = true;
    }
    CSingleChatMsgMgr* builder = env.PacketBuilder();
    if (!builder)
        return false;
    std::wstring text;
    if (kind == 0) {
        const FontRecord font = settings ? richedit::CharFormatToLogFont(UserFont(*settings), kDpi) : FontRecord{};
        text = builder->GetTextHistoryXml(body, font, chat::kNoticeColor);
    } else {
        text = builder->GetFileHistoryXml(body);
    }
    const std::wstring account = settings ? settings->account : std::wstring();
    const his_feild_st record =
        MakeHistoryRecord(L"single", static_cast<int64_t>(env.Now()), outgoing ? account : GetKey(), GetKey(), text);
    return env.WriteHistory(record);
}

void CChatDialog::ShowSendMenu()
{
    if (!m_sendMenu)
        m_sendMenu = MakeCommandMenu(this,
                                     {{kCmdEnterSends, QStringLiteral("按Enter键发送消息")},
                                      {kCmdCtrlEnterSends, QStringLiteral("按Ctrl+Enter键发送消息")}},
                                     [this](uint32_t command) { SetSendKey(command == kCmdCtrlEnterSends); });
    CUserSet* settings = ChatEnvironment().UserSet();
    SetSendKey(settings && settings->bCtrlEnter);
    m_sendMenu->popup(QCursor::pos());
}

void CChatDialog::SetSendKey(bool ctrlEnter)
{
    CUserSet* settings = ChatEnvironment().UserSet();
    if (!settings)
        return;
    settings->bCtrlEnter = ctrlEnter;
    CVisRichEditCtrl::SetSendKeyFlag(ctrlEnter ? 1 : 0);
    if (m_sendMenu)
        TickCommand(*m_sendMenu, ctrlEnter ? kCmdCtrlEnterSends : kCmdEnterSends);
}

int CChatDialog::ChooseFont()
{
    CUserSet* settings = ChatEnvironment().UserSet();
    if (!settings)
        return 1;
    const std::optional<richedit::CharFormatRecord> font = ChooseChatFont(this, UserFont(*settings));
    if (!font)
        return 0;
    TakeChosenFont(*settings, *font);
    settings->Save();
    return 0;
}

// ---- Receiving -----------------------------------------------------------------------------

void CChatDialog::ShowRecvMessage(ChatMessageRecord&& record)
{
    AskAttention();
    IChatEnvironment& env = ChatEnvironment();
    // Headed with the moment it came, however late it is laid out.
    const int64_t arrived = record.arrived != 0 ? record.arrived : static_cast<int64_t>(env.Now());
    const CUserSet* settings = env.UserSet();
    const std::wstring account = settings ? settings->account : std::wstring();
    // Laid out at once only when nothing that came before it still waits:
    // held messages, or a received file whose block is not in the view yet.
    // A long body came as UTF-8 and goes on so.
    std::string utf8Body = std::move(record.utf8Body);
    record.utf8Body = std::string();
    if (!HoldsReceived() && !m_awaitingFile && !chat::HeldMessages().Waiting(account, GetKey())) {
        OpenBurstEdit();
        ShowReceived(record, arrived, std::move(utf8Body));
        return;
    }
    chat::HeldMessages().HoldCopy(account, GetKey(), record, arrived, std::move(utf8Body));
    if (!HoldsReceived())
        ScheduleHeldLayout();
}

bool CChatDialog::HoldsReceived() const { return !m_seen && !isVisible(); }

void CChatDialog::OpenBurstEdit()
{
    if (m_burstEdit || !m_view)
        return;
    QPointer<CChatDialog> self(this);
    if (!CIncomingBatch::AtSliceEnd([self] {
            if (self)
                self->CloseBurstEdit();
        }))
        return;
    m_view->BeginAppendEdit();
    m_burstEdit = true;
}

void CChatDialog::CloseBurstEdit()
{
    if (!std::exchange(m_burstEdit, false) || !m_view)
        return;
    m_view->EndAppendEdit();
    ScrollViewToEnd(*m_view);
}

void CChatDialog::AskAttention()
{
    IChatEnvironment& env = ChatEnvironment();
    QWidget* focus = QApplication::focusWidget();
    if (chat::ShouldAskAttention(env.IsLocked(), focus == this) &&
        chat::NeedsFlash(true, isVisible(), isActiveWindow()))
        env.Alert(this);
}

void CChatDialog::ShowHeldMessages() { LayOutHeld(false); }

bool CChatDialog::LayOutHeld(bool oneTurn)
{
    if (!m_view)
        return false;
    const CUserSet* settings = ChatEnvironment().UserSet();
    const std::wstring account = settings ? settings->account : std::wstring();
    chat::CHeldMessages& store = chat::HeldMessages();
    size_t messages = 0;
    size_t chars = 0;
    // One message at a time: one that carries a file stops the rest until
    // the file's block follows it.
    while (!m_awaitingFile) {
        if (oneTurn && messages > 0 && (messages >= kHeldMessagesPerTurn || chars >= kHeldCharsPerTurn))
            return store.Waiting(account, GetKey());
        // A body longer than a slice stays UTF-8: the view converts it as
        // its slices go in.
        chat::CHeldMessages::Batch batch =
            store.TakeSome(account, GetKey(), 0, static_cast<size_t>(CVisRichEditCtrl::kSliceChars) + 1);
        if (batch.leftOut.messages != 0)
            ShowLeftOut(batch.leftOut);
        if (batch.records.empty())
            return false;
        ChatMessageRecord& record = batch.records.front();
        std::string& utf8Body = batch.utf8Bodies.front();
        ++messages;
        chars += record.body.size() + utf8Body.size();
        ShowReceived(record, record.arrived, std::move(utf8Body));
    }
    return store.Waiting(account, GetKey());
}

void CChatDialog::ScheduleHeldLayout()
{
    if (m_layoutScheduled || m_awaitingFile)
        return;
    m_layoutScheduled = true;
    const uint64_t generation = m_layoutGeneration;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != m_layoutGeneration)
            return;
        m_layoutScheduled = false;
        if (LayOutHeld(true))
            ScheduleHeldLayout();
    });
}

void CChatDialog::ShowLeftOut(const chat::CHeldMessages::LeftOut& leftOut)
{
    const std::wstring text = chat::LeftOutNotice(leftOut, ChatEnvironment().Now());
    platform::Write_LogW(ClientLog(), 2, 0, __FILE__, __LINE__, L"%ls: %ls", GetKey().c_str(), text.c_str());
    AppendNotice(*m_view, NoticePicture(chat::kIconInfo), text, NoticeFormat(), true);
}

void CChatDialog::ShowReceived(ChatMessageRecord& record, int64_t arrived, std::string utf8Body)
{
    IChatEnvironment& env = ChatEnvironment();
    std::wstring name = env.FriendDisplayName(record.from);
    if (name.empty())
        name = record.from;
    const std::time_t now = env.Now();
    // The sender's delay stamp, else the moment it came.
    const std::time_t sent = chat::ParseSendTime(record.time, arrived != 0 ? static_cast<std::time_t>(arrived) : now);
    // The header, the body and the break after them are laid out once.
    m_view->BeginAppendEdit();
    AppendMessageHeader(*m_view, chat::MessageHeader(name, chat::FormatMessageTime(sent, now)), chat::kPeerHeaderColor,
                        chat::kBodyIndentTwips);
    QTextCharFormat format = richedit::ToTextCharFormat(richedit::LogFontToCharFormat(record.font, kDpi));
    format.setForeground(QColor(record.color & 0xFF, (record.color >> 8) & 0xFF, (record.color >> 16) & 0xFF));
    std::optional<richedit::ReceivedFile> file;
    if (!utf8Body.empty())
        m_view->InsertMessageUtf8(std::move(utf8Body), format, platform::GetPictureDir(), ReceivedFolder(),
                                  BuiltInFaceStill, &file, record.from);
    else
        m_view->InsertMessageXml(std::move(record.body), format, platform::GetPictureDir(), ReceivedFolder(),
                                 BuiltInFaceStill, &file, record.from);
    EndMessageBody(*m_view, file.has_value());
    m_view->EndAppendEdit();
    if (file) {
        // The file is stored on a worker; its block follows this message's
        // body, and what came after the message waits in the store until
        // it does. One that cannot be stored shows its name alone.
        m_awaitingFile = true;
        const uint64_t generation = m_layoutGeneration;
        m_view->StoreReceivedFileLater(std::move(*file), [this, generation](const richedit::ReceivedFile& stored) {
            ShowReceivedOfflineFile(stored.name, stored.savedPath, stored.overBound);
            if (generation != m_layoutGeneration)
                return;
            m_awaitingFile = false;
            ScheduleHeldLayout();
        });
    }
    // A burst's messages are scrolled to once, when their edit ends.
    if (!m_burstEdit)
        ScrollViewToEnd(*m_view);
    // Shown again from the record alone, a received file would be stored
    // twice: such a window stays.
    if (file && !m_seen)
        m_pinned = true;
}

// ---- Nudges and typing --------------------------------------------------------------------

int CChatDialog::OnSendNudge()
{
    IChatEnvironment& env = ChatEnvironment();
    if (!env.HasApp()) {
        OVIK_LOG_PV(ClientLog());
        return -1;
    }
    const chat::PeerLookup peer = env.LookUpPeer(GetKey());
    if (!chat::IsPeerOnline(peer)) {
        AddHistoryNotice(chat::kIconInfo, chat::kNoticeNudgePeerOffline, true);
        return 1;
    }
    CSingleChatMsgMgr* builder = env.PacketBuilder();
    if (!builder) {
        OVIK_LOG_PV(ClientLog());
    }
    if (!m_nudge->StartShake(true)) {
        ShowStatusNotice(chat::kNoticeTooManyNudges);
        return 1;
    }
    if (!builder) {
        AddHistoryNotice(chat::kIconInfo, chat::kNoticeNudgeSent, true);
        return 1;
    }
    if (env.SendPacket(builder->GetNudgePack(GetKey())) < 0) {
        // Nothing went out: no "sent" notice.
        ShowStatusNotice(chat::kNoticeNudgeFailed);
        return 1;
    }
    AddHistoryNotice(chat::kIconInfo, chat::kNoticeNudgeSent, true);
    env.PlaySound(SOUND_SHAKE);
    return 0;
}

void CChatDialog::OnRecvNudgeOrTyping(const ChatEventRecord& record)
{
    EnsurePrepared();
    IChatEnvironment& env = ChatEnvironment();
    if (env.IsLocked())
        return;
    if (record.method == L"nudge") {
        CUserSet* settings = env.UserSet();
        if (!settings || !settings->bNodgeTip)
            return;
        if (isMinimized())
            showNormal();
        AddHistoryNotice(chat::kIconInfo, chat::kNoticeNudgeReceived, true);
        // A window flashed while it was already the active one keeps the
        // sender pending and does not shake.
        if (chat::NeedsFlash(true, isVisible(), isActiveWindow()) && env.Alert(this))
            return;
        env.OpenPendingSender(GetKey());
        m_nudge->StartShake(false);
        return;
    }
    if (record.method == L"typing" && m_typing.OnTyping()) {
        ShowTypingState(m_typing.Step());
        platform::SetTimer(GetSafeHwnd(), chat::CTypingIndicator::kTimerId, chat::CTypingIndicator::kIntervalMs);
    }
}

void CChatDialog::ShowTypingState(int step)
{
    EnsurePrepared();
    // The same name as the peer header, so the title does not switch to
    // another name while the peer types and stay there afterwards.
    const std::wstring name = chat::BuildPeerHeader(GetKey(), ChatEnvironment().LookUpPeer(GetKey())).name;
    if (m_frontEnd)
        m_frontEnd->SetTitleText(chat::TypingTitle(name, step > 0 ? m_typing.Step() : 0));
}

void CChatDialog::OnInputChanged()
{
    if (!m_input)
        return;
    if (!m_typingNotifier->OnInputChanged(m_input->toPlainText().toStdWString()))
        return;
    if (CSingleChatMsgMgr* builder = ChatEnvironment().PacketBuilder())
        ChatEnvironment().SendPacket(builder->GetTypingPack(GetKey()));
}

chat::Rect CChatDialog::WindowRect() const
{
    const QRect frame = geometry();
    return {frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
}

void CChatDialog::MoveWindowTo(const chat::Rect& rect)
{
    m_internalMove = true;
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    m_internalMove = false;
}

bool CChatDialog::StartShakeTimer()
{
    return platform::SetTimer(GetSafeHwnd(), chat::CNudgeImpl::kTimerId, chat::CNudgeImpl::kIntervalMs) != 0;
}

void CChatDialog::StopShakeTimer() { platform::KillTimer(GetSafeHwnd(), chat::CNudgeImpl::kTimerId); }

void CChatDialog::OnTimer(uintptr_t id)
{
    m_nudge->OnShakeTimer(id);
    if (id == chat::CNoticeStrip::kTimerId) {
        platform::KillTimer(GetSafeHwnd(), id);
        m_stripState.EndNotice();
        ShowStripText(m_stripState.Text());
    } else if (id == chat::CTypingIndicator::kTimerId) {
        if (m_typing.Tick()) {
            platform::KillTimer(GetSafeHwnd(), id);
            ShowTypingState(0);
        } else {
            ShowTypingState(m_typing.Step());
        }
    }
}

// ---- Messages --------------------------------------------------------------------------------

namespace {

// The peer a record the message layer hands a chat window belongs to: the
// sender of a chat, an event, a file message or a presence, the receiver of
// a refused message. Null for every other message.
const std::wstring* PeerOfRecord(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (!lParam)
        return nullptr;
    switch (message) {
    case WM_CHAT_MESSAGE: return &reinterpret_cast<const ChatMessageRecord*>(lParam)->from;
    case WM_CHAT_EVENT: return &reinterpret_cast<const ChatEventRecord*>(lParam)->from;
    case WM_CHAT_SEND_ERROR: return &reinterpret_cast<const MessageErrorRecord*>(lParam)->to;
    case WM_CHAT_PRESENCE: return &reinterpret_cast<const PresenceRecord*>(lParam)->from;
    case WM_CHAT_FILE:
        switch (wParam) {
        case KIND_FILE_DATA:
        case KIND_FILE_SEND: return &reinterpret_cast<const FiveStringRecord*>(lParam)->s1;
        case KIND_FILE_DATA_RESULT: return &reinterpret_cast<const FourStringRecord*>(lParam)->s1;
        case KIND_FILE_RESULT: return &reinterpret_cast<const FileResultRecord*>(lParam)->from;
        case KIND_STUN_INFO: return &reinterpret_cast<const SevenStringRecord*>(lParam)->s1;
        default: return nullptr;
        }
    default: return nullptr;
    }
}

// Whether a record whose peer has no window any more makes one: what the
// peer said does (held hidden, as the window it was posted to was); a
// typing notice, an answer to a transfer and connection details belong to
// a window that is gone with what it showed.
bool MakesOwnWindow(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case WM_CHAT_MESSAGE:
    case WM_CHAT_SEND_ERROR: return true;
    case WM_CHAT_EVENT: return reinterpret_cast<const ChatEventRecord*>(lParam)->method != L"typing";
    case WM_CHAT_FILE: return wParam == KIND_FILE_SEND;
    default: return false;
    }
}

} // namespace

bool CChatDialog::PassToOwnPeer(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    const std::wstring* peer = PeerOfRecord(message, wParam, lParam);
    if (!peer || SameDialogKey(*peer, GetKey()))
        return false;
    // Posted before the pool gave this window to another peer: the peer's
    // own window takes it, whatever it is, as it would have taken it then.
    const std::wstring to = *peer;
    IMsgWindow* own = FindChatWindow(to);
    if (!own && MakesOwnWindow(message, wParam, lParam)) {
        own = GetOrCreateChatWindow(to);
        if (own && own->ShowState() == 0)
            own->SetShowState(-1);
    }
    result = 0;
    if (!own) {
        // A presence is only lent for the call.
        if (message != WM_CHAT_PRESENCE)
            FreePostedRecord(message, wParam, lParam);
        return true;
    }
    result = platform::SendMessage(own->Handle(), message, wParam, lParam);
    // A refusal of what the user sent there brings the window back.
    if (message == WM_CHAT_SEND_ERROR)
        ShowWindowUnlessLocked(own);
    return true;
}

intptr_t CChatDialog::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (intptr_t result = 0; PassToOwnPeer(message, wParam, lParam, result))
        return result;
    // Anything but a received chat may change what the window shows: it is
    // laid out for its peer first, and the messages of a burst before it are
    // laid out and scrolled to. A received chat waits for the window to be
    // shown (see ShowRecvMessage), or shows in a window laid out already.
    if (message != WM_CHAT_MESSAGE) {
        CloseBurstEdit();
        EnsurePrepared();
    }
    switch (message) {
    case platform::WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_CHAT_CLOSE:
        CloseRequested();
        return 0;
    case WM_CHAT_MINIMISE:
        showMinimized();
        return 0;
    case WM_CHAT_MAXIMISE:
        ToggleMaximised();
        return 0;
    case WM_CHAT_SEND_FILE:
        return OnSendFileButton();
    case WM_CHAT_HISTORY:
        OnHistoryButton();
        return 0;
    case WM_CHAT_FOLD_RIGHT:
        OnFoldButton();
        return 0;
    case WM_CHAT_CLOSE_FILE_PANE:
        CloseFilePane();
        return 0;
    case WM_CHAT_SEND:
        return _ChatSendImpl();
    case WM_CHAT_SEND_MENU:
        ShowSendMenu();
        return 0;
    case WM_CHAT_FONT:
        return ChooseFont();
    case WM_CHAT_FACE:
        OnFaceButtonMessage(lParam);
        return 0;
    case WM_CHAT_PICKER_LOST_FOCUS:
        OnFacePickerLostFocus();
        return 0;
    case WM_CHAT_FACE_CHOSEN:
        InsertFace(static_cast<int>(lParam));
        return 0;
    case WM_CHAT_PICTURE:
        return InsertPicture();
    case WM_CHAT_SCREENSHOT:
        return InsertScreenshot();
    case WM_CHAT_NUDGE:
        return OnSendNudge();
    case WM_CHAT_MESSAGE: {
        std::unique_ptr<ChatMessageRecord> record(reinterpret_cast<ChatMessageRecord*>(lParam));
        if (record)
            ShowRecvMessage(std::move(*record));
        return 0;
    }
    case WM_CHAT_EVENT: {
        std::unique_ptr<ChatEventRecord> record(reinterpret_cast<ChatEventRecord*>(lParam));
        if (record)
            OnRecvNudgeOrTyping(*record);
        return 0;
    }
    case WM_CHAT_SEND_ERROR: {
        std::unique_ptr<MessageErrorRecord> record(reinterpret_cast<MessageErrorRecord*>(lParam));
        if (record)
            OnSendRefused(*record);
        return 0;
    }
    case WM_CHAT_FILE:
        return OnFileMessage(wParam, lParam);
    case WM_CHAT_NOTICE:
        if (const auto* record = reinterpret_cast<const ChatNoticeRecord*>(wParam); record && record->pictureId != 0)
            AddHistoryNotice(record->pictureId, record->text, record->separator);
        return 0;
    case WM_CHAT_STATUS_NOTICE:
        if (const auto* record = reinterpret_cast<const ChatStatusNoticeRecord*>(wParam))
            ShowStatusNotice(record->text);
        return 0;
    case WM_CHAT_FILE_SERVER_MISSING:
        ShowFileServerMissing();
        return 0;
    case WM_CHAT_FILE_SENT:
        if (const auto* notice = reinterpret_cast<const wchar_t*>(lParam))
            OnFileSentRecorded(notice);
        return 0;
    case WM_CHAT_FILE_RECEIVED:
        if (const auto* path = reinterpret_cast<const wchar_t*>(lParam))
            OnFileReceivedShown(path);
        return 0;
    case WM_CHAT_APPEND_TEXT:
        if (const auto* text = reinterpret_cast<const wchar_t*>(lParam)) {
            ShowHeldMessages();
            m_view->AppendText(text);
            ScrollViewToEnd(*m_view);
        }
        return 0;
    case WM_CHAT_APPEND_LINK:
        if (const auto* link = reinterpret_cast<const ChatLinkRecord*>(wParam)) {
            ShowHeldMessages();
            m_view->AppendLink(link->text, link->kind, link->value, link->target);
            m_view->AppendNewLine();
        }
        return 0;
    case richedit::kMsgOfflineFile:
        if (!wParam || !lParam)
            return 0;
        return OnOfflineFileSend(reinterpret_cast<const wchar_t*>(wParam), reinterpret_cast<const wchar_t*>(lParam));
    case richedit::kMsgLinkCancel:
    case richedit::kMsgLinkAccept:
    case richedit::kMsgLinkRefuse:
    case richedit::kMsgLinkSaveAs:
        return lParam ? OnOfflineFileLink(message, reinterpret_cast<const wchar_t*>(lParam)) : 1;
    case WM_CHAT_PRESENCE:
        if (const auto* record = reinterpret_cast<const PresenceRecord*>(lParam))
            return OnPresenceUpdate(*record);
        return 0;
    case richedit::kWmCommand:
        switch (wParam) {
        case richedit::kCmdSend:
            return _ChatSendImpl();
        case kCmdEnterSends:
            SetSendKey(false);
            return 0;
        case kCmdCtrlEnterSends:
            SetSendKey(true);
            return 0;
        case kCmdSendFile:
            return OnSendFileButton();
        default:
            // The edits' menu commands reach the focused edit from here; no
            // window procedure is replaced and kept in a "PrevOwnerWndProc"
            // property, which Qt windows do not have.
            return CVisRichEditCtrl::RouteOwnerCommand(static_cast<uint32_t>(wParam)) ? 1 : 0;
        }
    default: {
        intptr_t result = 0;
        return OnConversationLink(message, lParam, result) ? result : 0;
    }
    }
}
