/*
 * Runs the group-chat window from the pool's create and activate calls to its reuse or release,
 * and routes the messages that reach it. Button clicks, drops and posted room records come in
 * through WindowProc, which hands them to the window's methods. The room id is the pool key; the
 * room state, the roster and the row map describe that one room, so ResetForReuse clears them
 * before another room gets the window. Conversation notices queue behind messages still waiting,
 * while strip notices do not wait and go when their timer ends. The choices about state and layout
 * come from plain functions in groupchat, and this code applies them.
 */
#include "groupchat/mul_chat_dialog.h"
#include "controls/window_placer.h"

#include "groupchat/mul_chat_ui.h"

#include "chat/chat_environment.h"
#include "chat/dlg_show_history.h"
#include "chat/held_messages.h"
#include "controls/member_lists.h"
#include "conversation/conversation_views.h"
#include "dialog/manager_dialog.h"
#include "event/client_log.h"
#include "faces/face_panel.h"
#include "message/records.h"
#include "msgflow/chat_packets.h"
#include "notify/ui_notify.h"
#include "platform/log.h"
#include "richedit/rules.h"
#include "richedit/small_edits.h"
#include "richedit/vis_rich_edit.h"
#include "utility/user_set.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>

namespace {

// Room window objects in existence; UI thread.
int g_roomWindows = 0;

IGroupChatEnvironment g_defaultEnvironment;
// Borrowed and not deleted here, so an installed environment must outlive its use or be replaced
// with null first.
IGroupChatEnvironment* g_environment = nullptr;
// Turns null by itself when the window is destroyed, so LastFocusedGroupChat does not return a
// deleted window.
QPointer<CMulChatDialog> g_lastFocused;

// The picture before a notice: the room's file notice shows a page of two
// lines; any other notice the information mark.
QImage NoticePicture(int id)
{
    return id == groupchat::kFileNoticePicture ? ConversationFilePicture(true, 2) : NoticeInfoPicture();
}

// A skin element's declared rectangle with new left or right edges
// (absolute x in a window `total` wide; stored counted from the right).
void PutEdges(ISkinElement* element, const int* left, const int* right, int total)
{
    if (!element)
        return;
    ISkinRect* layout = element->GetLayout();
    if (!layout)
        return;
    // A null pointer leaves that edge as it is. Counted from the right, x = 409 in a window 600
    // wide is stored as 409 - 600 = -191, so the edge keeps its distance to the right border when
    // the window is resized.
    if (left)
        layout->PutLeft(*left - total);
    if (right)
        layout->PutRight(*right - total);
    element->PutLayout(layout);
    element->Relayout();
}

} // namespace

// ---- Environment -------------------------------------------------------------------

CMulChatMsgMgr* IGroupChatEnvironment::RoomManager() { return MsgFlowContext().GetMulChatMsgMgr(); }
bool IGroupChatEnvironment::Online() { return ChatEnvironment().SignedIn(); }

void SetGroupChatEnvironment(IGroupChatEnvironment* environment) { g_environment = environment; }
// Looked up at each call, so a change of environment takes effect with the next call.
IGroupChatEnvironment& GroupChatEnvironment() { return g_environment ? *g_environment : g_defaultEnvironment; }

CMulChatDialog* LastFocusedGroupChat() { return g_lastFocused.data(); }

CConversationFrontEnd* CMulChatDialog::SkinFrontEnd() const { return m_frontEnd.get(); }
// Takes the same route as the send button's message, but directly and not through the message
// queue; SendInput's result is dropped.
void CMulChatDialog::SendFromHotKey() { WindowProc(WM_MULCHAT_SEND, 0, 0); }
CUserSet* CMulChatDialog::UserSettings() { return ChatEnvironment().UserSet(); }
void CMulChatDialog::Notice(const std::wstring& text) { ChatEnvironment().MessageBox(this, text, Caption()); }
QString CMulChatDialog::ChoosePicture() { return ChatEnvironment().ChoosePicture(this, false); }
void CMulChatDialog::OnInputFocused() { g_lastFocused = this; }

