/*
 * Runs the mail composer window, from building its controls to handing a finished letter to the
 * SMTP library. The constructor creates the controls, and Relayout places them whenever the copy
 * row or the attachment list changes height. OnSend checks the addresses, loads the library, reads
 * the mail settings and starts a send whose handle stays in m_handle until a final status arrives.
 * The library reports through OnSendStatus, which posts a message, so that WindowProc and OnStatus
 * do the work on the window's own thread. WindowProc also takes the answers of the pickers and
 * popups, which are given this window's handle. m_copyRow, m_listLines, m_handle and m_tip hold
 * the state these paths share.
 */
#include "mail/send_mail_dlg.h"

#include "cards/mail_rule.h"
#include "controls/buttons.h"
#include "controls/control_support.h"
#include "controls/edits.h"
#include "controls/file_dialogs.h"
#include "controls/link_controls.h"
#include "controls/panels.h"
#include "event/client_log.h"
#include "mail/letter_paper_dlg.h"
#include "mail/mail_files.h"
#include "mail/mail_hooks.h"
#include "mail/send_mail_tip.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"
#include "richedit/html_edit.h"
#include "utility/imset.h"
#include "utility/user_set.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QTextEdit>
#include <QToolBar>

#include <filesystem>
#include <system_error>

namespace {

constexpr int kWidth = 615;
constexpr int kBaseHeight = 495;
// One open copy row pushes everything below it down by this much.
constexpr int kRowShift = 25;
constexpr int kLineHeight = 18;
constexpr int kFieldLeft = 150;

// One of the program's pictures (1211 send, 1213 exit, 1214 options, 1217
// an attachment row); an empty icon when it cannot be read.
QIcon ProgramIcon(int id)
{
    return QIcon(ProgramResourcePath(id, "png"));
}

// Gives UTF-8 bytes, the form in which file paths and the subject leave this dialog.
std::string Narrow(const QString& text) { return text.toUtf8().toStdString(); }

} // namespace

// ---- AttachmentList ----

int AttachmentList::Add(const std::string& path, uint64_t size)
{
    // The size is tested by itself first so that the subtraction in the second test cannot wrap
    // below zero. With a limit of 20 and a total of 15, a size of 5 passes (15 > 15 is false) and
    // a size of 6 is refused (15 > 14). A refusal returns -1 and leaves the list and total as they
    // were.
    if (size > kMaxAttachmentBytes || m_total > kMaxAttachmentBytes - size)
        return -1;
    m_total += size;
    m_entries.push_back({m_nextId, path, size});
    // Ids count upwards and are not handed out again after a removal, so an id kept in a list row
    // cannot come to mean another file.
    return m_nextId++;
}

// Gives the file's bytes back to the allowance. An id that is not in the list changes nothing.
void AttachmentList::Remove(int id)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (it->id == id) {
            m_total -= it->size;
            m_entries.erase(it);
            return;
        }
}

// ---- CSendMailDlg ----

