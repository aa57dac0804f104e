// The vote window: one pooled window (type DLG_VOTE, key kVoteDialogKey) in
// which the signed-in user sees the current votes and the ones that ended,
// opens one to vote and see its results, and creates a new vote for chosen
// colleagues. The window owns the vote controller, which reports back with
// the WM_VOTE_* messages; its frame, tabs and status line are the skin form
// "DUIVote", inside which exactly one of four panels shows at a time.
#pragma once

#include "dialog/dialog_pool.h"
#include "modules/vote_control.h"
#include "platform/sync.h"
#include "platform/winmsg.h"
#include "vote/vote_logic.h"

#include <QWidget>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CManagerDialog;
class CVoteDlgUI;
class CImageButton;
class CCalComboSel;
class CDateSelCalCtrl;
class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QRadioButton;
class QTreeWidget;

inline constexpr const wchar_t* kVoteDialogKey = L"Vote Dialog";

// Messages of the vote window besides the front end's and the controller's.
constexpr uint32_t WM_VOTE_FIND_EXPIRED = 4849;  // sent: wParam const std::wstring* id, lParam VoteRecord* to fill
constexpr uint32_t WM_VOTE_FIND_CURRENT = 4850;  // the same in the list of current votes

// What the vote window takes from the rest of the client. The program sets
// them once at start-up; tests set their own. UI thread.
struct VoteServices {
    // The signed-in user's id; empty when nobody is signed in (unset: nobody).
    std::function<std::wstring()> signedInUser;
    // The user picker in its vote mode, modal over `parent`, nobody chosen
    // beforehand: true when it ended with OK, the chosen users' ids in
    // `chosen`. Unset: the picker counts as cancelled.
    std::function<bool(QWidget* parent, std::vector<std::wstring>& chosen)> pickParticipants;
    // A message box with an OK button and no owner window; `warning` gives
    // it the warning icon. Default: a modal message box.
    std::function<void(const std::wstring& text, const std::wstring& caption, bool warning)> tell;
    // OK and Cancel with the warning icon; true for OK. Default: a modal
    // message box.
    std::function<bool(const std::wstring& text, const std::wstring& caption)> confirm;
    // The tick source of the request throttles (null: the system clock).
    const platform::Clock* clock = nullptr;
    // The current time for the create panel's dates (default: time()).
    std::function<std::time_t()> wallTime;
    // The vote store's file (empty: VoteDB.xml in the personal folder) and
    // the time it sorts votes by (default: the system time).
    std::wstring storePath;
    VoteStore::TimeSource storeTime;
};
void SetVoteServices(VoteServices services);
// The services with every unset default filled in.
VoteServices VoteServicesInUse();

class CVoteDialog;

// What every panel of the vote window is: a child window that knows the
// vote window. UI thread.
class CVotePanel : public QWidget, public platform::CWindowBase {
public:
    explicit CVotePanel(CVoteDialog* owner);
    ~CVotePanel() override;
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    CVoteDialog* m_owner;
};

// The list of current votes (mode 1) or of ended votes (mode 0).
class CVote_ShowHistoryListDlg : public CVotePanel {
public:
    enum Mode { kHistory = 0, kCurrent = 1 };
    CVote_ShowHistoryListDlg(CVoteDialog* owner, int mode);

    // A row for the vote, unless one with its id is listed already.
    void AddRow(const VoteRecord& vote);
    // Deletes the first row with the id.
    void RemoveRow(const std::wstring& id);
    int RowCount() const;
    // The vote ids of the rows, in order.
    std::vector<std::wstring> RowIds() const;
    void EnableDelete(bool enabled);

    // A click on a row: the summary in the status line (and, in current
    // mode, the delete button for one's own vote).
    void OnRowClicked();
    // A double click: the vote in the detail panel.
    void OnRowDoubleClicked();
    // The refresh button: true when the refresh went out (30-second throttle).
    bool OnRefresh();
    // The delete button, after the user's confirmation.
    void OnDelete();

