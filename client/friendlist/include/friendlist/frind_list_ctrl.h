// The friend list of the main window: an owner-painted tree whose top-level
// rows are the friend groups and whose child rows are the friends, with
// status icons (24-pixel rows) or avatars (64-pixel rows), a hover highlight
// that asks the main window for the contact card, a selection the context
// menus act on, and its own scrolling. It paints from a FriendListStyle and
// leaves every decision to friend_list_logic.h. UI thread only.
#pragma once

#include "directory/friend_group_ops.h"
#include "directory/friend_list.h"
#include "friendlist/friend_list_logic.h"
#include "platform/winmsg.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CGroupOptionDlg;
class CSkinRes;
class CUserSet;
class QLineEdit;
class QScrollBar;

// Messages the view sends to the main window (with the hover-card messages
// of contactview/contact_view.h).
constexpr uint32_t WM_FRIEND_CONTEXT_MENU = 4936;   // wParam 0, lParam the row's RosterItemData
constexpr uint32_t WM_FRIEND_GROUP_MENU = 4937;     // wParam 0, lParam 0
constexpr uint32_t WM_GROUP_NAME_ENTERED = 4935;    // 0x1347: wParam 0, lParam the edit id text
constexpr uint32_t WM_GROUP_OP_RESULT = 4938;       // 0x134A: wParam the reply's type text, lParam its id text
constexpr uint32_t WM_SHOW_HISTORY = 2112;          // 0x840: wParam 0, lParam the uid text
constexpr uint32_t WM_START_GROUP_CHAT = 2092;      // 0x82C: wParam a std::vector<std::wstring>*, lParam 0
constexpr int kRenameEditId = 5164;
constexpr int kRenameEditLimit = 10;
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
    // Drawn 12 x 12 over the bottom right of a busy or away contact's
    // picture in the picture mode; nothing is drawn while one is null (a
    // skin without the image). The skin resources' overlay icons, which a
    // sign-in loads.
    QPixmap busyOverlay, awayOverlay;

    FriendListStyle();
    // The images from the skin; an image the skin lacks is drawn plainly.
    // The overlays are the resources' overlay icons as last loaded.
    static FriendListStyle FromSkin(CSkinRes& skin);
};

// Opens the chat window of a uid through the application's dialog manager
// (a used one of the chat pool, else one acquired), brings it forward and
// posts it the send-file command (WM_COMMAND 1501). Nothing when there is
// no dialog manager or no chat window can be had.
void SendFileThroughChatWindow(const std::wstring& uid);

// What the friend views ask of the rest of the client for their actions.
// Each has a working default or a stand-in; the main window and tests set
// them. A composer factory returns the new composer window (made, not yet
// shown), or null when it cannot be made.
struct FriendViewServices {
    std::function<void(const std::wstring& text, const std::wstring& caption)> notice;   // OK box
    std::function<bool(const std::wstring& text, const std::wstring& caption)> confirm;  // OK/Cancel, Cancel default
    std::function<void(const std::wstring& uid)> sendFile;
    std::function<std::unique_ptr<QWidget>(const std::wstring& recipients)> makeMailComposer;  // CSendMailDlg
    std::function<std::unique_ptr<QWidget>(const std::wstring& recipients)> makeSmsComposer;   // CSendPhoneMsgDlg
    std::function<void(const std::wstring& account, const std::wstring& recipients)> openWebMail;
    std::function<std::wstring()> searchText;   // the main window's search box
};

// The mail path: true for the built-in composer ("sendmailtype" "1124" or
// empty), false for webmail.
bool UsesBuiltInMailComposer(const std::wstring& sendMailType);
// The group chat of a friend group's online members, in the checks' order.
struct FriendGroupChatDecision {
    enum class Kind { Start, Notice } kind = Kind::Start;
    std::wstring text, caption;   // Notice
};
// `limit` nullopt when "limit_muc_invite" is missing (0 then).
FriendGroupChatDecision DecideFriendGroupChat(bool allowMucInvite, int groupTotal, size_t onlineCount,
                                              std::optional<int> limit);
// The copy and move submenu entries: (command id, group name) for every
// group in display order that is neither a system group nor unnamed; the
// numbering counts every group.
constexpr int kCopyContactBase = 10101;
constexpr int kMoveContactBase = 11101;
// The contact menu's other commands.
constexpr int kCmdFriendChat = 3014, kCmdFriendMail = 3015, kCmdFriendFile = 3016, kCmdFriendSms = 3017,
              kCmdFriendCard = 3018, kCmdFriendHistory = 3019, kCmdFriendDelete = 3020;