CSendMailDlg::CSendMailDlg(const SettingsSession& session, const std::wstring& recipients, QWidget* parent)
    : QDialog(parent, Qt::Window), m_session(session), m_recipients(recipients)
{
    setWindowTitle(QStringLiteral("发送邮件"));
    if (!m_session.windowIcon.isNull())
        setWindowIcon(m_session.windowIcon);
    setModal(false);
    // The handle made here is what the pickers, the tip and the mail library are given to reach
    // WindowProc.
    CreateWindowHandle();
    // The controls are children of this one widget so that OnStatus can disable them together
    // during a send. The tip is a child of the dialog instead and stays usable.
    content = new QWidget(this);

    toButton = new CMailTextButton(content);
    toButton->setText(QStringLiteral("收件人："));
    toButton->textColour = ColorRef(0x444444);
    toEdit = new CVisEdit(content);
    copyButton = new CMailTextButton(content);
    copyButton->setText(QStringLiteral("抄送："));
    copyButton->textColour = ColorRef(0x444444);
    copyEdit = new CVisEdit(content);
    copyLink = new CURLLinkButton(content);
    // WindowProc tells the links apart by these numbers: 1148 toggles the copy row and 1146 adds
    // an attachment.
    copyLink->controlId = 1148;
    copyLink->setText(QStringLiteral("添加抄送"));
    copyLink->SetToolTipText(QStringLiteral("添加电邮地址以发送一份邮件副本"));
    subjectLabel = new QLabel(QStringLiteral("主题："), content);
    {
        // Static texts are drawn in 0x444444 on the window's own background.
        QPalette palette = subjectLabel->palette();
        palette.setColor(QPalette::WindowText, ColorRef(0x444444));
        subjectLabel->setPalette(palette);
    }
    subjectEdit = new CVisEdit(content);
    attachLink = new CURLLinkButton(content);
    attachLink->controlId = 1146;
    attachLink->setText(QStringLiteral("添加附件"));
    attachLink->SetToolTipText(QStringLiteral("添加少于20M的文件为附件"));
    attachmentList = new QListWidget(content);
    attachmentList->setViewMode(QListView::ListMode);
    attachmentList->setFlow(QListView::LeftToRight);
    attachmentList->setWrapping(true);
    attachmentList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    attachmentList->setContextMenuPolicy(Qt::CustomContextMenu);
    attachmentList->setIconSize(QSize(16, 16));
    // The list stays hidden while it is empty; AddAttachmentFile shows it and LayoutAttachmentRows
    // hides it again.
    attachmentList->hide();
    sendButton = new CIconButton(content);
    sendButton->setText(QStringLiteral("发送"));
    sendButton->SetIcon(ProgramIcon(1211), 32, 32, false);
    exitButton = new CIconButton(content);
    exitButton->setText(QStringLiteral("退出"));
    exitButton->SetIcon(ProgramIcon(1213), 16, 16, false);
    // The options button, the plain-text link and the second rich edit stand
    // on the window hidden and do nothing: the composer always writes HTML.
    optionButton = new CIconButton(content);
    optionButton->setText(QStringLiteral("选项"));
    optionButton->SetIcon(ProgramIcon(1214), 16, 16, true);
    optionButton->hide();
    plainTextLink = new CURLLinkButton(content);
    plainTextLink->controlId = 1155;
    plainTextLink->setText(QStringLiteral("纯文本"));
    plainTextLink->hide();
    hiddenRichEdit = new QTextEdit(content);
    hiddenRichEdit->hide();
    for (CVisEdit* edit : {toEdit, copyEdit, subjectEdit})
        edit->borderColour = ColorRef(0x92653B);
    for (CURLLinkButton* link : {copyLink, attachLink, plainTextLink}) {
        link->normalColour = ColorRef(0x8E8275);
        link->visitedColour = ColorRef(0x8E8275);
        link->hoverColour = ColorRef(0x734B17);
    }
    copyButton->hide();
    copyEdit->hide();

    editor = new CExtHtmlEditCtrl(content);
    editor->CreateContextMenu();
    toolbar = BuildMailToolbar(content, editor,
                               {kToolCut, kToolCopy, kToolPaste, kToolSeparator, kToolFontName, kToolFontSize,
                                kToolSeparator, kToolBold, kToolItalic, kToolUnderline, kToolForeColor, kToolBackColor,
                                kToolSeparator, kToolLeft, kToolCenter, kToolRight, kToolSeparator, kToolOrderedList,
                                kToolUnorderedList, kToolOutdent, kToolIndent, kToolLink, kToolImage, kToolFace},
                               true);
    toolbar.fontName->setFont(font());
    toolbar.fontSize->setFont(font());
    connect(toolbar.actions[kToolForeColor], &QAction::triggered, this, [this] { OpenColourPopup(kToolForeColor); });
    connect(toolbar.actions[kToolBackColor], &QAction::triggered, this, [this] { OpenColourPopup(kToolBackColor); });
    connect(toolbar.actions[kToolFace], &QAction::triggered, this, [this] {
        QWidget* button = toolbar.bar->widgetForAction(toolbar.actions[kToolFace]);
        if (!button || !MailHooks().openFacePicker)
            return;
        // The picker's right edge lines up with the button's right edge, 3 pixels below it. A
        // button whose lower right corner is at (600, 300) gives a rectangle at (291, 303), 309
        // wide and 189 high.
        const QPoint corner = button->mapToGlobal(QPoint(button->width(), button->height()));
        MailHooks().openFacePicker(this, QRect(corner.x() - 309, corner.y() + 3, 309, 189), GetSafeHwnd());
    });

    connect(toButton, &QAbstractButton::clicked, this, [this] { OpenReceiverPicker(false); });
    connect(copyButton, &QAbstractButton::clicked, this, [this] { OpenReceiverPicker(true); });
    connect(sendButton, &QAbstractButton::clicked, this, [this] { OnSend(); });
    connect(exitButton, &QAbstractButton::clicked, this, [this] { Destroy(); });
    connect(attachmentList, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (attachmentList->selectedItems().isEmpty())
            return;
        QMenu menu(this);
        QAction* remove = menu.addAction(QStringLiteral("删除"));
        // Dismissing the menu makes exec return null, which differs from remove, so nothing is
        // deleted.
        if (menu.exec(attachmentList->viewport()->mapToGlobal(at)) == remove)
            RemoveSelectedAttachments();
    });

    // The dialogs and the library loader are held in replaceable function members. AddAttachment
    // and OnSend test chooseFile and loadLibrary before calling them, but showMessage and
    // askQuestion are called directly and must stay set.
    chooseFile = [this] {
        // Windows' filter "所有文件 (*.*)|*.*||" asks for a dot; here a file
        // name need not hold one, so the filter is every file.
        return Narrow(filedialog::OpenFile(this, QStringLiteral("选择附件"), QStringLiteral("所有文件 (*)")));
    };
    // The attachment limit is told with a warning icon; the reminders to
    // set up the mail settings are plain boxes with an OK button.
    showMessage = [this](const QString& title, const QString& text) {
        // The icon is chosen by the title text, so the title passed by AddAttachmentFile must stay
        // the same as this one.
        const bool warning = title == QStringLiteral("添加附件");
        QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::NoIcon, title, text, QMessageBox::Ok, this);
        box.exec();
    };
    askQuestion = [this](const QString& title, const QString& text) {
        // Closing the box with Escape counts as Cancel and therefore as a no.
        return QMessageBox::warning(this, title, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    loadLibrary = [](const std::string& path, std::string& error) { return CMailLibrary::Open(path, error); };

    toEdit->setText(QString::fromStdWString(m_recipients));
    Relayout();
    LoadSignature();
}

CSendMailDlg::~CSendMailDlg()
{
    // The handle must go back while m_library still exists, which is why this is done in the body,
    // before the members are destroyed.
    ReleaseHandle();
    // Deleting the tip here also takes it out of the dialog's children, so Qt does not delete it a
    // second time.
    delete m_tip;
    DestroyWindowHandle();
}

// Computes the whole layout afresh from m_copyRow and m_listLines, so a caller sets those first
// and then calls this. The window grows by exactly what the extra rows take, which keeps the
// editor 345 pixels high.
void CSendMailDlg::Relayout()
{
    const int copy = m_copyRow ? kRowShift : 0;
    // Two lines of attachments need 2 * 18 + 4 = 40 pixels. With the copy row open as well, the
    // window is 495 + 25 + 40 = 560 high and the editor starts at 145 + 65 = 210.
    const int listHeight = m_listLines ? m_listLines * kLineHeight + 4 : 0;
    const int height = kBaseHeight + copy + listHeight;
    resize(kWidth, height);
    content->setGeometry(0, 0, kWidth, height);
    sendButton->setGeometry(10, 8, 64, 48);
    exitButton->setGeometry(10, 62, 64, 24);
    toButton->setGeometry(84, 8, 62, 22);
    toEdit->setGeometry(kFieldLeft, 8, kWidth - kFieldLeft - 90, 22);
    copyLink->setGeometry(kWidth - 84, 10, 76, 18);
    copyButton->setGeometry(84, 33, 62, 22);
    copyEdit->setGeometry(kFieldLeft, 33, kWidth - kFieldLeft - 90, 22);
    subjectLabel->setGeometry(84, 33 + copy, 62, 22);
    subjectEdit->setGeometry(kFieldLeft, 33 + copy, kWidth - kFieldLeft - 90, 22);
    attachLink->setGeometry(kFieldLeft, 60 + copy, 80, 18);
    attachmentList->setGeometry(kFieldLeft, 82 + copy, kWidth - kFieldLeft - 90, listHeight);
    // The toolbar stands 28 pixels high here, so the editor begins below it
    // at 145 rather than at 138.
    toolbar.bar->setGeometry(5, 115 + copy + listHeight, kWidth - 10, 28);
    // The 150 is the editor's top of 145 plus a margin of 5 pixels at the bottom.
    editor->setGeometry(5, 145 + copy + listHeight, kWidth - 10, height - 150 - copy - listHeight);
}

// A mailSignature of 0 means the user wants none, so the editor is left as it is; other values
// leave the content to BuildStartBody, which may also return nothing.
void CSendMailDlg::LoadSignature()
{
    CUserSet* userSet = m_session.userSet;
    if (!userSet || userSet->mailSignature == 0)
        return;
    if (auto body = BuildStartBody(userSet->account))
        editor->SetDocumentHtml(*body);
}

void CSendMailDlg::OpenColourPopup(int command)
{
    // The answer, WM_COLOUR_CHOSEN, carries a colour but not what it is for, so the purpose is
    // remembered here until WindowProc reads it.
    m_colourForText = command == kToolForeColor;
    QWidget* button = toolbar.bar->widgetForAction(toolbar.actions[command]);
    const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height())) : QPoint();
    if (MailHooks().openColourPopup)
        MailHooks().openColourPopup(m_lastColour, this, at, GetSafeHwnd());
}

