// The organisation tree of the main window (and the result tree of the
// organisation search): an owner-painted tree of departments with their
// online and total counts and, below an opened department, its users with a
// status icon. Users are inserted the first time a department is opened;
// opening asks the directory for fresh counts and statuses. It marks the
// user under the mouse, asks the main window for the contact card, drags a
// user's id as plain text, and carries out the user and group actions of
// the main window's context menus. Decisions live in org_tree_logic.h.
// UI thread only.
#pragma once

#include "contactview/contact_view.h"
#include "directory/org_manager.h"
#include "orgview/org_tree_logic.h"
#include "platform/winmsg.h"

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CSkinRes;
class QScrollBar;

// Messages the view sends to the main window (58, 59 and 4932 as the friend view).
constexpr uint32_t WM_ORG_ADD_FRIEND = 4925;      // wParam 0, lParam the uid text (";"-joined for a group)
constexpr uint32_t WM_ORG_SHOW_HISTORY = 4926;    // wParam "Orgalclick", lParam the uid text
constexpr uint32_t WM_ORG_SYS_MESSAGE = 4928;     // wParam the group's path text
constexpr uint32_t WM_ORG_GROUP_CHAT = 4930;      // wParam a std::vector<std::wstring>*, lParam the group number
constexpr uint32_t WM_ORG_GROUP_MENU = 4931;      // wParam the group's RosterItemData
constexpr uint32_t WM_ORG_USER_MENU = 4932;       // wParam the user's RosterItemData, lParam 1 when a friend
inline constexpr wchar_t kOrgaItem[] = L"orgaitem";
inline constexpr wchar_t kHistoryFromOrg[] = L"Orgalclick";

// Commands of the context menus (WM_COMMAND ids).
constexpr uint32_t kCmdChat = 244, kCmdMail = 245, kCmdFile = 246, kCmdAddFriend = 247, kCmdHistory = 248,
                   kCmdSms = 300;

struct OrgTreeStyle {
    QColor background{255, 255, 255};
    QColor selectedFill{252, 236, 173};
    QColor hoverFill{210, 234, 246};
    QColor glyph{168, 168, 168};
    QColor text{0, 0, 0};
    QFont font;                 // 微软雅黑 at 12 pixels
    int indent = 16;            // per tree level
    int labelLeft = 22;         // label left of a top-level row
    std::array<QPixmap, 4> statusIcons;   // skin images 4, 6, 5, 7 (see OrgStatusIcon)

    OrgTreeStyle();
    static OrgTreeStyle FromSkin(CSkinRes& skin);
};

// What the view asks of the directory and of the rest of the client. Each
// has a working default over the manager or a stand-in; tests replace them.
struct OrgViewServices {
    std::function<int(platform::WindowHandle, const GroupNode*)> requestOnlineCounts;
    std::function<int(platform::WindowHandle, const std::vector<std::wstring>&)> requestGroupStatus;
    std::function<void(const std::wstring&)> openChat;        // OpenChatDialog
    std::function<void(const std::wstring&)> sendFile;        // the chat window's file transfer
    std::function<void(const std::wstring&)> openMail;        // recipients text
    std::function<void(const std::wstring&)> openSms;         // recipients text
    std::function<bool(const std::wstring&)> isFriend;
    std::function<void(const std::wstring&, const std::wstring&)> notice;   // text, caption
    std::function<void(const std::wstring&)> startDrag;      // a user's uid
};

// "ORGOrderBY", "ORGViewLabel" and the group-chat rights of the user's settings.
struct OrgViewOptions {
    int orderBy = kNoSettings;
    int viewLabel = kNoSettings;
    bool allowMucInvite = false;
    std::optional<int> mucInviteLimit;
    std::wstring selfUid;
};

// The tree paints its rows itself rather than over a tree control; a row
// keeps its record inside it, and what the tree asks of the client are the
// services above.
class CUserOrgaCtrl : public QWidget, public platform::CWindowBase {
public:
    CUserOrgaCtrl(CUserOrgCtrlManager* directory, bool searchResultTree, OrgTreeStyle style = {},
                  QWidget* parent = nullptr);
    ~CUserOrgaCtrl() override;

    void SetMainWindow(platform::WindowHandle window) { m_mainWindow = window; }
    // The window told when the mouse leaves (the host of the view).
    void SetHostWindow(platform::WindowHandle window) { m_hostWindow = window; }
    void SetOptions(const OrgViewOptions& options) { m_options = options; update(); }
    OrgViewServices& services() { return m_services; }
    void SetClock(const platform::Clock& clock) { m_hover.SetClock(clock); }
    // Whether the main window shows its organisation page (Enter on a user chats).
    void SetOrgPageShown(std::function<bool()> shown) { m_orgPageShown = std::move(shown); }

    // ---- Filling ----
    // Fills an empty view with the directory's departments, breadth first;
    // users come later. 0 without a node or directory.
    int BuildTree(const GroupNode* top);
    // Fills the view from a search-result tree (departments and users). The
    // department rows show the counts given for their nodes (the matched
    // users), not the directory's own.
    using NodeCounts = std::map<const GroupNode*, std::pair<int, int>>;   // online, total
    int BuildFromResultTree(const GroupTree& result, const NodeCounts& counts = {});
    // Expands every row that has children (the search's small results).
    void ExpandAll();
    // Empties the view.
    void DeleteItemData();
    // Inserts a department's users once. Returns 1.
    int InsertGroupUsers(int row);
    // Sorts the children of the selected row (all rows when `all`) in display
    // order; with `topLevel` false the top-level rows keep their order.
    void SortChildren(bool all, bool topLevel = true);

