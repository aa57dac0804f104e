// The member, notice and settings list boxes.
#include "controls/member_lists.h"

#include "avatars/avatar_pictures.h"
#include "platform/winmsg.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

namespace {
// Item data roles: the member list stores name and mark under the first two, the notice list its
// id under the third.
constexpr int kNameRole = Qt::UserRole + 1;
constexpr int kMarkedRole = Qt::UserRole + 2;
constexpr int kIdRole = Qt::UserRole + 3;
} // namespace

// A null name gives an empty tooltip. A marked member's name gets the prefix in front.
QString MemberTooltip(const QString* name, bool marked)
{
    if (!name)
        return {};
    return marked ? QStringLiteral("发起人:") + *name : *name;
}

// No menu for a row whose id is unknown, nor for the user's own row.
bool MemberMenuAllowed(const QString& memberId, const QString& ownId)
{
    return !memberId.isEmpty() && memberId != ownId;
}

// Entries are only ever appended, never reordered or removed. OpenContextMenu relies on that when
// it adds the entries its menu does not have yet. The reference points into this object and lives
// as long as it does.
const std::vector<int>& MemberMenuItems::Items(bool mayRemoveMembers)
{
    if (!m_built) {
        m_built = true;
        m_items.push_back(ID_MEMBER_SEND_MESSAGE);
    }
    // The moderator flag is only ever set: the removal entry joins the kept
    // menu when it is, also after the menu was first shown, so a user named
    // moderator during the conversation can remove members from then on.
    if (mayRemoveMembers && std::find(m_items.begin(), m_items.end(), ID_MEMBER_REMOVE) == m_items.end())
        m_items.push_back(ID_MEMBER_REMOVE);
    return m_items;
}

// Splits a notice row into icon, text and close cross, in coordinates relative to the row. For 200
// by 24 the icon covers x 8 to 25 and y 3 to 20, a square of 18; the text x 34 to 179; the cross
// is 10 by 10 at 182,7.
NoticeLayout LayoutNotice(int w, int h)
{
    NoticeLayout l;
    // Right and bottom edges below are exclusive, as the row's are.
    l.icon = QRect(QPoint(8, 3), QPoint(h + 2 - 1, h - 3 - 1));
    l.text = QRect(QPoint(h + 10, 3), QPoint(w - 20 - 1, h - 3 - 1));
    const int top = (h - 10) / 2;
    l.close = QRect(w - 18, top, 10, 10);
    return l;
}

// Gives "name (unread count)" for a notice. An id the source does not know gives an empty text.
QString NoticeText(const QString& id, const INoticeSource& source)
{
    QString name;
    if (id == QLatin1String("sysmessage")) {
        name = QStringLiteral("系统消息");
    } else {
        const std::optional<QString> found = source.FindName(id);
        if (!found)
            return {};
        // A known contact without a name is shown by the part of the id before the "@":
        // "anna@host" with 3 unread reads "anna (3)".
        name = found->isEmpty() ? id.section(QLatin1Char('@'), 0, 0) : *found;
    }
    return QStringLiteral("%1 (%2)").arg(name).arg(source.UnreadCount(id));
}

// One state for the whole program: the notice lists that use it share one hot row and one pair of
// close flags, so a row number found here may come from another list.
NoticeHotState& SharedNoticeHotState()
{
    static NoticeHotState state;
    return state;
}

// Returns true when the hot row changed and the list needs a repaint. With hotRow -1 and 3 rows,
// moving to row 2 stores 2 and returns true; the next move on that row returns false. A list with
// a single row never becomes hot.
bool NoticeMoveOver(NoticeHotState& state, int row, int count)
{
    if (row < 0 || row == state.hotRow || count <= 1)
        return false;
    state.hotRow = row;
    return true;
}

// With no hot row, row 0 is meant. That is what makes a single notice clickable, since
// NoticeMoveOver does not mark it.
int NoticeClickRow(const NoticeHotState& state) { return state.hotRow == -1 ? 0 : state.hotRow; }

// Shared and kept until the program ends. The settings delegate stores a reference to its style,
// which this object satisfies.
const MemberListStyle& DefaultMemberListStyle()
{
    static const MemberListStyle style;
    return style;
}

static QFont ListFont(const MemberListStyle& style)
{
    QFont font(style.fontFace);
    // Sized in pixels, like the fixed row heights, so the text does not grow with the screen's DPI
    // while the rows stay the same.
    font.setPixelSize(style.fontPixels);
    return font;
}