// Sends the text of both address fields whichever button was pressed, because the
// WM_MAIL_RECEIVERS answer replaces both of them. The target names the field the user asked to
// fill.
void CSendMailDlg::OpenReceiverPicker(bool copies)
{
    if (!MailHooks().openReceiverPicker)
        return;
    MailPickerRequest request;
    request.target = copies ? L"COPYSEND" : L"RECVER";
    request.copyText = copyEdit->text().toStdWString();
    request.receivers = toEdit->text().toStdWString();
    // The link's caption changes with the copy row, so it tells the picker whether that row is
    // open.
    request.copyLink = copyLink->text().toStdWString();
    MailHooks().openReceiverPicker(request, this, GetSafeHwnd());
}

void CSendMailDlg::ToggleCopyRow()
{
    m_copyRow = !m_copyRow;
    if (m_copyRow) {
        copyLink->setText(QStringLiteral("取消抄送"));
        copyButton->show();
        copyEdit->show();
        copyEdit->setFocus();
    } else {
        copyLink->setText(QStringLiteral("添加抄送"));
        // Closing the row drops its addresses. OnSend tests m_copyRow too, so text that a later
        // WM_MAIL_RECEIVERS puts into the hidden field is not sent.
        copyEdit->clear();
        copyEdit->hide();
        copyButton->hide();
        toEdit->setFocus();
    }
    Relayout();
}

