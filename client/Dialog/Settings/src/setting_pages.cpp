// The widgets of the eight settings pages.
#include "settings/setting_page_widgets.h"

#include "avatars/avatar_pictures.h"
#include "controls/buttons.h"
#include "controls/control_support.h"
#include "controls/file_dialogs.h"
#include "controls/hotkey_list.h"
#include "controls/text_limit.h"
#include "controls/vis_button.h"
#include "event/client_log.h"
#include "message/im_config.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"
#include "richedit/vis_rich_edit.h"
#include "utility/imset.h"
#include "utility/login_record.h"
#include "utility/sound.h"
#include "utility/user_set.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QToolTip>

#include <mutex>
#include <thread>

namespace {

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

// The frame covers the whole page, so the coordinates the pages give are relative to a box of 384
// by 351 pixels that fills SettingsPageRect.
QGroupBox* Frame(QWidget* page, const QString& title)
{
    auto* frame = new QGroupBox(title, page);
    frame->setGeometry(0, 0, SettingsPageRect().width(), SettingsPageRect().height());
    return frame;
}

QLabel* Label(QWidget* parent, const QString& text, int x, int y, int w, int h = 18)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, w, h);
    return label;
}

template <class T>
T* Place(T* widget, int x, int y, int w, int h)
{
    widget->setGeometry(x, y, w, h);
    return widget;
}

// The stand-in avatar when neither the own picture nor the program's
// default bitmap can be loaded: a head and shoulders on a soft background.
QImage DrawnDefaultAvatar(const std::wstring& gender)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    const bool female = gender == L"F";
    image.fill(female ? QColor(252, 228, 236) : QColor(222, 235, 250));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(female ? QColor(214, 120, 150) : QColor(96, 128, 170));
    painter.drawEllipse(QRectF(20, 10, 24, 24));
    // Angles are in sixteenths of a degree: 180 * 16 is a half turn from three o'clock, which
    // draws the upper half of the ellipse, from y 38 to 60.
    painter.drawChord(QRectF(8, 38, 48, 44), 0, 180 * 16);
    return image;
}

} // namespace

// ---- Common ----

SettingsPageBase::SettingsPageBase(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services,
                                   QWidget* parent)
    : QWidget(parent), m_session(session), m_services(std::move(services))
{
    // With an empty record in place of a null pointer, the pages test the single functions and not
    // m_services itself.
    if (!m_services)
        m_services = std::make_shared<SettingsPageServices>();
}

void SettingsPageBase::keyPressEvent(QKeyEvent* event)
{
    // Enter and Esc neither close the page nor reach the dialog.
    event->accept();
}

void SettingsPageBase::Message(const QString& caption, const QString& text)
{
    if (m_services->showMessage) {
        m_services->showMessage(this, caption, text);
        return;
    }
    // A plain box with its OK button: the pages' notes carry no icon.
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, this);
    box.exec();
}

bool SettingsPageBase::AskOkCancel(const QString& caption, const QString& text)
{
    if (m_services->askOkCancel)
        return m_services->askOkCancel(this, caption, text);
    // Cancel is the default button, and closing the box counts as Cancel too, so going on takes a
    // deliberate OK.
    return QMessageBox::question(this, caption, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) ==
           QMessageBox::Ok;
}

// ---- Personal information ----

CPersonalInfoDlg::CPersonalInfoDlg(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services,
                                   QWidget* parent)
    : SettingsPageBase(session, std::move(services), parent)
{
    QGroupBox* frame = Frame(this, QStringLiteral("个人设置"));
    Label(frame, QStringLiteral("显示名称"), 12, 24, 200);
    Label(frame, QStringLiteral("键入让联系人看到的我的名称:"), 24, 46, 260);
    name = Place(new QLineEdit(frame), 24, 66, 250, 24);
    Label(frame, QStringLiteral("键入让联系人看到的我的心情:"), 24, 98, 260);
    mood = Place(new QPlainTextEdit(frame), 24, 118, 250, 52);
    avatar = Place(new CPictelButton(frame), 292, 46, 72, 72);
    avatar->setToolTip(QStringLiteral("设置头像"));
    avatar->outerFrameColour = QColor(255, 255, 255);
    avatar->innerFrameColour = QColor(255, 255, 255);
    changePicture = Place(new QPushButton(QStringLiteral("更改图片..."), frame), 286, 126, 84, 26);
    Label(frame, QStringLiteral("个人资料"), 12, 190, 200);
    Label(frame, QStringLiteral("创建或修改您的个人资料(其他人\n\n能在您的电子名片中看到)"), 24, 212, 230, 54);
    editProfile = Place(new QPushButton(QStringLiteral("编辑个人资料"), frame), 262, 224, 108, 26);

    connect(changePicture, &QPushButton::clicked, this, [this] { OnChangeAvatar(); });
    connect(editProfile, &QPushButton::clicked, this, [this] {
        if (m_services->runProfileEditor)
            m_services->runProfileEditor(this);
    });

    DropEnterKeys(this);
    if (!m_session.SignedIn()) {
        for (QWidget* w : std::initializer_list<QWidget*>{name, mood, changePicture, editProfile, avatar})
            w->setEnabled(false);
        return;
    }
    CUserSet& user = *m_session.userSet;
    // The own avatar from the client's avatar store, which decodes it
    // elsewhere; the gender's default picture until it has arrived, and
    // when there is none.
    const QString avatarFile = user.avatarId.empty() ? QString() : Q(platform::GetAvatarDir() + user.avatarId);
    // Captures copies, not references, because the signal handler below runs it long after the
    // constructor's locals are gone. It tries the store's picture, then the bitmap for the gender,
    // then the drawn one, and can run again when a better picture arrives.
    const auto showAvatar = [button = avatar, avatarFile, gender = user.gender] {
        AvatarPictures* store = AvatarPictures::Instance();
        const QImage own = store && !avatarFile.isEmpty() ? store->Picture(avatarFile) : QImage();
        if (!own.isNull())
            button->SetImage(own);
        else if (!button->LoadImageResource(DefaultAvatarResource(gender)))
            button->SetImage(DrawnDefaultAvatar(gender));
    };
    showAvatar();
    if (AvatarPictures* store = AvatarPictures::Instance(); store && !avatarFile.isEmpty()) {
        // Not once the user has chosen another picture meanwhile.
        connect(store, &AvatarPictures::PictureReady, avatar, [this, avatarFile, showAvatar](const QString& path) {
            // The signal carries a path, which has to be this page's file. The id is compared
            // again because OnChangeAvatar replaces avatarId, after which the picture the page
            // opened with must not come back.
            if (path == avatarFile && m_session.userSet
                && Q(platform::GetAvatarDir() + m_session.userSet->avatarId) == avatarFile)
                showAvatar();
        });
    }
    // The nickname's limit holds what is typed; a longer one stored before
    // is shown and kept whole (a limit set first would cut it, and OK would
    // save the cut name), and once shortened the limit holds again.
    name->setMaxLength(std::max<int>(kNicknameLimit, Q(user.nickname).size()));
    name->setText(Q(user.nickname));
    connect(name, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The limit only goes down with the text. If the limit is L and a stored name has L + 5
        // characters, the field starts at L + 5; deleting two makes it L + 3, and from L
        // characters on it stays at L.
        if (text.size() < name->maxLength())
            name->setMaxLength(std::max<int>(kNicknameLimit, text.size()));
    });
    name->setEnabled(user.HasPermission(L"allow_edit_nick"));
    mood->setPlainText(Q(user.mood));
    // The mood takes at most 50 characters as the user types or pastes; a
    // longer one stored before is shown and kept whole.
    ctl::LimitAddedText(mood->document(), kMoodLimit);
    // Connected after the fields are filled, so loading the values does not count as a change.
    connect(name, &QLineEdit::textChanged, this, [this] { Changed(); });
    connect(mood, &QPlainTextEdit::textChanged, this, [this] { Changed(); });
}

