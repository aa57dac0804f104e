/*
 * Shows recently contacted people as a scrolling, painted list and keeps that list in a file.
 * CRecentTalkDlg holds the nodes that are saved and mirrors them into CRecentList, which has rows
 * only for peers the user lookup finds. Window messages add or refresh a peer; the change is made
 * in both lists and marked for a delayed save. Mouse and key input moves the selection, the hover
 * and the scroll position, while chats, mail and cards are asked for through service callbacks or
 * messages to the main window.
 */
#include "orgview/recent_talk_panel.h"

#include "avatars/avatar_pictures.h"
#include "platform/folders.h"
#include "skinres/skin_res.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>

// The first of nickname, real name and uid that isn't empty becomes the label.
std::wstring GetEntryLabel(const UserEntry& entry)
{
    if (!entry.nickname.empty())
        return entry.nickname;
    if (!entry.realName.empty())
        return entry.realName;
    return entry.uid;
}

RecentListStyle::RecentListStyle()
{
    font.setFamily(QStringLiteral("微软雅黑"));
    font.setPixelSize(12);
}

RecentListStyle RecentListStyle::FromSkin(CSkinRes& skin)
{
    RecentListStyle style;
    // A slot is replaced only by an image that loaded; otherwise it keeps what the default style
    // put there.
    auto take = [&](QPixmap& slot, int id) {
        const QPixmap image = skin.GetBitmap(skin.GetImageName(id));
        if (!image.isNull())
            slot = image;
    };
    take(style.onlineAvatar, 0);
    take(style.offlineAvatar, 2);
    take(style.busy, 8);
    take(style.away, 10);
    return style;
}

// ---- CRecentList ----

CRecentList::CRecentList(RecentServices& services, RecentListStyle style, QWidget* parent)
    : QWidget(parent), m_services(services), m_style(std::move(style)), m_hover(platform::Clock::system())
{
    CreateWindowHandle();
    setMouseTracking(true);
    // paintEvent fills the whole widget itself, so Qt needn't clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Focused by a click, like a list box, so its keys move the selection.
    setFocusPolicy(Qt::StrongFocus);
    // Moves over an avatar restart this timer, so it runs out only after such moves have stopped
    // for the full delay.
    m_hoverTimer.setSingleShot(true);
    // A coarse timer may fire a little early, before the hover logic's
    // clock says the second has passed, and the card would never show.
    m_hoverTimer.setTimerType(Qt::PreciseTimer);
    m_hoverTimer.setInterval(kHoverCardDelayMs);
    connect(&m_hoverTimer, &QTimer::timeout, this, [this] { OnHoverTick(mapFromGlobal(QCursor::pos())); });
    if (AvatarPictures* store = AvatarPictures::Instance())
        connect(store, &AvatarPictures::PictureReady, this, [this] { update(); });
}

CRecentList::~CRecentList()
{
    DestroyWindowHandle();
}

// Inserts a row for a known user and answers its index, or -1 if the lookup finds nobody. An index
// outside 0 to Count(), such as -1, appends.
int CRecentList::AddEntry(const std::wstring& uid, int index)
{
    UserEntry* user = m_services.findUser ? m_services.findUser(uid) : nullptr;
    if (!user)
        return -1;
    if (index < 0 || index > Count())
        index = Count();
    m_entries.insert(m_entries.begin() + index, Entry{user, uid, std::hash<std::wstring>{}(uid)});
    // FindEntry uses this count to turn away an unlisted uid without a scan. It is a count and not
    // a flag because the same uid can be inserted more than once.
    ++m_uidCounts[uid];
    // The selection stays with its entry: with row 3 selected, an insert at 1 makes it 4.
    if (m_selected >= index)
        ++m_selected;
    // The rows have shifted under the pointer, so the old index may name another row; the next
    // mouse move sets it anew.
    m_hovered = -1;
    update();
    return index;
}