void CSendMailDlg::AddAttachment()
{
    // An empty path means that the user cancelled or that no chooser is set.
    const std::string path = chooseFile ? chooseFile() : std::string();
    if (!path.empty())
        AddAttachmentFile(path);
}

// Returns true only when the file has been both counted in m_attachments and given a row. A file
// over the limit is reported to the user; one whose size cannot be read is not.
bool CSendMailDlg::AddAttachmentFile(const std::string& path)
{
    std::error_code error;
    // The overload with an error code does not throw for a missing file or a folder; it sets the
    // error instead.
    const uint64_t size = std::filesystem::file_size(path, error);
    if (error)
        return false;
    const int id = m_attachments.Add(path, size);
    if (id < 0) {
        showMessage(QStringLiteral("添加附件"), QStringLiteral("上传附件大小超过系统限制。"));
        return false;
    }
    const QString name = QString::fromStdString(std::filesystem::path(path).filename().string());
    auto* item = new QListWidgetItem(ProgramIcon(1217), name);
    // The id ties the row to its entry, so removal does not depend on rows and entries being in
    // the same order.
    item->setData(Qt::UserRole, id);
    attachmentList->insertItem(AttachmentList::RowFor(m_attachments.Entries().size()), item);
    // isHidden looks at the list's own hidden flag, so this also works while the dialog itself is
    // not on screen, where isVisible would be false for any child.
    if (attachmentList->isHidden()) {
        attachmentList->show();
        m_listLines = 1;
    }
    LayoutAttachmentRows();
    return true;
}