// Windows names the source of these lines ".\Dialog\PersonalInfoDlg"; source
// paths here use "/".
void CPersonalInfoDlg::OnChangeAvatar()
{
    if (!m_session.userSet) {
        platform::Write_LogW(ClientLog(), 1, 1, "Dialog/PersonalInfoDlg", __LINE__, L"p = v");
        return;
    }
    if (!m_session.userSet->HasPermission(L"allow_edit_avatar")) {
        Message(QStringLiteral("消息管理器"), QStringLiteral("您没有修改个人头像的权限"));
        return;
    }
    if (!m_services->choosePicture)
        return;
    // An empty optional is a cancelled choice and ends quietly; a null image is a picture that
    // could not be used and is logged.
    std::optional<PictureChoice> picture = m_services->choosePicture(this);
    if (!picture)
        return;   // cancelled
    if (picture->isNull()) {
        platform::Write_LogW(ClientLog(), 1, 1, "Dialog/PersonalInfoDlg", __LINE__, L"p = v");
        return;
    }
    // Changing the picture takes effect here, not on OK or Apply: Save handles just the nickname
    // and the mood.
    avatar->SetImage(*picture);
    const std::wstring id = m_services->setAvatar ? m_services->setAvatar(*picture) : std::wstring();
    // An empty id means the picture was not taken, which is also the result when no setAvatar
    // function is supplied; avatarId then keeps its old value.
    if (id.empty()) {
        Message(QStringLiteral("消息管理器"), QStringLiteral("文件长度有误或者文件名太长"));
        return;
    }
    // Stored after the picture went out, and still before the server's
    // acceptance is handled: the session's socket is read on this thread's
    // event loop, so the acceptance, which announces the id kept here to
    // the contacts, is read only once this returns.
    std::unique_lock lock(SettingsMutex());
    // From here on the PictureReady handler finds another id than the one it started with and
    // leaves the new picture alone.
    m_session.userSet->avatarId = id;
}

// Puts changed values into the shared user set in memory; writing them out is left to the shell,
// which calls SaveUserSet after the pages.
int CPersonalInfoDlg::Save()
{
    if (!m_session.SignedIn()) {
        setEnabled(false);
        return 1;
    }
    CUserSet& user = *m_session.userSet;
    const std::wstring newName = name->text().toStdWString();
    // Checked before anything is stored, so an empty nickname also keeps a changed mood from being
    // taken over.
    if (newName.empty()) {
        Message(QStringLiteral("个人设置"), QStringLiteral("昵称不可以为空，请重新输入"));
        return 1;
    }
    bool changed = false;
    const std::wstring newMood = mood->toPlainText().toStdWString();
    {
        // Covers the comparison and the writes alone; the block ends before sendVCard, which
        // therefore runs without the mutex.
        std::unique_lock lock(SettingsMutex());
        if (newName != user.nickname) {
            user.nickname = newName;
            changed = true;
        }
        if (newMood != user.mood) {
            user.mood = newMood;
            changed = true;
        }
    }
    // The card goes out when the nickname or the mood really differs, so pressing OK on an
    // untouched page sends nothing.
    if (changed && m_services->sendVCard)
        m_services->sendVCard();
    return 0;
}

// ---- General ----

CNormalDlg::CNormalDlg(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services,
                       QWidget* parent)
    : SettingsPageBase(session, std::move(services), parent)
{
    QGroupBox* frame = Frame(this, QStringLiteral("常规"));
    Label(frame, QStringLiteral("设置"), 12, 24, 200);
    int y = 48;
    // Takes y by reference and moves it down 28 pixels per box. The six boxes start at 48 and end
    // with y at 216, which puts the two radio buttons at 244 and 270 and the interval list at 302.
    auto box = [&](const QString& text) {
        auto* b = Place(new QCheckBox(text, frame), 24, y, 340, 22);
        y += 28;
        return b;
    };
    onlineTip = box(QStringLiteral("当联系人联机时显示通知"));
    emailTip = box(QStringLiteral("当收到电子邮件时自动弹出窗口"));
    nudgeTip = box(QStringLiteral("允许接受闪屏振动"));
    topMost = box(QStringLiteral("始终保持在其它窗口前端"));
    popupMsg = box(QStringLiteral("允许来消息时自动弹出窗口"));
    showTipClose = box(QStringLiteral("关闭主面板时显示提示框"));
    Label(frame, QStringLiteral("关闭主面板时："), 24, y + 4, 200);
    // The two radio buttons share a parent, which makes Qt treat them as one exclusive group; Save
    // can therefore read closeToTray alone.
    closeToTray = Place(new QRadioButton(QStringLiteral("隐藏到任务栏通知区域"), frame), 40, y + 28, 300, 22);
    closeExits = Place(new QRadioButton(QStringLiteral("退出程序"), frame), 40, y + 54, 300, 22);
    mailIntervalLabel = Label(frame, QStringLiteral("邮件通知时间(秒)"), 24, y + 90, 140);
    mailInterval = Place(new QComboBox(frame), 170, y + 86, 80, 24);
    mailIntervalLabel->hide();
    mailInterval->hide();
    mailInterval->setEnabled(false);

    const std::initializer_list<QAbstractButton*> all = {onlineTip, emailTip, nudgeTip, topMost,
                                                         popupMsg,  showTipClose, closeToTray, closeExits};
    DropEnterKeys(this);
    if (!m_session.SignedIn()) {
        for (QAbstractButton* b : all)
            b->setEnabled(false);
        return;
    }
    const CUserSet& user = *m_session.userSet;
    // The e-mail switch is kept, hidden, when mail is not enabled, so Save
    // writes back what was loaded.
    emailTip->setVisible(user.enable_mailsso);
    // The list needs both the account's mail switch and a running mail checker; a missing
    // mailCheckerActive function counts as not running. While it is hidden, Save stores an empty
    // interval.
    if (user.enable_mailsso && m_services->mailCheckerActive && m_services->mailCheckerActive()) {
        mailInterval->addItems(MailIntervalChoices());
        mailInterval->setCurrentIndex(MailIntervalIndex(user.mailNoticeInterval));
        mailInterval->setEnabled(true);
        mailInterval->show();
        mailIntervalLabel->show();
    }
    onlineTip->setChecked(user.bOnlineTip);
    emailTip->setChecked(user.bEmailTip);
    nudgeTip->setChecked(user.bNodgeTip);
    topMost->setChecked(user.bTopMost);
    popupMsg->setChecked(user.bPopupMsg);
    showTipClose->setChecked(user.bShowTipClose);
    (user.bCloseSetMin ? closeToTray : closeExits)->setChecked(true);
    // clicked comes from the user's action and not from setChecked, so the values loaded above do
    // not count as changes.
    for (QAbstractButton* b : all)
        connect(b, &QAbstractButton::clicked, this, [this] { Changed(); });
}