int CRecentList::FindEntry(const std::wstring& uid) const
{
    if (!m_uidCounts.count(uid))
        return -1;
    // Unequal hashes rule a row out cheaply, and the string comparison settles equal ones.
    const std::size_t hash = std::hash<std::wstring>{}(uid);
    for (int i = 0; i < Count(); ++i)
        if (const Entry& entry = m_entries[static_cast<size_t>(i)]; entry.hash == hash && entry.uid == uid)
            return i;
    return -1;
}

void CRecentList::DeleteEntry(int index)
{
    if (index < 0 || index >= Count())
        return;
    // The count is lowered before the entry is erased, since the uid is read from that entry.
    if (auto it = m_uidCounts.find(m_entries[static_cast<size_t>(index)].uid); it != m_uidCounts.end() && --it->second <= 0)
        m_uidCounts.erase(it);
    m_entries.erase(m_entries.begin() + index);
    if (m_selected == index)
        m_selected = -1;
    else if (m_selected > index)
        --m_selected;
    m_hovered = -1;
    m_hover.MouseOverNothing();
    // With one row fewer the old scroll position may lie past the end, so it is clamped again.
    ScrollTo(m_first);
    update();
}

void CRecentList::RemoveAll()
{
    // Deleting from the back moves no other entries, and DeleteEntry keeps the selection, hover
    // and uid counts in step.
    while (Count() > 0)
        DeleteEntry(Count() - 1);
}

UserEntry* CRecentList::GetSelectedEntry() const
{
    return m_selected >= 0 ? m_entries[static_cast<size_t>(m_selected)].user : nullptr;
}

int CRecentList::ItemFromPoint(QPoint point) const
{
    // A small negative y divided by the row height rounds to 0 and would hit the first row, so it
    // is turned away before the division.
    if (point.y() < 0 || point.x() < 0 || point.x() >= width())
        return -1;
    const int index = m_first + point.y() / kRecentRowHeight;
    return index < Count() ? index : -1;
}

std::vector<std::wstring> CRecentList::Uids() const
{
    std::vector<std::wstring> out;
    for (const auto& e : m_entries)
        out.push_back(e.uid);
    return out;
}

QRect CRecentList::AvatarRect(int index) const
{
    const int top = RowTop(index);
    return QRect(8, top + 8, kRecentRowHeight - 16, kRecentRowHeight - 16);
}

int CRecentList::FullRows() const
{
    // At least 1, so paging and the scroll limit still work while the widget is lower than one
    // row.
    return std::max(1, height() / kRecentRowHeight);
}

void CRecentList::ScrollTo(int first)
{
    // The first row stops where the last page is still full: 20 entries with 6 full rows allow 0
    // to 14.
    first = std::clamp(first, 0, std::max(0, Count() - FullRows()));
    if (first == m_first)
        return;
    m_first = first;
    update();
}

void CRecentList::wheelEvent(QWheelEvent* event)
{
    // Three entries a notch, as the desktop scrolls a list.
    const int notches = event->angleDelta().y() / 120;
    // An angle of 240 makes two notches and scrolls up six entries; one below 120 rounds to 0 and
    // leaves the list where it is.
    if (notches != 0)
        ScrollTo(m_first - notches * 3);
    event->accept();
}

void CRecentList::keyPressEvent(QKeyEvent* event)
{
    const int last = Count() - 1;
    int next = m_selected;
    switch (event->key()) {
    // Without a selection m_selected is -1: Up then picks row 0, and Down reaches it by adding 1.
    case Qt::Key_Up: next = m_selected < 0 ? 0 : m_selected - 1; break;
    case Qt::Key_Down: next = m_selected + 1; break;
    case Qt::Key_Home: next = 0; break;
    case Qt::Key_End: next = last; break;
    // A page is one row less than fits, so the old row stays in sight: with 6 full rows and row 2
    // selected, Page Down goes to 7.
    case Qt::Key_PageUp: next = (m_selected < 0 ? 0 : m_selected) - (FullRows() - 1); break;
    case Qt::Key_PageDown: next = (m_selected < 0 ? 0 : m_selected) + (FullRows() - 1); break;
    default:
        // Enter, Escape and the rest are the panel's.
        event->ignore();
        return;
    }
    event->accept();
    if (last < 0)
        return;
    // Stepping past either end stops at the first or last entry; an empty list has already
    // returned above, as the clamp needs last to be at least 0.
    m_selected = std::clamp(next, 0, last);
    // The selected entry is brought into sight.
    if (m_selected < m_first)
        ScrollTo(m_selected);
    else if (m_selected >= m_first + FullRows())
        ScrollTo(m_selected - FullRows() + 1);
    update();
}

