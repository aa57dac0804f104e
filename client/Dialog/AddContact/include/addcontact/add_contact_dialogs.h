// The add-contact windows: the wizard (address page, advanced search page,
// results page), the add dialog, the contact request dialog and the contact
// details dialog, with the managers that keep them. The decisions live in
// contact_rules.h, search_pager.h and contact_details_logic.h; these widgets
// wire events to them and show the results. They are Qt widgets laid out in
// code: there are no dialog templates to build them from. UI thread.
#pragma once

#include "addcontact/contact_details_logic.h"
#include "addcontact/contact_rules.h"
#include "addcontact/search_pager.h"
#include "dialog/mgr_impl.h"
#include "platform/winmsg.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class CHyperButton;
class CListboxSetting;
class CSHListCtrl;
class CVDBaseDlg;

// Messages of the wizard and the add dialog (sent, so a text passed in
// lParam is a std::wstring* valid during the call).
constexpr uint32_t WM_ADDUSER_GOTO = 5035;    // wParam target page, lParam the text for it or 0
constexpr uint32_t WM_ADDUSER_CLOSE = 5036;
constexpr uint32_t WM_ADDUSER_TYPED = 5037;   // lParam the typed address
constexpr uint32_t WM_ADDUSER_CHOSEN = 5038;  // lParam the chosen account
constexpr uint32_t WM_ADDUSER_SETADDR = 5039; // wParam mode, lParam the address
// Posted to the application's main window after an accepted request filed
// the requester: wParam 2, lParam a FriendChange the receiver owns.
constexpr uint32_t WM_FRIEND_ADDED_RELAY = 2124;

// Keeps the dialogs of one class; deletes a dialog later, from the event
// loop, since it reports its end from inside its own event handling.
template <class TDialog>
struct DeferredDeleteCreater {
    template <class... Args>
    static TDialog* Create(Args&&... args) { return new TDialog(std::forward<Args>(args)...); }
    static bool Open(TDialog*) { return true; }
    static void Destroy(TDialog* dialog)
    {
        dialog->hide();
        dialog->deleteLater();
    }
};

// One dialog per uid. Kept by the signed-in user's contact dialogs rather
// than by the user object, which has no windows in this program; whether a
// uid's dialog is open is FindDialog's answer.
class CVDDialogMgr : public Common::CMgrImpl<CVDBaseDlg, Common::MultiImpl, DeferredDeleteCreater<CVDBaseDlg>> {
public:
    CVDBaseDlg* FindDialog(const std::wstring& uid);
};

// What the dialogs need of the client. SessionServices() fills the session
// parts (SendPacket, NextPacketId, RegIQResult) and a message box; the owner
// adds the account, friend list, directory, pending set and details manager.
struct AddContactServices {
    std::function<ContactContext()> context;
    CPendingContactRequests* pending = nullptr;
    CVDDialogMgr* details = nullptr;
    std::function<int(const std::wstring&)> send;
    std::function<int()> nextId;
    std::function<int(int id, platform::ResultHandler, platform::ResultOwner*)> registerResult;
    std::function<void(int id)> unregister;
    std::function<void(QWidget* owner, const Refusal&)> notice;
    // An accepted request filed the requester (default: 2124 to the main window).
    std::function<void(const std::wstring& uid, const FiledFriend&)> friendAdded;
    std::function<int64_t()> now;
    std::function<int()> currentYear;
    // The windows' icon: the skin's image 40 (the main window gives it from
    // its skin resources); none when unset.
    std::function<QIcon()> windowIcon;

    ContactContext Context() const { return context ? context() : ContactContext{}; }
};
AddContactServices SessionServices();

// The routing interface of the wizard's pages: each knows its own index.
class IRoutineNode {
public:
    virtual ~IRoutineNode() = default;
    virtual void SetIndex(int index) { m_index = index; }
    int Index() const { return m_index; }

protected:
    int m_index = 0;
};

class CAddUserBaseDlg;
class CAddUserDlg;

// Page 0: type an address.
class CAUAddrDlg : public QWidget, public IRoutineNode {
public:
    CAUAddrDlg(CAddUserBaseDlg* wizard, QWidget* parent);
    QLineEdit* address = nullptr;        // 1390
    QPushButton* advanced = nullptr;     // 1391
    QPushButton* next = nullptr;         // 1392
    QPushButton* cancel = nullptr;       // 1393

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void OnNext();
    CAddUserBaseDlg* m_wizard;
};

// Page 1: the conditions of a user search.
class CAUAdvanceSHDlg : public QWidget, public IRoutineNode {
public:
    CAUAdvanceSHDlg(CAddUserBaseDlg* wizard, QWidget* parent);
    // The condition of the page's fields (id not included).
    UserFindCondition Condition() const;
    // Builds the request (a fresh id) and hands it to the wizard.
    void BuildRequest();
    void ResetConditions();
    const std::wstring& Request() const { return m_request; }