int CNormalDlg::Save()
{
    if (!m_session.SignedIn()) {
        setEnabled(false);
        return 1;
    }
    CUserSet& user = *m_session.userSet;
    // The sign-in's reader may save the settings on its own thread meanwhile.
    std::unique_lock lock(SettingsMutex());
    user.bOnlineTip = onlineTip->isChecked();
    user.bEmailTip = emailTip->isChecked();
    user.bNodgeTip = nudgeTip->isChecked();
    // The list's own hidden state counts, not the page's: a page the user
    // switched away from still saves the interval it shows.
    user.mailNoticeInterval = !mailInterval->isHidden() && mailInterval->currentIndex() >= 0
                                  ? mailInterval->currentText().toStdWString()
                                  : std::wstring();
    user.bCloseSetMin = closeToTray->isChecked();
    user.bShowTipClose = showTipClose->isChecked();
    user.bPopupMsg = popupMsg->isChecked();
    user.bTopMost = topMost->isChecked();
    // Copied while the mutex is held, because the callback below runs after the unlock and must
    // not read the shared field then.
    const bool onTop = user.bTopMost;
    lock.unlock();
    if (m_services->setMainWindowTopMost)
        m_services->setMainWindowTopMost(onTop);
    return 0;
}

// ---- Hot keys ----

namespace {
const wchar_t* const kHotKeyRowNames[] = {L"发送消息", L"聊天窗口关闭", L"提取消息",
                                          L"截图",     L"主界面显示/隐藏", L"解锁IM"};
// Row i of the list uses entry i here, of kHotKeyRowNames and of the key arrays, so the order has
// to stay the same in all of them. Pointers to members let loading and saving run as a loop over
// the rows.
int32_t CUserSet::* const kHotKeyFields[] = {&CUserSet::hkSendMsg, &CUserSet::hkCloseChatDlg, &CUserSet::hkGetMsg,
                                             &CUserSet::hkSnap,    &CUserSet::hkShowMainWnd,  &CUserSet::hkLockMainWnd};
} // namespace

CHotKeyDlg::CHotKeyDlg(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services,
                       QWidget* parent)
    : SettingsPageBase(session, std::move(services), parent)
{
    QGroupBox* frame = Frame(this, QStringLiteral("热键"));
    Label(frame, QStringLiteral("全局热键"), 12, 24, 200);
    list = Place(new CEditList(frame), 18, 46, 330, 162);
    list->setHorizontalHeaderLabels({QStringLiteral("功能说明"), QStringLiteral("热键"), QString()});
    list->setShowGrid(true);
    list->setColumnWidth(0, 105);
    list->setColumnWidth(1, 150);
    list->setColumnWidth(2, 50);
    Label(frame, QStringLiteral("加速键"), 12, 218, 200);
    Label(frame, QStringLiteral("会话窗口中发送消息"), 24, 240, 200);
    ctrlEnter = Place(new QRadioButton(QStringLiteral("按Ctrl+Enter键"), frame), 40, 262, 150, 22);
    enter = Place(new QRadioButton(QStringLiteral("按Enter键"), frame), 200, 262, 120, 22);
    restore = Place(new QPushButton(QStringLiteral("恢复默认热键"), frame), 250, 298, 110, 26);

    if (!m_session.SignedIn()) {
        for (QWidget* w : std::initializer_list<QWidget*>{list, ctrlEnter, enter, restore})
            w->setEnabled(false);
        return;
    }
    const CUserSet& user = *m_session.userSet;
    // Stays unset on the signed-out path, where m_saved was not filled; Cancel checks it before it
    // registers keys from m_saved.
    m_loaded = true;
    for (int row = 0; row < 6; ++row)
        m_saved[row] = user.*kHotKeyFields[row];
    list->rules.registrar = m_services->hotKeyRegistrar;
    // A pointer to m_saved, so the list sees the keys that Save later puts there. rules.keys on
    // the next line is a separate copy, the one that edits change and Save reads back.
    list->rules.storedKeys = &m_saved;
    list->rules.keys = m_saved;
    for (int row = 0; row < 6; ++row)
        list->SetRow(row, Q(kHotKeyRowNames[row]), Q(HotKeyRowText(row, static_cast<uint32_t>(m_saved[row]))));
    const auto statuses = HotKeyStatuses(m_saved, {hotkey::HotKeyRegistered(1003), hotkey::HotKeyRegistered(1002),
                                                   hotkey::HotKeyRegistered(1001)});
    for (int row = 0; row < 6; ++row)
        list->rules.statuses[row] = Q(statuses[row]);
    list->Refresh();
    (user.bCtrlEnter ? ctrlEnter : enter)->setChecked(true);

    // Connected after SetRow and Refresh, as filling the cells changes items too and would count
    // as an edit by the user.
    connect(list, &QTableWidget::itemChanged, this, [this] { Changed(); });
    // The list tells its changes of selection as well.
    connect(list, &QTableWidget::itemSelectionChanged, this, [this] { Changed(); });
    connect(ctrlEnter, &QRadioButton::clicked, this, [this] { Changed(); });
    connect(enter, &QRadioButton::clicked, this, [this] { Changed(); });
    connect(restore, &QPushButton::clicked, this, [this] { OnRestoreDefaults(); });
}

// Column 1 of rows 0 to 5 reads "Alt + S", "Alt + C", "Ctrl + Alt + X",
// "Ctrl + Alt + D", "Ctrl + Alt + B" and "Ctrl + Alt + I" again, made from
// the default codes.
void CHotKeyDlg::OnRestoreDefaults()
{
    // Works on the list alone: the user set keeps the old keys until Save, and Cancel can still
    // bring back those in m_saved.
    for (int row = 0; row < 6; ++row)
        list->rules.texts[row] = Q(HotKeyRowText(row, static_cast<uint32_t>(hotkey::kDefaultKeys[row])));
    list->RestoreDefaultHotKeys();
    Changed();
}

