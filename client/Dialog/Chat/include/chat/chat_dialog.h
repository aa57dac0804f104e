// The one-to-one chat window: a pooled window (type DLG_CHAT, keyed by the
// peer's user id) with its skin front end, the conversation view, the input
// box, the notice strip and the right-hand panes (the normal pane with both
// avatars; the file and history panes are hosts that later work fills). It
// sends what the user types, shows what the peer sends, nudges and shows
// typing notices; its decisions are the plain classes of chat_logic.h.
#pragma once

#include "chat/chat_logic.h"
#include "chat/held_messages.h"

#include "common/sigslot.h"
#include "conversation/conversation_window.h"
#include "dialog/dialog_pool.h"
#include "msgflow/context.h"
#include "platform/winmsg.h"
#include "skin/item_row.h"

#include <QPointer>
#include <QTextCharFormat>
#include <QWidget>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace chatfile {
struct OfflineCheckResult;
}

class CChatDlgUI;
class CChatFilePane;
class CChatNormalUI;
class CManagerDialog;
class CMultilineEdit;
class CVisRichEditCtrl;
class QMenu;
struct PresenceRecord;

// Messages of the chat window besides the front end's (chat_ui.h).
enum ChatWindowMessage : uint32_t {
    WM_CHAT_PICKER_LOST_FOCUS = 3146,   // the face picker lost the focus
    WM_CHAT_APPEND_TEXT = 3147,         // lParam const wchar_t*: appended to the view
    WM_CHAT_APPEND_LINK = 3148,         // wParam const ChatLinkRecord*
    WM_CHAT_NOTICE = 3149,              // wParam const ChatNoticeRecord* (sent)
    WM_CHAT_STATUS_NOTICE = 3150,       // wParam const ChatStatusNoticeRecord* (sent)
    WM_CHAT_FILE_SERVER_MISSING = 3151, // the no-file-server notice with its settings link (sent)
    WM_CHAT_FILE_SENT = 3152,           // lParam const wchar_t*: a sent file's notice, recorded (sent)
    WM_CHAT_FILE_RECEIVED = 3153,       // lParam const wchar_t*: a received file's path (sent)
    WM_CHAT_CLOSE_FILE_PANE = 3157,
    WM_CHAT_PRESENCE = 2093,            // lParam const PresenceRecord* (sent; stays the sender's)
    WM_CHAT_FACE_CHOSEN = 1209,         // lParam the face id
};
// Commands (kWmCommand) of the send-key menu.
constexpr uint32_t kCmdEnterSends = 1548;
constexpr uint32_t kCmdCtrlEnterSends = 1549;
// The command the organisation tree, the friend list and the recent list
// post after opening the window for "发送文件": as the send-file button.
constexpr uint32_t kCmdSendFile = 1501;

// The notice records the file pane sends (valid during the call).
struct ChatNoticeRecord {
    int pictureId = 0; // 0: no notice
    bool separator = false;
    std::wstring text;
};
struct ChatStatusNoticeRecord {
    std::wstring text;
    std::wstring second;
    int code = 0;
};
struct ChatLinkRecord {
    std::wstring text;
    int kind = 0;
    std::wstring target;
    int value = 0;
};

// A right-hand pane: a plain child window whose face is a skin form.
class CChatNormalDialog : public QWidget, public platform::CWindowBase {
public:
    CChatNormalDialog();
    ~CChatNormalDialog() override;
    // 0 made; 1 or -1 failed (logged).
    int CreatePane(QWidget* parent);
    bool SetAvatarFile(const std::wstring& path, bool peer);
    bool SetDefaultAvatar(bool online, bool peer, bool male);
    CChatNormalUI* FrontEnd() const { return m_frontEnd.get(); }
    intptr_t WindowProc(uint32_t, uintptr_t, intptr_t) override { return 0; }

private:
    std::unique_ptr<CChatNormalUI> m_frontEnd;
};

// The chat window whose input box had the focus last (the main window's
// screenshot hot key puts its picture there); null when none or it is gone.
class CChatDialog;
CChatDialog* LastFocusedChat();

// UI thread, except Handle and the visibility questions.
class CChatDialog : public CConversationWindow, public chat::IShakeWindow, public sigslot::has_slots {
public:
    CChatDialog();
    ~CChatDialog() override;

