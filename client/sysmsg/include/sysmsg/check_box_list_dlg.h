// The system-message composer: a user with the right permission writes a
// broadcast notice (title and body) and sends it to all users or the online
// users, of the whole organisation or of one department, to pop up directly
// or to wait for the recipient's click. The main window keeps one composer
// and opens it with the target department (path and group id). The server
// answers the message under its id; success is told only on that answer.
#pragma once

#include "modules/ui_queue.h"
#include "platform/result_registry.h"

#include <QDialog>
#include <QTimer>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>

class CXmlDocument;
class QButtonGroup;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// The longest title, in characters.
constexpr size_t kSysMessageTitleLimit = 60;

// What one system-message stanza carries.
struct SystemMessageFields {
    bool onlineUsers = false;  // "online-user", else "all-user"
    int id = 0;                // request id
    std::wstring group;        // "all-group" or a department's group id
    std::wstring time;         // local "%Y-%m-%d %H:%M"
    bool directPopup = true;
    std::wstring subject;
    std::wstring body;
};

// The stanza, built as a tree so every text is escaped: message (to, type,
// id) with the children group, time, directpopup, subject and body.
std::wstring SystemMessageStanza(const SystemMessageFields& fields);

// A moment as local "%Y-%m-%d %H:%M".
std::wstring FormatSendTime(std::time_t moment);

// Why a send is refused before anything goes out.
enum class ComposeRefusal {
    None,
    Empty,         // title or body empty ("请填入系统消息的标题和内容")
    TitleTooLong,  // more than 60 characters ("系统消息标题字数超过60个字！")
    NoGroup,       // a department without a group id ("获得用户组ID号失败，系统消息发送失败")
};
// The server's answer to a system message: true when its type is "ok".
bool SystemMessageAccepted(CXmlDocument& answer);

// A title of blanks is not empty.
ComposeRefusal CheckComposition(const std::wstring& title, const std::wstring& body, bool hasTarget,
                                const std::wstring& groupId);

// What the composer uses of the program; tests replace them. An empty
// function takes the default named.
struct SysMessageComposerServices {
    // Whether the signed-in user holds a permission (default: the user's
    // settings through the message layer's context).
    std::function<bool(const std::wstring&)> hasPermission;
    // Sends a stanza; -1 on failure (default SendPacket).
    std::function<int(const std::wstring&)> send;
    // The next request id (default NextPacketId).
    std::function<int()> nextId;
    // The time of sending (default the system clock).
    std::function<std::time_t()> now;
    // Tells the user (default a message box).
    std::function<void(const std::wstring& text, const std::wstring& caption)> tell;
    // How long the server's answer is waited for; without one by then
    // the send counts as failed.
    std::chrono::milliseconds answerTimeout{30000};
};

// The composer window. UI thread.
class CCheckBoxListDlg : public QDialog {
public:
    // Control ids of the window, for the tests and the object names.
    enum Control {
        IDC_SEND_TYPE_LABEL = 1512,
        IDC_ALL_USERS = 1513,
        IDC_ONLINE_USERS = 1518,
        IDC_RECEIVE_LABEL = 1519,
        IDC_CLICK_TO_VIEW = 1520,
        IDC_POP_UP = 1521,
        IDC_TITLE_LABEL = 1516,
        IDC_TITLE = 1517,
        IDC_BODY_LABEL = 1510,
        IDC_BODY = 1511,
        IDC_SEND = 1514,
        IDC_CANCEL = 1524,
    };

    using Services = SysMessageComposerServices;

    // `targetPath` is the department's path (each name followed by "\"),
    // empty for the whole organisation; `groupId` that department's id.
    CCheckBoxListDlg(QWidget* parent, const std::wstring& targetPath, const std::wstring& groupId,
                     Services services = {});

    // Replaces the target of an existing composer; the labels follow at the
    // next InitialSetup.
    void SetTargetGroup(const std::wstring& targetPath, const std::wstring& groupId);
    // Labels and selections for the current target, when the user may send
    // system messages.
    void InitialSetup();
    // Opens (or re-opens) the window: the initial set-up, then shown.
    void Open();
    // The send button. True when the stanza was sent; the user is told
    // the outcome when the server answers (success closes the window) or
    // when no answer came in time. Sending is off while an answer is awaited.
    bool Send();
    // Whether an answer is awaited.
    bool AwaitingAnswer() const { return m_awaited != 0; }

    QRadioButton* Radio(int id) const;
    QLineEdit* TitleEdit() const { return m_title; }
    QPlainTextEdit* BodyEdit() const { return m_body; }
    QPushButton* SendButton() const { return m_send; }
    QPushButton* CancelButton() const { return m_cancel; }
    const std::wstring& TargetPath() const { return m_targetPath; }

protected:
    // Enter never closes the window: a message being written would be lost.
    // The body takes it as a new line; elsewhere it does nothing.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The answer to the message with this id (UI thread): accepted or not.
    void OnAnswer(int id, bool accepted);
    void OnAnswerTimeout();

    Services m_services;
    UiQueue m_queue;
    platform::ResultOwner m_handlers;   // destroyed before the queue: no answer is posted to it after
    QTimer m_answerTimer;
    int m_awaited = 0;                  // id of the message whose answer is awaited; 0 none
    std::wstring m_targetPath;
    std::wstring m_groupId;
    QRadioButton* m_allUsers = nullptr;
    QRadioButton* m_onlineUsers = nullptr;
    QRadioButton* m_clickToView = nullptr;
    QRadioButton* m_popUp = nullptr;
    QLineEdit* m_title = nullptr;
    QPlainTextEdit* m_body = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_cancel = nullptr;
};