// ---- Window ------------------------------------------------------------------------

CMulChatDialog::CMulChatDialog() : CConversationWindow(DLG_MULCHAT, L"UifMulChat", groupchat::kTipCaption)
{
    ++g_roomWindows;
}

CMulChatDialog::~CMulChatDialog()
{
    // The front end first: it stops the form's events before the widgets go.
    m_frontEnd.reset();
    --g_roomWindows;
}

int CMulChatDialog::WindowCount() { return g_roomWindows; }

void CMulChatDialog::Register(CManagerDialog& manager)
{
    manager.SetWindowClass(DLG_MULCHAT, []() -> COvikIMDialogBase* { return new CMulChatDialog; });
}

int CMulChatDialog::CreateWnd()
{
    // The frame and the skin front end come first because the panes and views below are attached
    // to them. If either fails, 1 is returned before a child widget is made.
    const platform::WindowHandle handle = OpenFrame(groupchat::kGroupWidth, groupchat::kGroupHeight);
    if (!handle)
        return 1;
    if (!OpenFrontEnd(m_frontEnd, handle))
        return 1;

    // Without a history pane the history button does nothing.
    m_historyPane = CDlgShowHistory::Make(this, handle);
    if (m_historyPane) {
        m_historyPane->hide();
        m_frontEnd->AttachRightWindow(m_historyPane);
    }

    m_memberList = new CExtListBox(this);
    m_memberList->setObjectName(QStringLiteral("GroupMemberList"));
    // The list asks for ids by row number. The map is read at the time of the question, so later
    // changes to it are seen, and an unknown row gives an empty string.
    m_memberList->memberIdAt = [this](int row) {
        auto it = m_rowMap.find(row);
        return it == m_rowMap.end() ? QString() : QString::fromStdWString(it->second);
    };
    // The member list and the history pane share the right-hand side. The pane starts hidden, and
    // ToggleHistory shows one whenever it hides the other.
    m_frontEnd->AttachRightWindow(m_memberList);
    m_memberList->show();

    MakeViews(handle, QStringLiteral("Group"));
    // The front end hid the hosts until the views are in them.
    PlaceViews(QStringLiteral("Group"), true);
    FitStatusStrip();

    m_dropTarget = new nsCtrlWnd::COleDropDragEx(this);
    m_dropTarget->Register(this, handle);
    return 0;
}

int CMulChatDialog::Activate()
{
    SetupToolbar();
    // Only a window that is not on screen is centred; activating an open one leaves it where the
    // user put it.
    if (!isVisible())
        windowplace::PlaceCentred(*this);
    return 0;
}

void CMulChatDialog::SetupToolbar()
{
    if (!m_frontEnd)
        return;
    const auto second = {L"BtnChatsFont", L"BtnChatsFace", L"BtnChatsOpen", L"BtnChatsSnap", L"BtnChatVote"};
    m_frontEnd->ArrangeToolRows(m_firstRow, {L"BtnChatsFind", L"BtnChatsFile", L"BtnChatsEmail", L"BtnChatSet"},
                                second, L"BtnChatsRecord", m_secondRow, second);
}

int CMulChatDialog::Release()
{
    // The reset needs the room id, the views and the window handle, so it runs before they are
    // given up. The timer belongs to the handle and is stopped before the handle is destroyed.
    ResetForReuse();
    m_firstRow.items.clear();
    m_secondRow.items.clear();
    platform::KillTimer(GetSafeHwnd(), groupchat::CRoomNoticeStrip::kTimerId);
    DetachViews();
    hide();
    DestroyWindowHandle();
    return 0;
}

int CMulChatDialog::OnRecycle()
{
    // Unlike Release, this keeps the handle and the attached views, so the window can serve
    // another room without being created again.
    ResetForReuse();
    hide();
    m_firstRow.items.clear();
    m_secondRow.items.clear();
    return 0;
}