// ---- CExtListBox ----

class CExtListBox::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(CExtListBox* list) : QStyledItemDelegate(list), m_list(list) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return QSize(0, m_list->m_style.memberRowHeight);
    }
    void paint(QPainter* dc, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const MemberListStyle& style = m_list->m_style;
        const QRect row = option.rect;
        // Drawn before the name is tested, because a row without a name returns early and would
        // otherwise stay without its picture.
        if (const QImage* image = m_list->MemberImage(index.row()))
            dc->drawImage(QRect(2, row.top() + 2, style.memberPictureSide, style.memberPictureSide), *image);
        const QString name = index.data(kNameRole).toString();
        if (name.isEmpty())
            return;   // an empty name shows only its avatar
        const QRect avatar(2, row.top() + 2, style.memberPictureSide, style.memberPictureSide);
        QColor fill = Qt::white;
        // While a right-click row is set, that row alone is coloured and the selection colour is
        // held back. A press of another button sets m_rightClick to -1 and brings the selection
        // colour back.
        if (m_list->m_rightClick < 0) {
            if (option.state & QStyle::State_Selected)
                fill = style.memberSelected;
        } else if (m_list->m_rightClick == index.row()) {
            fill = style.memberRightClicked;
        }
        dc->fillRect(row, fill);
        // The row's background covers the whole row: the avatar is drawn
        // again over it, or a named member would show no picture.
        if (const QImage* image = m_list->MemberImage(index.row()))
            dc->drawImage(avatar, *image);
        // Starts the text right of the picture. Top and bottom both move by 2, so the box slides
        // down without changing its height.
        const QRect text = row.adjusted(30, 2, 0, 2);
        dc->setFont(ListFont(style));
        dc->setPen(style.memberText);
        dc->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     dc->fontMetrics().elidedText(name, Qt::ElideRight, text.width()));
    }

private:
    CExtListBox* m_list;
};

CExtListBox::CExtListBox(QWidget* parent, const MemberListStyle& style) : QListWidget(parent), m_style(style)
{
    setFont(ListFont(style));
    setItemDelegate(new Delegate(this));
    setMouseTracking(true);
    // sizeHint gives the same height for each row, so the view may measure one item and use that
    // for the rest.
    setUniformItemSizes(true);
    // The store may not exist; then the rows keep their placeholders. With it, AvatarArrived fills
    // in pictures that become ready after a row was added.
    if (AvatarPictures* store = AvatarPictures::Instance())
        connect(store, &AvatarPictures::PictureReady, this, &CExtListBox::AvatarArrived);
}

CExtListBox::~CExtListBox() = default;

// Adds the row alone. Its picture is held in m_images and m_avatarPaths, which are matched to rows
// by index, so each member needs one successful image call, in the same order as the members.
void CExtListBox::AddMember(const QString& name, bool marked)
{
    // Giving the list as parent appends the item to it.
    auto* item = new QListWidgetItem(name, this);
    item->setData(kNameRole, name);
    item->setData(kMarkedRole, marked);
}

// On false nothing was appended. The caller then has to add an entry through AddImageFromBitmap,
// or the pictures of later members shift by one row.
bool CExtListBox::AddImageFromFile(const QString& path, const QImage& placeholder)
{
    // A member's picture is the member's own choice, of any size: the
    // client's avatar store decodes it once, elsewhere, and the row keeps
    // it only as large as it shows it.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    AvatarPictures* store = AvatarPictures::Instance();
    // A null picture here means that the store has none to give at this moment, and the
    // placeholder takes its place.
    const QImage avatar = store ? store->Picture(path) : QImage();
    // Appends exactly one entry to both vectors, even for a null pointer. The two back() calls
    // below depend on it.
    AddImageFromBitmap(avatar.isNull() ? &placeholder : nullptr);
    if (!avatar.isNull())
        m_images.back() = std::make_unique<QImage>(RowPicture(avatar));
    // Stored with the placeholder as well, because AvatarArrived finds the rows to update by this
    // path.
    m_avatarPaths.back() = path;
    return true;
}

