// The user picker: the dialog with which the user chooses people (to start
// or extend a group chat) or organisation groups (to receive a vote or an
// announcement). It shows the organisation's online users or the online
// friends as a multi-select tree, a live search over both, the chosen
// entries and, for a chat, its topic; the server's rights and limits decide
// what is offered. UI thread only.
//
// Entry points:
// - group chat (mode 0) and invitation (mode 1): make a SelectUserDlg and
//   call Open(); the picker creates the chat, or invites and changes the
//   topic, itself and hides on OK or Cancel (Open again to reuse it);
// - vote (mode 2) and announcement (mode 3) groups: PickOrganisationGroups,
//   which runs the picker modally and returns the chosen groups.
// PickerContextFromApp gives the context of the signed-in user.
#pragma once

#include "contacts/picker_logic.h"
#include "platform/winmsg.h"

#include <QDialog>
#include <QIcon>
#include <QPixmap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CFrindListMgr;
class CMulChatMsgMgr;
class CSearchEdit;
class CSkinRes;
class CTreeCtrlEx;
class CUserOrgCtrlManager;
class CUserSet;
class CVisRichEditCtrl;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

constexpr uint32_t WM_PICKER_ONLINE_USERS = 2067;   // 0x813: the organisation's online users arrived
constexpr uint32_t WM_PICKER_LOAD_FAILED = 2080;    // 0x820

// The item data of the main tree's organisation and friend items.
struct PickerItemData {
    int32_t onlineCount = 0;   // organisation groups: online users placed below
    std::wstring id;           // group id, or uid
    int32_t itemKind = 0;      // 1 group, 2 user
};

// The open group chat a mode-1 picker invites into (the group-chat window).
class IPickerRoom {
public:
    virtual ~IPickerRoom() = default;
    virtual std::wstring GetTopic() const = 0;
    virtual std::wstring GetRoomId() const = 0;
    virtual void GetMemberList(std::vector<std::wstring>& members) const = 0;
};

// What the picker works with. The directory, the friend list and the
// settings are required; the rest may be missing (nothing is sent then).
struct PickerContext {
    CUserOrgCtrlManager* org = nullptr;
    CFrindListMgr* friends = nullptr;
    const CUserSet* settings = nullptr;
    CMulChatMsgMgr* groupChat = nullptr;
    IPickerRoom* room = nullptr;     // mode 1
    CSkinRes* skin = nullptr;        // icon and search-box background
    std::wstring programFolder;      // where "Face/gifres/inittree.gif" lies (ends in "/")
    // Asks the directory for the online users, to be told with 2067; 0 when
    // sent. Default: the directory's request.
    std::function<int(platform::WindowHandle)> requestOnlineUsers;
    // Message boxes (OK; Yes/No); defaults show Qt message boxes.
    std::function<void(const std::wstring& text, const std::wstring& caption)> notice;
    std::function<bool(const std::wstring& text, const std::wstring& caption)> askYesNo;
};

// The context of the signed-in user: the application's directory, friend
// list, settings and group-chat manager (null members while nobody is
// signed in) and the program folder.
PickerContext PickerContextFromApp();

struct PickedGroups {
    std::vector<std::wstring> ids;
    std::vector<std::wstring> names;   // parallel to ids, in the list's order
};
// Modes 2 and 3: runs the picker modally; the chosen groups on OK.
std::optional<PickedGroups> PickOrganisationGroups(int mode, PickerContext context, QWidget* parent = nullptr);

// A Qt dialog with a tree widget of its own, where Windows builds the picker
// from a dialog template over its tree control (CTreeCtrlEx).
class SelectUserDlg : public QDialog, public platform::CWindowBase {
public:
    // `preselected` must live until Open (or exec) has initialised the window.
    SelectUserDlg(int mode, const std::vector<std::wstring>* preselected, PickerContext context,
                  QWidget* parent = nullptr);
    ~SelectUserDlg() override;

    // Modes 0 and 1: initialises and shows the window, or brings it back
    // when it is shown already.
    void Open();
    // Fills the window afresh (what creating the window does).
    void Initialise();
    // Puts each uid at the top of the chosen list, without a duplicate check.
    void AddChosenUsers(const std::vector<std::wstring>& uids);