void CMulChatDialog::ResetForReuse()
{
    // What the room held for this window goes with it (the history store
    // has its messages).
    if (!GetRoomId().empty())
        chat::HeldRoomMessages().Forget(HeldAccount(), GetRoomId());
    m_seen = false;
    m_awaitingFile = false;
    if (m_view)
        m_view->ClearContent();
    if (m_input)
        m_input->ClearContent();
    m_roomState = groupchat::kInRoom;
    m_joined = true;
    if (m_memberList)
        m_memberList->RemoveAll();
    // The room's members go with the window that learnt them.
    if (CMulChatMsgMgr* rooms = GroupChatEnvironment().RoomManager(); rooms && !GetRoomId().empty())
        rooms->DropRoomHistoryMembers(GetRoomId());
    // The room id is the key, so the calls that need it, forgetting the held messages and dropping
    // the history members, must come before this line. After it GetRoomId() is empty.
    SetKey(L"");
    m_facePickerShown = false;
    platform::KillTimer(GetSafeHwnd(), groupchat::CRoomNoticeStrip::kTimerId);
    m_stripState.Clear();
    if (m_strip)
        m_strip->SetFormattedText(L"");
    FitStatusStrip();
    m_roster.Reset();
    m_rowMap.clear();
    m_nextRow = 0;
    // Goes through the toggle and does not just clear the flag, so that the member list comes back
    // and the width added for the history pane is taken off again.
    if (m_historyShown)
        ToggleHistory();
}


void CMulChatDialog::showEvent(QShowEvent* event)
{
    CConversationWindow::showEvent(event);
    m_seen = true;
    ScheduleHeld();
    // Rooms opened one after the other cascade, as chat windows do.
    CascadeWhenShown(*event);
}

// ---- Closing, notices ----------------------------------------------------------------

void CMulChatDialog::CloseRequested()
{
    IGroupChatEnvironment& env = GroupChatEnvironment();
    CMulChatMsgMgr* rooms = env.RoomManager();
    // LeavesOnClose is told whether there is a room manager, and the unchecked use of `rooms` in
    // the next line relies on its saying no when there is none.
    if (groupchat::LeavesOnClose(m_roomState, GetRoomId(), rooms != nullptr))
        rooms->LeaveRoom(GetRoomId());
    ReturnToPoolLater();
}

int CMulChatDialog::Notify(int code, int value)
{
    switch (code) {
    case NOTIFY_OFFLINE: {
        // With this state a later close does not leave the room a second time, and the next send
        // attempt is refused. The state is set even when there is no manager to take the leave.
        m_roomState = groupchat::kOffline;
        // The leave goes out through the session's output queue; nothing
        // here waits for it.
        CMulChatMsgMgr* rooms = GroupChatEnvironment().RoomManager();
        if (rooms && !GetRoomId().empty())
            rooms->LeaveRoom(GetRoomId());
        break;
    }
    case NOTIFY_NET_ERROR:
        // m_joined lets the notice through once per loss: further network errors find it false and
        // do nothing until a room event or ResetForReuse sets it again.
        if (m_joined) {
            ShowNotice(groupchat::kRoomNoticePicture, groupchat::kNoticeLeftRoom);
            m_joined = false;
            // The room says the user left it: out of the room, the user
            // cannot learn who else leaves, so it lists no one.
            m_roster.LeaveAll();
            if (m_memberList)
                m_memberList->RemoveAll();
            // Comes after the roster and the list are emptied, so the index is rebuilt from the
            // state without members.
            RebuildRowIndex();
        }
        break;
    case NOTIFY_SHOW_WINDOW:
        setVisible(value != 0);
        break;
    default:
        break;
    }
    return 0;
}

