// The announcement pane of the main window, with its viewer and composer.
//
// CProclaimDialog lists the organisation's announcements, shows how many
// are unread, opens one in the viewer, opens the composer for users with
// the right permission, deletes the user's own announcements once the
// server confirms, refreshes every 60 seconds and remembers the read ones
// in ProclaimDB.xml. Its embedded CProclaimModule does the protocol work
// and calls back on the UI thread. It tells the main window whether any
// announcement is unread: a direct call, and message 5055 posted after each
// new entry (wParam a static "TRUE"/"FALSE" text).
//
// UI thread, all three.
#pragma once

#include "controls/hyper_list.h"
#include "modules/proclaim_module.h"
#include "proclaim/feature_context.h"
#include "proclaim/proclaim_store.h"
#include "platform/winmsg.h"

#include <QDate>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CColorStatic;
class CHyperButton;
class CMailTextButton;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;
class CRecvproclaimDialog;
class SendProdialog;

constexpr uint32_t WM_NOTICE_TAB_STATE = 5055;      // posted to the main window: wParam const wchar_t* "TRUE"/"FALSE"
constexpr uint32_t WM_PROCLAIM_SENDER = 5058;       // (row, const std::wstring* sender), sent by the list
constexpr uint32_t WM_PROCLAIM_REFRESH_NOW = 5059;  // and 5060: refresh, result 1
constexpr uint32_t WM_PROCLAIM_REFRESH_TOO = 5060;
constexpr uint32_t WM_PROCLAIM_SENDER_CLICKED = 5061;  // posted to the parent (0, 0); no window acts on it
constexpr uint32_t WM_PROCLAIM_ITEM = 5062;         // wParam an owned SevenStringRecord*
constexpr uint32_t WM_PROCLAIM_REFRESH = 5064;      // refresh, result 0
constexpr uint32_t WM_PROCLAIM_QUERY_READ = 5065;   // (const std::wstring* id, int* read)
constexpr uintptr_t kProclaimRefreshTimer = 1;
constexpr uint32_t kProclaimRefreshMs = 60000;

// One department the user picked.
struct PickedGroup {
    std::wstring id;
    std::wstring name;
};
// Runs the user picker in its announcement mode, modally over `parent`;
// true when the user confirmed, with the chosen entries in the picker's order.
using DepartmentPicker = std::function<bool(QWidget* parent, std::vector<PickedGroup>& chosen)>;

// What the pane takes from the main window and the application.
struct ProclaimPaneContext {
    std::wstring storePath;                 // empty: ProclaimDB.xml in the personal folder
    UserSetSource userSet = CurrentUserSet; // null while nobody is signed in
    platform::WindowHandle mainWindow = 0;    // receives 5055 and 5061
    // The main window's notices tab: "TRUE" new notices, "FALSE" no news.
    std::function<void(const std::wstring& state)> setNoticeTabState;
    DepartmentPicker pickDepartments;       // the user picker's announcement mode
    std::function<int64_t()> now;           // seconds since 1970; the system clock when empty
    // Whether a sign-in has finished and the session holds; the list is
    // asked for only then (always when empty).
    std::function<bool()> signedIn;
    // The list's sender name, picture and gender (CHyperListBox::nameFor,
    // avatarFor, genderFor).
    std::function<QString(const std::wstring& uid)> senderName;
    std::function<QImage(const std::wstring& uid)> senderPicture;
    std::function<std::wstring(const std::wstring& uid)> senderGender;
    // The viewer's and the composer's window icon (the skin's main icon
    // image); none when null.
    QIcon windowIcon;
};

class CProclaimDialog : public QWidget, public platform::CWindowBase, public IProclaimDialog {
public:
    // Builds the controls and the module, then loads the read store.
    explicit CProclaimDialog(ProclaimPaneContext context, QWidget* parent = nullptr);
    ~CProclaimDialog() override;

    // The window's start: its handle, the module's receiver, the first list
    // request and the refresh timer.
    void Initialise();

