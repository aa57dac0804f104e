/*
 * Lets the user type a group name and reports the confirmed one to another window. Each show
 * refills the edit from `name`; confirming stores the trimmed text back in `name`, posts a message
 * to notifyWindow and closes. An empty entry keeps the dialog open and switches to the later
 * length limit, which holds until the next show.
 */
#include "friendlist/group_option_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QValidator>

namespace {

// Accepts a text of at most `limit` characters, counted as code points.
class CodePointLimit : public QValidator {
public:
    CodePointLimit(int limit, QObject* parent) : QValidator(parent), m_limit(limit) {}
    State validate(QString& input, int&) const override
    {
        // Invalid, not Intermediate, makes the line edit refuse the keystroke or paste outright.
        // An emoji outside the BMP takes two QString units but counts as one here.
        return input.toUcs4().size() <= m_limit ? Acceptable : Invalid;
    }

private:
    int m_limit;
};

} // namespace

QValidator* MakeCodePointLimit(int limit, QObject* parent) { return new CodePointLimit(limit, parent); }

std::wstring TrimGroupName(const std::wstring& text)
{
    // Only plain spaces are trimmed, not tabs. For "  a b " first is 2 and last is 4, so three
    // characters remain: "a b".
    const size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos)
        return {};
    const size_t last = text.find_last_not_of(L' ');
    return text.substr(first, last - first + 1);
}

CGroupOptionDlg::CGroupOptionDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Dialog"));
    setFixedSize(260, 92);
    m_label = new QLabel(QStringLiteral("请输入组名:"), this);
    m_label->setGeometry(12, 14, 80, 22);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("edit_%1").arg(kGroupNameEditId));
    m_edit->setGeometry(92, 14, 156, 22);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setGeometry(92, 52, 72, 26);
    // Enter in the edit clicks this button and so reaches accept().
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setGeometry(176, 52, 72, 26);
    connect(m_ok, &QPushButton::clicked, this, &CGroupOptionDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CGroupOptionDlg::reject);
    // The empty-name box: its text and an OK button, without an icon.
    notice = [this](const std::wstring& text) {
        QMessageBox box(QMessageBox::NoIcon, windowTitle(), QString::fromStdWString(text), QMessageBox::Ok, this);
        box.exec();
    };
    SetLimit(kGroupNameFirstLimit);
}

CGroupOptionDlg::~CGroupOptionDlg() = default;

void CGroupOptionDlg::SetLimit(int limit)
{
    m_limit = limit;
    // setValidator() does not free the previous validator, so without this each call would leave
    // another child on m_edit. The first call deletes null, which does nothing.
    delete m_edit->validator();
    m_edit->setValidator(MakeCodePointLimit(limit, m_edit));
}

void CGroupOptionDlg::Initialise()
{
    SetLimit(kGroupNameFirstLimit);
    m_edit->setText(QString::fromStdWString(name));
    m_edit->setFocus();
}

void CGroupOptionDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Initialise();
}

void CGroupOptionDlg::accept()
{
    const std::wstring trimmed = TrimGroupName(m_edit->text().toStdWString());
    // A text of spaces alone also lands here, and `name` keeps its old value.
    if (trimmed.empty()) {
        if (notice)
            notice(kEnterGroupName);
        SetLimit(kGroupNameLaterLimit);
        m_edit->clear();
        m_edit->setFocus();
        return;
    }
    name = trimmed;
    // Posted: the receiver reads the name after the dialog has hidden itself.
    // The id text is the dialog's and stays valid while the dialog lives.
    platform::PostMessage(notifyWindow, WM_GROUP_NAME_CONFIRMED, 0, reinterpret_cast<intptr_t>(requestId.c_str()));
    QDialog::accept();
}

void CGroupOptionDlg::reject() { QDialog::reject(); }