// Shrinks to fit the square and keeps the proportions, but never enlarges. With a side of 24, a
// picture of 480 by 240 becomes 24 by 12, and one of 16 by 16 stays as it is.
QImage CExtListBox::RowPicture(const QImage& avatar) const
{
    const int side = m_style.memberPictureSide;
    if (avatar.width() <= side && avatar.height() <= side)
        return avatar;
    return avatar.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Runs when the store reports a path as ready. It goes through the whole list, since several rows
// can show the same file, and repaints once at the end.
void CExtListBox::AvatarArrived(const QString& path)
{
    AvatarPictures* store = AvatarPictures::Instance();
    bool changed = false;
    for (size_t row = 0; row < m_avatarPaths.size() && row < m_images.size(); ++row) {
        if (m_avatarPaths[row] != path)
            continue;
        const QImage avatar = store ? store->Picture(path) : QImage();
        // A null picture leaves the row's current image in place.
        if (!avatar.isNull()) {
            m_images[row] = std::make_unique<QImage>(RowPicture(avatar));
            changed = true;
        }
    }
    if (changed)
        viewport()->update();
}

// An absent bitmap is stored as a null entry to keep the index in step with the rows. The pixels
// are copied, so the caller may release its image afterwards.
void CExtListBox::AddImageFromBitmap(const QImage* bitmap)
{
    if (!bitmap || bitmap->isNull())
        m_images.push_back(nullptr);
    else
        m_images.push_back(std::make_unique<QImage>(bitmap->copy()));
    // An empty path marks a row whose picture does not come from a file.
    m_avatarPaths.emplace_back();
}

// Removes the row and its entries in both vectors at the same index, so the rows that move up keep
// their own pictures.
void CExtListBox::RemoveMember(int index)
{
    if (index < 0 || index >= count())
        return;
    // takeItem hands the item over to the caller, who has to delete it.
    delete takeItem(index);
    if (index < static_cast<int>(m_images.size()))
        m_images.erase(m_images.begin() + index);
    if (index < static_cast<int>(m_avatarPaths.size()))
        m_avatarPaths.erase(m_avatarPaths.begin() + index);
}

// Pictures left behind would be matched to the next members added, as the index starts again at 0.
void CExtListBox::RemoveAll()
{
    m_images.clear();
    m_avatarPaths.clear();
    clear();
}

// Null for a row without a usable picture. The pointer ends with its entry: do not keep it across
// a call that adds, replaces or removes pictures.
const QImage* CExtListBox::MemberImage(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_images.size()) || !m_images[row] || m_images[row]->isNull())
        return nullptr;
    return m_images[row].get();
}

// Records the right-clicked row that painting, the menu and its commands use. A right press is not
// passed to the base class, so the selection is set here by hand.
void CExtListBox::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::RightButton) {
        // The first row holding the point becomes selected and the
        // right-click row; a point below the last row clears both.
        const QModelIndex index = indexAt(e->position().toPoint());
        m_rightClick = index.isValid() ? index.row() : -1;
        setCurrentRow(m_rightClick);
        if (m_rightClick < 0)
            clearSelection();
        viewport()->update();
        return;
    }
    // Cleared before the base class selects, so the new selection is painted in its own colour.
    m_rightClick = -1;
    viewport()->update();
    QListWidget::mousePressEvent(e);
}

void CExtListBox::mouseMoveEvent(QMouseEvent* e)
{
    const QModelIndex index = indexAt(e->position().toPoint());
    QString text;
    if (index.isValid()) {
        const QString name = index.data(kNameRole).toString();
        text = MemberTooltip(&name, index.data(kMarkedRole).toBool());
    }
    // One text remembered for all member lists: the tooltip changes only
    // when the text does. It shows with the platform tooltip's own delay
    // and width, which Qt gives no per-widget setting for.
    static QString lastText;
    if (text != lastText) {
        lastText = text;
        setToolTip(text);
    }
    // Written on each move, even when the shared text did not change, so it tells what is under
    // the pointer in this list.
    m_tooltip = text;
    QListWidget::mouseMoveEvent(e);
}

void CExtListBox::leaveEvent(QEvent* e)
{
    viewport()->update();
    QListWidget::leaveEvent(e);
}