std::vector<std::pair<int, std::wstring>> GroupMenuEntries(const std::vector<GroupInfo*>& groupsInOrder, int base);

// The view paints its rows itself rather than over a tree control, so its
// operations are named for rows (FindGroupRowById, RemoveUserItem,
// DeleteAllRows) and a row's text is painted with the row.
class CFrindListCtrl : public QWidget, public platform::CWindowBase, private IFriendGroupView {
public:
    CFrindListCtrl(CFrindListMgr* model, FriendListStyle style, QWidget* parent = nullptr);
    ~CFrindListCtrl() override;

    // Wiring, before the first use.
    void SetMainWindow(platform::WindowHandle window) { m_mainWindow = window; }
    // "FRDOrderBY" and "FRDViewLabel"; kNoSettings without settings.
    void SetOptions(int orderBy, int viewLabel);
    void SetChatOpener(std::function<void(const std::wstring&)> open) { m_openChat = std::move(open); }
    void SetClock(const platform::Clock& clock);
    FriendHoverLogic& hover() { return m_hover; }
    // The signed-in user's settings (account, mail type, rights); not owned.
    void SetUserSet(const CUserSet* settings);
    // How group requests reach the server (the client core by default).
    void SetGroupOpsPeer(GroupOpsPeer peer);
    FriendViewServices& services() { return m_services; }
    CFriendGroupOps& groupOps() { return *m_groupOps; }

    // ---- Group operations (friend view) ----
    void CopyContact(const std::wstring& source, const std::wstring& target, const std::wstring& uid,
                     const GroupInfo* targetGroup, const UserEntry* entry);
    void MoveContact(const std::wstring& source, const std::wstring& target, const std::wstring& uid,
                     const GroupInfo* targetGroup, const UserEntry* entry);
    void DeleteContact(const std::wstring& uid, const std::wstring& group);
    // The group-name dialog for a new group.
    void NewGroup();
    // A group of that name without asking (the default group after loading).
    void CreateGroup(const std::wstring& name);
    // After the roster arrived: the default group "联系人", where new
    // friends are filed, is created when the model has none. True when a
    // creation went out.
    bool EnsureDefaultGroup();
    // The in-place edit over the selected group row.
    void RenameGroup();
    void DeleteGroup();
    // The rename edit (null before the first rename) and the open name dialogs.
    QLineEdit* RenameEdit() const { return m_renameEdit; }
    CGroupOptionDlg* NameDialog(const std::wstring& editId) const;

    // ---- Actions of the context menus on the selected row ----
    void OpenChatWithSelected();
    void SendMailToSelected();
    void SendFileToSelected();
    void SendSmsToSelected();
    void ShowHistoryOfSelected();
    void StartGroupChatWithSelectedGroup();
    void SendMailToSelectedGroup();
    void SendSmsToSelectedGroup();
    // A command of the contact menu on the selected friend (the ids above);
    // false for a command the view does not carry out (the card is the main
    // window's).
    bool OnContactMenuCommand(int command);
    // The uids of the selected group row's child rows.
    std::vector<std::wstring> CollectGroupUsers() const;
    QWidget* MailComposer() const { return m_mailComposer.get(); }
    QWidget* SmsComposer() const { return m_smsComposer.get(); }

    // ---- The view's operations ----
    // Builds the group rows (only when there is none; the default group
    // last), then the user rows. 0 when there were no rows and no root.
    int BuildTree(const GroupNode* root);
    virtual void SetOnlineOnly(bool on);
    void SetAvatarMode(bool on);
    // The busy and away overlays (null icons: none drawn); repaints.
    void SetOverlayIcons(const QIcon& busy, const QIcon& away);
    const QPixmap& busyOverlay() const { return m_style.busyOverlay; }
    const QPixmap& awayOverlay() const { return m_style.awayOverlay; }
    virtual int FillUsers();
    virtual bool ShouldShow(const UserEntry& entry, bool onlineOnly) const;
    // A group row for the model group of that name: at the end, or at its
    // place in text order once the rows were sorted by text; -1 when the
    // model has no such group. Returns the row's index.
    int AddGroup(const std::wstring& name);
    // Adds the friend's row under its group row unless that row shows the
    // uid already. 0 when no group row has that name.
    int AddOneFriend(const std::wstring& groupName, const std::wstring& uid);
    void SortGroupMembers();
    // The main window's sort of the group rows by their texts. From then on
    // (until every row is deleted) rows added or renamed keep that order.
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
    // The hovered row, in control coordinates (empty when none).
    QRect HoveredRowRect() const;
    // The window timer's body: asks the hover logic whether to show the card.
    void OnHoverTick(QPoint cursor);