    // The window class the program registers for DLG_CHAT.
    static void Register(CManagerDialog& manager);
    // Chat window objects in existence.
    static int WindowCount();
    // Shows the user's new own avatar in every chat window handed out.
    // UI thread.
    static void ShowNewOwnAvatar(CManagerDialog& manager);

    // ---- Pool operations ----------------------------------------------------
    int Activate() override;
    int CreateWnd() override;
    int Release() override;
    int OnRecycle() override;
    int Notify(int code, int value) override;
    // A hidden window the user has not seen since it was handed out, with
    // nothing in it but received messages, may make room in the pool; its
    // unread messages wait in chat::HeldMessages() for the next window.
    // They wait there anyway: such a window shows nothing it receives until
    // it is first shown (see ShowRecvMessage).
    ReclaimRank Reclaimable() const override;
    void PrepareReclaim() override;

    // ---- IMsgWindow -----------------------------------------------------------
    // Laid out for its peer (see EnsurePrepared), then opened as the base does.
    void OpenChatDialog() override;
    int ShowState() const override { return GetShowState(); }
    void SetShowState(int state) override { COvikIMDialogBase::SetShowState(state); }
    void Show() override;
    // Shows a received message. A hidden window the user has not seen since
    // it was handed out only asks for attention and leaves the record in
    // chat::HeldMessages(), the client's one bounded store of unread
    // messages, until it is first shown: nothing of it is laid out, no
    // picture decoded, while nobody can see it, however many peers send.
    void ShowRecvMessage(ChatMessageRecord&& record) override;
    void OnRecvNudgeOrTyping(const ChatEventRecord& record) override;
    // A message to the peer the server refused: said in the notice strip
    // and in the conversation, where the message shows as sent.
    void OnSendRefused(const MessageErrorRecord& record) override;
    // File transfers (chat_file_pane.cpp).
    void OnRecvFileOffer(const FiveStringRecord& record) override;
    bool HasFilePane() const override;
    void OnPeerAnswer(const FileResultRecord& record) override;
    // Any thread: handed on to the window's thread.
    void ConnectToPeer(const SevenStringRecord& record) override;

    // ---- Peer header, notices (what every part of the window uses) -------------
    const std::wstring& PeerId() const { return GetKey(); }
    void RefreshTitle();
    void SetStatusIcon(int status);
    // Message 2093: 1 when the peer was found.
    int OnPresenceUpdate(const PresenceRecord& record);
    void RefreshNormalPane();
    void RefreshPeerStatus();
    void RefreshOwnAvatar();
    // Whether the avatar file at `path` is the peer's or the user's own.
    bool ShowsAvatarFile(const std::wstring& path);
    void ShowStatusNotice(const std::wstring& text);
    void AddHistoryNotice(int iconId, const std::wstring& text, bool separator);

    // ---- Sending ---------------------------------------------------------------
    // 0 went on, 1 refused (no application object, signed out), -1 stopped
    // (also when the session refused the packet).
    int _ChatSendImpl();
    bool WriteChatHistory(const std::wstring& body, bool outgoing, int kind);
    int OnSendNudge();
    void OnInputChanged();
    void ShowTypingState(int step);

    // ---- Panes and layout ------------------------------------------------------
    int ShowSidePane(int mode);
    void CloseSidePane();
    void CloseFilePane();
    void OnHistoryButton();
    void OnFoldButton();
    void LayoutChatArea(int width);
    void LayoutRightArea(int width, int height);
    int PaneMode() const { return m_paneMode; }
    // The file pane's host (mode 1); the file-transfer work puts its pane in it.
    QWidget* FilePane() const { return m_filePane; }
    QWidget* EnsureFilePane();
    // The transfer pane in the file pane's place; null when there is none.
    CChatFilePane* TransferPane() const;
    // Offers the files to an online peer after the checks of the send
    // button: 0 went on, 1 refused (chat_file_pane.cpp).
    int OnSendFiles(std::vector<std::string> paths);
    // The send-file button (3131): checks, then the file chooser.
    int OnSendFileButton();
    // An empty line, "没有设置文件传输服务器 " and its settings link.
    void ShowFileServerMissing();
    // A direct transfer ended: a sent file's notice goes into the history
    // as an outgoing text; a received file gets its open links in the view
    // and goes into the history as an incoming file.
    void OnFileSentRecorded(const std::wstring& notice);
    void OnFileReceivedShown(const std::wstring& path);
    // Files or folders dropped on the window (a folder gives the files
    // directly inside it).
    void OnDropFiles(const std::vector<std::string>& dropped);