// Gives the cells one common width, that of the widest name, and picks a list height of one to
// three lines from the total. It must run after every change to the rows, since it also hides the
// empty list and moves the controls below.
void CSendMailDlg::LayoutAttachmentRows()
{
    if (attachmentList->count() == 0) {
        attachmentList->hide();
        m_listLines = 0;
        Relayout();
        return;
    }
    const QFontMetrics metrics(attachmentList->font());
    const int listWidth = attachmentList->width() > 0 ? attachmentList->width() : kWidth - kFieldLeft - 90;
    // A row is its text + 18 pixels, and 16 more: the cell here holds the
    // 16-pixel icon beside the text as well.
    int widest = 0;
    // One long name is capped at the list's width, so a cell is never wider than the list.
    for (int i = 0; i < attachmentList->count(); ++i)
        widest = std::max(widest, std::min(metrics.horizontalAdvance(attachmentList->item(i)->text()) + 18 + 16, listWidth));
    attachmentList->setGridSize(QSize(widest, kLineHeight));
    const long long needed = static_cast<long long>(widest) * attachmentList->count();
    // With a list 375 wide and cells of 150, two files need 300 and get one line, three need 450
    // and get two, and five need 750, which is twice the width, and get three. More files than
    // that do not make the list taller.
    m_listLines = needed > listWidth ? (needed >= 2LL * listWidth ? 3 : 2) : 1;
    Relayout();
}

void CSendMailDlg::RemoveSelectedAttachments()
{
    const auto selected = attachmentList->selectedItems();
    if (selected.isEmpty())
        return;
    // Goes from the last row up, because taking a row out shifts the rows after it and a forward
    // loop would skip some.
    for (int row = attachmentList->count() - 1; row >= 0; --row) {
        QListWidgetItem* item = attachmentList->item(row);
        if (!item->isSelected())
            continue;
        m_attachments.Remove(item->data(Qt::UserRole).toInt());
        // takeItem hands the item over to the caller, so it has to be deleted here. Its id must be
        // read before that.
        delete attachmentList->takeItem(row);
    }
    LayoutAttachmentRows();
}