int CMulChatDialog::CheckCanSend()
{
    // The new state is stored, not just tested. A window in kOffline whose client is online again
    // moves to kLeft, shows that refusal in the strip and returns 2; a later attempt starts from
    // kLeft. Only kInRoom, which is 0, allows sending.
    m_roomState = groupchat::StateOnSend(m_roomState, GroupChatEnvironment().Online());
    const std::wstring refusal = groupchat::SendRefusal(m_roomState);
    if (!refusal.empty())
        ShowStatusNotice(refusal);
    return m_roomState;
}

void CMulChatDialog::ShowNotice(int pictureId, const std::wstring& text)
{
    // While messages wait, a notice drawn at once would stand above older text. It is queued
    // instead, with its text carried in the record's body, and keeps its place in the order.
    if (HoldsReceived()) {
        chat::HeldRoomEntry entry;
        entry.kind = chat::HeldRoomEntry::Kind::Notice;
        entry.pictureId = pictureId;
        entry.record.body = text;
        Hold(std::move(entry));
        return;
    }
    ShowNoticeNow(pictureId, text);
}

void CMulChatDialog::ShowNoticeNow(int pictureId, const std::wstring& text)
{
    if (m_view)
        AppendNotice(*m_view, NoticePicture(pictureId), text, ConversationTextFormat(groupchat::kNoticeColor), true);
}

void CMulChatDialog::ShowStatusNotice(const std::wstring& text)
{
    if (!m_strip)
        return;
    const std::wstring current = m_strip->toPlainText().toStdWString();
    const std::optional<std::wstring> shown = m_stripState.Compose(current, text);
    if (!shown)
        return;
    // The timer is started before the strip changes: if it cannot start, nothing would take the
    // notice away again, so the notice is not shown at all.
    if (!platform::SetTimer(GetSafeHwnd(), groupchat::CRoomNoticeStrip::kTimerId,
                          groupchat::CRoomNoticeStrip::kDurationMs))
        return;
    // `current` was read before the text is replaced. With "A" in the strip and a first notice
    // "B", "A" is kept here and OnStripTimer writes it back.
    m_stripState.Shown(current);
    m_strip->SetFormattedText(*shown);
    FitStatusStrip();
}

void CMulChatDialog::OnStripTimer()
{
    // Stopping the timer first makes it fire once for a run of notices.
    platform::KillTimer(GetSafeHwnd(), groupchat::CRoomNoticeStrip::kTimerId);
    const std::wstring saved = m_stripState.End();
    if (m_strip)
        m_strip->SetFormattedText(saved);
    FitStatusStrip();
}

void CMulChatDialog::FitStatusStrip()
{
    if (!m_strip || !m_frontEnd)
        return;
    if (m_strip->toPlainText().isEmpty()) {
        m_frontEnd->SetSignatureLines(0);
        return;
    }
    QTextDocument* document = m_strip->document();
    // The text is wrapped at the visible width so that lines can be counted; the minimum of 1
    // covers a strip that has no width yet.
    document->setTextWidth(std::max(1, m_strip->viewport()->width()));
    // The larger count wins: one paragraph that wraps into two lines counts as 2 and gets the
    // taller strip, though it is a single block.
    m_frontEnd->SetSignatureLines(std::max(document->blockCount(), document->lineCount()));
}

// ---- Layout ------------------------------------------------------------------------------

void CMulChatDialog::PlaceSides(const groupchat::ToggleLayout& layout)
{
    if (!m_frontEnd)
        return;
    // Both elements get the same edge, the left frame as its right side and the picture area as
    // its left side, so they meet without a gap or an overlap.
    PutEdges(m_frontEnd->GetUIFChatLeftFrame(), nullptr, &layout.edge, layout.width);
    PutEdges(m_frontEnd->GetUifHotPic(), &layout.edge, nullptr, layout.width);
}

