// The friend list of the main window: an owner-painted tree whose top-level
// rows are the friend groups and whose child rows are the friends, with
// status icons (24-pixel rows) or avatars (64-pixel rows), a hover highlight
// that asks the main window for the contact card, a selection the context
// menus act on, and its own scrolling. It paints from a FriendListStyle and
// leaves every decision to friend_list_logic.h. UI thread only.
#pragma once

#include "directory/friend_list.h"
#include "friendlist/friend_list_logic.h"
#include "platform/winmsg.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CSkinRes;
class QScrollBar;

// Messages the view sends to the main window.
constexpr uint32_t WM_SHOW_HOVER_CARD = 58;      // wParam the hovered RosterItemData, lParam "friendlistitem"
constexpr uint32_t WM_HIDE_HOVER_CARD = 59;
constexpr uint32_t WM_FRIEND_CONTEXT_MENU = 4936;   // wParam 0, lParam the row's RosterItemData
constexpr uint32_t WM_FRIEND_GROUP_MENU = 4937;     // wParam 0, lParam 0
inline constexpr wchar_t kFriendListItem[] = L"friendlistitem";

// Sizes, colours, font and images of the view.
struct FriendListStyle {
    QColor background{255, 255, 255};
    QColor selectedFill{252, 236, 173};
    QColor hoverFill{210, 234, 246};
    QColor glyph{168, 168, 168};
    QColor mood{119, 119, 119};
    QColor text{0, 0, 0};
    QFont font;               // 微软雅黑 at 12 pixels (the CJK fallback font stands in)
    int groupLabelLeft = 20;  // label left of a group row; its glyph sits 14 pixels left of it
    int userLabelLeft = 36;   // label left of a user row; its icon sits 16 pixels left of it
    QPixmap online, busy, away, offline;                  // status icons (skin images 4, 8, 10, 6)
    QPixmap maleAvatar, offlineAvatar, femaleAvatar;      // default avatars (skin images 0, 2, 1)

    FriendListStyle();
    // The images from the skin; an image the skin lacks is drawn plainly.
    static FriendListStyle FromSkin(CSkinRes& skin);
};

// Opens the chat window of a uid: the one in use, else one handed out by the
// application's dialog manager; restored, raised, its input box focused and
// its show state 1. Null without a uid, dialog manager or chat window class.
void* OpenChatDialog(const std::wstring& uid);

class CFrindListCtrl : public QWidget, public corvan::CWindowBase {
public:
    CFrindListCtrl(CFrindListMgr* model, FriendListStyle style, QWidget* parent = nullptr);
    ~CFrindListCtrl() override;

    // Wiring, before the first use.
    void SetMainWindow(corvan::WindowHandle window) { m_mainWindow = window; }
    // "FRDOrderBY" and "FRDViewLabel"; kNoSettings without settings.
    void SetOptions(int orderBy, int viewLabel);
    void SetChatOpener(std::function<void(const std::wstring&)> open) { m_openChat = std::move(open); }
    void SetClock(const corvan::Clock& clock);
    FriendHoverLogic& hover() { return m_hover; }

    // ---- The view's operations ----
    // Builds the group rows (only when there is none; the default group
    // last), then the user rows. 0 when there were no rows and no root.
    int BuildTree(const GroupNode* root);
    void SetOnlineOnly(bool on);
    void SetAvatarMode(bool on);
    int FillUsers();
    bool ShouldShow(const UserEntry& entry, bool onlineOnly) const;
    // A group row for the model group of that name, at the end; -1 when the
    // model has no such group. Returns the row's index.
    int AddGroup(const std::wstring& name);
    // Adds the friend's row under its group row unless that row shows the
    // uid already. 0 when no group row has that name.
    int AddOneFriend(const std::wstring& groupName, const std::wstring& uid);
    void SortGroupMembers();
    // The main window's sort of the group rows by their texts.
    void SortGroupRowsByText();
    int RemoveUserItem(const std::wstring& uid, const std::wstring& groupId);
    void DeleteUserItems();
    int GetOnlyUser(std::wstring& uid) const;

    // ---- What tests and the main window read ----
    struct RowInfo {
        bool group = false;
        std::wstring text;       // group name, or the friend's nickname or uid
        std::wstring uid;        // user rows
        std::wstring groupName;  // the group of the row
        bool expanded = false;
        bool selected = false;
        bool hovered = false;
        QRect rect;              // in the control, for visible rows
    };
    // Every row in tree order (children of collapsed groups included).
    std::vector<RowInfo> Rows() const;
    // Index into the visible rows of the first one shown.
    int FirstVisible() const { return m_first; }
    // The rectangle of the visible row showing the uid (the first such), or an empty one.
    QRect RowRect(const std::wstring& text) const;
    int ContentHeightNow() const;
    bool avatarMode() const { return m_avatarMode; }
    // The hovered row's icon, in control coordinates (empty when none).
    QRect HoveredIconRect() const;
    // The window timer's body: asks the hover logic whether to show the card.
    void OnHoverTick(QPoint cursor);

    // Scrolling requests as the scroll bar and the keys send them.
    enum class Scroll { LineUp, LineDown, PageUp, PageDown };
    void ScrollBy(Scroll request);

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    struct UserRow {
        std::unique_ptr<RosterItemData> data;
        std::wstring text;
    };
    struct GroupRow {
        std::unique_ptr<RosterItemData> data;
        std::wstring text;
        bool expanded = false;
        std::vector<UserRow> users;
    };
    struct Ref {
        int group = -1;
        int user = -1; // -1: the group row itself
        bool operator==(const Ref&) const = default;
    };

    std::vector<Ref> VisibleRows() const;
    int RowHeight(const Ref& ref) const;
    QRect RowRectOf(int visibleIndex) const;   // in the control; empty when scrolled away
    QRect LabelRect(const Ref& ref, const QRect& row) const;
    int HitTest(QPoint position) const;        // visible index, -1 none
    RosterItemData* DataOf(const Ref& ref) const;
    void InsertUser(GroupRow& group, UserEntry* entry);
    int FindGroupRow(const std::wstring& name) const;
    int FindGroupRowById(const std::wstring& id) const;
    void Toggle(int group);
    bool LastRowFits() const;
    int MaxFirst() const;
    void UpdateScrollBar();
    void ClampFirst();
    void SendToMain(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void ClearHover();
    void DrawUser(QPainter& painter, const Ref& ref, const QRect& row);
    void DrawGlyph(QPainter& painter, QPoint at, bool expanded);
    const QImage* Avatar(const std::wstring& name);

    CFrindListMgr* m_model;
    FriendListStyle m_style;
    corvan::WindowHandle m_mainWindow = 0;
    int m_orderBy = kNoSettings;
    int m_viewLabel = kNoSettings;
    bool m_avatarMode = false;
    bool m_onlineOnly = false;
    std::vector<GroupRow> m_groups;
    Ref m_selected;
    bool m_hasSelection = false;
    int m_first = 0;
    const corvan::Clock* m_clock;
    FriendHoverLogic m_hover;
    QTimer m_hoverTimer;
    QScrollBar* m_scrollBar = nullptr;
    std::function<void(const std::wstring&)> m_openChat;
    std::map<std::wstring, QImage> m_avatars; // by full path, for the life of the view
};