// Works in stages, each of which may give up: addresses, library, settings, handle, credentials,
// subject. Once InitSmtp has returned a handle, every early exit must call ReleaseHandle, or the
// test at the top would block all further sends.
void CSendMailDlg::OnSend()
{
    if (m_handle >= 0)
        return;   // a send is under way
    const std::wstring to = toEdit->text().toStdWString();
    const std::wstring copies = copyEdit->text().toStdWString();
    if (!CheckEmailValid(to)) {
        toEdit->setFocus();
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"CheckEmailValid failed.%ls", to.c_str());
        return;
    }
    // An empty copy field is allowed, whereas the main recipient field must pass the check.
    if (m_copyRow && !copies.empty() && !CheckEmailValid(copies)) {
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"CheckEmailValid failed.%ls", copies.c_str());
        copyEdit->setFocus();
        return;
    }
    // The loaded library is kept for later sends. After a failed load m_library stays null, so the
    // next click tries again.
    if (!m_library) {
        const std::string path = CMailLibrary::DefaultPath();
        std::string error;
        m_library = loadLibrary ? loadLibrary(path, error) : nullptr;
        if (!m_library) {
            // The loader's own reason takes the place of a numeric error:
            // it names the missing file or symbol outright.
            platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "LoadLibrary failed.%s error.%s", path.c_str(), error.c_str());
            return;
        }
    }
    std::wstring body;
    editor->GetStyledHtml(body);
    std::string missing, error;
    if (!m_library->Resolve(missing, error)) {
        // Windows logs "GetProcAddress failed.[InitSmtp] error.%d" (or with the
        // other export's name) with a number; the loader's text reason names
        // the missing symbol instead.
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "GetProcAddress failed.[%s] error.%s", missing.c_str(), error.c_str());
        return;
    }
    const CMailLibrary::Exports& mail = m_library->Functions();

    CUserSet* userSet = m_session.userSet;
    const std::wstring path = MailSettingsPath();
    // On the first send there is no settings file yet, so one is written from the session's server
    // and account and then read back like any other. Without both sources the send ends here.
    if (!MailSettingsExists(path)) {
        if (!m_session.imSet || !userSet)
            return;
        MailSettings created;
        created.s = m_session.imSet->smtp_host;
        created.pt = m_session.imSet->smtp_port;
        created.u = userSet->account;
        created.t = L"1";
        created.orset = L"1";
        // The sign-in password stays out of the file: an empty "p" with the
        // signed-in account as user means that password at send time.
        WriteMailSettings(path, created);
        userSet->sendMailType = L"1124";
    }
    // An unreadable file becomes empty settings, which the test for an empty server below turns
    // into a message to the user.
    const MailSettings settings = ReadMailSettings(path).value_or(MailSettings{});
    int port = 0;
    try {
        size_t used = 0;
        // stoi throws both for text that is not a number and for one too large, and either leaves
        // the port at 0. The text "25" gives 25.
        port = settings.pt.empty() ? 0 : std::stoi(settings.pt, &used);
    } catch (const std::exception&) {
        port = 0;
    }
    if (settings.s.empty()) {
        showMessage(QStringLiteral("发送邮件"), QStringLiteral("请在个人设置里设置发送邮件服务器"));
        return;
    }
    // The window handle travels as an opaque pointer; OnSendStatus turns it back into a handle to
    // post to.
    m_handle = mail.initSmtp(platform::W2UTF8(settings.s).c_str(), port,
                             reinterpret_cast<void*>(static_cast<uintptr_t>(GetSafeHwnd())));
    // m_handle is -1 again at this point, so nothing needs releasing and the user can retry.
    if (m_handle == -1)
        return;
    const std::wstring password =
        MailPassword(settings, userSet ? userSet->account : std::wstring(), userSet ? userSet->password : std::wstring());
    if (settings.u.empty() || password.empty()) {
        ReleaseHandle();
        showMessage(QStringLiteral("发送邮件"), QStringLiteral("请在个人设置里设置用户名和密码"));
        return;
    }
    // The password is put into a named string, unlike the temporaries passed elsewhere, so that
    // its bytes can be overwritten once mailUserBind has returned.
    std::string narrowPassword = platform::W2UTF8(password);
    mail.mailUserBind(m_handle, platform::W2UTF8(settings.u).c_str(), narrowPassword.c_str());
    std::fill(narrowPassword.begin(), narrowPassword.end(), '\0');
    mail.setMailOption(m_handle, MAIL_OPTION_SENDER, platform::W2UTF8(settings.u).c_str());
    mail.setMailOption(m_handle, MAIL_OPTION_TO, platform::W2UTF8(to).c_str());
    if (m_copyRow && !copies.empty())
        mail.setMailOption(m_handle, MAIL_OPTION_CC, platform::W2UTF8(copies).c_str());
    // The option is set once per file, with the path as it was chosen.
    for (const auto& entry : m_attachments.Entries())
        mail.setMailOption(m_handle, MAIL_OPTION_ATTACHMENT, entry.path.c_str());
    const QString subject = subjectEdit->text();
    // The question comes after the handle was opened, so a refusal has to release it. While the
    // box is open, the handle also makes a second OnSend return at once.
    if (subject.isEmpty() && !askQuestion(QStringLiteral("发送邮件"), QStringLiteral("确定真的不需要写主题吗？"))) {
        ReleaseHandle();
        subjectEdit->setFocus();
        return;
    }
    // Zero means the send was taken on, and the handle then stays open until OnStatus sees a final
    // status. Anything else is a refusal, so the handle is released here.
    if (mail.sendMail(m_handle, Narrow(subject).c_str(), platform::W2UTF8(body).c_str(), &CSendMailDlg::OnSendStatus) != 0) {
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "SendMail refused handle %d", m_handle);
        ReleaseHandle();
    }
}