    // ---- Offline files (chat_offline_files.cpp) ----------------------------------
    // The file may go to the peer offline; a refusal is shown (strip notice,
    // for a size refusal also a message box).
    bool CheckOfflineFile(const std::wstring& path);
    // Whether the chat message that would carry the file fits in a frame,
    // with room for what the server adds to it.
    chatfile::OfflineCheckResult CheckOfflineFileFitsMessage(const std::wstring& path);
    // The file chooser, the check and the offered file in the conversation.
    void SendOfflineFile();
    // The same for a file dropped on the window of an offline peer.
    void DropOfflineFile(const std::wstring& path);

    // ---- Parts, for the program and for tests -------------------------------------
    CChatDlgUI* FrontEnd() const { return m_frontEnd.get(); }
    CChatNormalDialog* NormalPane() const { return m_normalPane; }
    QWidget* HistoryPane() const { return m_historyPane; }
    const chat::CNoticeStrip& Strip() const { return m_stripState; }
    const chat::CNudgeImpl& Nudge() const { return *m_nudge; }
    const chat::CTypingIndicator& Typing() const { return m_typing; }
    bool HistoryOffNoticeShown() const { return m_historyOffShown; }
    QMenu* SendMenu() const { return m_sendMenu; }
    QMenu* MailMenu() const { return m_mailMenu; }
    // Signed in: 0; else the signed-out notice and 1.
    int CheckOnline();

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // chat::IShakeWindow
    chat::Rect WindowRect() const override;
    void MoveWindowTo(const chat::Rect& rect) override;
    bool StartShakeTimer() override;
    void StopShakeTimer() override;

    // Lays the window out for the peer it was handed out to: the tool rows,
    // the header, the avatars and the normal pane (its size and place are
    // set on every hand-out). Activate does it at once only for a window on
    // the screen; a hidden one is laid out when it is shown or when anything
    // but a held chat changes it, as the pool hands hidden windows from one
    // sender to the next far more often than anyone looks at them.
    void EnsurePrepared();
    bool PrepareDue() const { return m_prepareDue; }
    void setVisible(bool visible) override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // A record of the message layer that belongs to another peer than the
    // window's (posted before the pool handed the window on) goes to that
    // peer's window, made again where it has to be; true when it went (or
    // was dropped), with the result of its handling.
    bool PassToOwnPeer(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result);
    // Whether received messages wait in the store instead of being shown.
    bool HoldsReceived() const;
    // Asks for the user's attention for a received message.
    void AskAttention();
    // While the message layer delivers a slice of what it received, the
    // messages shown go into the view as one edit, closed when the slice
    // ends (or before anything else reaches the window): the view is laid
    // out, scrolled and tells the accessibility bus of its new text once a
    // slice, not once a message. Outside a slice each message is its own
    // edit.
    void OpenBurstEdit();
    void CloseBurstEdit();
    // Lays out a received message in the view, headed with its delay stamp
    // or else `arrived` (seconds since the epoch; 0: now). The record's
    // body goes to the view: it is empty afterwards. `utf8Body`, when not
    // empty, is the body instead (the record's own is empty).
    void ShowReceived(ChatMessageRecord& record, int64_t arrived, std::string utf8Body = {});
    // Shows the messages that wait in the store for this window's peer
    // (received while it was hidden, or by an earlier window of the peer,
    // or after a received file whose block is still to come); they go
    // before anything else is added to the view.
    void ShowHeldMessages();
    // Lays out held messages in order until a received file's block is
    // awaited; with `oneTurn`, only as many as one turn of the window thread
    // should take. True when some still wait.
    bool LayOutHeld(bool oneTurn);
    // Lays out the held messages in later turns, a few in each.
    void ScheduleHeldLayout();
    // The line that says what the store left out of this peer's messages.
    void ShowLeftOut(const chat::CHeldMessages::LeftOut& leftOut);
    // Message 3172 from the message layer: the record by its kind.
    int OnFileMessage(uintptr_t kind, intptr_t record);
    // Offline files: the offered block, the send of the packed file (2354;
    // 1 sent, 0 refused and the links stay), the answers to the other links
    // (2355-2358), the received block and the saved notice.
    void OfferOfflineFile(const std::wstring& path, bool dropped);
    int OnOfflineFileSend(const std::wstring& name, const std::wstring& body);
    int OnOfflineFileLink(uint32_t message, const std::wstring& path);
    // `overBound`: not stored, as what offline files may take on disk had
    // no room for it; the block says so.
    void ShowReceivedOfflineFile(const std::wstring& name, const std::wstring& path, bool overBound = false);
    void ShowOfflineFileSaved(const std::wstring& path, const std::wstring& folder);
    // The conversation view's drawn notice pictures (155 the rule, 147 a
    // stopped transfer, 158 a file, else the information mark).
    static QImage NoticeImage(int id);
    int CheckFileSend(bool& online);
    void OnTimer(uintptr_t id);
    // CConversationWindow
    CConversationFrontEnd* SkinFrontEnd() const override;
    void SendFromHotKey() override { _ChatSendImpl(); }
    void CloseRequested() override;
    CUserSet* UserSettings() override;
    void Notice(const std::wstring& text) override;
    QString ChoosePicture() override;
    void OnInputFocused() override;