    // Set by the main window right after Open, before the online users arrive:
    // that group's online users become the chosen ones.
    int pendingGroupId = 0;
    // Results of modes 2 and 3.
    std::vector<std::wstring> chosenGroupIds;
    std::vector<std::wstring> chosenGroupNames;

    // ---- Controls and state, for the caller and tests ----
    int mode() const { return m_mode; }
    CTreeCtrlEx* MainTree() const { return m_tree; }
    CTreeCtrlEx* SearchTree() const { return m_searchTree; }
    QTreeWidget* ChosenList() const { return m_list; }
    CSearchEdit* SearchBox() const { return m_search; }
    QRadioButton* OrgRadio() const { return m_orgRadio; }
    QRadioButton* FriendRadio() const { return m_friendRadio; }
    QPushButton* AddButton() const { return m_add; }
    QPushButton* RemoveButton() const { return m_remove; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    CVisRichEditCtrl* TopicEdit() const { return m_topic; }
    bool LoadingShown() const;
    CVisRichEditCtrl* LoadingTextEdit() const { return m_loadingText; }
    bool NoOnlineUsers() const { return m_noOnlineUsers; }
    bool SearchMode() const { return m_searchMode; }
    int CurrentTab() const { return m_currentTab; }
    const std::vector<std::wstring>& OnlineUserIds() const { return m_onlineUserIds; }
    // Column 1 of every chosen row, in order.
    std::vector<std::wstring> ChosenUids() const;
    static PickerItemData* DataOf(const QTreeWidgetItem* item);

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::wstring OwnUid() const;
    std::wstring OrgName(const std::wstring& uid) const;      // display name kind 1
    std::wstring FriendName(const std::wstring& uid) const;   // display name kind 2
    PickerItemData* NewRecord(int32_t kind, const std::wstring& id);
    QTreeWidgetItem* NewItem(QTreeWidgetItem* parent, const std::wstring& text, bool group);

    void BuildGroupTree(bool checkRights);
    void PlaceUsers();
    void PruneEmptyGroups();
    void FillFriendTree();
    void ShowPlaceholderIfEmpty();
    void OnOnlineUsers();
    void ShowLoading(bool shown);
    void SwitchTab(int tab);
    void RunSearch();
    void AddSelected();
    void RemoveSelected();
    void OnMainSelection();
    void OnSearchSelection();
    bool HasChosenUid(const std::wstring& uid) const;
    bool HasChosenGroup(const std::wstring& id) const;
    void AppendChosenUser(int row, const std::wstring& uid);
    std::wstring TopicText() const;
    void SetTopicText(const std::wstring& text);
    void ClearRichEdits();
    // What Cancel does, and OK in modes 0 and 1 after acting.
    void Close();
    void Notice(const std::wstring& text, const std::wstring& caption);

    int m_mode;
    const std::vector<std::wstring>* m_preselected;
    PickerContext m_context;
    int m_currentTab = 1;           // 1 organisation, 2 friends
    bool m_orgOnlineLoaded = false;
    bool m_noOnlineUsers = false;
    bool m_searchMode = false;
    int m_searchResultCount = 0;
    std::vector<std::wstring> m_onlineUserIds;
    std::vector<QTreeWidgetItem*> m_groupItems;
    std::vector<std::wstring> m_foundUids;   // only grows
    std::vector<std::unique_ptr<PickerItemData>> m_records;
    std::wstring m_topicValue;
    QIcon m_groupIcon, m_userIcon;
    QPixmap m_searchBackground;

    QRadioButton* m_orgRadio;
    QRadioButton* m_friendRadio;
    QLabel* m_label;
    CSearchEdit* m_search;
    CTreeCtrlEx* m_tree;
    CTreeCtrlEx* m_searchTree;
    CVisRichEditCtrl* m_loadingPicture;
    CVisRichEditCtrl* m_loadingText;
    QPushButton* m_add;
    QPushButton* m_remove;
    QTreeWidget* m_list;
    CVisRichEditCtrl* m_topic;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};
