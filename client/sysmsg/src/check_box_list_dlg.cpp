/*
 * Composes a system message, sends it as an XML stanza and waits for one answer. Open prepares and
 * shows the dialog; Send checks the input, registers an answer handler under a fresh id and sends
 * the stanza. The handler posts the verdict through m_queue to OnAnswer, while m_answerTimer leads
 * to OnAnswerTimeout when none comes. Both paths share m_awaited, the id still waited for, with 0
 * meaning none, so whichever runs first settles the message and the other does nothing.
 */
#include "sysmsg/check_box_list_dlg.h"
#include "controls/window_placer.h"

#include "common/xml_document.h"
#include "module/request.h"
#include "msgflow/context.h"
#include "skinres/skin_res.h"
#include "utility/user_set.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

const wchar_t* const kCaption = L"发送系统消息";
const wchar_t* const kAllUsers = L"系统广播";
const wchar_t* const kOnlineUsers = L"在线用户";

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

// The element is added whatever the text, so an empty value still leaves its tag in the message.
void AppendText(pugi::xml_document& doc, XmlNode parent, const wchar_t* tag, const std::wstring& text)
{
    XmlNode child = CreateXmlElement(doc, tag);
    AppendXmlChild(parent, child);
    SetNodeText(child, text);
}

} // namespace

// The nodes belong to the local document, so the result has to leave as text. The "to" attribute
// picks online or all users, while the group element narrows the audience separately.
std::wstring SystemMessageStanza(const SystemMessageFields& fields)
{
    CXmlDocument document;
    pugi::xml_document& doc = document.Document();
    XmlNode message = CreateXmlElement(doc, L"message");
    // SetNodeAttribute takes the value first, then the node and the attribute name;
    // SetNodeAttributeInt64 below takes the node first.
    SetNodeAttribute(fields.onlineUsers ? L"online-user" : L"all-user", message, L"to");
    SetNodeAttribute(L"sys", message, L"type");
    SetNodeAttributeInt64(message, L"id", fields.id);
    AppendText(doc, message, L"group", fields.group);
    AppendText(doc, message, L"time", fields.time);
    AppendText(doc, message, L"directpopup", fields.directPopup ? L"yes" : L"no");
    AppendText(doc, message, L"subject", fields.subject);
    AppendText(doc, message, L"body", fields.body);
    return GetNodeXml(message);
}

// Local time to the minute, with padded fields: 9:07 in the morning ends in "09:07". A four-digit
// year gives 16 characters, well within the buffer of 32.
std::wstring FormatSendTime(std::time_t moment)
{
    std::tm local{};
    localtime_r(&moment, &local);
    wchar_t text[32] = {};
    std::wcsftime(text, std::size(text), L"%Y-%m-%d %H:%M", &local);
    return text;
}

// An answer without a root element counts as a refusal, as does one whose type is not "ok".
bool SystemMessageAccepted(CXmlDocument& answer)
{
    XmlNode root = answer.Root();
    return !root.empty() && NodeAttributeIs(root, L"type", L"ok");
}

// The first failing check decides which notice the user sees. A title of exactly the limit passes.
// An empty group id is refused only when a target is set, since a message without one goes out
// under a fixed group name.
ComposeRefusal CheckComposition(const std::wstring& title, const std::wstring& body, bool hasTarget,
                                const std::wstring& groupId)
{
    if (title.empty() || body.empty())
        return ComposeRefusal::Empty;
    if (title.size() > kSysMessageTitleLimit)
        return ComposeRefusal::TitleTooLong;
    if (hasTarget && groupId.empty())
        return ComposeRefusal::NoGroup;
    return ComposeRefusal::None;
}

