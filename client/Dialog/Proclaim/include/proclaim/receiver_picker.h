// The recipient picker: a modal dialog in which the user picks the people a
// mail (e-mail mode) or a phone message (phone mode) goes to. It lists the
// users of one department of the organisation, or of one friend-list group,
// and fills a recipient box and, for mail, a copy box with their uids. On
// OK it sends the opener message 5026 (wParam the recipient text, lParam the
// copy text or 0 in phone mode; both const std::wstring* living during the
// call). Cancel sends nothing. The picker checks nothing the user types.
#pragma once

#include "platform/winmsg.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFrindListMgr;
class CUserSet;
class CUserOrgCtrlManager;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

constexpr uint32_t WM_RECEIVERS_CHOSEN = 5026;   // 0x13A2 (const std::wstring* to, const std::wstring* copy or 0), sent

// What the opener hands over; the picker owns it for its lifetime.
struct ReceiverPickerInput {
    std::wstring target;        // "RECVER" or "COPYSEND": where a double click adds (e-mail mode)
    std::wstring copyText;      // e-mail mode
    std::wstring receiverText;  // both modes
    std::wstring copyLinkText;  // "添加抄送": the opener's copy row is hidden (e-mail mode)
};

// ---- Decisions (no screen needed) ----

// One row of the user list: column 0 the display name, column 1 the uid.
struct ReceiverRow {
    std::wstring name;
    std::wstring uid;
};

// Where the rows come from: the organisation or the friend list.
class IReceiverDirectory {
public:
    virtual ~IReceiverDirectory() = default;
    // The department combo's entries after "全部", as shown.
    virtual std::vector<std::wstring> GroupEntries() = 0;
    // The rows of combo entry `index` (0 is "全部").
    virtual std::vector<ReceiverRow> Rows(int index) = 0;
};

// The organisation: departments depth first from the first top-level group,
// two spaces per level; a department's rows are its own users in store order,
// then those of its sub-departments, depth first. "全部" is the first
// top-level group with everything below it.
std::unique_ptr<IReceiverDirectory> MakeOrgReceiverDirectory(const CUserOrgCtrlManager& org);
// The friend list: its groups in display order; "全部" every group's users.
std::unique_ptr<IReceiverDirectory> MakeFriendReceiverDirectory(const CFrindListMgr& friends);
// The one the openers use: the organisation while the server's switch
// `enable_struct` is on, else the friend list (also with nobody signed in).
std::unique_ptr<IReceiverDirectory> MakeReceiverDirectory(const CUserSet* settings, const CUserOrgCtrlManager& org,
                                                          const CFrindListMgr& friends);

// A uid added to a box: the uid alone into an empty box, else in front of
// what it holds ("uid;old").
std::wstring AddReceiver(const std::wstring& boxText, const std::wstring& uid);
// The first row whose uid contains the text, both lower-cased; -1 for none.
int FindTypedRow(const std::vector<ReceiverRow>& rows, const std::wstring& text);
// How many lines a box grows by for a text of that width: 0, 1 or 2.
int ReceiverBoxGrowth(int textWidth, int boxWidth);

// ---- Widget (UI thread) ----

// The colour of the user list's grid lines (0xRRGGBB).
inline constexpr uint32_t kReceiverGridRgb = 0xC0C0C0;

class CDlgSelectReceiver : public QDialog {
public:
    enum Mode { kMailMode = 0, kPhoneMode = 1 };

    // `opener` receives 5026. Any mode but 0 is the phone mode.
    CDlgSelectReceiver(int mode, std::unique_ptr<ReceiverPickerInput> input,
                       std::unique_ptr<IReceiverDirectory> directory, platform::WindowHandle opener,
                       QWidget* parent = nullptr);
    ~CDlgSelectReceiver() override;

    bool PhoneMode() const { return m_mode != kMailMode; }
    const std::wstring& ReceiverText() const { return m_receiverText; }
    const std::wstring& CopyText() const { return m_copyText; }
    // The rows shown now.
    const std::vector<ReceiverRow>& Rows() const { return m_rows; }

    // Department change, double click, the two add buttons and the search
    // box, as the controls call them.
    void FillUserList();
    void OnUserDoubleClick();
    void AddSelectedToRecipients();
    void AddSelectedToCopies();
    void FindTypedAddress();

    // The controls, for the opener's tests.
    QLabel* prompt = nullptr;
    QLineEdit* search = nullptr;
    QComboBox* groups = nullptr;
    QTreeWidget* users = nullptr;
    QPushButton* toButton = nullptr;
    QPushButton* copyButton = nullptr;
    QPlainTextEdit* receiverBox = nullptr;
    QPlainTextEdit* copyBox = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

    void accept() override;

private:
    void AddSelected(bool copies);
    void SetBox(QPlainTextEdit* box, const std::wstring& text);
    void OnBoxChanged(QPlainTextEdit* box);

    int m_mode;
    std::unique_ptr<ReceiverPickerInput> m_input;
    std::unique_ptr<IReceiverDirectory> m_directory;
    platform::WindowHandle m_opener;
    std::wstring m_receiverText;
    std::wstring m_copyText;
    std::vector<ReceiverRow> m_rows;
    int m_lineHeight = 0;
};