int CHotKeyDlg::Save()
{
    if (!m_session.SignedIn()) {
        setEnabled(false);
        return 1;
    }
    CUserSet& user = *m_session.userSet;
    std::unique_lock lock(SettingsMutex());
    for (int row = 0; row < 6; ++row)
        user.*kHotKeyFields[row] = list->rules.keys[row];
    // Cancel restores what stands in m_saved, so the stored keys become the new point of return.
    // If a global row opened with key A is changed to B and applied, then changed to C and
    // cancelled, B is registered again, not A.
    m_saved = list->rules.keys;
    user.bCtrlEnter = ctrlEnter->isChecked();
    lock.unlock();
    // Every open conversation window reads this flag on each key press, and
    // the send buttons take their tooltip from the other two.
    CVisRichEditCtrl::SetSendKeyFlag(user.bCtrlEnter ? 1 : 0);
    SendByCtrlEnter = user.bCtrlEnter ? 1 : 0;
    SendOptionChanged = 1;
    // This page writes the user set out itself, in addition to the save that the shell makes after
    // walking the pages.
    m_session.SaveUserSet();
    return 0;
}

int CHotKeyDlg::Cancel()
{
    if (!m_session.userSet) {
        // Windows names the source ".\Dialog\HotKeyDlg"; source paths here use "/".
        platform::Write_LogW(ClientLog(), 1, 1, "Dialog/HotKeyDlg", __LINE__, L"p = v");
        return -1;
    }
    // The list registered edited keys at once; the saved ones come back.
    hotkey::IHotKeyRegistrar* registrar = m_services->hotKeyRegistrar;
    // Rows 2 to 4 are the ones with an id for a system-wide key; the other rows need nothing
    // undone. m_loaded false skips the loop altogether.
    for (int row = 2; row <= 4 && m_loaded; ++row) {
        if (list->rules.keys[row] == m_saved[row] || !registrar)
            continue;
        const int id = hotkey::kGlobalIds[row];
        registrar->UnregisterHotKey(id);
        // The edited key has to be released first because the saved one takes over the same id. A
        // saved key of 0 means no hot key: the right side stops at the comparison, nothing is
        // registered and the flag becomes false.
        hotkey::HotKeyRegistered(id) = m_saved[row] != 0 && registrar->RegisterHotKey(id, m_saved[row]);
    }
    return CSettingImpl::Cancel();
}

// ---- Login ----

CLoginDlg::CLoginDlg(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services,
                     QWidget* parent)
    : SettingsPageBase(session, std::move(services), parent)
{
    QGroupBox* frame = Frame(this, QStringLiteral("登录"));
    // Start with the desktop session (an autostart entry, SetAutoRun): the
    // box names the desktop log-on where Windows reads
    // "当我登录到Windows时自动运行IM".
    autoRun = Place(new QCheckBox(QStringLiteral("当我登录到桌面时自动运行IM"), frame), 24, 36, 340, 22);
    autoLogin = Place(new QCheckBox(QStringLiteral("自动登录"), frame), 24, 66, 340, 22);
    DropEnterKeys(this);
    LoginUserRecord* record = GetLoginUserRecord();
    if (!m_session.SignedIn() || !record) {
        autoRun->setEnabled(false);
        autoLogin->setEnabled(false);
        return;
    }
    autoRun->setChecked(m_session.userSet->bAutoRun);
    // Signing in automatically needs a stored password, so the box can be changed just when the
    // record keeps one.
    autoLogin->setEnabled(record->savePassword);
    autoLogin->setChecked(record->autoLogin);
    connect(autoRun, &QCheckBox::clicked, this, [this] { Changed(); });
    connect(autoLogin, &QCheckBox::clicked, this, [this] { Changed(); });
}

int CLoginDlg::Save()
{
    LoginUserRecord* record = GetLoginUserRecord();
    if (!m_session.SignedIn() || !record) {
        autoRun->setEnabled(false);
        autoLogin->setEnabled(false);
        return 1;
    }
    CUserSet& user = *m_session.userSet;
    if (autoRun->isChecked() != user.bAutoRun) {
        {
            std::unique_lock lock(SettingsMutex());
            user.bAutoRun = autoRun->isChecked();
        }
        std::string error;
        // programPath overrides which program the entry starts; left empty, the running executable
        // is used. A failure is told to the user, and Save still goes on to the second box.
        if (!SetAutoRunAt(m_services->autostartDir,
                          m_services->programPath.empty() ? platform::CurrentExecutablePath() : m_services->programPath,
                          user.bAutoRun, &error)) {
            // A warning of the program's own, not of the settings window.
            const QString text = QString::fromStdString(AutoRunFailureText(error));
            if (m_services->showMessage)
                m_services->showMessage(this, QStringLiteral("OvikIM"), text);
            else
                QMessageBox::warning(nullptr, QStringLiteral("OvikIM"), text);
        }
    }
    // This switch lives in the login record, which has its own save call and is not covered by the
    // shell's SaveUserSet.
    if (autoLogin->isChecked() != record->autoLogin) {
        record->autoLogin = autoLogin->isChecked();
        SaveGlobalUserRecord();
    }
    return 0;
}

// Counterpart of the autostart step in CLoginDlg::Save for callers without a page: it changes the
// entry alone and leaves bAutoRun in the user set to them.
void SetAutoRun(bool on)
{
    std::string error;
    if (!SetAutoRunAt({}, platform::CurrentExecutablePath(), on, &error))
        QMessageBox::warning(nullptr, QStringLiteral("OvikIM"), QString::fromStdString(AutoRunFailureText(error)));
}

// ---- Messages ----

namespace {
// Draws an auto-reply line: white or the selection blue, "%d、" + text,
// 6 pixels in, one line with an ellipsis.
class AutoReplyDelegate : public QAbstractItemDelegate {
public:
    using QAbstractItemDelegate::QAbstractItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        painter->fillRect(option.rect, selected ? QColor(38, 99, 224) : QColor(Qt::white));
        painter->setPen(selected ? QColor(Qt::white) : QColor(Qt::black));
        const QRect text = option.rect.adjusted(6, 0, -2, 0);
        // Line breaks become blanks, so a reply of several lines still fits the single text line
        // before it is cut with an ellipsis.
        const QString line = AutoReplyLine(index.row(), index.data().toString()).replace('\n', ' ');
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          option.fontMetrics.elidedText(line, Qt::ElideRight, text.width()));
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {100, 20}; }
};
} // namespace