    void ClearConversation();
    void SetupToolRows();
    void FitNoticeStrip();
    // Scrolls the strip so its lines stand in the middle of its height,
    // whole, from where its document lays them out and its height now,
    // whatever it showed before; a text taller than the strip shows from its
    // first line.
    void CentreStripLines();
    void ShowStripText(const std::wstring& text);
    void AppendText(const std::wstring& text, const QTextCharFormat& format);
    void AppendBlockBreak(int indentTwips);
    QTextCharFormat NoticeFormat() const;
    void ShowSendMenu();
    void SetSendKey(bool ctrlEnter);
    int ChooseFont();
    void StopFilePane();
    QWidget* PaneOfMode(int mode) const;
    void PutIntoRight(QWidget* pane);
    void MoveBy(int dx);

    std::unique_ptr<CChatDlgUI> m_frontEnd;
    CChatNormalDialog* m_normalPane = nullptr;   // children of the window
    QWidget* m_historyPane = nullptr;
    QPointer<QWidget> m_filePane;
    QMenu* m_sendMenu = nullptr;
    // The ways out of the conversation (chat_links.cpp).
    int OnStartGroupChat();
    int OnMailButton(bool exec);
    void OnMailCommand(bool withConversation);
    bool OnConversationLink(uint32_t message, intptr_t lParam, intptr_t& result);
    QMenu* m_mailMenu = nullptr;
    SkinItemRow m_firstRow{{}, 9, 44, 5};
    SkinItemRow m_secondRow{{}, 9, 18, 5};

    std::unique_ptr<chat::CNudgeImpl> m_nudge;
    std::unique_ptr<chat::CTypingNotifier> m_typingNotifier;
    chat::CTypingIndicator m_typing;
    chat::CNoticeStrip m_stripState;
    int m_paneMode = 0;
    int m_previousMode = 0;
    bool m_internalMove = false;
    bool m_historyOffShown = false;
    QPointer<QWidget> m_ownerAtCreation;
    // m_seen: shown since it was handed out. m_pinned: it also shows
    // something a record cannot bring back (a received file).
    bool m_seen = false;
    bool m_pinned = false;
    // Handed out and not laid out for its peer yet (EnsurePrepared).
    bool m_prepareDue = false;
    // Held messages laid out in one turn of the window thread: a long
    // backlog shown at once held the window for seconds.
    static constexpr size_t kHeldMessagesPerTurn = 16;
    static constexpr size_t kHeldCharsPerTurn = 256 * 1024;
    bool m_layoutScheduled = false;
    // An edit of the view is open for the messages of the slice being
    // delivered (OpenBurstEdit).
    bool m_burstEdit = false;
    // A received file is being stored; its block and what came after it wait.
    bool m_awaitingFile = false;
    // Counts the conversations the window held: a late layout turn or file
    // block of an earlier one does nothing.
    uint64_t m_layoutGeneration = 0;
};