    QLineEdit *account = nullptr, *nickname = nullptr, *fullName = nullptr, *department = nullptr, *duty = nullptr,
              *telephone = nullptr, *otherMail = nullptr, *hobby = nullptr, *nativePlace = nullptr;
    QComboBox* gender = nullptr;   // 1397
    QComboBox* order = nullptr;    // 1404
    QCheckBox* onlineOnly = nullptr; // 1405
    QPushButton *previous = nullptr, *find = nullptr, *cancel = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    CAddUserBaseDlg* m_wizard;
    std::wstring m_request;
};

// Page 2: the found users, page by page.
class CAUSHResultDlg : public QWidget, public IRoutineNode {
public:
    CAUSHResultDlg(CAddUserBaseDlg* wizard, QWidget* parent);
    ~CAUSHResultDlg() override;
    void SetSearchCondition(const std::wstring& request) { m_pager.SetSearchCondition(request); }
    // Starts the search anew (the page was shown forward).
    void StartSearch() { m_pager.NewSearch(); }
    void SetNotifyWindow(platform::WindowHandle window) { m_notify = window; }
    CSearchPager& Pager() { return m_pager; }
    void OpenDetails();
    void AddSelected();

    CSHListCtrl* list = nullptr;           // 1409
    CHyperButton *details = nullptr, *prevLink = nullptr, *nextLink = nullptr; // 1410-1412
    QPushButton *previous = nullptr, *add = nullptr, *cancel = nullptr;       // 1413-1415
    QLabel* status = nullptr;              // 1416

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FillList();
    const SearchResultRow* SelectedRow() const;
    CAddUserBaseDlg* m_wizard;
    CSearchPager m_pager;
    const void* m_shownRows = nullptr;
    platform::WindowHandle m_notify = 0;
};

// The wizard: one page at a time, its caption the page's title.
class CAddUserBaseDlg : public QWidget, public platform::CWindowBase, public Common::ItemImpl {
public:
    explicit CAddUserBaseDlg(AddContactServices services);
    ~CAddUserBaseDlg() override;

    // Makes the address page; false when it cannot be made.
    bool OnInitDialog();
    void SetNotifyWindow(platform::WindowHandle window) { m_notify = window; }
    int AddPage(const std::wstring& title, QWidget* page);
    void OnGotoPage(int target, const std::wstring* text);
    void Close();

    const AddContactServices& Services() const { return m_services; }
    int CurrentPage() const { return m_current; }
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    QWidget* Page(int index) const;
    CAUAddrDlg* AddressPage() const;
    CAUAdvanceSHDlg* SearchPage() const;
    CAUSHResultDlg* ResultPage() const;

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct WizardPageEntry {
        QWidget* page = nullptr;
        std::wstring title;
        int index = 0;
    };
    AddContactServices m_services;
    platform::WindowHandle m_notify = 0;
    std::vector<WizardPageEntry> m_pages;
    int m_current = 0;
    bool m_closed = false;
};

// Asks the server to let the user add one or more contacts to a group.
class CAddUserDlg : public QWidget, public platform::CWindowBase, public Common::ItemImpl {
public:
    explicit CAddUserDlg(AddContactServices services);
    ~CAddUserDlg() override;
    void CreateAndShow();
    // Message 5039 (mode 0 editable address, 1 from the wizard's address
    // page, 2 a chosen account).
    void SetAddress(int mode, const std::wstring& address);
    void SetWizard(CAddUserBaseDlg* wizard) { m_wizard = wizard; }
    bool SubmitAddContact();
    void Close();
    int Mode() const { return m_mode; }

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    QLineEdit* address = nullptr;      // 1361
    QLineEdit* message = nullptr;      // 1362
    QCheckBox* invitation = nullptr;   // 1363
    QComboBox* group = nullptr;        // 1364
    QPushButton* add = nullptr;        // 1365
    QLabel* addressLabel = nullptr;    // 1366
    QPushButton* previous = nullptr;   // 1367
    QLabel* sentence = nullptr;        // 1368
    QPushButton* cancel = nullptr;     // 2

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnAddressChanged();
    void OnPrevious();
    AddContactServices m_services;
    int m_mode = 0;
    bool m_back = false;
    bool m_closed = false;
    QPointer<CAddUserBaseDlg> m_wizard;
};