    // Scrolling requests as the scroll bar and the keys send them.
    enum class Scroll { LineUp, LineDown, PageUp, PageDown };
    void ScrollBy(Scroll request);

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    // What the search view changes: the group row's counts text, the menu
    // messages' wParam, and what is drawn over the rows.
    virtual std::wstring GroupCountsText(const GroupInfo& group) const;
    virtual uintptr_t MenuSource() const { return 0; }
    virtual void PaintOverlay(QPainter& painter) { (void)painter; }
    CFrindListMgr* Model() const { return m_model; }
    // Removes every row.
    void DeleteAllRows();
    // Expands every group row and shows the first row at the top.
    void ExpandAllRows();
    int FindGroupRowById(const std::wstring& id) const;
    const GroupInfo* GroupOfRow(int row) const;
    int GroupRowCount() const { return static_cast<int>(m_groups.size()); }
    bool onlineOnly() const { return m_onlineOnly; }
    void setOnlineOnlyFlag(bool on) { m_onlineOnly = on; }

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
    const UserEntry* SelectedUser() const;
    const GroupInfo* SelectedGroup() const;
    std::vector<std::wstring> GroupMembersForMessage() const;
    void OpenComposer(std::unique_ptr<QWidget>& slot,
                      const std::function<std::unique_ptr<QWidget>(const std::wstring&)>& make,
                      const std::wstring& recipients);
    void Notify(const std::wstring& text, const std::wstring& caption);
    // The rename edit's focus loss: commits once (see m_renameAbsorb).
    void OnRenameKillFocus();
    bool eventFilter(QObject* watched, QEvent* event) override;

    // IFriendGroupView
    void Notice(const std::wstring& text, const std::wstring& caption, bool owned) override;
    bool Confirm(const std::wstring& text, const std::wstring& caption) override;
    std::wstring EnteredName(const GroupEditRequest& request) override;
    void AddFriendRow(const std::wstring& group, const std::wstring& uid) override;
    void RemoveFriendRow(const std::wstring& group, const std::wstring& uid) override;
    void AddGroupRow(const std::wstring& name) override;
    std::vector<std::wstring> RemoveGroupRow(const std::wstring& name) override;
    void RenameGroupRow(const std::wstring& oldName, const std::wstring& newName) override;
    void RecentTalkRefresh(const std::wstring& uid) override;
    void Repaint() override { update(); }
    // Puts the group rows in text order; the selection follows its row.
    void OrderGroupRowsByText();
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
    platform::WindowHandle m_mainWindow = 0;
    int m_orderBy = kNoSettings;
    int m_viewLabel = kNoSettings;
    bool m_avatarMode = false;
    bool m_onlineOnly = false;
    std::vector<GroupRow> m_groups;
    bool m_groupRowsSorted = false; // SortGroupRowsByText was called
    Ref m_selected;
    bool m_hasSelection = false;
    int m_first = 0;
    const platform::Clock* m_clock;
    FriendHoverLogic m_hover;
    QTimer m_hoverTimer;
    QScrollBar* m_scrollBar = nullptr;
    std::function<void(const std::wstring&)> m_openChat;
    std::map<std::wstring, QImage> m_avatars; // by full path: the avatar store's pictures once decoded
    const CUserSet* m_settings = nullptr;
    FriendViewServices m_services;
    std::unique_ptr<QWidget> m_mailComposer;
    std::unique_ptr<QWidget> m_smsComposer;
    // The rename in progress: its edit id, the edit (made on first use) and
    // the flag that lets exactly one focus loss commit.
    std::wstring m_renameEditId;
    QLineEdit* m_renameEdit = nullptr;
    bool m_renameAbsorb = false;
    bool m_noticeOwned = true; // false while a box without an owner is asked for
    std::map<std::wstring, std::unique_ptr<CGroupOptionDlg>> m_nameDialogs;   // by edit id
    QTimer m_groupOpTimer{this}; // "groupOpTimer": runs only while a request awaits its reply
    // Last but the dialogs: replies queued for it go before the rows do.
    GroupOpsPeer m_groupOpsPeer;
    std::unique_ptr<CFriendGroupOps> m_groupOps;
};