// Returns whether the right-clicked row may have a menu. With exec false the menu is prepared but
// not shown.
bool CExtListBox::OpenContextMenu(const QPoint& globalPos, bool exec)
{
    // Set by an earlier right press. A context menu request without one, for example from the
    // keyboard, opens nothing.
    if (m_rightClick < 0)
        return false;
    const QString id = memberIdAt ? memberIdAt(m_rightClick) : QString();
    if (!MemberMenuAllowed(id, ownId))
        return false;
    if (!m_menu)
        m_menu = new QMenu(this);
    const std::vector<int>& items = m_menuItems.Items(mayRemoveMembers);
    // Starts after the actions already present. If the menu holds one action and the list now has
    // two, just the removal entry is added, and no entry appears or fires twice.
    for (size_t i = static_cast<size_t>(m_menu->actions().size()); i < items.size(); ++i) {
        const int command = items[i];
        const QString text = command == ID_MEMBER_SEND_MESSAGE ? QStringLiteral("发送即时消息")
                                                               : QStringLiteral("从本聊天中移除");
        QAction* action = m_menu->addAction(text);
        action->setData(command);
        // The command is captured by value, but the row is read when the action fires: one menu
        // serves the whole list, so a captured row would stay that of the first opening.
        connect(action, &QAction::triggered, this, [this, command] {
            platform::SendMessage(ParentWindow(this),
                                command == ID_MEMBER_SEND_MESSAGE ? WM_MEMBER_OPEN_CHAT : WM_MEMBER_REMOVE,
                                static_cast<uintptr_t>(m_rightClick), 0);
        });
    }
    if (exec)
        m_menu->exec(globalPos);
    return true;
}

void CExtListBox::contextMenuEvent(QContextMenuEvent* e) { OpenContextMenu(e->globalPos()); }

// ---- CMsgTipListBox ----

class CMsgTipListBox::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(CMsgTipListBox* list) : QStyledItemDelegate(list), m_list(list) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return QSize(0, m_list->m_style.noticeRowHeight);
    }
    void paint(QPainter* dc, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const MemberListStyle& style = m_list->m_style;
        const QRect row = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        // Selected comes before hot: a selected row keeps its colour under the pointer.
        QColor fill = selected ? style.noticeSelected : m_list->palette().color(QPalette::Base);
        if (!selected && index.row() == SharedNoticeHotState().hotRow)
            fill = style.noticeHot;
        dc->save();
        // From here drawing uses row coordinates, as LayoutNotice does. m_mouse is in viewport
        // coordinates, so the cross is moved back before the two are compared.
        dc->translate(row.topLeft());
        dc->fillRect(QRect(0, 0, row.width(), row.height()), fill);
        const NoticeLayout l = LayoutNotice(row.width(), row.height());
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        if (!icon.isNull())
            icon.paint(dc, l.icon);
        dc->setFont(ListFont(style));
        dc->setPen(Qt::black);
        // The text is fetched at each paint, so a repaint is enough to show a new unread count.
        if (m_list->source)
            dc->drawText(l.text, Qt::AlignLeft | Qt::AlignTop, NoticeText(index.data(kIdRole).toString(), *m_list->source));
        const bool hot = l.close.translated(row.topLeft()).contains(m_list->m_mouse);
        dc->setRenderHint(QPainter::Antialiasing);
        dc->setPen(QPen(hot ? style.closeHot : QColor(Qt::black), 2));
        dc->drawLine(l.close.topLeft(), l.close.bottomRight());
        dc->drawLine(l.close.topRight(), l.close.bottomLeft());
        dc->restore();
    }

private:
    CMsgTipListBox* m_list;
};

CMsgTipListBox::CMsgTipListBox(QWidget* parent, const MemberListStyle& style) : QListWidget(parent), m_style(style)
{
    setItemDelegate(new Delegate(this));
    // Needed for the hot row and the close cross, which follow the pointer with no button held.
    setMouseTracking(true);
}

// Set source before adding notices: without it the row gets no accessible text until
// RefreshNotices runs.
void CMsgTipListBox::AddNotice(const QString& id, const QIcon& icon)
{
    auto* item = new QListWidgetItem(this);
    item->setData(kIdRole, id);
    item->setData(Qt::DecorationRole, icon);
    // The row is painted: a screen reader reads its text from here.
    if (source)
        item->setData(Qt::AccessibleTextRole, NoticeText(id, *source));
}

// The accessible text is a stored copy and is rebuilt here for each row; the painted text follows
// from the repaint alone.
void CMsgTipListBox::RefreshNotices()
{
    if (source)
        for (int row = 0; row < count(); ++row) {
            QListWidgetItem* it = item(row);
            it->setData(Qt::AccessibleTextRole, NoticeText(it->data(kIdRole).toString(), *source));
        }
    viewport()->update();
}

// The close cross in viewport coordinates, from the same layout the delegate paints with, so the
// click area matches the drawing.
QRect CMsgTipListBox::CloseRect(int row) const
{
    const QRect r = visualRect(model()->index(row, 0));
    return LayoutNotice(r.width(), r.height()).close.translated(r.topLeft());
}