void CRecentList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A taller widget fits more rows, so a position near the end may now be too far down.
    ScrollTo(m_first);
}

// Looks the picture up by its full path and asks the store on a miss. The pointer refers into
// m_avatars, so it is meant for use during the current paint. A null picture isn't cached, which
// lets the next paint ask again.
const QImage* CRecentList::Avatar(const std::wstring& name)
{
    const std::wstring path = platform::GetAvatarDir() + name;
    auto it = m_avatars.find(path);
    if (it == m_avatars.end()) {
        // The avatar store decodes it elsewhere; until it has, the row
        // shows the default picture and is painted again when it arrives.
        AvatarPictures* store = AvatarPictures::Instance();
        const QImage avatar = store ? store->Picture(QString::fromStdWString(path)) : QImage();
        if (avatar.isNull())
            return nullptr;
        it = m_avatars.emplace(path, avatar).first;
    }
    return &it->second;
}

void CRecentList::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_style.background);
    painter.setFont(m_style.font);
    // The loop ends at the first row that begins below the edge, so a row cut off by the edge is
    // still drawn.
    for (int i = m_first; i < Count() && RowTop(i) < height(); ++i) {
        const Entry& entry = m_entries[static_cast<size_t>(i)];
        const QRect row(0, RowTop(i), width(), kRecentRowHeight);
        if (i == m_selected)
            painter.fillRect(row, m_style.selectedFill);
        else if (i == m_hovered)
            painter.fillRect(row, m_style.hoverFill);
        if (!entry.user)
            continue;
        const QRect square = AvatarRect(i);
        // The status is read once, so the avatar and the overlay agree even if it changes during
        // the paint.
        const int status = entry.user->status.load();
        if (status == kStatusOffline) {
            painter.drawPixmap(square, m_style.offlineAvatar);
        } else if (const QImage* picture = entry.user->avatar.empty() ? nullptr : Avatar(entry.user->avatar)) {
            painter.drawImage(square, *picture);
        } else if (entry.user->avatar.empty()) {
            painter.drawPixmap(square, m_style.onlineAvatar);
        }
        painter.setPen(m_style.text);
        painter.drawText(row.adjusted(kRecentRowHeight, 3, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         QString::fromStdWString(GetEntryLabel(*entry.user)));
        const QPixmap* overlay = status == 2 ? &m_style.busy : status == 3 ? &m_style.away : nullptr;
        // The 12 by 12 overlay sits flush in the lower right corner of the avatar. QRect::right()
        // is left + width - 1, hence the + 1.
        if (overlay && !overlay->isNull())
            painter.drawPixmap(QRect(square.right() + 1 - 12, square.bottom() + 1 - 12, 12, 12), *overlay);
    }
}

void CRecentList::mousePressEvent(QMouseEvent* event)
{
    const int index = ItemFromPoint(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        // A left click below the last row gives -1 and clears the selection; a right click there
        // changes nothing.
        m_selected = index;
        update();
    } else if (event->button() == Qt::RightButton && index >= 0) {
        // The message carries no row, so the selection must already tell which one is meant.
        m_selected = index;
        update();
        if (m_mainWindow)
            platform::SendMessage(m_mainWindow, WM_RECENT_CONTEXT_MENU, 0, 1);
    }
}