// Every send starts again at InitSmtp; the handle of a finished or refused
// send goes back to the library at once, so no finished mail (with its
// password) stays held there for the composer's lifetime.
void CSendMailDlg::ReleaseHandle()
{
    // The release function may be null and is tested first. m_handle is reset in either case,
    // which lets OnSend run again and makes a repeated call do nothing.
    if (m_handle >= 0 && m_library && m_library->Functions().releaseSmtp)
        m_library->Functions().releaseSmtp(m_handle);
    m_handle = -1;
}

void CSendMailDlg::OnSendStatus(int status, void* owner)
{
    // Any thread: the work is done on the composer's own thread, if it is
    // still there.
    platform::PostMessage(static_cast<platform::WindowHandle>(reinterpret_cast<uintptr_t>(owner)), WM_MAIL_SEND_STATUS,
                        static_cast<uintptr_t>(static_cast<intptr_t>(status)), 0);
}

// Any status other than MAIL_STATUS_BEGIN ends the send. The controls stay disabled after that
// until the user chooses to continue in the tip, which sends WM_MAIL_CONTINUE.
void CSendMailDlg::OnStatus(int status)
{
    if (status == MAIL_STATUS_BEGIN) {
        content->setEnabled(false);
        // A tip left over from an earlier send is replaced rather than reused, since it would
        // still show the old result.
        delete m_tip;
        m_tip = new CSendMailTip(this, GetSafeHwnd(), [this] { Destroy(); });
        m_tip->move(geometry().center() - QPoint(m_tip->width() / 2, m_tip->height() / 2));
        m_tip->show();
        return;
    }
    ReleaseHandle();
    // A send can end without a begin status having come first, so the tip may not exist yet.
    if (!m_tip) {
        m_tip = new CSendMailTip(this, GetSafeHwnd(), [this] { Destroy(); });
        m_tip->show();
    }
    if (status == MAIL_STATUS_SENT)
        m_tip->ShowSuccess();
    else
        m_tip->ShowFailure(SendStatusToTipCode(status));
}

