// Three owner-drawn list boxes: the member list of a group conversation
// (avatar, name, initiator mark, tooltip, a menu to chat with or remove a
// member), the pending-message notices of the message-tip pop-up (icon,
// "name (count)", a close cross) and the page list of the settings dialog.
#pragma once

#include "controls/control_support.h"

#include <QIcon>
#include <QImage>
#include <QListWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;

// Messages to the owners.
constexpr uint32_t WM_MEMBER_OPEN_CHAT = 3544;    // 0xDD8 (row, 0): chat with the member
constexpr uint32_t WM_MEMBER_REMOVE = 3545;       // 0xDD9 (row, 0): remove the member
constexpr uint32_t WM_NOTICE_CLOSE = 2024;        // 0x7E8 (0, row): the notice's close cross was clicked
constexpr uint32_t WM_NOTICE_LIST_LEAVE = 2025;   // 0x7E9 (0, 0), posted: the mouse left the notice list
constexpr uintptr_t kTrayTipWatchTimer = 15;     // the main window's timer that closes the pop-up
constexpr int ID_MEMBER_SEND_MESSAGE = 1237;
constexpr int ID_MEMBER_REMOVE = 1238;

// ---- Decisions (no screen needed) ----

// The tooltip of a member row: the name, after "发起人:" for the initiator;
// empty over no row.
QString MemberTooltip(const QString* name, bool marked);

// Whether a member's context menu shows: a member id that is not empty and
// not the user's own (ids compare exactly).
bool MemberMenuAllowed(const QString& memberId, const QString& ownId);

// The member menu's items, built on first use: "send a message", and the
// remove item from the first menu on which "may remove members" is set
// (the flag is only ever set, so the item never goes again).
class MemberMenuItems {
public:
    const std::vector<int>& Items(bool mayRemoveMembers);
    bool Built() const { return m_built; }

private:
    bool m_built = false;
    std::vector<int> m_items;
};

// Where a notice row draws its icon, text and close cross (row-relative).
struct NoticeLayout {
    QRect icon;
    QRect text;
    QRect close;
};
NoticeLayout LayoutNotice(int width, int height);

// Where the notices' names and counts come from: the friend list, the
// organisation directory and the message cache, given by the pop-up.
class INoticeSource {
public:
    virtual ~INoticeSource() = default;
    // The contact's name, empty when it has none; nullopt when the id is in
    // neither the friend list nor the directory.
    virtual std::optional<QString> FindName(const QString& id) const = 0;
    virtual int UnreadCount(const QString& id) const = 0;
};
// "name (count)"; 系统消息 for "sysmessage"; an empty name falls back to the
// id before its first "@"; an unknown id gives an empty text.
QString NoticeText(const QString& id, const INoticeSource& source);

// The hot row and the two close-cross flags the notice list shares with the
// pop-up; the hot row outlives the list and the pop-up resets it.
struct NoticeHotState {
    int hotRow = -1;
    bool insideClose = false;
    bool outsideClose = false;
};
NoticeHotState& SharedNoticeHotState();

// A move over `row` of a list of `count` rows: true when the hot row changed
// (only in lists of more than one row).
bool NoticeMoveOver(NoticeHotState& state, int row, int count);
// The row a click is judged against: the hot row, or 0 when there is none.
int NoticeClickRow(const NoticeHotState& state);

// ---- Widgets (UI thread) ----

struct MemberListStyle {
    QString fontFace = QStringLiteral("微软雅黑");
    int fontPixels = 12;
    int memberRowHeight = 24;
    int memberPictureSide = 23; // a member's picture, stretched to a square
    QColor memberText = ColorRef(0x4F3620);
    QColor memberSelected = ColorRef(0xEEEEEE);
    QColor memberRightClicked = ColorRef(0xAAAAAA);
    int noticeRowHeight = 24;
    QColor noticeSelected = ColorRef(0xADECFC);
    QColor noticeHot = ColorRef(0xF6EAD2);
    QColor closeHot = ColorRef(240);
    int settingRowHeight = 25;
    QColor settingSelected = ColorRef(0xC56A31);
    QColor settingBorder = ColorRef(0xD8BA85);
};
const MemberListStyle& DefaultMemberListStyle();

// The member list of a group conversation. Rows and images are parallel;
// the list owns both and its menu.
class CExtListBox : public QListWidget {
public:
    explicit CExtListBox(QWidget* parent = nullptr, const MemberListStyle& style = DefaultMemberListStyle());
    ~CExtListBox() override;

    bool mayRemoveMembers = false;
    QString ownId;                                    // the signed-in user's id
    std::function<QString(int row)> memberIdAt;       // the conversation window's member ids

    void AddMember(const QString& name, bool marked);
    // A member's avatar file: `placeholder` (null: none) until the avatar
    // store has decoded it, then the avatar as large as a row shows it; the
    // placeholder stays when the store refuses it. False, adding nothing,
    // when there is no such file.
    bool AddImageFromFile(const QString& path, const QImage& placeholder = QImage());
    void AddImageFromBitmap(const QImage* bitmap);    // a null or empty bitmap appends a null entry
    void RemoveMember(int index);
    void RemoveAll();

    int RightClickIndex() const { return m_rightClick; }
    const QImage* MemberImage(int row) const;
    QString CurrentTooltip() const { return m_tooltip; }
    QMenu* Menu() const { return m_menu; }
    // Shows the menu for the right-clicked member at a global point; false
    // when none shows. Tests call it to see the menu's decision.
    bool OpenContextMenu(const QPoint& globalPos, bool exec = true);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    class Delegate;
    friend class Delegate;
    const MemberListStyle& m_style;
    // The avatar store has decoded (or refused) the avatar at `path`.
    void AvatarArrived(const QString& path);
    // A row's picture at the side a row shows it.
    QImage RowPicture(const QImage& avatar) const;

    std::vector<std::unique_ptr<QImage>> m_images;
    std::vector<QString> m_avatarPaths; // parallel to m_images; empty for a picture given as a bitmap
    MemberMenuItems m_menuItems;
    QMenu* m_menu = nullptr;
    int m_rightClick = -1;
    QString m_tooltip;
    QImage m_mark;
};

// The pending-message notices. Each row's contact id and icon belong to the
// pop-up; the list only shows them. A Qt list widget draws the rows of
// varying height that Windows's owner-drawn "LISTBOX" does.
class CMsgTipListBox : public QListWidget {
public:
    explicit CMsgTipListBox(QWidget* parent = nullptr, const MemberListStyle& style = DefaultMemberListStyle());

    const INoticeSource* source = nullptr;   // the pop-up's
    // The application's main window: the pointer's first move over the list
    // stops its tray-tip watcher (timer 15), which would close the pop-up.
    platform::WindowHandle mainWindow = 0;

    void AddNotice(const QString& id, const QIcon& icon);
    // The rows stay; their names and counts are read again from the source.
    void RefreshNotices();
    QRect CloseRect(int row) const;

protected:
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    class Delegate;
    friend class Delegate;
    const MemberListStyle& m_style;
    QPoint m_mouse{-1, -1};
    bool m_tracking = false;
};

// The page list on the left of the settings dialog.
class CListboxSetting : public QListWidget {
public:
    explicit CListboxSetting(QWidget* parent = nullptr, const MemberListStyle& style = DefaultMemberListStyle());

private:
    class Delegate;
};