void CRecentList::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The row under the cursor is the selected one (its first click selected it).
    if (const int index = ItemFromPoint(event->position().toPoint()); index >= 0)
        m_selected = index;
    const UserEntry* user = GetSelectedEntry();
    // The waiting card is cancelled and an open one hidden before the chat starts, so no card is
    // left beside it.
    m_hoverTimer.stop();
    if (m_hover.WindowOpened() == FriendHoverLogic::Action::CloseCard && m_mainWindow)
        platform::SendMessage(m_mainWindow, WM_HIDE_HOVER_CARD, 0, 0);
    if (user && m_services.openChat)
        m_services.openChat(user->uid);
}

void CRecentList::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    const int index = ItemFromPoint(at);
    if (index < 0)
        return;
    if (AvatarRect(index).contains(at)) {
        m_hover.MouseOverUser(static_cast<uintptr_t>(index) + 1, at); // arms the timer on this point
        m_hoverTimer.start();
    }
    if (index != m_hovered) {
        m_hovered = index;
        // Painted at once and not merely scheduled, so the highlight has moved before the message
        // below is handled.
        repaint();
        if (m_mainWindow)
            platform::SendMessage(m_mainWindow, WM_HIDE_HOVER_CARD, 0, 0);
    }
}

void CRecentList::OnHoverTick(QPoint cursor)
{
    if (m_hovered < 0)
        return;
    if (m_hover.Tick(cursor, AvatarRect(m_hovered)) == FriendHoverLogic::Action::ShowCard) {
        // The posted message names no row, so the hovered one becomes the selection first.
        m_selected = m_hovered;
        update();
        if (m_mainWindow)
            platform::PostMessage(m_mainWindow, WM_SHOW_SELECTED_CARD, 0, 0);
    }
}

void CRecentList::leaveEvent(QEvent* event)
{
    m_hoverTimer.stop();
    m_hover.MouseLeave();
    if (m_hovered >= 0 && m_mainWindow)
        platform::SendMessage(m_mainWindow, WM_HIDE_HOVER_CARD, 0, 0);
    update();
    QWidget::leaveEvent(event);
}

// Answers 1 only if a file is to be sent but no user is selected or no service is set; other
// messages get 0.
intptr_t CRecentList::WindowProc(uint32_t message, uintptr_t, intptr_t)
{
    if (message != WM_RECENT_SEND_FILE)
        return 0;
    const UserEntry* user = GetSelectedEntry();
    if (!user || !m_services.sendFile)
        return 1;
    m_services.sendFile(user->uid);
    return 0;
}

// ---- CRecentTalkDlg ----

CRecentTalkDlg::CRecentTalkDlg(RecentListStyle style, QWidget* parent) : QWidget(parent)
{
    CreateWindowHandle();
    m_list = new CRecentList(m_services, std::move(style), this);
    m_saveTimer = new QTimer(this);
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(1000);
    connect(m_saveTimer, &QTimer::timeout, this, [this] { SaveNow(); });
    // A client that quits without taking its windows down still keeps the list.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { SaveNow(); });
}

CRecentTalkDlg::~CRecentTalkDlg()
{
    // A change still waiting for the timer is written now, while the nodes and the timer exist.
    SaveNow();
    DestroyWindowHandle();
}

void CRecentTalkDlg::SaveLater()
{
    m_unsaved = true;
    // A running timer isn't started again, so a steady stream of changes still reaches the file
    // about a second after the first.
    if (!m_saveTimer->isActive())
        m_saveTimer->start();
}

void CRecentTalkDlg::SaveNow()
{
    m_saveTimer->stop();
    // The timer, the application's end, the destructor and a new load all come here; without a
    // change since the last save the file is left alone.
    if (!m_unsaved)
        return;
    m_unsaved = false;
    m_nodes.SaveRecentTalk(m_path);
}

void CRecentTalkDlg::SetMainWindow(platform::WindowHandle window)
{
    m_mainWindow = window;
    m_list->SetMainWindow(window);
}

void CRecentTalkDlg::LoadRecentList(const std::wstring& personalDir, const std::wstring& selfUid)
{
    // Every sign-in loads the file afresh: the entries of an earlier load go
    // first, so a peer is listed once however often the list is loaded.
    // What the last one changed goes to its own file first.
    SaveNow();
    m_list->RemoveAll();
    m_path = RecentTalkFilePath(personalDir);
    m_nodes.LoadRecentTalk(m_path);
    // Appending keeps the order of the nodes. The user's own uid stays among the nodes but gets no
    // row.
    for (const auto& node : m_nodes.nodes())
        if (node.uid != selfUid)
            m_list->AddEntry(node.uid, -1);
}