void CMulChatDialog::ToggleHistory()
{
    // Without a history pane the member list stays.
    if (!m_historyPane || !m_frontEnd)
        return;
    const bool show = !m_historyShown;
    const groupchat::ToggleLayout layout = groupchat::HistoryToggleLayout(width(), ScreenWidth(), show);
    // Must be set before resize() below, because resizeEvent reads it to choose the minimum width.
    // Hiding the pane at 791 pixels asks for 600; with the flag still true the window would be
    // pushed back to 731.
    m_historyShown = show;
    if (show) {
        m_memberList->hide();
        m_historyPane->show();
        m_historyPane->ShowHistory(2, GetRoomId());
    } else {
        m_memberList->show();
        m_historyPane->hide();
    }
    resize(layout.width, height());
    // The edges are stored relative to the right border, so they are computed with the new width,
    // the one just given to resize().
    PlaceSides(layout);
    if (ISkinElement* right = m_frontEnd->GetRightRectHwnd())
        right->Relayout();
    if (ISkinElement* whole = m_frontEnd->GetUifMulChat())
        whole->Refresh();
}

void CMulChatDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FitStatusStrip();
    const QRect available = AvailableGeometry();
    const groupchat::Size wanted = groupchat::LimitSize({width(), height()}, {available.width(), available.height()},
                                                        m_historyShown);
    // resize() raises this event again. Calling it only for a size that differs ends the
    // repetition once the window is within its limits.
    if (wanted.width != width() || wanted.height != height())
        resize(wanted.width, wanted.height);
}