    // ---- Queries ----
    bool GetSelectedGroupId(std::wstring& id) const;
    bool GetSelectedUserId(std::wstring& uid) const;
    // The selected row's data (group or user); null with nothing selected.
    const RosterItemData* SelectedItemData() const { return Selected(); }
    // The item of the first row showing the group; -1 when none does.
    int FindGroupItem(const std::wstring& groupId) const;
    // Collapses the item and every item below it that has children; items
    // without children stay as they are. Iterative: any depth is safe.
    void CollapseSubtree(int item);

    // ---- Actions on the selection ----
    void OpenChatWithSelected();
    void SendMailToSelected();
    void SendFileToSelected();
    void AddSelectedAsFriend();
    void ShowHistoryOfSelected();
    void SendSmsToSelected();
    void SendSysMessageToSelectedGroup();
    void SendSmsToSelectedGroup();
    void SendMailToSelectedGroup();
    void AddSelectedGroupAsFriends();
    void StartGroupChatWithSelectedGroup();

    // ---- What tests and the main window read ----
    struct RowInfo {
        bool group = false;
        int depth = 0;
        std::wstring text;     // item text
        std::wstring label;    // painted label
        std::wstring uid;      // user rows
        std::wstring groupId;  // group rows
        bool expanded = false;
        bool selected = false;
        bool hovered = false;
        bool visible = false;
    };
    std::vector<RowInfo> Rows() const;
    // The rectangle of the first visible row with that item text; empty when none.
    QRect RowRect(const std::wstring& text) const;
    int ItemCount() const { return static_cast<int>(m_items.size()); }
    // The hover timer's body, with the cursor in view coordinates.
    void OnHoverTick(QPoint cursor);
    // The drag check's body (5 ms after a press on a user).
    void OnDragCheck();

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    // A window opened from a row's menu: the row's card goes.
    void CloseCardForNewWindow();
    // A row's record, kept inside the row: rows never move once added (see
    // ItemStore), so its address holds while the row lives, and the rows of
    // a large result take no allocation each for their records.
    class RowRecord {
    public:
        RowRecord() = default;
        explicit RowRecord(const RosterItemData& value) : m_value(value) {}
        RosterItemData* get() { return &m_value; }
        const RosterItemData* get() const { return &m_value; }
        RosterItemData* operator->() { return &m_value; }
        const RosterItemData* operator->() const { return &m_value; }

    private:
        RosterItemData m_value;
    };
    struct Item {
        RowRecord data;
        std::wstring text;   // department rows; a user row's text is its user's (TextOf)
        int parent = -1;
        int depth = 0;
        bool expanded = false;
        std::vector<int> children;
        std::optional<std::pair<int, int>> counts;   // result rows: online, total
        // Result rows: the department's matched users, after its
        // departments, whose rows are made when it is first opened or
        // sorted (a large result is shown closed).
        std::vector<UserEntry*> pendingUsers;
    };
    std::wstring GroupLabelOf(const Item& item) const;
    static std::wstring TextOf(const Item& item);
    // The rows in chunks of a fixed size that never move once made: a
    // row's address holds while it lives, and a result of a hundred
    // thousand rows takes one allocation per chunk rather than per few rows.
    class ItemStore {
    public:
        size_t size() const { return m_size; }
        Item& operator[](size_t i) { return m_chunks[i / kChunk][i % kChunk]; }
        const Item& operator[](size_t i) const { return m_chunks[i / kChunk][i % kChunk]; }
        void push_back(Item&& item)
        {
            if (m_size == m_chunks.size() * kChunk)
                m_chunks.push_back(std::make_unique<Item[]>(kChunk));
            (*this)[m_size++] = std::move(item);
        }
        void clear()
        {
            m_chunks.clear();
            m_size = 0;
        }

    private:
        static constexpr size_t kChunk = 512;
        std::vector<std::unique_ptr<Item[]>> m_chunks;
        size_t m_size = 0;
    };

    int AddItem(int parent, std::wstring text, const RosterItemData& data);
    // Makes the rows of the item's pending users (of every item's with -1).
    void MakePendingRows(int item);
    std::vector<int> VisibleRows() const;
    int HitTest(QPoint position) const;      // item index, -1 none
    QRect LabelRect(int item, int visibleIndex) const;
    QRect IconRect(const QRect& label) const;
    const RosterItemData* Selected() const;
    const UserEntry* SelectedUser() const;
    const GroupInfo* SelectedGroup() const;
    void Press(int item, bool doubleClick);
    void OpenGroup(int item, bool withFollowing);
    void SetHover(int item);
    void ClearHover(bool closeCard);
    void SendToMain(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void Select(int item);
    void EnsureVisible(int item);
    void UpdateScrollBar();
    void DrawGlyph(QPainter& painter, QPoint at, bool expanded);

    CUserOrgCtrlManager* m_directory;
    bool m_isSearchResultTree;
    OrgTreeStyle m_style;
    OrgViewOptions m_options;
    OrgViewServices m_services;
    std::function<bool()> m_orgPageShown;
    platform::WindowHandle m_mainWindow = 0;
    platform::WindowHandle m_hostWindow = 0;
    ItemStore m_items;   // appending keeps references to items valid
    std::vector<int> m_roots;
    int m_selected = -1;
    int m_hovered = -1;       // the row carrying the hover mark
    int m_lastHoverItem = -1;
    int m_first = 0;          // first visible row shown
    FriendHoverLogic m_hover;
    QTimer m_hoverTimer;
    QTimer m_dragTimer;
    QTimer m_leaveTimer;
    bool m_dragPending = false;
    bool m_released = false;
    QPoint m_dragStart;       // view coordinates
    QPoint m_lastMouse;
    QScrollBar* m_scrollBar = nullptr;
};