intptr_t CSendMailDlg::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // This number is obtained at run time, so it cannot be a case label in the switch below.
    if (message == platform::RegisterWindowMessage("WM_LINK_CLICKED")) {
        if (wParam == 1146)
            AddAttachment();
        else if (wParam == 1148)
            ToggleCopyRow();
        return 0;
    }
    if (message == ctl::WM_COMMAND) {
        // No control of the composer issues this command; whoever sends it
        // gets the letter-paper chooser, whose answer changes nothing.
        if ((wParam & 0xFFFF) == ID_LETTER_PAPER) {
            CDlgLetterPaper chooser(this);
            chooser.exec();
        }
        return 0;
    }
    switch (message) {
    // The two parameters point to wide strings that must stay valid until this returns, since the
    // text is copied out here. A null pointer empties its field.
    case WM_MAIL_RECEIVERS: {
        auto* receivers = reinterpret_cast<const wchar_t*>(wParam);
        auto* copies = reinterpret_cast<const wchar_t*>(lParam);
        toEdit->setText(QString::fromWCharArray(receivers ? receivers : L""));
        copyEdit->setText(QString::fromWCharArray(copies ? copies : L""));
        return 0;
    }
    case WM_MAIL_HTML_BODY:
        if (wParam)
            editor->SetDocumentHtml(reinterpret_cast<const wchar_t*>(wParam));
        return 0;
    // The text comes in lParam and the recipients in wParam. Text that converts to empty HTML
    // leaves the editor's content alone, but the recipients are replaced regardless.
    case WM_MAIL_TEXT_BODY: {
        const std::wstring text = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
        const std::wstring html = PlainTextToMailHtml(text);
        if (!html.empty())
            editor->SetDocumentHtml(html);
        toEdit->setText(QString::fromWCharArray(wParam ? reinterpret_cast<const wchar_t*>(wParam) : L""));
        return 0;
    }
    case WM_MAIL_FACE: {
        // The installed tree keeps its folders in lower case ("face/mail/"),
        // which a case-sensitive file system tells apart from "Face/"; the
        // Windows path is "Face\" then "mail\".
        const std::wstring path = platform::GetAppPath() + L"face/mail/" + std::to_wstring(static_cast<int>(lParam)) + L".gif";
        editor->setFocus();
        editor->ExecTextCommand(path, L"InsertImage");
        return 0;
    }
    case WM_COLOUR_CHOSEN:
        // Text and background share this value, so the next popup opens with the last colour
        // chosen for either.
        m_lastColour = static_cast<uint32_t>(wParam);
        editor->ExecIntCommand(m_colourForText ? L"ForeColor" : L"BackColor", static_cast<int>(wParam));
        return 0;
    case WM_MAIL_CONTINUE:
        content->setEnabled(true);
        m_tip = nullptr;   // the tip deletes itself
        return 0;
    case WM_MAIL_SEND_STATUS:
        OnStatus(static_cast<int>(static_cast<intptr_t>(wParam)));
        return 0;
    default:
        return 0;
    }
}

void CSendMailDlg::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    dc.fillRect(QRect(0, 0, width(), 110), ColorRef(0xEEEEEE));
    QLinearGradient ramp(0, 110, 0, height());
    ramp.setColorAt(0, ColorRef(0xFFFFFF));
    ramp.setColorAt(1, ColorRef(0xEEEEEE));
    dc.fillRect(QRect(0, 110, width(), height() - 110), ramp);
}

// Swallows Enter, which QDialog would turn into a press of its default button. Escape goes on to
// QDialog and so reaches reject and Destroy.
void CSendMailDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Delete && attachmentList->hasFocus()) {
        RemoveSelectedAttachments();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CSendMailDlg::closeEvent(QCloseEvent* event)
{
    Destroy();
    event->accept();
}

void CSendMailDlg::reject() { Destroy(); }

// The window's close event, Escape, the exit button and the tip's OK button all end here, and
// m_destroyed lets only the first call act. The window is merely hidden; its handles are given up
// in the destructor.
void CSendMailDlg::Destroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    if (m_tip) {
        m_tip->hide();
        // Deletion is deferred because the call may come from the tip's own OK button, whose click
        // handler is still running.
        m_tip->deleteLater();
        m_tip = nullptr;
    }
    hide();
}