void CMulChatDialog::keyPressEvent(QKeyEvent* event)
{
    // Esc, and Enter outside the two boxes, do nothing to the window.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- Messages ------------------------------------------------------------------------------

intptr_t CMulChatDialog::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Unknown messages return 0 too, so 0 does not tell the sender that a message was handled. For
    // the two drag messages 1 means accepted.
    switch (message) {
    case platform::WM_TIMER:
        if (wParam == groupchat::CRoomNoticeStrip::kTimerId)
            OnStripTimer();
        return 0;
    case WM_MULCHAT_MINIMISE:
        showMinimized();
        return 0;
    case WM_MULCHAT_MAXIMISE:
        ToggleMaximised();
        return 0;
    case WM_MULCHAT_CLOSE:
    case WM_MULCHAT_LEAVE:
        CloseRequested();
        return 0;
    case WM_MULCHAT_HISTORY:
        ToggleHistory();
        return 0;
    case WM_MULCHAT_SEND:
        return SendInput();
    case WM_MULCHAT_FACE:
        OnFaceButtonMessage(lParam);
        return 0;
    case faces::WM_FACE_PICKER_CLOSED:
        OnFacePickerLostFocus();
        return 0;
    case faces::WM_FACE_CHOSEN:
        InsertFace(static_cast<int>(lParam));
        return 0;
    case WM_MULCHAT_PICTURE:
        return InsertPicture();
    case WM_MULCHAT_SCREENSHOT:
        return InsertScreenshot();
    case WM_MULCHAT_SEND_FILE:
        return OnFileButton();
    case richedit::kMsgOfflineFile:
        // lParam points to text that is copied into a string for the call and not freed here,
        // unlike the records of the room messages below. A null pointer answers 1.
        return lParam ? SendFileMessage(reinterpret_cast<const wchar_t*>(lParam)) : 1;
    case richedit::kMsgLinkCancel:
    case richedit::kMsgLinkAccept:
    case richedit::kMsgLinkRefuse:
    case richedit::kMsgLinkSaveAs:
        return lParam ? OnFileLink(message, reinterpret_cast<const wchar_t*>(lParam)) : 1;
    case WM_MULCHAT_FONT:
        return ChooseInputFont();
    case WM_MULCHAT_SETTINGS:
        ForwardToMain(2038);
        return 0;
    case WM_MULCHAT_VOTE:
        return ForwardToMain(2051);
    case WM_MULCHAT_INVITE:
        Invite();
        return 0;
    case WM_MULCHAT_CHAT_MEMBER:
        // A row the index does not hold names no member: no chat is opened
        // and no one is removed for it (an empty id would reach the server).
        if (auto it = m_rowMap.find(static_cast<int>(wParam)); it != m_rowMap.end())
            GroupChatEnvironment().OpenChatWith(it->second);
        return 0;
    case WM_MULCHAT_KICK:
        // Only the request is made here; this case changes neither the roster nor the list.
        // Without a room manager nothing happens.
        if (auto it = m_rowMap.find(static_cast<int>(wParam)); it != m_rowMap.end())
            if (CMulChatMsgMgr* rooms = GroupChatEnvironment().RoomManager())
                rooms->KickOut(GetRoomId(), it->second);
        return 0;
    case WM_MULCHAT_SEND_MENU:
        ShowSendModeMenu(true);
        return 0;
    case WM_MULCHAT_MAIL:
        OnMailButton(true);
        return 0;
    case kMulCmdMailMembers:
    case kMulCmdMailConversation:
        MailMembers(message == kMulCmdMailConversation);
        return 0;
    case kMulCmdEnterSends:
    case kMulCmdCtrlEnterSends:
        ApplySendMode(message == kMulCmdCtrlEnterSends);
        return 0;
    case nsCtrlWnd::kMsgDragOver: {
        // A user id travels as plain text, files as addresses.
        const auto* info = reinterpret_cast<const nsCtrlWnd::CDropDragInfo*>(wParam);
        return info && info->data && (info->data->hasText() || info->data->hasUrls()) ? 1 : 0;
    }
    case nsCtrlWnd::kMsgDrop: {
        const auto* info = reinterpret_cast<const nsCtrlWnd::CDropDragInfo*>(wParam);
        // Files are looked for before text, because a drag of files can carry text as well. One
        // local file is enough to treat the drop as files; a drop whose addresses are all
        // non-local goes on to the text check.
        if (info && info->data && info->data->hasUrls()) {
            std::vector<std::wstring> paths;
            for (const QUrl& url : info->data->urls())
                if (url.isLocalFile())
                    paths.push_back(url.toLocalFile().toStdWString());
            if (!paths.empty()) {
                OnFilesDropped(paths);
                return 1;
            }
        }
        if (!info || !info->data || !info->data->hasText())
            return 0;
        // The white space around a dragged line is no part of a user id.
        OnDrop(info->data->text().trimmed().toStdWString());
        return 1;
    }
    case WM_ROOM_MESSAGE: {
        // The record comes with the message and belongs to this window from here on: the sender
        // must have made it with new and must not free it. It is deleted when the case ends.
        std::unique_ptr<RoomMessageRecord> record(reinterpret_cast<RoomMessageRecord*>(lParam));
        if (record)
            ShowRecvMessage(std::move(*record)); // its body is large: taken over, not copied
        return 0;
    }
    case WM_ROOM_EVENT: {
        // Owned in the same way; OnRoomEvent only borrows the record, which is gone once this case
        // returns.
        std::unique_ptr<RoomEventRecord> record(reinterpret_cast<RoomEventRecord*>(lParam));
        if (record)
            OnRoomEvent(*record);
        return 0;
    }
    case richedit::kWmCommand:
        // The command id is in the low 16 bits of wParam: 0x00010005 means command 5. The send
        // command re-enters this procedure, so that menu, button and hot key all end in SendInput.
        if ((wParam & 0xFFFF) == richedit::kCmdSend)
            return WindowProc(WM_MULCHAT_SEND, 0, 0);
        // The edits' menu commands reach the focused edit from here; no
        // window procedure is replaced and kept in a "PrevOwnerWndProc"
        // property, which Qt windows do not have.
        return CVisRichEditCtrl::RouteOwnerCommand(static_cast<uint32_t>(wParam & 0xFFFF)) ? 1 : 0;
    default:
        return 0;
    }
}