void CMsgTipListBox::mouseMoveEvent(QMouseEvent* e)
{
    NoticeHotState& state = SharedNoticeHotState();
    // True from the first move until leaveEvent, so the main window's timer is stopped once per
    // visit and not at each move.
    if (!m_tracking) {
        m_tracking = true;
        if (mainWindow)
            platform::KillTimer(mainWindow, kTrayTipWatchTimer);
    }
    // Stored before any repaint below, because the delegate reads it to colour the cross.
    m_mouse = e->position().toPoint();
    const QModelIndex index = indexAt(m_mouse);
    if (index.isValid()) {
        if (NoticeMoveOver(state, index.row(), count()))
            viewport()->repaint();
        const QRect close = CloseRect(index.row());
        // The two flags repaint the cross only when the pointer crosses its edge. Both are needed:
        // with neither set, the first move counts as a change on either side.
        if (close.contains(m_mouse) && !state.insideClose) {
            state.insideClose = true;
            state.outsideClose = false;
            viewport()->update(close);
        } else if (!close.contains(m_mouse) && !state.outsideClose) {
            state.insideClose = false;
            state.outsideClose = true;
            viewport()->update(close);
        }
    }
    QListWidget::mouseMoveEvent(e);
}

// Uses the shared hot row rather than the row under the pointer. A hit on the cross is reported
// with the row and not passed on, so it does not select the notice.
void CMsgTipListBox::mousePressEvent(QMouseEvent* e)
{
    const int row = NoticeClickRow(SharedNoticeHotState());
    // The hot row may belong to a longer list: a 4 left by another one is out of range when this
    // list has 2 rows.
    if (e->button() == Qt::LeftButton && row < count() && CloseRect(row).contains(e->position().toPoint())) {
        platform::SendMessage(ParentWindow(this), WM_NOTICE_CLOSE, 0, row);
        return;
    }
    QListWidget::mousePressEvent(e);
}

void CMsgTipListBox::leaveEvent(QEvent* e)
{
    // A point outside the rows, so the next paint shows no cross as hot.
    m_mouse = QPoint(-1, -1);
    m_tracking = false;
    platform::PostMessage(ParentWindow(this), WM_NOTICE_LIST_LEAVE, 0, 0);
    QListWidget::leaveEvent(e);
}

// ---- CListboxSetting ----

class CListboxSetting::Delegate : public QStyledItemDelegate {
public:
    Delegate(QObject* parent, const MemberListStyle& style) : QStyledItemDelegate(parent), m_style(style) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return QSize(0, m_style.settingRowHeight);
    }
    void paint(QPainter* dc, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect row = option.rect;
        dc->fillRect(row, Qt::white);
        const QString caption = index.data(Qt::DisplayRole).toString();
        const QRect text = row;
        if (option.state & QStyle::State_Selected) {
            // Leaves one white pixel at the left, top and right and reaches down to the row's
            // bottom. A row of 100 by 20 is filled at 1,1 with 98 by 19.
            const QRect filled = row.adjusted(1, 1, -1, 0);
            dc->fillRect(filled, m_style.settingSelected);
            dc->setPen(Qt::white);
            dc->drawText(text, Qt::AlignVCenter | Qt::TextSingleLine, caption);
            dc->setPen(QPen(Qt::white, 1, Qt::DotLine));
            // drawRect with a 1-pixel pen covers one pixel more than the rectangle's width and
            // height. Shrinking by 1 keeps the dotted line on the edge of the filled area.
            dc->drawRect(filled.adjusted(0, 0, -1, -1));
        } else {
            dc->setPen(Qt::black);
            dc->drawText(text, Qt::AlignVCenter | Qt::TextSingleLine, caption);
        }
    }

private:
    // A reference, not a copy: the style given to the list has to outlive this delegate, so a
    // temporary must not be passed.
    const MemberListStyle& m_style;
};

CListboxSetting::CListboxSetting(QWidget* parent, const MemberListStyle& style) : QListWidget(parent)
{
    setItemDelegate(new Delegate(this, style));
    // The viewport covers the rows and the list itself the frame around them; both get the hand so
    // it does not change at the border.
    viewport()->setCursor(Qt::PointingHandCursor);
    setCursor(Qt::PointingHandCursor);
    setFont(ListFont(style));
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    setPalette(colours);
    // The 1-pixel frame around the list.
    setStyleSheet(QStringLiteral("CListboxSetting { border: 1px solid %1; background: white; }")
                      .arg(style.settingBorder.name()));
}