    int Mode() const { return m_mode; }
    QTreeWidget* List() const { return m_list; }
    CImageButton* RefreshButton() const { return m_refresh; }
    CImageButton* DeleteButton() const { return m_delete; }
    const std::wstring& SelectedVoteId() const { return m_selectedId; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The record of the first selected row from the vote window (empty when
    // the vote is not known); false without a selected row.
    bool selectedRecord(VoteRecord& vote, std::wstring& id) const;

    int m_mode;
    QTreeWidget* m_list = nullptr;
    CImageButton* m_refresh = nullptr;
    CImageButton* m_delete = nullptr;
    QPixmap m_titleImage;
    QPixmap m_buttonImage;
    VoteRequestThrottle m_throttle;
    std::wstring m_selectedId;
};

// The form of a new vote.
class CVote_CreateVoteDlg : public CVotePanel {
public:
    explicit CVote_CreateVoteDlg(CVoteDialog* owner);

    // An empty form dated today; run each time the panel is shown.
    void Reset();
    // The add-option button: option 4, then option 5, then nothing.
    void OnAddOption();
    // The date box asks for the calendar: shown (the option rows hidden
    // meanwhile) or hidden again.
    void OnDateBoxClicked();
    void OnCalendarSelected();
    void OnCalendarClosed();
    // OK: the checks, the user picker, then the vote goes to the server.
    void OnOk();
    // Back to the current votes.
    void OnCancel();

    NewVoteForm Form() const;
    QLineEdit* SubjectEdit() const { return m_subject; }
    QCheckBox* MultipleChoice() const { return m_multiple; }
    CCalComboSel* DateBox() const { return m_dateBox; }
    CDateSelCalCtrl* Calendar() const { return m_calendar; }
    QLineEdit* OptionEdit(int i) const { return m_options[size_t(i)]; }
    CImageButton* AddButton() const { return m_add; }
    CImageButton* OkButton() const { return m_ok; }
    CImageButton* CancelButton() const { return m_cancel; }

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showCalendar(bool shown);

    QLineEdit* m_subject = nullptr;
    QCheckBox* m_multiple = nullptr;
    CCalComboSel* m_dateBox = nullptr;
    CDateSelCalCtrl* m_calendar = nullptr;
    std::array<QLineEdit*, 5> m_options{};
    CImageButton* m_add = nullptr;
    CImageButton* m_ok = nullptr;
    CImageButton* m_cancel = nullptr;
    QPixmap m_buttonImage;
    QPixmap m_addImage;
    // Which option edits and the add button were visible when the calendar
    // opened.
    std::array<bool, 6> m_hiddenForCalendar{};
};

// One vote with its results and, opened from the current list, its choices.
class CVote_RWDetailVoteDlg : public CVotePanel {
public:
    explicit CVote_RWDetailVoteDlg(CVoteDialog* owner);

    void SetVote(const VoteRecord& vote);
    // 1: opened from the current list (choices offered).
    void SetVoting(bool voting);
    void ShowButtons(bool vote, bool refresh, bool back);

    // The vote button: the choice sent, or nothing when the throttle held it
    // back. An empty choice is sent as well.
    std::optional<std::vector<int>> OnVote();
    // The refresh button: true when fresh details were asked for.
    bool OnRefresh();
    // The back button: choices cleared, the list the vote came from shown.
    void OnBack();

    const VoteRecord& Vote() const { return m_vote; }
    bool Voting() const { return m_voting; }
    QRadioButton* Radio(int i) const { return m_radios[size_t(i)]; }
    QCheckBox* Check(int i) const { return m_checks[size_t(i)]; }
    CImageButton* VoteButton() const { return m_voteButton; }
    CImageButton* RefreshButton() const { return m_refreshButton; }
    CImageButton* BackButton() const { return m_backButton; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateChoices();
    void clearChoices();

    VoteRecord m_vote;
    bool m_voting = false;
    std::array<QRadioButton*, 5> m_radios{};
    std::array<QCheckBox*, 5> m_checks{};
    QButtonGroup* m_radioGroup = nullptr;
    CImageButton* m_voteButton = nullptr;
    CImageButton* m_refreshButton = nullptr;
    CImageButton* m_backButton = nullptr;
    QPixmap m_buttonImage;
    VoteRequestThrottle m_throttle;
};

// UI thread.
class CVoteDialog : public QWidget, public platform::CWindowBase, public COvikIMDialogBase {
public:
    CVoteDialog();
    ~CVoteDialog() override;

    // ---- Pool operations ----------------------------------------------------
    int OnCreated() override { return RefreshSkin(); }
    // 0 done; 1 (logged) without front end, skin resources or "UIFVote".
    int RefreshSkin() override;
    // 0 made; 1 (logged) when the window, its panels or its form cannot be
    // made. The first refresh of the votes follows at once on a timer.
    int CreateWnd() override;
    int Release() override;
    int OnRecycle() override;
    // NOTIFY_SHOW_WINDOW: shown (5) or hidden (0).
    int Notify(int code, int value) override;
    int ReturnToPool() override;

    // ---- Views --------------------------------------------------------------
    // The current votes, the ended votes, the new-vote form (each with its
    // status line), or the detail panel; the tab strip is left as it is.
    void ShowCurrentList();
    void ShowHistoryList();
    void ShowCreateForm();
    void ShowDetail();
    // The panel of a list (CVote_ShowHistoryListDlg::Mode) with its host
    // element, leaving the status line and the shown list as they are.
    void ShowListPanel(int mode);
    // 0 history, 1 current, 2 create: the list shown or shown last.
    int ShownList() const { return m_shownList; }
    // Cancel of the create panel: the new-vote tab closed, the current tab
    // selected and the current votes shown.
    void BackToCurrentVotes();
    // A vote's summary in the status line. It follows the vote's fresh
    // details until another view or summary takes the line.
    void ShowVoteSummary(const VoteRecord& vote);

    CVoteControl* Control() const { return m_control.get(); }
    CVoteDlgUI* FrontEnd() const { return m_frontEnd.get(); }
    CVote_ShowHistoryListDlg* HistoryPanel() const { return m_history; }
    CVote_ShowHistoryListDlg* CurrentPanel() const { return m_current; }
    CVote_CreateVoteDlg* CreatePanel() const { return m_create; }
    CVote_RWDetailVoteDlg* DetailPanel() const { return m_detail; }
    // The panel that is visible (VotePanelIndex), -1 for none.
    int VisiblePanel() const;
    const VoteServices& Services() const { return m_services; }

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // The window class the program registers for DLG_VOTE.
    static void Register(CManagerDialog& manager);

protected:
    void closeEvent(class QCloseEvent* event) override;

private:
    void showPanel(int panel);
    void setStatus(const std::wstring& text);
    // Gives the window back once the current event is done: the pool
    // deletes the window, which must not happen inside its own handlers.
    void returnToPoolLater();
    bool findVote(bool expired, const std::wstring* id, VoteRecord* out) const;
    // After rows came or went: the count in the status line again, when it
    // shows the count of that list.
    void refreshCount(const CVote_ShowHistoryListDlg* list);

    VoteServices m_services;
    std::unique_ptr<CVoteDlgUI> m_frontEnd;
    CVote_ShowHistoryListDlg* m_history = nullptr;
    CVote_ShowHistoryListDlg* m_current = nullptr;
    CVote_CreateVoteDlg* m_create = nullptr;
    CVote_RWDetailVoteDlg* m_detail = nullptr;
    int m_shownList = 1;
    // The vote whose summary the status line shows; empty while it shows a
    // count or nothing.
    std::wstring m_summaryId;
    std::unique_ptr<CVoteControl> m_control;
};

// What the main window calls to open the vote window: the one in use, else
// a new one from the application's dialog manager, shown normally. Null when
// none can be made. UI thread.
CVoteDialog* OpenVoteWindow();
