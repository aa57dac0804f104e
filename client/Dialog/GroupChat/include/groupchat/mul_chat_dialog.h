// The group-chat window: a pooled window (type DLG_MULCHAT, keyed by the
// room id) with its skin front end, the conversation view, the input box,
// the notice strip and the right-hand pane, which shows the member list or
// the history pane. The message layer finds or makes it for a room's
// traffic; closing it leaves the room. Its decisions are the plain
// functions of mul_chat_logic.h.
//
// The room's members and events, sending and receiving, the input tools
// and offline files build on this window: OnRoomEvent, ShowRecvMessage and
// the tool messages (3528-3536, 3540, 3544, 3545, 3549) are where they go.
#pragma once

#include "groupchat/mul_chat_logic.h"
#include "groupchat/room_roster.h"

#include "conversation/conversation_window.h"
#include "dialog/dialog_pool.h"
#include "msgflow/context.h"
#include "platform/winmsg.h"
#include "skin/item_row.h"

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDlgShowHistory;
class CExtListBox;
class CManagerDialog;
class CMulChatDialog;
class QMenu;
class CMulChatDlgUI;
class CMulChatMsgMgr;
class CMultilineEdit;
class CVisRichEditCtrl;
struct RoomMessageRecord;
namespace chat {
struct HeldRoomEntry;
}
namespace nsCtrlWnd {
class COleDropDragEx;
}

// What the window needs of the rest of the client; the program uses the
// default, tests install their own. UI thread.
class IGroupChatEnvironment {
public:
    virtual ~IGroupChatEnvironment() = default;
    // The group-chat manager that sends the room stanzas; null when there is none.
    virtual CMulChatMsgMgr* RoomManager();
    // The client is signed in with a presence.
    virtual bool Online();
    // The signed-in user's id; empty before sign-in.
    virtual std::wstring OwnId();
    // A member's name: kind 1 the directory's, 2 the friend list's; the id
    // itself when there is none.
    virtual std::wstring DisplayName(const std::wstring& uid, int kind);
    // The picture file of a member's row (may not exist).
    virtual std::wstring MemberPicture(const std::wstring& uid);
    // What the user store and the friend list know of a dropped user id.
    virtual groupchat::DropCandidate LookUpDropped(const std::wstring& uid);
    // The user picker in invitation mode over the room; false when none
    // could be opened.
    virtual bool OpenInvitePicker(CMulChatDialog& room, const std::vector<std::wstring>& preselected);
    virtual void OpenChatWith(const std::wstring& uid);
    // Web mail to the room's members.
    virtual void OpenWebMail(const std::wstring& ownId, const std::wstring& room);
    // The room's own mail composer with recipients ("a;b;") and an
    // optional HTML body; `owner` is the window that holds the composer.
    virtual void OpenMail(QWidget* owner, const std::wstring& recipients, const std::wstring* htmlBody);
    // A file to offer to the room; empty when cancelled.
    virtual std::wstring ChooseFileToSend(QWidget* parent);
    // Where to save a copy of a received file, proposing its stored path
    // (its folder and name); empty when cancelled.
    virtual std::wstring ChooseSavePath(QWidget* parent, const std::wstring& storedPath);
};

// What the file checks need to know of a path (mul_chat_files.cpp).
groupchat::FileFacts ProbeFileForSending(const std::wstring& path);
// The signed-in account's received-files folder (mul_chat_files.cpp).
std::wstring RoomReceivedFolder();
void SetGroupChatEnvironment(IGroupChatEnvironment* environment); // null: the default
IGroupChatEnvironment& GroupChatEnvironment();

class CMulChatDialog;
// The group-chat window whose input box had the focus last; null when none.
CMulChatDialog* LastFocusedGroupChat();

// UI thread.
class CMulChatDialog : public CConversationWindow {
public:
    CMulChatDialog();
    ~CMulChatDialog() override;

    // The window class the program registers for DLG_MULCHAT.
    static void Register(CManagerDialog& manager);
    // Room window objects in existence.
    static int WindowCount();

    // ---- Pool operations ----------------------------------------------------
    int Activate() override;
    int CreateWnd() override;
    int Release() override;
    int OnRecycle() override;
    int Notify(int code, int value) override;