CCheckBoxListDlg::CCheckBoxListDlg(QWidget* parent, const std::wstring& targetPath, const std::wstring& groupId,
                                   Services services)
    : QDialog(parent), m_services(std::move(services)), m_targetPath(targetPath), m_groupId(groupId)
{
    // Only the services the caller left empty get a default here, so the rest of the class calls
    // them without checking. Without user settings the default answers that no permission is held.
    if (!m_services.hasPermission)
        m_services.hasPermission = [](const std::wstring& name) {
            const CUserSet* settings = MsgFlowContext().GetUserSet();
            return settings && settings->HasPermission(name);
        };
    if (!m_services.send)
        m_services.send = [](const std::wstring& stanza) { return SendPacket(stanza); };
    if (!m_services.nextId)
        m_services.nextId = [] { return NextPacketId(); };
    if (!m_services.now)
        m_services.now = [] { return std::time(nullptr); };
    if (!m_services.tell)
        m_services.tell = [this](const std::wstring& text, const std::wstring& caption) {
            // A plain message: no icon, one OK button.
            QMessageBox box(QMessageBox::NoIcon, Q(caption), Q(text), QMessageBox::Ok, this);
            box.exec();
        };

    m_queue.Attach();
    m_answerTimer.setSingleShot(true);
    connect(&m_answerTimer, &QTimer::timeout, this, [this] { OnAnswerTimeout(); });

    setWindowTitle(Q(kCaption));
    if (CSkinRes* resources = GetAppSkinRes())
        setWindowIcon(resources->GetResourceIcon());
    // The control id becomes the object name in decimal, so a widget can be found by the same id
    // that Radio takes.
    auto named = [](QWidget* widget, int id) {
        widget->setObjectName(QString::number(id));
        return widget;
    };
    auto* sendTypeLabel = new QLabel(QStringLiteral("发送类型："), this);
    named(sendTypeLabel, IDC_SEND_TYPE_LABEL);
    m_allUsers = new QRadioButton(Q(kAllUsers), this);
    named(m_allUsers, IDC_ALL_USERS);
    m_onlineUsers = new QRadioButton(Q(kOnlineUsers), this);
    named(m_onlineUsers, IDC_ONLINE_USERS);
    auto* receiveLabel = new QLabel(QStringLiteral("接收方式："), this);
    named(receiveLabel, IDC_RECEIVE_LABEL);
    m_clickToView = new QRadioButton(QStringLiteral("提示用户点击查看"), this);
    named(m_clickToView, IDC_CLICK_TO_VIEW);
    m_popUp = new QRadioButton(QStringLiteral("直接弹出显示对话框"), this);
    named(m_popUp, IDC_POP_UP);
    auto* titleLabel = new QLabel(QStringLiteral("系统消息标题："), this);
    named(titleLabel, IDC_TITLE_LABEL);
    m_title = new QLineEdit(this);
    named(m_title, IDC_TITLE);
    auto* bodyLabel = new QLabel(QStringLiteral("系统消息内容："), this);
    named(bodyLabel, IDC_BODY_LABEL);
    m_body = new QPlainTextEdit(this);
    named(m_body, IDC_BODY);
    m_send = new QPushButton(QStringLiteral("发送"), this);
    named(m_send, IDC_SEND);
    // A QDialog makes its push buttons auto-default, which lets Enter press them; both buttons opt
    // out.
    m_send->setAutoDefault(false);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    named(m_cancel, IDC_CANCEL);
    m_cancel->setAutoDefault(false);

    // Each pair excludes itself only.
    auto* sendType = new QButtonGroup(this);
    sendType->addButton(m_allUsers);
    sendType->addButton(m_onlineUsers);
    auto* receive = new QButtonGroup(this);
    receive->addButton(m_clickToView);
    receive->addButton(m_popUp);

    auto* grid = new QGridLayout;
    grid->addWidget(sendTypeLabel, 0, 0);
    grid->addWidget(m_allUsers, 0, 1);
    grid->addWidget(m_onlineUsers, 0, 2);
    grid->addWidget(receiveLabel, 1, 0);
    grid->addWidget(m_clickToView, 1, 1);
    grid->addWidget(m_popUp, 1, 2);
    grid->setColumnStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_send);
    buttons->addWidget(m_cancel);
    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addWidget(titleLabel);
    column->addWidget(m_title);
    column->addWidget(bodyLabel);
    column->addWidget(m_body, 1);
    column->addLayout(buttons);
    resize(460, 340);

    connect(m_send, &QPushButton::clicked, this, [this] { Send(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Enter in the title box reaches the dialog, where QDialog would press a default button; it is
// swallowed so that it cannot send or cancel. Other keys, such as Escape to reject, keep their
// usual effect.
void CCheckBoxListDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Send uses the new values at once, but the radio captions change only in InitialSetup, so call
// this before Open.
void CCheckBoxListDlg::SetTargetGroup(const std::wstring& targetPath, const std::wstring& groupId)
{
    m_targetPath = targetPath;
    m_groupId = groupId;
}

// Without either permission the captions and choices stay as they are. Otherwise each call puts
// both pairs back to their first option, even when the dialog is already open.
void CCheckBoxListDlg::InitialSetup()
{
    if (!m_services.hasPermission(L"allow_system_message") && !m_services.hasPermission(L"allow_department_message"))
        return;
    if (m_targetPath.empty()) {
        m_onlineUsers->setText(Q(kOnlineUsers));
        m_allUsers->setText(Q(kAllUsers));
    } else {
        m_onlineUsers->setText(Q(L"在线用户(" + m_targetPath + L")"));
        m_allUsers->setText(Q(L"系统广播(" + m_targetPath + L")"));
    }
    m_allUsers->setChecked(true);
    m_clickToView->setChecked(true);
}

void CCheckBoxListDlg::Open()
{
    if (!isVisible()) {
        // A closed composer opens as a new window: what was written for
        // the last message is not offered again.
        m_title->clear();
        m_body->clear();
    }
    InitialSetup();
    // Only a hidden dialog is placed; one already on screen stays where the user moved it.
    if (!isVisible())
        windowplace::PlaceOver(*this, parentWidget());
    show();
    raise();
    activateWindow();
}

// True means the message went out and its answer is awaited, not that it was accepted; OnAnswer or
// OnAnswerTimeout reports the outcome.
bool CCheckBoxListDlg::Send()
{
    const std::wstring body = m_body->toPlainText().toStdWString();
    const std::wstring title = m_title->text().toStdWString();
    switch (CheckComposition(title, body, !m_targetPath.empty(), m_groupId)) {
    case ComposeRefusal::Empty:
        m_services.tell(L"请填入系统消息的标题和内容", kCaption);
        return false;
    case ComposeRefusal::TitleTooLong:
        m_services.tell(L"系统消息标题字数超过60个字！", L"提示");
        return false;
    case ComposeRefusal::NoGroup:
        m_services.tell(L"获得用户组ID号失败，系统消息发送失败", kCaption);
        return false;
    case ComposeRefusal::None:
        break;
    }
    SystemMessageFields fields;
    fields.onlineUsers = m_onlineUsers->isChecked();
    fields.directPopup = !m_clickToView->isChecked();
    // The department the composer shows, whatever is selected elsewhere now.
    fields.group = m_targetPath.empty() ? std::wstring(L"all-group") : m_groupId;
    fields.time = FormatSendTime(m_services.now());
    fields.id = m_services.nextId();
    fields.subject = title;
    fields.body = body;
    // The answer comes under the message's id on the session's parse thread
    // and is handed to this thread; an earlier message's late answer is
    // dropped with its handler.
    m_handlers.dropAll();
    const int id = fields.id;
    // Registered before sending, so that even an immediate answer finds its handler.
    const int registered = RegMessageResult(
        id,
        [this, id](CXmlDocument& answer) {
            // The answer is read here, on the parse thread; only the id and the verdict cross to
            // the dialog's thread.
            const bool accepted = SystemMessageAccepted(answer);
            m_queue.Post([this, id, accepted] { OnAnswer(id, accepted); });
            return true;
        },
        &m_handlers);
    // When registration fails, the stanza is not sent at all. Either failure removes the handler
    // and leaves the button enabled for another try.
    if (registered != 0 || m_services.send(SystemMessageStanza(fields)) == -1) {
        m_handlers.dropAll();
        m_services.tell(L"系统消息发送失败", kCaption);
        return false;
    }
    m_awaited = id;
    // Disabled until the answer or the timeout, so one message is awaited at a time.
    m_send->setEnabled(false);
    m_answerTimer.start(m_services.answerTimeout);
    return true;
}

void CCheckBoxListDlg::OnAnswer(int id, bool accepted)
{
    // Drops a verdict that was already queued when its message timed out: m_awaited is then 0, or
    // the id of a later message.
    if (id != m_awaited)
        return;
    // The state is settled before any notice, because the default message box runs its own event
    // loop, in which a running timer could still fire.
    m_awaited = 0;
    m_answerTimer.stop();
    m_send->setEnabled(true);
    if (!accepted) {
        m_services.tell(L"系统消息发送失败", kCaption);
        // The dialog stays open with its text, so the user can send again.
        return;
    }
    m_services.tell(L"系统消息发送成功", kCaption);
    // Once hidden, the dialog has its text cleared by the next Open.
    hide();
}

void CCheckBoxListDlg::OnAnswerTimeout()
{
    if (m_awaited == 0)
        return;
    m_awaited = 0;
    m_handlers.dropAll();
    m_send->setEnabled(true);
    m_services.tell(L"系统消息发送失败", kCaption);
}

QRadioButton* CCheckBoxListDlg::Radio(int id) const
{
    switch (id) {
    case IDC_ALL_USERS:
        return m_allUsers;
    case IDC_ONLINE_USERS:
        return m_onlineUsers;
    case IDC_CLICK_TO_VIEW:
        return m_clickToView;
    case IDC_POP_UP:
        return m_popUp;
    default:
        return nullptr;
    }
}