CAutoReplyList::CAutoReplyList(QWidget* parent) : QListWidget(parent)
{
    // The view does not take ownership of a delegate; giving it the list as parent is what gets it
    // deleted.
    setItemDelegate(new AutoReplyDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

CAutoReplyDlg::CAutoReplyDlg(const QString& text,
                             std::function<void(QWidget*, const QString&, const QString&)> showMessage,
                             QWidget* parent)
    : QDialog(parent), m_text(text), m_showMessage(std::move(showMessage))
{
    setWindowTitle(QStringLiteral("自动回复"));
    setFixedSize(330, 135);
    Label(this, QStringLiteral("回复内容:"), 10, 8, 200);
    edit = Place(new QPlainTextEdit(text, this), 10, 28, 310, 64);
    auto* ok = Place(new QPushButton(QStringLiteral("确定"), this), 160, 100, 75, 26);
    auto* cancel = Place(new QPushButton(QStringLiteral("取消"), this), 245, 100, 75, 26);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CAutoReplyDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CAutoReplyDlg::reject);
    DropEnterKeys(this);
    edit->setFocus();
    edit->selectAll();
    edit->ensureCursorVisible();
}

void CAutoReplyDlg::accept()
{
    const QString text = edit->toPlainText();
    // An empty reply keeps the dialog open and m_text unchanged. m_text is set just before
    // QDialog::accept, so the caller sees the edited text after acceptance alone.
    if (text.isEmpty()) {
        if (m_showMessage)
            m_showMessage(this, QStringLiteral("请注意"), QStringLiteral("自动回复不能为空。"));
        else
            QMessageBox::warning(this, QStringLiteral("请注意"), QStringLiteral("自动回复不能为空。"));
        return;
    }
    m_text = text;
    QDialog::accept();
}

void CAutoReplyDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter that reaches the dialog is dropped here; QDialog would otherwise press the default OK
    // button while the user is writing a reply. Esc still goes on to QDialog and cancels.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

CSettingMSG::CSettingMSG(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services,
                         QWidget* parent)
    : SettingsPageBase(session, std::move(services), parent)
{
    QGroupBox* frame = Frame(this, QStringLiteral("消息"));
    saveHistory = Place(new QCheckBox(QStringLiteral("自动保留消息记录"), frame), 24, 30, 300, 22);
    autoReply = Place(new QCheckBox(QStringLiteral("离开、忙碌时自动回复"), frame), 24, 58, 300, 22);
    Label(frame, QStringLiteral("自动回复"), 12, 90, 200);
    list = Place(new CAutoReplyList(frame), 24, 112, 258, 125);
    add = Place(new QPushButton(QStringLiteral("添加"), frame), 292, 112, 76, 26);
    modify = Place(new QPushButton(QStringLiteral("修改"), frame), 292, 146, 76, 26);
    remove = Place(new QPushButton(QStringLiteral("删除"), frame), 292, 180, 76, 26);
    idleNote = Place(new QLabel(frame), 24, 250, 344, 40);
    idleNote->setWordWrap(true);
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(modify, &QPushButton::clicked, this, [this] { OnModify(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(autoReply, &QCheckBox::clicked, this, [this] { Changed(); });

    DropEnterKeys(this);
    if (!m_session.SignedIn()) {
        for (QWidget* w : std::initializer_list<QWidget*>{saveHistory, autoReply, list, add, modify, remove})
            w->setEnabled(false);
        return;
    }
    CUserSet& user = *m_session.userSet;
    saveHistory->setChecked(user.bSaveHistoryPath);
    autoReply->setChecked(user.bAutoReply);
    for (const std::wstring& text : user.autoReplyTexts)
        list->addItem(Q(text));
    // A stored selection that does not fit the list is corrected, and the corrected value goes
    // back into the user set right away, without waiting for Save. A negative result leaves no row
    // selected.
    const int tip = ClampAutoReplyTip(user.autoReplyTip, list->count());
    if (tip != user.autoReplyTip) {
        std::unique_lock lock(SettingsMutex());
        user.autoReplyTip = tip;
    }
    if (tip >= 0)
        list->setCurrentRow(tip);
    // Without a reply there is nothing to change, delete or send, so the buttons are off and the
    // auto-reply box is cleared. OnAdd turns the buttons on again with the first entry.
    if (list->count() == 0) {
        modify->setEnabled(false);
        remove->setEnabled(false);
        autoReply->setChecked(false);
    }
    if (m_session.imSet)
        idleNote->setText(IdleNote(m_session.imSet->idletime));
}

// An empty result means the user cancelled, which OnAdd and OnModify take as leaving the list
// alone; it is not the same as an empty text. The editAutoReply function, when supplied, replaces
// the dialog.
std::optional<QString> CSettingMSG::Edit(const QString& text)
{
    if (m_services->editAutoReply)
        return m_services->editAutoReply(this, text);
    CAutoReplyDlg dialog(text, m_services->showMessage, this);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Text();
}

void CSettingMSG::OnAdd()
{
    if (list->count() >= kMaxAutoReplies) {
        Message(QStringLiteral("提示"), QStringLiteral("自动回复已达到最大限制10个，不能再添加"));
        return;
    }
    std::optional<QString> text = Edit(QString());
    if (!text)
        return;
    // Has to be read before addItem, after which the count is at least 1. Modify and Delete are
    // off while the list is empty, so the first entry turns them on.
    const bool wasEmpty = list->count() == 0;
    list->addItem(*text);
    // The new reply becomes the current row, and Save stores the current row as autoReplyTip.
    list->setCurrentRow(list->count() - 1);
    if (wasEmpty) {
        modify->setEnabled(true);
        remove->setEnabled(true);
        Changed();
    }
}

void CSettingMSG::OnModify()
{
    const int row = list->currentRow();
    if (row < 0)
        return;
    std::optional<QString> text = Edit(list->item(row)->text());
    if (!text)
        return;
    list->item(row)->setText(*text);
    list->setCurrentRow(row);
    Changed();
}

void CSettingMSG::OnDelete()
{
    const int row = list->currentRow();
    if (row < 0)
        return;
    // takeItem hands the item over to the caller, who has to delete it.
    delete list->takeItem(row);
    // Gets the count after the removal. A negative result means that no reply is left, and the
    // page falls back to the state of an empty list, with auto-reply switched off.
    const int next = SelectionAfterDelete(row, list->count());
    if (next >= 0)
        list->setCurrentRow(next);
    else {
        remove->setEnabled(false);
        modify->setEnabled(false);
        autoReply->setChecked(false);
    }
    Changed();
}

int CSettingMSG::Save()
{
    if (!m_session.SignedIn()) {
        setEnabled(false);
        return 1;
    }
    CUserSet& user = *m_session.userSet;
    // The list is emptied and filled again under one lock, so another thread that takes the mutex
    // does not meet it half built.
    std::unique_lock lock(SettingsMutex());
    user.bSaveHistoryPath = saveHistory->isChecked();
    user.bAutoReply = autoReply->isChecked();
    user.autoReplyTip = list->currentRow() >= 0 ? list->currentRow() : 0;
    user.autoReplyTexts.clear();
    for (int i = 0; i < list->count(); ++i)
        user.autoReplyTexts.push_back(list->item(i)->text().toStdWString());
    return 0;
}

// ---- Sounds ----

CSoundList::CSoundList(QWidget* parent) : QWidget(parent)
{
    // Without tracking, move events come while a button is held down, and the path tips in
    // mouseMoveEvent would not show on hovering.
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

// Row 0 is the header and the events follow from 1, so with five events the rows 0 to 5 are valid
// and a position below them gives -1. The test on y itself is needed because integer division
// turns a small negative y into row 0.
int CSoundList::RowAt(int y) const
{
    const int row = y / kRowHeight;
    return y >= 0 && row <= static_cast<int>(rows.size()) ? row : -1;
}

void CSoundList::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width();
    painter.setPen(QColor(160, 160, 160));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    auto textAt = [&](int x, int top, const QString& text, int right) {
        const QRect r(x, top, right - x, kRowHeight);
        // Shortens in the middle, so a long path keeps its beginning and its file name.
        painter.drawText(r, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         fontMetrics().elidedText(text, Qt::ElideMiddle, r.width()));
    };
    painter.fillRect(1, 1, w - 2, kRowHeight - 1, QColor(235, 235, 235));
    painter.setPen(Qt::black);
    textAt(9, 0, QStringLiteral("声音类型"), 95);
    textAt(95, 0, QStringLiteral("试听"), 135);
    textAt(135, 0, QStringLiteral("状态"), 175);
    textAt(175, 0, QStringLiteral("声音文件"), w);
    for (size_t i = 0; i < rows.size(); ++i) {
        const int top = static_cast<int>(i + 1) * kRowHeight;
        painter.setPen(Qt::black);
        textAt(9, top, Q(rows[i].label), 95);
        if (!active)
            continue;
        painter.drawImage(103, top + 5, playMark);
        painter.drawImage(141, top + 5, rows[i].state ? onMark : offMark);
        painter.setPen(Qt::black);
        textAt(175, top, Q(rows[i].path), w - 2);
    }
}

void CSoundList::mousePressEvent(QMouseEvent* event)
{
    if (!active || event->button() != Qt::LeftButton)
        return;
    const int row = RowAt(event->position().toPoint().y());
    if (row < 1)
        return;
    const int x = event->position().toPoint().x();
    // The click zones lie around the marks painted at x 103 and 141. The callbacks get the event's
    // index without the header: a click in row 3 reaches rows[2].
    if (x >= 99 && x <= 113 && onPlay)
        onPlay(row - 1);
    else if (x >= 140 && x <= 154 && onToggle)
        onToggle(row - 1);
}

void CSoundList::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    const int row = RowAt(at.y());
    // The tip zone ends at y 151, inside the fifth event row.
    if (active && row >= 1 && at.x() >= 156 && at.x() <= 324 && at.y() >= 25 && at.y() <= 151)
        QToolTip::showText(mapToGlobal(at + QPoint(0, 20)), Q(rows[row - 1].path), this);
    else
        QToolTip::hideText();
}

CSoundDlg::CSoundDlg(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services,
                     QWidget* parent)
    : SettingsPageBase(session, std::move(services), parent)
{
    QGroupBox* frame = Frame(this, QStringLiteral("声音提醒"));
    muteAll = Place(new QCheckBox(QStringLiteral("全部静音"), frame), 24, 30, 200, 22);
    list = Place(new CSoundList(frame), 24, 62, 333, 171);
    connect(muteAll, &QCheckBox::clicked, this, [this] { OnMuteAll(); });
    list->onPlay = [this](int index) {
        const std::wstring path = list->rows[index].path;
        if (m_services->playSound)
            m_services->playSound(path);
        else
            QueueSoundFile(path);
    };
    // Keeps the mute box in step with the rows: it is ticked once no event is on. setChecked does
    // not emit clicked, so OnMuteAll does not run and overwrite the other rows. With states 1, 0,
    // 0, switching the first one off ticks the box; switching it on again clears it and leaves the
    // other two at 0.
    list->onToggle = [this](int index) {
        SoundRow& row = list->rows[index];
        row.state = row.state ? 0 : 1;
        bool anyOn = false;
        for (const SoundRow& r : list->rows)
            anyOn = anyOn || r.state;
        muteAll->setChecked(!anyOn);
        list->update();
    };
    if (!m_session.SignedIn()) {
        muteAll->setEnabled(false);
        return;
    }
    list->active = true;
    list->playMark = QImage(ProgramResourcePath(151, "png"));
    list->onMark = QImage(ProgramResourcePath(152, "png"));
    list->offMark = QImage(ProgramResourcePath(153, "png"));
    list->rows = ReadSoundRows(platform::GetPersonalDir() + L"theme", m_session.userSet->enable_mailsso);
    muteAll->setChecked(AllMutedOnLoad(list->rows));
}

void CSoundDlg::OnMuteAll()
{
    // Sets the rows all alike: clearing the box also turns on events that were off before it was
    // ticked, as the earlier states are not kept.
    for (SoundRow& row : list->rows)
        row.state = muteAll->isChecked() ? 0 : 1;
    list->update();
}

int CSoundDlg::Save()
{
    if (!m_session.SignedIn()) {
        muteAll->setEnabled(false);
        return 0;
    }
    WriteSoundRows(platform::GetPersonalDir() + L"theme", list->rows);
    return 0;
}

// ---- Folders ----

CMyFolderDlg::CMyFolderDlg(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services,
                           QWidget* parent)
    : SettingsPageBase(session, std::move(services), parent)
{
    QGroupBox* frame = Frame(this, QStringLiteral("文件管理"));
    Label(frame, QStringLiteral("个人文件夹"), 12, 24, 200);
    Label(frame, QStringLiteral("默认选择个人文件夹的保存位置："), 24, 46, 330);
    personal = Place(new QLineEdit(frame), 24, 68, 336, 24);
    changePersonal = Place(new QPushButton(QStringLiteral("更改目录"), frame), 164, 100, 90, 26);
    openPersonal = Place(new QPushButton(QStringLiteral("打开个人文件夹"), frame), 260, 100, 100, 26);
    Label(frame, QStringLiteral("个人文件夹用于保存您的消息记录，图片等内容。"), 24, 134, 336);
    Label(frame, QStringLiteral("文件传输路径"), 12, 176, 200);
    Label(frame, QStringLiteral("默认把接收到的文件保存到此文件夹："), 24, 198, 330);
    received = Place(new QLineEdit(frame), 24, 220, 336, 24);
    changeReceived = Place(new QPushButton(QStringLiteral("更改目录"), frame), 270, 252, 90, 26);
    moveStatus = Label(frame, QStringLiteral("正在转移个人文件夹，请稍候……"), 24, 154, 336);
    moveStatus->hide();
    // Read-only, so a path gets in through ChooseFolder, which adds the closing separator and
    // checks the length.
    personal->setReadOnly(true);
    received->setReadOnly(true);
    connect(changePersonal, &QPushButton::clicked, this, [this] { ChooseFolder(personal); });
    connect(changeReceived, &QPushButton::clicked, this, [this] { ChooseFolder(received); });
    connect(openPersonal, &QPushButton::clicked, this, [this] {
        // Opens the folder in use at present, which differs from the text in the field while a new
        // choice has not been carried out.
        const std::wstring folder = platform::GetPersonalDir();
        if (m_services->openFolder)
            m_services->openFolder(folder);
        else
            platform::OpenUrl(platform::W2UTF8(folder));
    });
    LoginUserRecord* record = GetLoginUserRecord();
    if (!m_session.SignedIn() || !record) {
        for (QWidget* w : std::initializer_list<QWidget*>{personal, received, changePersonal, openPersonal,
                                                          changeReceived})
            w->setEnabled(false);
        return;
    }
    personal->setText(Q(record->infoPath));
    received->setText(Q(record->fileTransPath));
}

void CMyFolderDlg::ChooseFolder(QLineEdit* edit)
{
    QString folder = m_services->chooseFolder
                         ? m_services->chooseFolder(this, edit->text())
                         : filedialog::ChooseFolder(this, QStringLiteral("请选择文件保存位置："), edit->text());
    if (folder.isEmpty())
        return;
    // Folder texts end with the platform's separator, "/".
    if (!folder.endsWith('/'))
        folder += '/';
    // The separator counts: a folder of 258 characters makes 259 and is taken, one of 259 makes
    // 260 and leaves the field as it was.
    if (folder.size() >= 260)
        return;
    // Compared before setText, so choosing the same folder again does not count as a change.
    if (folder != edit->text())
        Changed();
    edit->setText(folder);
}

int CMyFolderDlg::Save()
{
    LoginUserRecord* record = GetLoginUserRecord();
    if (!m_session.SignedIn() || !record) {
        setEnabled(false);
        return 1;
    }
    const std::wstring newReceived = received->text().toStdWString();
    // Saved independently of the move below: the folder for received files is already kept when
    // the user declines to sign out or the move fails.
    if (newReceived != record->fileTransPath) {
        record->fileTransPath = newReceived;
        SaveGlobalUserRecord();
    }
    const std::wstring newPersonal = personal->text().toStdWString();
    // A running move answers for the personal folder; no second one starts.
    if (m_moving || newPersonal == record->infoPath)
        return 0;
    // Declining returns 0 and leaves the new path in the field, so the next Save asks again.
    if (!AskOkCancel(QStringLiteral("更改目录"), QStringLiteral("要完成个人文件夹的转移必须注销IM,现在就注销吗？")))
        return 0;
    // The folder switches only once the service has the move command;
    // otherwise the next start would find an empty personal folder.
    const std::string text = FolderMoveText(newPersonal, record->infoPath);
    if (text.size() > kFolderMoveTextLimit) {
        Message(QStringLiteral("更改目录"), QStringLiteral("个人文件夹路径太长，个人文件夹没有转移。"));
        return 0;
    }
    // Starts the move and returns without waiting; infoPath still names the old folder until
    // ApplyFolderMoveAnswer has a good answer. The request keeps account and old folder as they
    // are now, for comparison then.
    StartMove({record->account, record->infoPath, newPersonal, text});
    return 0;
}

int CMyFolderDlg::Apply()
{
    Save();
    // A move in progress gives 1, at which CCSettingDialogDlg::OnOK stops and leaves the window
    // open, so the page is there for the answer.
    return m_moving ? 1 : 0;
}

void CMyFolderDlg::StartMove(FolderMoveRequest request)
{
    // Goes first, so m_moving is set when Save returns to Apply and the shell's buttons are off
    // for the time of the move.
    SetMoving(true);
    // The worker owns copies of what it needs. Its answer goes to the
    // application object, so it is handled even when the page has been
    // closed; the page itself is reached only through the QPointer.
    QPointer<CMyFolderDlg> page(this);
    auto send = m_services->sendFolderMove;
    auto services = m_services;
    try {
        // mutable lets the worker move its copies on into the answer. The thread is detached, so
        // nobody waits for it and neither page nor shell is held up by a long copy.
        std::thread([request, send, services, page]() mutable {
            std::optional<int> reply = send ? send(request.text) : SendFolderMoveCommand(request.text);
            QCoreApplication* app = QCoreApplication::instance();
            if (!app)
                return;   // the program is ending: nothing left to apply
            // Brings the result to the application's thread, where the login record and widgets
            // are handled; the page pointer is tested there too, on the thread that deletes
            // widgets, so it cannot vanish between test and call.
            QMetaObject::invokeMethod(
                app,
                [request = std::move(request), reply, services = std::move(services), page = std::move(page)] {
                    // Runs whether or not the page still exists, since the folder may have been
                    // copied and the record has to follow.
                    const FolderMoveOutcome outcome = ApplyFolderMoveAnswer(request, reply);
                    if (page)
                        page->OnMoveDone(outcome);
                    // Comes after the page has been told, as signing out may close the window.
                    // services is a copy of its own because the page can already be gone.
                    if (outcome == FolderMoveOutcome::Moved && services->signOutAndClose)
                        services->signOutAndClose();
                },
                Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws when no thread can be started. OnMoveDone then lifts the busy state,
        // which nothing else would do.
        OnMoveDone(FolderMoveOutcome::NoAnswer);
    }
}

void CMyFolderDlg::OnMoveDone(FolderMoveOutcome outcome)
{
    // The busy state ends before a message box opens. Moved shows no text here; the sign-out that
    // follows in StartMove is its outcome.
    SetMoving(false);
    if (outcome == FolderMoveOutcome::NoAnswer)
        Message(QStringLiteral("更改目录"), QStringLiteral("后台服务没有响应，个人文件夹没有转移。"));
    else if (outcome == FolderMoveOutcome::CopyFailed)
        Message(QStringLiteral("更改目录"), QStringLiteral("个人文件夹复制失败，个人文件夹没有转移。"));
    else if (outcome == FolderMoveOutcome::Stale)
        Message(QStringLiteral("更改目录"), QStringLiteral("登录的账号已改变，个人文件夹没有转移。"));
}

void CMyFolderDlg::SetMoving(bool moving)
{
    m_moving = moving;
    moveStatus->setVisible(moving);
    changePersonal->setEnabled(!moving);
    SetSettingsShellBusy(this, moving);
}

FolderMoveOutcome ApplyFolderMoveAnswer(const FolderMoveRequest& request, const std::optional<int>& reply)
{
    // No value means the service did not answer; a value that FolderMoveCopied rejects means it
    // answered but the copy failed. Either way the record stays as it is.
    if (!reply)
        return FolderMoveOutcome::NoAnswer;
    if (!FolderMoveCopied(reply))
        return FolderMoveOutcome::CopyFailed;
    // The user may have signed out or switched accounts while the service
    // copied: another account's record is never changed.
    LoginUserRecord* record = GetLoginUserRecord();
    // The old folder must match too: with the same account but an infoPath changed meanwhile, the
    // copy no longer stems from the folder in use.
    if (!record || record->account != request.account || record->infoPath != request.oldFolder)
        return FolderMoveOutcome::Stale;
    record->infoPath = request.newFolder;
    SaveGlobalUserRecord();
    return FolderMoveOutcome::Moved;
}

// ---- Connection ----

KeySetDlg::KeySetDlg(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services,
                     QWidget* parent)
    : SettingsPageBase(session, std::move(services), parent)
{
    QGroupBox* frame = Frame(this, QStringLiteral("服务器信息"));
    auto row = [&](const QString& label, int y) {
        Label(frame, label, 24, y + 3, 110);
        return Place(new QLineEdit(frame), 140, y, 220, 24);
    };
    imHost = row(QStringLiteral("IM服务器:"), 40);
    imPort = row(QStringLiteral("IM端口号:"), 76);
    fileHost = row(QStringLiteral("文件传输服务器:"), 112);
    filePort = row(QStringLiteral("文件传输端口号:"), 148);
    test = Place(new QPushButton(QStringLiteral("测试"), frame), 280, 190, 80, 26);
    DropEnterKeys(this);
    // Needs imSet alone and no sign-in, because the servers have to be known before anybody can
    // sign in.
    if (CIMSet* set = m_session.imSet) {
        imHost->setText(Q(set->imserver));
        // The default port goes into the settings object as well as the field, but is written out
        // with the next set->Save.
        if (set->imserverport.empty())
            set->imserverport = kDefaultImPort;
        imPort->setText(Q(set->imserverport));
        fileHost->setText(Q(set->ftserver_host));
        if (set->ftserver_port.empty())
            set->ftserver_port = kDefaultFilePort;
        filePort->setText(Q(set->ftserver_port));
    }
    for (QLineEdit* edit : {imHost, imPort, fileHost, filePort})
        connect(edit, &QLineEdit::textChanged, this, [this] { Changed(); });
    connect(test, &QPushButton::clicked, this, [this] { OnTest(); });
}

int KeySetDlg::Save()
{
    CIMSet* set = m_session.imSet;
    if (!set)
        return 1;
    set->imserver = imHost->text().toStdWString();
    set->imserverport = imPort->text().toStdWString();
    set->ftserver_host = fileHost->text().toStdWString();
    set->ftserver_port = filePort->text().toStdWString();
    set->Save();
    return 0;
}

void KeySetDlg::EnableControls(bool enable)
{
    for (QWidget* w : std::initializer_list<QWidget*>{test, imHost, imPort, fileHost, filePort})
        w->setEnabled(enable);
}

void KeySetDlg::OnTest()
{
    for (QLineEdit* edit : {imHost, imPort, fileHost, filePort})
        if (edit->text().isEmpty()) {
            Message(QStringLiteral("提示"), QStringLiteral("请先填入服务器IP和端口号才能进行测试"));
            return;
        }
    EnableControls(false);
    // The record takes the texts in the fields, so a server can be tried before it is saved.
    ConnectionTestRecord record;
    record.imHost = imHost->text().toStdWString();
    record.fileHost = fileHost->text().toStdWString();
    record.imPort = PortNumber(imPort->text().toStdWString());
    record.filePort = PortNumber(filePort->text().toStdWString());
    // The worker owns its record and reaches the page only through a queued
    // call guarded by QPointer: a page closed meanwhile drops the result.
    QPointer<KeySetDlg> page(this);
    auto probe = m_services->probeServer;
    try {
        // mutable, because RunConnectionTest writes its results into the worker's own record,
        // which is then copied into the queued call.
        std::thread([record, probe, page]() mutable {
            RunConnectionTest(record, probe);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [record, page] {
                    if (page)
                        page->OnTestDone(record);
                },
                Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        // No worker means no OnTestDone, so the controls are given back here and both servers are
        // reported as not reached.
        EnableControls(true);
        Message(QStringLiteral("消息管理器"), ConnectionTestText(false, false));
    }
}

void KeySetDlg::OnTestDone(const ConnectionTestRecord& record)
{
    // The controls come back once the result has been read; the page may
    // be closed while its box is up.
    QPointer<KeySetDlg> page(this);
    Message(QStringLiteral("消息管理器"), ConnectionTestText(record.imReached, record.fileReached));
    // box.exec in Message runs an event loop in which the page can be deleted; the pointer is then
    // null and no member is touched.
    if (page)
        EnableControls(true);
}

// ---- The factories ----

SettingsPageTable MakeSettingsPages(std::shared_ptr<SettingsPageServices> services)
{
    SettingsPageTable table;
    // Binds one page class to its kind. The stored function holds the shared services by value, so
    // the pages share one record and it lives at least as long as the table does.
    auto add = [&](SettingsPageKind kind, auto make) {
        table[kind] = [services, make](const SettingsSession& session, QWidget* shell) -> std::unique_ptr<CSettingImpl> {
            return make(session, services, shell);
        };
    };
    add(SettingsPageKind::Personal, [](auto& s, auto& v, QWidget* p) { return std::make_unique<CPersonalInfoDlg>(s, v, p); });
    add(SettingsPageKind::General, [](auto& s, auto& v, QWidget* p) { return std::make_unique<CNormalDlg>(s, v, p); });
    add(SettingsPageKind::HotKey, [](auto& s, auto& v, QWidget* p) { return std::make_unique<CHotKeyDlg>(s, v, p); });
    add(SettingsPageKind::Login, [](auto& s, auto& v, QWidget* p) { return std::make_unique<CLoginDlg>(s, v, p); });
    add(SettingsPageKind::Message, [](auto& s, auto& v, QWidget* p) { return std::make_unique<CSettingMSG>(s, v, p); });
    add(SettingsPageKind::Sound, [](auto& s, auto& v, QWidget* p) { return std::make_unique<CSoundDlg>(s, v, p); });
    add(SettingsPageKind::Folders, [](auto& s, auto& v, QWidget* p) { return std::make_unique<CMyFolderDlg>(s, v, p); });
    // Mail has no entry, so for that page ShowSelectedPage falls back to its StandInPage.
    add(SettingsPageKind::Connection, [](auto& s, auto& v, QWidget* p) { return std::make_unique<KeySetDlg>(s, v, p); });
    return table;
}