    // ---- IMsgWindow -----------------------------------------------------------
    void Show() override { show(); }
    // Applies one room event: members, moderator, topic, notices, join
    // records; re-arms the network-error notice.
    void OnRoomEvent(const RoomEventRecord& record) override;
    // Takes one received message (the reader has written it to the history
    // store as it came): shows it, or holds it in the client's store of
    // unread messages while the window has not been shown (or still shows
    // what it held), headed later with the moment it came unless it carries
    // its own time. False when the window cannot take it.
    bool ShowRecvMessage(const RoomMessageRecord& record);
    bool ShowRecvMessage(RoomMessageRecord&& record);
    // Messages and event lines waiting in the store for this window.
    bool HoldsReceived() const;
    using IMsgWindow::ShowRecvMessage;
    // Sends the input box to the room: 0 sent, 1 not (the input stays).
    int SendInput();
    // The user's own message's history record.
    bool WriteMessageHistory(const std::wstring& sender, const std::wstring& body);
    // Tells the room manager whom the room's history records name and
    // their number, for the messages the reader writes.
    void PublishHistoryMembers();
    void ShowNudgeNotice(const std::wstring& name);
    // The block of a received file stored at `path`: its name and the
    // refuse, receive and save-as links.
    void ShowReceivedFile(const std::wstring& path);
    // The block of a received file not stored, as what offline files may
    // take on disk had no room for it: its name and a line saying so.
    void ShowFileOverBound(const std::wstring& name);
    // The history view as a mail body, given to `done` on this thread once
    // the JPEG copies of its BMP pictures are made on a worker.
    void GetHistoryAsHtml(std::function<void(std::wstring)> done);
    // Offline files in the room (mul_chat_files.cpp).
    bool CheckFileForSending(const std::wstring& path);
    void OnFilesDropped(const std::vector<std::wstring>& paths);
    const groupchat::CRoomRoster& Roster() const { return m_roster; }
    std::wstring GetMemberAt(int row) const { return m_roster.MemberAt(row); }
    void GetMemberList(std::vector<std::wstring>& members) const { members = m_roster.Members(); }
    QMenu* MailMenu() const { return m_mailMenu; }
    QMenu* SendModeMenu() const { return m_sendModeMenu; }

    // ---- Room -----------------------------------------------------------------
    const std::wstring& GetRoomId() const { return GetKey(); }
    const std::wstring& GetTopic() const { return m_roster.Topic(); }
    groupchat::RoomState State() const { return m_roomState; }
    void SetState(groupchat::RoomState state) { m_roomState = state; }
    bool Joined() const { return m_joined; }
    // The room state after a send attempt's update, with its notice; 0 = sending allowed.
    int CheckCanSend();

    // ---- Notices, layout --------------------------------------------------------
    void ShowStatusNotice(const std::wstring& text);
    void ShowNotice(int pictureId, const std::wstring& text);
    void FitStatusStrip();
    void ToggleHistory();
    bool HistoryShown() const { return m_historyShown; }
    void ResetForReuse();

    // ---- Parts, for the room work and for tests ------------------------------------
    CMulChatDlgUI* FrontEnd() const { return m_frontEnd.get(); }
    CExtListBox* MemberList() const { return m_memberList; }
    CDlgShowHistory* HistoryPane() const { return m_historyPane; }
    const groupchat::CRoomNoticeStrip& Strip() const { return m_stripState; }
    std::map<int, std::wstring>& RowMap() { return m_rowMap; }

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // CConversationWindow
    CConversationFrontEnd* SkinFrontEnd() const override;
    void SendFromHotKey() override;
    void CloseRequested() override;
    CUserSet* UserSettings() override;
    void Notice(const std::wstring& text) override;
    QString ChoosePicture() override;
    void OnInputFocused() override;

    void SetupToolbar();
    void OnStripTimer();
    void PlaceSides(const groupchat::ToggleLayout& layout);
    // Room work (mul_chat_room.cpp).
    // An event's line or notice: shown, or held behind what waits.
    void ShowRoomLine(const std::wstring& text);
    void ShowRoomLineNow(const std::wstring& text);
    void ShowNoticeNow(int pictureId, const std::wstring& text);
    void Hold(chat::HeldRoomEntry entry);
    // Lays out what was held, some per turn of the event loop, in order;
    // an offline file's block is in place before the next entry shows.
    void ScheduleHeld();
    void ShowHeldEntries(bool all);
    void ShowEntry(chat::HeldRoomEntry& entry);
    std::wstring HeldAccount() const;
    void AddMemberRow(const std::wstring& uid, bool moderator);
    void RebuildRowIndex();
    void UpdateTitle();
    void Invite();
    int OnDrop(const std::wstring& uid);
    void ShowSendModeMenu(bool exec);
    void ApplySendMode(bool ctrlEnter);
    void OnMailButton(bool exec);
    void MailMembers(bool withConversation);
    void FlashUnlessActive();
    // Posts a message to the main window: 0, or 1 when there is none.
    int ForwardToMain(uint32_t message);
    int ChooseInputFont();
    bool MaySendFiles(const std::wstring& refusal);
    void OfferFile(const std::wstring& path);
    int OnFileButton();
    int SendFileMessage(const std::wstring& document);
    void ShowSavedNotice(const std::wstring& path);
    int OnFileLink(uint32_t message, const std::wstring& path);

    std::unique_ptr<CMulChatDlgUI> m_frontEnd;
    CExtListBox* m_memberList = nullptr; // children of the window
    CDlgShowHistory* m_historyPane = nullptr;
    nsCtrlWnd::COleDropDragEx* m_dropTarget = nullptr;
    SkinItemRow m_firstRow{{}, 9, 44, 5};
    SkinItemRow m_secondRow{{}, 9, 22, 5};

    groupchat::RoomState m_roomState = groupchat::kInRoom;
    bool m_joined = true;
    bool m_historyShown = false;
    bool m_seen = false;            // shown since it was handed out
    bool m_awaitingFile = false;    // a shown message's offline file is being stored
    bool m_heldScheduled = false;
    groupchat::CRoomNoticeStrip m_stripState;
    groupchat::CRoomRoster m_roster;
    QMenu* m_mailMenu = nullptr;
    QMenu* m_sendModeMenu = nullptr;
    std::map<int, std::wstring> m_rowMap;
    int m_nextRow = 0;
};