// The node list decides the position, and the row is then made anew at the matching place. Answers
// the node position, or -1 if no user is found for the uid; the node is kept and saved even then.
int CRecentTalkDlg::AddOrMoveRecent(const std::wstring& uid, int64_t time)
{
    const int position = m_nodes.InsertRecentNode(uid, time);
    SaveLater();
    if (const int old = m_list->FindEntry(uid); old >= 0)
        m_list->DeleteEntry(old);
    // The list box may lack peers the node list keeps: place by the nodes
    // before it that are shown.
    int index = 0;
    // If the node lands at 3 and one of the three before it has no row, the new row goes in at 2.
    for (int i = 0; i < position; ++i)
        if (m_list->HasEntry(m_nodes.nodes()[static_cast<size_t>(i)].uid))
            ++index;
    return m_list->AddEntry(uid, index) < 0 ? -1 : position;
}

void CRecentTalkDlg::RemoveRecent(const std::wstring& uid)
{
    if (const int entry = m_list->FindEntry(uid); entry >= 0)
        m_list->DeleteEntry(entry);
    m_nodes.RemoveRecentNode(uid);
    SaveLater();
}

// A composer that cannot be allocated throws std::bad_alloc, where Windows
// throws the text "Create Dialog Fail".
void CRecentTalkDlg::SendSmsToSelected()
{
    // Without a selection the composer still opens, with an empty recipient; the mail action does
    // the same.
    const UserEntry* user = m_list->GetSelectedEntry();
    if (m_services.openSms)
        m_services.openSms(user ? user->uid.str() : std::wstring());
}

void CRecentTalkDlg::SendMailToSelected()
{
    const UserEntry* user = m_list->GetSelectedEntry();
    const std::wstring to = user ? user->uid.str() : std::wstring();
    const std::wstring type = m_services.sendMailType ? m_services.sendMailType() : std::wstring();
    if (type != kBuiltInMailType) {
        if (m_services.openWebMail)
            m_services.openWebMail(to);
    } else if (m_services.openMail) {
        m_services.openMail(to);
    }
}

void CRecentTalkDlg::ShowHistoryOfSelected()
{
    const UserEntry* user = m_list->GetSelectedEntry();
    if (!user || !m_mainWindow)
        return;
    // The copy keeps the characters alive during the call. A receiver that needs the uid
    // afterwards must copy it.
    const std::wstring uid = user->uid;
    platform::SendMessage(m_mainWindow, WM_RECENT_HISTORY, 0, reinterpret_cast<intptr_t>(uid.c_str()));
}

// wParam carries the uid as wide text and lParam the time of an added talk. The answer is 1 for a
// null text, for an added uid without a user and for a refresh of an unknown node, otherwise 0.
intptr_t CRecentTalkDlg::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    const auto* text = reinterpret_cast<const wchar_t*>(wParam);
    if (!text)
        return 1;
    const std::wstring uid(text);
    if (message == WM_RECENT_TALK_ADD)
        return AddOrMoveRecent(uid, static_cast<int64_t>(lParam)) == -1 ? 1 : 0;
    if (message == WM_RECENT_TALK_REFRESH) {
        const RecentTalkNode* node = m_nodes.FindRecentNode(uid);
        if (!node)
            return 1;
        // The time is copied out because RemoveRecent deletes the node that the pointer refers to.
        // Adding the uid again with the same time makes the row look its user up afresh.
        const int64_t time = node->time;
        RemoveRecent(uid);
        AddOrMoveRecent(uid, time);
        return 0;
    }
    return 0;
}

void CRecentTalkDlg::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_list->setGeometry(rect());
}

void CRecentTalkDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape neither close nor hide the panel.
    event->accept();
}