// Another user asks to add the signed-in user: accept into a group, or refuse.
class CAddUserRequestDlg : public QWidget, public Common::ItemImpl {
public:
    CAddUserRequestDlg(const ContactRequestRecord& record, AddContactServices services);
    ~CAddUserRequestDlg() override;
    void CreateAndShow();
    bool IsSameRequest(const std::pair<std::wstring, std::wstring>& request) const;
    void OnConfirm();
    void SendReply();
    void AddAcceptedContact();
    void Close();
    int ExtraHeight() const { return m_extraHeight; }
    const std::wstring& Requester() const { return m_requester; }
    int MessageLines() const { return m_lines; }
    // The template's client size before it grew for the message.
    static constexpr int kBaseWidth = 363, kBaseHeight = 179;

    QLabel* title = nullptr;           // 1376
    QLabel* message = nullptr;         // 1378
    QRadioButton* accept = nullptr;    // 1371
    QRadioButton* refuse = nullptr;    // 1372
    QComboBox* group = nullptr;        // 1373
    QPushButton* ok = nullptr;         // 1374
    QPushButton* cancel = nullptr;     // 1375

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Layout();
    AddContactServices m_services;
    std::wstring m_requester, m_text, m_requesterGroup;
    int m_extraHeight = 0;
    int m_lines = 1;
    bool m_closed = false;
};

// One page of the details dialog.
// Both pages (summary and details) are this one class, given their group
// box and labels, and filled by Show from the business card.
class CVDPage : public QWidget {
public:
    CVDPage(const QString& box, const std::vector<QString>& labels, QWidget* parent);
    void Show(const std::vector<std::wstring>& texts);
    std::vector<QLineEdit*> fields;
};

// One user's profile: "基本资料" and "详细资料", and adding the user.
class CVDBaseDlg : public QWidget, public Common::ItemImpl {
public:
    CVDBaseDlg(const std::wstring& uid, int addMode, AddContactServices services);
    ~CVDBaseDlg() override;
    void RequestVCard(const SearchResultRow& row);
    void SetOwnerWindow(platform::WindowHandle owner) { m_owner = owner; }
    void OnAddFriend();
    void SelectPage(int index);
    void Close();
    const std::wstring& Uid() const { return m_logic.Uid(); }
    CContactDetailsLogic& Logic() { return m_logic; }

    CListboxSetting* pageList = nullptr; // 1431
    QPushButton* close = nullptr;        // 1432
    QPushButton* addButton = nullptr;    // 1433
    CVDPage* summary = nullptr;          // 433
    CVDPage* detailsPage = nullptr;      // 432

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Refresh();
    AddContactServices m_services;
    CContactDetailsLogic m_logic;
    int m_addMode = 0;
    int m_current = 0;
    platform::WindowHandle m_owner = 0;
    bool m_closed = false;
};

// The contact dialogs of one signed-in user, as the main window keeps them:
// the wizard (at most one), the add dialogs, the request dialogs (one per
// requester and text) and the details dialogs (one per uid). It is also the
// window the wizard hands addresses to (5037, 5038).
class CContactDialogs : public platform::CWindowBase {
public:
    explicit CContactDialogs(AddContactServices services);
    ~CContactDialogs() override;

    // The add-friend command; `presence` the state machine's state (the
    // wizard only while signed in). 1 when refused with a notice.
    int OnAddFriendCommand(int presence);
    CAddUserDlg* OpenAddContactDialog(const std::wstring& address, int mode);
    // A pushed request: a window unless one for (from, text) is open.
    CAddUserRequestDlg* OnContactRequest(const ContactRequestRecord& record);
    // A pushed answer to one of the user's own requests (see ApplyContactAnswer).
    AnswerOutcome OnContactAnswer(const ContactAnswer& answer, const std::wstring& displayName);

    CAddUserBaseDlg* Wizard() { return m_wizards.Peek(); }
    int AddDialogCount() { return m_addDialogs.GetCount(); }
    int RequestDialogCount() { return m_requests.GetCount(); }
    // The open request dialog of a requester (the first, when several).
    CAddUserRequestDlg* FindRequestDialog(const std::wstring& from);
    CVDDialogMgr& Details() { return m_details; }
    CAddUserDlg* LastAddDialog() { return m_lastAdd; }
    void DestroyAll();

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

private:
    AddContactServices m_services;
    CVDDialogMgr m_details;
    Common::CMgrImpl<CAddUserBaseDlg, Common::SingleImpl, DeferredDeleteCreater<CAddUserBaseDlg>> m_wizards;
    Common::CMgrImpl<CAddUserDlg, Common::MultiImpl, DeferredDeleteCreater<CAddUserDlg>> m_addDialogs;
    Common::CMgrImpl<CAddUserRequestDlg, Common::MultiImpl, DeferredDeleteCreater<CAddUserRequestDlg>> m_requests;
    QPointer<CAddUserDlg> m_lastAdd;
    QPointer<CAddUserDlg> m_fromWizard;
};