    // ---- What the module calls ----
    bool HasProclaim(const std::wstring& id) override;
    bool IsProclaimRead(const std::wstring& id) override;
    void OnProclaimItem(std::unique_ptr<SevenStringRecord> record, int flag) override;
    // Asks for the list, or, while no sign-in has finished, holds the
    // request until one has.
    void RefreshList() override;
    void OnProclaimDeleted(const std::wstring& id, bool deleted) override;

    // A sign-in finished: a list request held meanwhile goes out now.
    void OnSignInFinished();
    bool RefreshHeld() const { return m_refreshHeld; }

    // ---- What the viewer calls ----
    // Marks the entry read (storing its id again), recounts and gives a copy.
    std::optional<ProclaimListItem> SelectProclaimAt(int index);
    int CurrentIndex() const { return m_current; }
    void SetCurrentIndex(int index) { m_current = index; }

    // ---- Commands ----
    void OnAddProclaim();
    void OnOpenProclaim(int index);
    // -1 when the user answered No, else 0.
    int OnDeleteProclaim(int index, const std::wstring& id);

    int UnreadCount() const;
    CHyperListBox* List() { return m_list; }
    CColorStatic* CountText() { return m_count; }
    CHyperButton* AddLink() { return m_add; }
    CHyperButton* RefreshLink() { return m_refresh; }
    CRecvproclaimDialog* Viewer() { return m_viewer.get(); }
    SendProdialog* Composer() { return m_composer.get(); }
    CProclaimModule& Module() { return m_module; }
    ProclaimStore& Store() { return m_store; }
    const ProclaimPaneContext& Context() const { return m_context; }
    int64_t Now() const;

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Recount();
    void TellMainWindow(bool posted);

    ProclaimPaneContext m_context;
    bool m_refreshHeld = false;
    CHyperListBox* m_list = nullptr;
    CHyperButton* m_add = nullptr;
    CHyperButton* m_refresh = nullptr;
    CColorStatic* m_count = nullptr;
    std::unique_ptr<SendProdialog> m_composer;
    std::unique_ptr<CRecvproclaimDialog> m_viewer;
    ProclaimStore m_store;
    int m_current = -1;
    CProclaimModule m_module;               // last: its handlers go first
};

// The main window's entry point: makes the pane as a hidden child of
// `mainWindow` and starts it (first request, refresh timer).
std::unique_ptr<CProclaimDialog> CreateProclaimPane(QWidget* mainWindow, ProclaimPaneContext context);

// The announcement viewer: one entry in five read-only fields, with paging
// to the entries above and below it in the pane's list. Closing hides it.
class CRecvproclaimDialog : public QDialog {
public:
    explicit CRecvproclaimDialog(CProclaimDialog* pane);

    void ShowProclaim(const ProclaimListItem& item);
    void UpdatePageButtons();
    void OnPrevious();
    void OnNext();

    QLineEdit* sender = nullptr;
    QLineEdit* published = nullptr;
    QLineEdit* deadline = nullptr;
    QLineEdit* subject = nullptr;
    QTextEdit* body = nullptr;
    QPushButton* previous = nullptr;
    QPushButton* next = nullptr;

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Page(int step);
    CProclaimDialog* m_pane;
};

// The announcement composer. The object lives with the pane; closing the
// window empties its fields (the deadline and the chosen ids stay).
class SendProdialog : public QDialog {
public:
    explicit SendProdialog(CProclaimDialog* pane);

    void OnChooseGroups();
    void OnSend();
    // The deadline for the server from the picker's day; empty when refused.
    std::wstring GetDeadlineText() const;
    const std::wstring& ChosenIds() const { return m_chosenIds; }
    // Shows a fresh window: empty fields, the kept deadline.
    void OpenWindow();

    QDateEdit* deadlineEdit = nullptr;
    CMailTextButton* groupsButton = nullptr;
    QLineEdit* groupsField = nullptr;
    QLineEdit* subjectEdit = nullptr;
    QPlainTextEdit* contentEdit = nullptr;
    QPushButton* sendButton = nullptr;
    QPushButton* cancelButton = nullptr;

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CloseWindow();
    CProclaimDialog* m_pane;
    QDate m_deadline;
    std::wstring m_chosenIds;
};
