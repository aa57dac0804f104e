// The add-contact windows; see add_contact_dialogs.h.
#include "addcontact/add_contact_dialogs.h"

#include "controls/control_support.h"
#include "controls/member_lists.h"
#include "controls/picture_controls.h"
#include "controls/search_list.h"
#include "controls/window_placer.h"
#include "directory/friend_list.h"
#include "directory/user_store.h"
#include "module/request.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTimer>

namespace {

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }
std::wstring W(const QString& text) { return text.toStdWString(); }

// Auto-default is switched off so that Enter does not press a focused button; each window decides
// in its own keyPressEvent what Enter does.
QPushButton* Button(QWidget* parent, const QString& text, int x, int y, int w = 96, int h = 26)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(x, y, w, h);
    button->setAutoDefault(false);
    return button;
}

// Plain text is forced because several labels carry text from other users. A name or message such
// as "<b>x</b>" then shows its characters as typed instead of being rendered as rich text.
QLabel* Label(QWidget* parent, const QString& text, int x, int y, int w, int h = 20)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, w, h);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The argument after the width is the length limit, not the height: Edit(this, 20, 104, 377, 64)
// makes a field of at most 64 characters that is still 24 pixels high. A limit of 0 leaves Qt's
// own default in place.
QLineEdit* Edit(QWidget* parent, int x, int y, int w, int maxLength = 0, int h = 24)
{
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(x, y, w, h);
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    return edit;
}

// The status mark of a result row: the program's picture 133 (online) or 141
// (offline); a picture that cannot be read leaves the rows without one.
QIcon StatusIcon(bool online)
{
    return QIcon(ProgramResourcePath(online ? 133 : 141, "png"));
}

// Without a notice function the refusal is dropped silently; callers still return early or set the
// focus as if the box had been shown.
void Notify(const AddContactServices& services, QWidget* owner, const Refusal& refusal)
{
    if (services.notice)
        services.notice(owner, refusal);
}

void SetIcon(QWidget* window, const AddContactServices& services)
{
    if (services.windowIcon)
        window->setWindowIcon(services.windowIcon());
}

template <class T>
CContactDetailsLogic::Poster PosterFor(T* object)
{
    // The guard turns null when the window is destroyed, and a null guard drops the function. A
    // queued call runs in the event loop of the window's thread, so a reply parsed on another
    // thread touches the widgets only on the UI thread. Calls still queued when the window goes
    // are discarded by Qt.
    QPointer<QObject> guard(object);
    return [guard](std::function<void()> fn) {
        if (QObject* target = guard.data())
            QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
    };
}

} // namespace

// Fills in only the session's transport and the notice box. The account context, the pending set,
// the icon and the friendAdded callback are not set here, and CContactDialogs points `details` at
// its own manager.
AddContactServices SessionServices()
{
    AddContactServices services;
    services.send = [](const std::wstring& text) { return SendPacket(std::wstring_view(text)); };
    services.nextId = [] { return NextPacketId(); };
    services.registerResult = [](int id, platform::ResultHandler handler, platform::ResultOwner* owner) {
        return RegIQResult(id, std::move(handler), owner);
    };
    services.unregister = [](int id) { platform::UnReg_IQ_Result(id); };
    // Plain boxes: no icon, an OK button only.
    services.notice = [](QWidget* owner, const Refusal& refusal) {
        const QString caption = refusal.caption.empty() ? QApplication::applicationName() : Q(refusal.caption);
        QMessageBox box(QMessageBox::NoIcon, caption, Q(refusal.text), QMessageBox::Ok, owner);
        // exec() returns only when the box is closed, so a caller that sets the focus after Notify
        // does so once the user has read the text.
        box.exec();
    };
    return services;
}

// Uids compare exactly. CAUSHResultDlg::OpenDetails asks here first, so a second click on the same
// person raises the open dialog instead of creating another.
CVDBaseDlg* CVDDialogMgr::FindDialog(const std::wstring& uid)
{
    return FindItem([&](CVDBaseDlg* d) { return d->Uid() == uid; });
}

// ---- CAUAddrDlg -----------------------------------------------------------------

CAUAddrDlg::CAUAddrDlg(CAddUserBaseDlg* wizard, QWidget* parent) : QWidget(parent), m_wizard(wizard)
{
    resize(510, 290);
    Label(this, QStringLiteral("输入对方帐号或邮件地址:"), 40, 60, 400);
    address = Edit(this, 40, 86, 430);
    advanced = Button(this, QStringLiteral("高级搜索(&A)"), 40, 244);
    next = Button(this, QStringLiteral("下一步(N)"), 270, 244);
    cancel = Button(this, QStringLiteral("取消(&C)"), 374, 244);
    next->setEnabled(false);
    // "Next" only needs some text here; the real checks run in OnNext, where a refusal can be
    // explained to the user.
    connect(address, &QLineEdit::textChanged, this, [this](const QString& text) { next->setEnabled(!text.isEmpty()); });
    connect(advanced, &QPushButton::clicked, this,
            [this] { platform::SendMessage(m_wizard->GetSafeHwnd(), WM_ADDUSER_GOTO, m_index + 1, 0); });
    connect(next, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(cancel, &QPushButton::clicked, this,
            [this] { platform::SendMessage(m_wizard->GetSafeHwnd(), WM_ADDUSER_CLOSE, 0, 0); });
}

// The address is checked while the wizard is still up, so a refusal leaves the user on this page
// with the field focused. Only an accepted address travels on: to the wizard's WindowProc, from
// there to CContactDialogs, which hides the wizard and opens the add dialog.
void CAUAddrDlg::OnNext()
{
    const std::wstring text = W(address->text());
    if (const auto refusal = CheckSingleAddress(text, false, m_wizard->Services().Context())) {
        Notify(m_wizard->Services(), this, *refusal);
        address->setFocus();
        return;
    }
    // The message carries the address of a local string. This relies on SendMessage returning only
    // after the handlers are done; a posted message would read a dead string. Receivers must copy
    // whatever they want to keep.
    platform::SendMessage(m_wizard->GetSafeHwnd(), WM_ADDUSER_TYPED, 0, reinterpret_cast<intptr_t>(&text));
}

void CAUAddrDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return; // the page never acts on Enter
    if (event->key() == Qt::Key_Escape) {
        platform::SendMessage(m_wizard->GetSafeHwnd(), WM_ADDUSER_CLOSE, 0, 0);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CAUAddrDlg::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    address->setFocus();
}

// ---- CAUAdvanceSHDlg ------------------------------------------------------------

CAUAdvanceSHDlg::CAUAdvanceSHDlg(CAddUserBaseDlg* wizard, QWidget* parent) : QWidget(parent), m_wizard(wizard)
{
    resize(510, 290);
    Label(this, QStringLiteral("请输入查找条件:"), 14, 6, 300);
    auto* basic = new QGroupBox(QStringLiteral("基本条件"), this);
    basic->setGeometry(10, 28, 490, 82);
    auto* extended = new QGroupBox(QStringLiteral("扩展条件"), this);
    extended->setGeometry(10, 114, 490, 112);
    // Two columns of label and field inside each box.
    auto field = [](QWidget* box, const QString& label, int column, int row, int maxLength) {
        const int x = column == 0 ? 10 : 250;
        Label(box, label, x, 20 + row * 28, 70);
        return Edit(box, x + 72, 18 + row * 28, 150, maxLength);
    };
    account = field(basic, QStringLiteral("用户帐号:"), 0, 0, 60);
    nickname = field(basic, QStringLiteral("昵称:"), 1, 0, 60);
    fullName = field(basic, QStringLiteral("真实姓名:"), 0, 1, 60);
    Label(basic, QStringLiteral("性别:"), 250, 48, 70);
    gender = new QComboBox(basic);
    // The same grid as `field` gives for column 1, row 1: the label at x 250, y 20 + 28 = 48, the
    // control at x 250 + 72 = 322, y 18 + 28 = 46. Changes to the grid must be repeated here by
    // hand.
    gender->setGeometry(322, 46, 150, 24);
    gender->addItems({QStringLiteral("男"), QStringLiteral("女")});
    // No entry is selected at first. currentText() is then empty, Condition() leaves the gender
    // empty, and the search is not narrowed by it.
    gender->setCurrentIndex(-1);
    department = field(extended, QStringLiteral("部门:"), 0, 0, 60);
    duty = field(extended, QStringLiteral("职务:"), 1, 0, 60);
    telephone = field(extended, QStringLiteral("电话:"), 0, 1, 20);
    telephone->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), telephone));
    otherMail = field(extended, QStringLiteral("其他邮箱:"), 1, 1, 60);
    hobby = field(extended, QStringLiteral("爱好:"), 0, 2, 60);
    nativePlace = field(extended, QStringLiteral("籍贯:"), 1, 2, 60);
    Label(this, QStringLiteral("排序条件:"), 20, 234, 64);
    order = new QComboBox(this);
    order->setGeometry(86, 232, 110, 24);
    // The entries must stand in the order of kOrderByValues, because Condition() uses the selected
    // index directly: entry 3, "部门", sends "department".
    order->addItems({QStringLiteral("用户帐号"), QStringLiteral("昵称"), QStringLiteral("真实姓名"),
                     QStringLiteral("部门"), QStringLiteral("是否在线"), QStringLiteral("性别")});
    order->setCurrentIndex(0);
    onlineOnly = new QCheckBox(QStringLiteral("只搜索在线联系人"), this);
    onlineOnly->setGeometry(220, 232, 200, 24);
    previous = Button(this, QStringLiteral("上一步(&P)"), 166, 262);
    find = Button(this, QStringLiteral("查找(&F)"), 270, 262);
    cancel = Button(this, QStringLiteral("取消(&C)"), 374, 262);
    connect(previous, &QPushButton::clicked, this,
            [this] { platform::SendMessage(m_wizard->GetSafeHwnd(), WM_ADDUSER_GOTO, m_index - 1, 0); });
    connect(find, &QPushButton::clicked, this, [this] { BuildRequest(); });
    connect(cancel, &QPushButton::clicked, this,
            [this] { platform::SendMessage(m_wizard->GetSafeHwnd(), WM_ADDUSER_CLOSE, 0, 0); });
}

// Collects the page into a request condition. Fields left blank stay empty and
// BuildUserFindRequest omits them; `company` has no control on this page and so stays empty too.
// The texts go in as typed, without trimming.
UserFindCondition CAUAdvanceSHDlg::Condition() const
{
    UserFindCondition c;
    c.from = m_wizard->Services().Context().account;
    c.uid = W(account->text());
    c.name = W(nickname->text());
    c.nativeplace = W(nativePlace->text());
    c.email = W(otherMail->text());
    c.favor = W(hobby->text());
    c.telephone = W(telephone->text());
    c.department = W(department->text());
    c.duty = W(duty->text());
    const QString g = gender->currentText();
    // The server's codes are "M" and "F"; anything but the two known entries, including no
    // selection, gives an empty gender.
    c.gender = g == QStringLiteral("男") ? L"M" : g == QStringLiteral("女") ? L"F" : L"";
    c.realname = W(fullName->text());
    c.status = onlineOnly->isChecked() ? L"online" : L"all";
    // currentIndex() is -1 when nothing is selected, so the range check falls back to entry 0,
    // "uid", instead of indexing outside the array.
    const int index = order->currentIndex();
    c.orderBy = kOrderByValues[index >= 0 && index < static_cast<int>(kOrderByValues.size()) ? index : 0];
    return c;
}

// Builds the request into m_request and passes its address with the page change. The wizard hands
// the text to the results page, whose pager adds the limit for each page of results. Without a
// nextId function the request gets id 0.
void CAUAdvanceSHDlg::BuildRequest()
{
    const AddContactServices& services = m_wizard->Services();
    const int id = services.nextId ? services.nextId() : 0;
    m_request = BuildUserFindRequest(Condition(), std::to_wstring(id));
    platform::SendMessage(m_wizard->GetSafeHwnd(), WM_ADDUSER_GOTO, m_index + 1, reinterpret_cast<intptr_t>(&m_request));
}

// The wizard calls this when the user comes forward from the address page. Coming back from the
// results it is not called, so the typed conditions can be adjusted and searched again.
void CAUAdvanceSHDlg::ResetConditions()
{
    for (QLineEdit* edit : {account, nickname, fullName, department, duty, telephone, otherMail, hobby, nativePlace})
        edit->clear();
    gender->setCurrentIndex(-1);
    order->setCurrentIndex(0);
}

void CAUAdvanceSHDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    if (event->key() == Qt::Key_Escape) {
        platform::SendMessage(m_wizard->GetSafeHwnd(), WM_ADDUSER_CLOSE, 0, 0);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CAUAdvanceSHDlg::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    account->setFocus();
}

// ---- CAUSHResultDlg -------------------------------------------------------------

namespace {
// The session's side of a dialog that asks the server.
ServerPeer ServerPeerFor(const AddContactServices& services)
{
    ServerPeer peer;
    auto context = services.context;
    // The context function is copied and asked on every call, so the account is the one signed in
    // at that moment rather than at construction. Without a context the account reads as empty.
    peer.account = [context] { return context ? context().account : std::wstring(); };
    peer.nextId = services.nextId;
    peer.registerResult = services.registerResult;
    peer.unregister = services.unregister;
    peer.send = services.send;
    return peer;
}

CSearchPager::Peer PagerPeer(const AddContactServices& services)
{
    CSearchPager::Peer peer;
    // Assigns only the ServerPeer part of the pager's peer; the wall clock and the current year
    // are what the pager needs beyond it.
    static_cast<ServerPeer&>(peer) = ServerPeerFor(services);
    peer.now = services.now;
    peer.currentYear = services.currentYear;
    return peer;
}
} // namespace

// The pager makes the decisions and this page only shows them: the links call PrevPage and
// NextPage, and the pager answers through onRowsReplacing and onChanged. The poster is given
// `this` in the initialiser list, which works because the QWidget base is already built by then.
CAUSHResultDlg::CAUSHResultDlg(CAddUserBaseDlg* wizard, QWidget* parent)
    : QWidget(parent), m_wizard(wizard), m_pager(PagerPeer(wizard->Services()), PosterFor(this))
{
    resize(510, 290);
    status = Label(this, {}, 12, 6, 480);
    list = new CSHListCtrl(this);
    list->setGeometry(10, 28, 490, 196);
    // The first six columns follow kOrderByValues (uid, name, realname, department, status,
    // gender), so that the pager's sort column can be passed to the list as a column number. A new
    // column belongs after them.
    list->setHeaderLabels({QStringLiteral("帐号"), QStringLiteral("昵称"), QStringLiteral("真实姓名"),
                           QStringLiteral("部门"), QStringLiteral("状态"), QStringLiteral("性别"),
                           QStringLiteral("年龄")});
    const int widths[] = {100, 92, 70, 70, 40, 40, 40};
    for (int i = 0; i < 7; ++i)
        list->setColumnWidth(i, widths[i]);
    details = new CHyperButton(this);
    details->setText(QStringLiteral("查看资料"));
    details->setGeometry(10, 230, 60, 20);
    prevLink = new CHyperButton(this);
    prevLink->setText(QStringLiteral("上页"));
    prevLink->setGeometry(410, 230, 40, 20);
    nextLink = new CHyperButton(this);
    nextLink->setText(QStringLiteral("下页"));
    nextLink->setGeometry(458, 230, 40, 20);
    for (CHyperButton* link : {details, prevLink, nextLink})
        link->setCursor(Qt::PointingHandCursor);
    previous = Button(this, QStringLiteral("上一步(&P)"), 166, 258);
    add = Button(this, QStringLiteral("添加联系人(&A)"), 270, 258);
    cancel = Button(this, QStringLiteral("取消(&C)"), 374, 258);
    connect(details, &QAbstractButton::clicked, this, [this] { OpenDetails(); });
    connect(prevLink, &QAbstractButton::clicked, this, [this] { m_pager.PrevPage(); });
    connect(nextLink, &QAbstractButton::clicked, this, [this] { m_pager.NextPage(); });
    connect(previous, &QPushButton::clicked, this,
            [this] { platform::SendMessage(m_wizard->GetSafeHwnd(), WM_ADDUSER_GOTO, m_index - 1, 0); });
    connect(add, &QPushButton::clicked, this, [this] { AddSelected(); });
    connect(cancel, &QPushButton::clicked, this,
            [this] { platform::SendMessage(m_wizard->GetSafeHwnd(), WM_ADDUSER_CLOSE, 0, 0); });
    // The list's items point into the rows on show: it lets go of them before
    // they are replaced.
    m_pager.onRowsReplacing = [this] { list->clear(); };
    m_pager.onChanged = [this] { FillList(); };
    // Requests the server never answers are given up after a while.
    auto* timeouts = new QTimer(this);
    timeouts->setInterval(1000);
    connect(timeouts, &QTimer::timeout, this, [this] {
        if (m_pager.PendingCount() > 0)
            m_pager.CheckTimeouts();
    });
    timeouts->start();
}

CAUSHResultDlg::~CAUSHResultDlg()
{
    // The callbacks go first, so that nothing the pager still does calls into a page being torn
    // down. The list is then emptied by hand: m_pager is a member and dies before ~QWidget deletes
    // the child list, whose items would otherwise point into freed rows.
    m_pager.onChanged = nullptr;
    m_pager.onRowsReplacing = nullptr;
    list->clear();
    m_pager.Close();
}

// Called after every pager change. Label and links are updated each time, since they can change
// while the rows stay the same, for example when a search turns busy or fails; the list is rebuilt
// only for new rows.
void CAUSHResultDlg::FillList()
{
    status->setText(Q(m_pager.Label()));
    prevLink->setEnabled(m_pager.PrevEnabled());
    nextLink->setEnabled(m_pager.NextEnabled());
    const auto& rows = m_pager.Rows();
    // The identity is an address, and a new vector may land where the old one was. The count
    // settles that case: onRowsReplacing has emptied the list, so 0 items against 30 new rows
    // leads to a refill although the address matches.
    if (m_shownRows == m_pager.RowsIdentity() && list->topLevelItemCount() == static_cast<int>(rows.size()))
        return; // the same rows are on show (and keep their order and selection)
    m_shownRows = m_pager.RowsIdentity();
    list->clear();
    const int year = m_pager.CurrentYear();
    const QIcon onlineMark = StatusIcon(true), offlineMark = StatusIcon(false);
    // Each item keeps a pointer to its row inside the pager's vector, so the loop must run over
    // references; a copy of the row would be gone after its turn.
    for (const SearchResultRow& row : rows) {
        const bool online = SearchRowOnline(row);
        QTreeWidgetItem* item = list->AddRow(
            &row, {Q(row.uid), Q(row.name), Q(row.realname), Q(row.department),
                   online ? QStringLiteral("在线") : QStringLiteral("离线"), Q(SearchRowGender(row)),
                   Q(SearchRowAge(row, year))});
        item->setIcon(0, online ? onlineMark : offlineMark);
    }
    // Sorting comes last, when all rows are in, and uses the column of the search's order-by
    // value.
    list->ApplySort(m_pager.SortColumn());
}

// The pointer leads into the pager's rows and is good only until they are replaced. Use it at
// once, or copy what is needed, as AddSelected does. Null when nothing is selected.
const SearchResultRow* CAUSHResultDlg::SelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    return CSHListCtrl::Row(selected.front());
}

// Shows one details dialog per uid: an open one is brought to the front, else a new one is made in
// add mode (1), filled from the row and asked to fetch the vCard. Nothing happens without a
// selection or a details manager.
void CAUSHResultDlg::OpenDetails()
{
    const SearchResultRow* row = SelectedRow();
    CVDDialogMgr* manager = m_wizard->Services().details;
    if (!row || !manager)
        return;
    if (CVDBaseDlg* open = manager->FindDialog(row->uid)) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    CVDBaseDlg* dialog = manager->CreateItem(row->uid, 1, m_wizard->Services());
    if (!dialog)
        return;
    dialog->RequestVCard(*row);
    windowplace::PlaceOver(*dialog, window());
    dialog->show();
    // The dialog is given the wizard's notify window rather than the wizard, so its add button
    // reaches CContactDialogs directly and does not depend on this wizard still being there.
    dialog->SetOwnerWindow(m_notify);
}

void CAUSHResultDlg::AddSelected()
{
    const SearchResultRow* row = SelectedRow();
    if (!row)
        return;
    // A copy, so that the string whose address is sent below does not depend on the row staying in
    // the pager while the add dialog opens.
    const std::wstring uid = row->uid;
    if (const auto refusal = CheckSingleAddress(uid, true, m_wizard->Services().Context())) {
        Notify(m_wizard->Services(), this, *refusal);
        return;
    }
    platform::SendMessage(m_wizard->GetSafeHwnd(), WM_ADDUSER_CHOSEN, 2, reinterpret_cast<intptr_t>(&uid));
}

// Escape is swallowed here together with Enter, unlike on the other two pages, where Escape closes
// the wizard.
void CAUSHResultDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape)
        return;
    QWidget::keyPressEvent(event);
}

// ---- CAddUserBaseDlg ------------------------------------------------------------

CAddUserBaseDlg::CAddUserBaseDlg(AddContactServices services) : QWidget(nullptr), m_services(std::move(services))
{
    // The handle must exist before the first page is made, because the pages talk to the wizard by
    // sending messages to it.
    CreateWindowHandle();
    SetIcon(this, m_services);
    setWindowTitle(QStringLiteral("添加联系人"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(516, 294);
}

CAddUserBaseDlg::~CAddUserBaseDlg()
{
    // The handle goes first, so no message arrives during the teardown. The pages are deleted here
    // rather than left to ~QWidget, which would run after the wizard's members are gone, while
    // pages refer back to the wizard and its services. Deleting a child also takes it off its
    // parent's list, so it is not deleted twice.
    DestroyWindowHandle();
    for (WizardPageEntry& entry : m_pages)
        delete entry.page;
    m_pages.clear();
}

// Must run once, before the wizard is shown: it creates page 0, the address page. The other two
// pages are made by OnGotoPage when first needed.
bool CAddUserBaseDlg::OnInitDialog()
{
    auto* page = new CAUAddrDlg(this, this);
    page->move(0, 0);
    page->show();
    page->SetIndex(AddPage(L"添加联系人", page));
    m_current = 0;
    return true;
}

// The index is the position in m_pages. Pages are not removed before the wizard ends, so an index
// stays valid; each page gets its own through SetIndex and asks for its neighbours as m_index - 1
// and m_index + 1.
int CAddUserBaseDlg::AddPage(const std::wstring& title, QWidget* page)
{
    const int index = static_cast<int>(m_pages.size());
    m_pages.push_back({page, title, index});
    return index;
}

QWidget* CAddUserBaseDlg::Page(int index) const
{
    return index >= 0 && index < PageCount() ? m_pages[static_cast<size_t>(index)].page : nullptr;
}

// The positions are fixed by the order of creation: address 0, conditions 1, results 2. A page not
// made yet gives null, since Page() returns null outside the range and dynamic_cast passes null
// on.
CAUAddrDlg* CAddUserBaseDlg::AddressPage() const { return dynamic_cast<CAUAddrDlg*>(Page(0)); }
CAUAdvanceSHDlg* CAddUserBaseDlg::SearchPage() const { return dynamic_cast<CAUAdvanceSHDlg*>(Page(1)); }
CAUSHResultDlg* CAddUserBaseDlg::ResultPage() const { return dynamic_cast<CAUSHResultDlg*>(Page(2)); }

// Hides the current page and shows `target`, creating it on the first visit. `text` is the search
// request and matters only for the results page; it may be null. Example: "高级搜索" on page 0 asks
// for target 1 while one page exists, 1 > 0, so the conditions page is created; on a second visit
// the existing one is reset and shown.
void CAddUserBaseDlg::OnGotoPage(int target, const std::wstring* text)
{
    if (QWidget* current = Page(m_current))
        current->hide();
    if (target > PageCount() - 1) {
        if (m_current == 0) {
            auto* page = new CAUAdvanceSHDlg(this, this);
            page->move(0, 0);
            page->show();
            page->SetIndex(AddPage(L"高级搜索", page));
            setWindowTitle(QStringLiteral("高级搜索"));
            m_current = target;
        } else if (m_current == 1) {
            auto* page = new CAUSHResultDlg(this, this);
            // Condition before search: StartSearch at the end of this branch relies on the request
            // text being set, and on the page being current and visible by then.
            page->SetSearchCondition(text ? *text : std::wstring());
            page->move(0, 0);
            page->show();
            page->SetIndex(AddPage(L"查找结果", page));
            page->SetNotifyWindow(m_notify);
            setWindowTitle(QStringLiteral("查找结果"));
            m_current = target;
            page->StartSearch();
        } else {
            m_current = target;
        }
        return;
    }
    if (target < 0)
        return;
    const WizardPageEntry& entry = m_pages[static_cast<size_t>(target)];
    setWindowTitle(Q(entry.title));
    if (target == 2) {
        ResultPage()->SetSearchCondition(text ? *text : std::wstring());
    } else if (target == 1 && m_current < 1) {
        SearchPage()->ResetConditions();
    }
    entry.page->show();
    const int previous = m_current;
    // The former index is kept because the test below needs to know where the user came from, and
    // m_current must already name the results page when the search starts.
    m_current = target;
    // Shown forward again: the results page searches anew, its list focused.
    if (target == 2 && previous != 2) {
        ResultPage()->list->setFocus();
        ResultPage()->StartSearch();
    }
}

// Ends the wizard from a page's cancel, the title bar or the add dialog it led to. m_closed makes
// a second call harmless, and ItemDestroyed, which tells the owning manager, comes after the
// window is hidden and its handle is gone.
void CAddUserBaseDlg::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    hide();
    DestroyWindowHandle();
    ItemDestroyed();
}

void CAddUserBaseDlg::closeEvent(QCloseEvent* event)
{
    // Qt's own closing is refused; Close() hides the window and reports to the manager instead, so
    // both ways out take the same path.
    event->ignore();
    Close();
}

// The pages know only the wizard. Page changes and closing are handled here, while a typed or
// chosen address is passed on unchanged to the notify window, pointer included, so the sender's
// string must live until that call returns.
intptr_t CAddUserBaseDlg::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case WM_ADDUSER_GOTO:
        OnGotoPage(static_cast<int>(wParam), reinterpret_cast<const std::wstring*>(lParam));
        return 1;
    case WM_ADDUSER_CLOSE:
        Close();
        return 1;
    case WM_ADDUSER_TYPED:
    case WM_ADDUSER_CHOSEN:
        platform::SendMessage(m_notify, message, wParam, lParam);
        return 1;
    default:
        return 0;
    }
}

// ---- CAddUserDlg ----------------------------------------------------------------

CAddUserDlg::CAddUserDlg(AddContactServices services) : QWidget(nullptr), m_services(std::move(services))
{
    CreateWindowHandle();
    SetIcon(this, m_services);
    setWindowTitle(QStringLiteral("添加联系人"));
    setFixedSize(417, 300);
    addressLabel = Label(this, QStringLiteral("即时消息地址:"), 20, 18, 300);
    address = Edit(this, 20, 40, 377);
    sentence = Label(this, {}, 20, 40, 377, 24);
    Label(this, QStringLiteral("个人邀请:"), 20, 82, 300);
    // 64 is the length limit of the invitation text; the height is the default 24.
    message = Edit(this, 20, 104, 377, 64);
    invitation = new QCheckBox(QStringLiteral("同时发送电子邮件邀请给此联系人"), this);
    invitation->setGeometry(20, 134, 377, 22);
    Label(this, QStringLiteral("组:"), 20, 160, 60);
    group = new QComboBox(this);
    group->setGeometry(20, 182, 200, 24);
    previous = Button(this, QStringLiteral("上一步(&P)"), 20, 256);
    add = Button(this, QStringLiteral("添加联系人(&A)"), 196, 256, 104);
    cancel = Button(this, QStringLiteral("取消(&C)"), 306, 256, 91);
    // Initialisation.
    invitation->hide();
    invitation->setEnabled(false);
    add->setEnabled(false);
    previous->hide();
    sentence->hide();
    // The placeholder is real text in the edit, not a Qt placeholder. eventFilter removes it on
    // focus and restores it when the field is left empty, and the submit counts it as no message.
    message->setText(Q(kMessagePlaceholder));
    message->setEnabled(false);
    for (const std::wstring& entry : GroupComboEntries(m_services.Context().friends))
        group->addItem(Q(entry));
    // Entry 0 is the prompt to choose a group, not a group. Its index goes to the submit as
    // groupIndex 0, so the prompt must stay first.
    group->setCurrentIndex(0);
    message->installEventFilter(this);
    connect(address, &QLineEdit::textChanged, this, [this] { OnAddressChanged(); });
    connect(add, &QPushButton::clicked, this, [this] {
        if (SubmitAddContact())
            Close();
    });
    connect(cancel, &QPushButton::clicked, this, [this] { Close(); });
    connect(previous, &QPushButton::clicked, this, [this] { OnPrevious(); });
    address->setFocus();
}

CAddUserDlg::~CAddUserDlg() { DestroyWindowHandle(); }

void CAddUserDlg::CreateAndShow()
{
    windowplace::PlaceCentred(*this);
    show();
    raise();
    activateWindow();
}

// Takes over an address checked elsewhere. Mode 1 comes from the wizard's address page and offers
// the way back; mode 2 comes from the results or a details dialog. In both, a sentence replaces
// the editable address. Other modes only fill the field.
void CAddUserDlg::SetAddress(int mode, const std::wstring& text)
{
    m_mode = mode;
    if (mode == 1)
        previous->show();
    if (mode == 1 || mode == 2) {
        const QRect edit = address->geometry();
        // The sentence takes the edit's place but runs to 10 pixels from the right border: 417 -
        // 20 - 10 = 387 wide, against 377 for the edit.
        sentence->setGeometry(edit.left(), edit.top(), width() - edit.left() - 10, edit.height());
        // "您将添加\"" + t + "\"为联系人", t being the address.
        sentence->setText(QStringLiteral("您将添加\"") + Q(text) + QStringLiteral("\"为联系人"));
        sentence->show();
        addressLabel->hide();
        address->hide();
    }
    // The hidden edit is filled too, because SubmitAddContact reads the address from it in every
    // mode.
    address->setText(Q(text));
    message->clear();
    message->setEnabled(true);
    invitation->setEnabled(true);
    add->setEnabled(true);
    message->setFocus();
}

// Only emptiness counts here; the address syntax, the group and the own account are checked on
// submit.
void CAddUserDlg::OnAddressChanged()
{
    const bool any = !address->text().isEmpty();
    invitation->setEnabled(any);
    add->setEnabled(any);
    message->setEnabled(any);
}

bool CAddUserDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == message) {
        if (event->type() == QEvent::FocusIn && message->text() == Q(kMessagePlaceholder))
            message->clear();
        else if (event->type() == QEvent::FocusOut && message->text().isEmpty())
            message->setText(Q(kMessagePlaceholder));
    }
    // The base filter does not consume the event, so the edit still handles the focus change
    // itself after the text was swapped.
    return QWidget::eventFilter(watched, event);
}

// Gathers the controls and lets the free function decide. True means the caller may close the
// dialog; on a refusal the dialog stays open with the focus on the control to correct.
bool CAddUserDlg::SubmitAddContact()
{
    SubmitInput input;
    input.groupIndex = group->currentIndex();
    input.group = W(group->currentText());
    input.addresses = W(address->text());
    input.message = W(message->text());
    // The leading :: is needed: inside the class the plain name finds this method, not the free
    // function. Each request sent is recorded in the pending set, without which a later "both"
    // answer would be ignored.
    const SubmitResult result = ::SubmitAddContact(input, m_services.Context(), m_services.send, m_services.pending);
    if (result.refusal) {
        Notify(m_services, this, *result.refusal);
        if (result.focus == SubmitResult::Focus::Group)
            group->setFocus();
        else
            address->setFocus();
    }
    return result.ok;
}

void CAddUserDlg::OnPrevious()
{
    if (m_wizard) {
        m_wizard->show();
        m_wizard->raise();
        m_wizard->activateWindow();
    }
    // Must be set before Close(), which otherwise ends the wizard of a mode 1 dialog, the very
    // window just shown again.
    m_back = true;
    Close();
}

// m_closed is set before the wizard is closed, so a call coming back here during that step returns
// at once.
void CAddUserDlg::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    hide();
    // The hidden wizard ends with the dialog it led to, unless the user went back.
    if (m_mode == 1 && !m_back && m_wizard)
        m_wizard->Close();
    DestroyWindowHandle();
    ItemDestroyed();
}

void CAddUserDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
    Close();
}

// Enter submits only while the address field has the focus and the add button is enabled; from any
// other control it is swallowed.
void CAddUserDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (add->isEnabled() && focusWidget() == address && SubmitAddContact())
            Close();
        return;
    }
    // Escape is the cancel button's command.
    if (event->key() == Qt::Key_Escape) {
        Close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Returns 1 when the address was taken, 0 for a null pointer or any other message. wParam is the
// mode SetAddress gets.
intptr_t CAddUserDlg::WindowProc(uint32_t messageId, uintptr_t wParam, intptr_t lParam)
{
    if (messageId == WM_ADDUSER_SETADDR) {
        if (!lParam)
            return 0;
        SetAddress(static_cast<int>(wParam), *reinterpret_cast<const std::wstring*>(lParam));
        return 1;
    }
    return 0;
}

// ---- CAddUserRequestDlg ---------------------------------------------------------

CAddUserRequestDlg::CAddUserRequestDlg(const ContactRequestRecord& record, AddContactServices services)
    : QWidget(nullptr),
      m_services(std::move(services)),
      m_requester(record.from),
      m_text(record.text),
      m_requesterGroup(record.group)
{
    SetIcon(this, m_services);
    setWindowTitle(QStringLiteral("IM"));
    title = Label(this, Q(m_requester) + QStringLiteral(" 请求添加您为好友"), 15, 12, 333);
    message = Label(this, {}, 15, 38, kBaseWidth - 15, 20);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Label(this, QStringLiteral("您想:"), 15, 64, 100)->setObjectName(QStringLiteral("1379"));
    accept = new QRadioButton(QStringLiteral("同意并添加对方为好友"), this);
    accept->setGeometry(30, 86, 180, 22);
    refuse = new QRadioButton(QStringLiteral("拒绝"), this);
    refuse->setGeometry(230, 86, 100, 22);
    accept->setChecked(true);
    Label(this, QStringLiteral("将此联系人添加到该组:"), 30, 116, 150)->setObjectName(QStringLiteral("1377"));
    group = new QComboBox(this);
    group->setGeometry(184, 113, 160, 24);
    for (const std::wstring& entry : GroupComboEntries(m_services.Context().friends))
        group->addItem(Q(entry));
    group->setCurrentIndex(0);
    ok = Button(this, QStringLiteral("确定"), 158, 146, 90);
    cancel = Button(this, QStringLiteral("取消"), 256, 146, 90);
    setFixedSize(kBaseWidth, kBaseHeight);
    // Called once, after every control exists: it moves the controls relative to where they stand,
    // so a control added later would not be shifted and a second call would shift them all again.
    Layout();
    connect(ok, &QPushButton::clicked, this, [this] { OnConfirm(); });
    connect(cancel, &QPushButton::clicked, this, [this] { Close(); });
}

CAddUserRequestDlg::~CAddUserRequestDlg() = default;

// Fits the dialog to the message. Without a text the message label is hidden and the base size
// stays; with one, the text's width decides the number of lines, and all below the message moves
// down by the extra height.
void CAddUserRequestDlg::Layout()
{
    if (m_text.empty()) {
        message->hide();
        return;
    }
    const QString text = QStringLiteral("消息: ") + Q(m_text);
    message->setText(text);
    const QFontMetrics metrics(message->font());
    const int lineHeight = metrics.height();
    const int available = kBaseWidth - message->x();
    m_lines = RequestLineCount(metrics.horizontalAdvance(QStringLiteral("消息:") + Q(m_text)), available);
    m_extraHeight = RequestExtraHeight(m_lines, lineHeight);
    // Each line gets 6 pixels on top of the font height: 3 lines of a 16 pixel font make 3 * 22 =
    // 66 pixels.
    message->setGeometry(message->x(), message->y(), available, m_lines * (lineHeight + 6));
    if (m_extraHeight > 0) {
        // Direct children only: a control's inner parts move along with it and would be shifted
        // twice. With an extra height of 40 the OK button goes from y 146 to 186, and the window
        // grows by the same 40.
        for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w != title && w != message)
                w->move(w->x(), w->y() + m_extraHeight);
        setFixedSize(kBaseWidth, kBaseHeight + m_extraHeight);
    }
}

void CAddUserRequestDlg::CreateAndShow()
{
    // Asked for in the screen's top left corner, where the main window
    // often stands: the placement keeps it inside the work area and clear
    // of the main window and of every window on top (other users' clients).
    // A question the user must answer: above with a main window on top.
    windowplace::PlaceWindow(*this, QRect(QPoint(0, 0), size().grownBy(windowplace::FrameAllowance(*this))),
                             windowplace::Standing::WithMainWindow);
    show();
    raise();
    activateWindow();
}

// The same sender with a different text counts as another request and gets a dialog of its own;
// the group is not compared.
bool CAddUserRequestDlg::IsSameRequest(const std::pair<std::wstring, std::wstring>& request) const
{
    return m_requester == request.first && m_text == request.second;
}

// Accepting needs a real group, so entry 0 is refused and the dialog stays open; refusing needs
// none. The reply and the filing both read the controls, so they come before Close().
void CAddUserRequestDlg::OnConfirm()
{
    const bool accepting = accept->isChecked();
    if (accepting && group->currentIndex() == 0) {
        Notify(m_services, this, Refusal{kChooseGroupMessage});
        group->setFocus();
        return;
    }
    SendReply();
    if (accepting)
        AddAcceptedContact();
    Close();
}

// Builds the answer from the controls as they stand. The requester's own group goes back with it,
// since an accepting reply names both sides' groups. An empty reply is not sent.
void CAddUserRequestDlg::SendReply()
{
    const std::wstring reply = BuildRequestReply(m_requester, m_requesterGroup, W(group->currentText()),
                                                 accept->isChecked(), m_services.Context().account);
    if (m_services.send && !reply.empty())
        m_services.send(reply);
}

// Files the requester in the local friend list under the chosen group, or the requester's group
// when the combo has no text. friendAdded is called only for a new entry, so a friend already
// listed in that group is not announced again.
void CAddUserRequestDlg::AddAcceptedContact()
{
    const ContactContext context = m_services.Context();
    if (!context.friends)
        return;
    std::wstring target = W(group->currentText());
    if (target.empty())
        target = m_requesterGroup;
    const std::optional<FiledFriend> filed =
        FileFriend(*context.friends, m_requester, std::wstring(), target, context.directory);
    if (filed && filed->added && m_services.friendAdded)
        m_services.friendAdded(m_requester, *filed);
}

void CAddUserRequestDlg::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    hide();
    ItemDestroyed();
}

void CAddUserRequestDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
    Close();
}

void CAddUserRequestDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // With the focus on the group combo, Enter ends here without confirming, so picking a
        // group by keyboard does not send the answer.
        if (focusWidget() != group)
            OnConfirm();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- CVDBaseDlg -----------------------------------------------------------------

CVDPage::CVDPage(const QString& box, const std::vector<QString>& labels, QWidget* parent) : QWidget(parent)
{
    resize(340, 240);
    auto* frame = new QGroupBox(box, this);
    frame->setGeometry(0, 0, 340, 240);
    // Rows start at 26 and are 30 apart. Seven labels put the last field at 26 + 6 * 30 = 206,
    // ending at 230 inside the 240 pixel box; an eighth would run past it.
    int y = 26;
    for (const QString& label : labels) {
        Label(frame, label, 14, y + 2, 76);
        QLineEdit* edit = Edit(frame, 92, y, 232);
        // Display only: read-only and out of the focus chain, but drawn in
        // the normal text colour so the values stay readable.
        edit->setReadOnly(true);
        edit->setFocusPolicy(Qt::NoFocus);
        QPalette colours = edit->palette();
        colours.setColor(QPalette::Base, QColor(244, 244, 244));
        edit->setPalette(colours);
        fields.push_back(edit);
        y += 30;
    }
}

// Texts and fields pair up by position, so the lists in CVDBaseDlg::Refresh must keep the order of
// the labels given to the constructor. Surplus texts or fields are left alone.
void CVDPage::Show(const std::vector<std::wstring>& texts)
{
    for (size_t i = 0; i < fields.size() && i < texts.size(); ++i)
        fields[i]->setText(Q(texts[i]));
}


// m_services has to be initialised before m_logic, whose peer is built from it; the parameter
// itself has been moved from by then. A non-zero addMode makes the second button add the person as
// a friend.
CVDBaseDlg::CVDBaseDlg(const std::wstring& uid, int addMode, AddContactServices services)
    : QWidget(nullptr),
      m_services(std::move(services)),
      m_logic(uid, ServerPeerFor(m_services), PosterFor(this)),
      m_addMode(addMode)
{
    SetIcon(this, m_services);
    setWindowTitle(QStringLiteral("查看资料"));
    setFixedSize(497, 291);
    pageList = new CListboxSetting(this);
    pageList->setGeometry(21, 16, 102, 229);
    summary = new CVDPage(QStringLiteral("基本信息"),
                          {QStringLiteral("用户帐号:"), QStringLiteral("昵称:"), QStringLiteral("真实姓名:"),
                           QStringLiteral("性别:"), QStringLiteral("部门:"), QStringLiteral("职位:"),
                           QStringLiteral("手机号码:")},
                          this);
    detailsPage = new CVDPage(QStringLiteral("详细资料"),
                              {QStringLiteral("邮箱:"), QStringLiteral("籍贯:"), QStringLiteral("爱好:"),
                               QStringLiteral("生日:"), QStringLiteral("电话号码:"), QStringLiteral("备注:")},
                              this);
    summary->move(140, 5);
    detailsPage->move(140, 5);
    pageList->addItem(QStringLiteral("基本资料"));
    pageList->addItem(QStringLiteral("详细资料"));
    summary->show();
    detailsPage->hide();
    close = Button(this, QStringLiteral("关闭"), 290, 256, 90);
    addButton = Button(this, addMode ? QStringLiteral("加为好友") : QStringLiteral("更新"), 388, 256, 90);
    // Row and m_current are set before the signal is connected, so the first selection does not
    // run SelectPage during construction.
    pageList->setCurrentRow(0);
    m_current = 0;
    connect(pageList, &QListWidget::currentRowChanged, this, [this](int row) { SelectPage(row); });
    connect(close, &QPushButton::clicked, this, [this] { Close(); });
    connect(addButton, &QPushButton::clicked, this, [this] { OnAddFriend(); });
    m_logic.onChanged = [this] { Refresh(); };
    Refresh();
}

CVDBaseDlg::~CVDBaseDlg()
{
    // The callback goes first so that no Refresh reaches a dialog being destroyed; closing the
    // logic then drops its registration.
    m_logic.onChanged = nullptr;
    m_logic.Close();
}

// The row is taken in before the request goes out, so that the reply is merged onto the row's
// values and not overwritten by them.
void CVDBaseDlg::RequestVCard(const SearchResultRow& row)
{
    m_logic.FillFromSearchRow(row);
    m_logic.RequestVCard();
}

void CVDBaseDlg::Refresh()
{
    const ContactDetailsTexts& t = m_logic.Shown();
    summary->Show({t.account, t.nickname, t.fullName, t.gender, t.department, t.duty, t.mobile});
    detailsPage->Show({t.email, t.nativePlace, t.hobbies, t.birthday, t.telephone, t.remark});
}

// The list reports -1 when no row is current, which the range check ignores. Choosing the page
// already on show must return early too: the code below would show it and then hide it.
void CVDBaseDlg::SelectPage(int index)
{
    if (index < 0 || index > 1 || index == m_current)
        return;
    (index == 0 ? static_cast<QWidget*>(summary) : detailsPage)->show();
    (m_current == 0 ? static_cast<QWidget*>(summary) : detailsPage)->hide();
    m_current = index;
}

// Works in add mode only. The uid passes the same check as a chosen search result and goes to the
// owner window as WM_ADDUSER_CHOSEN; this dialog stays open beside the add dialog.
void CVDBaseDlg::OnAddFriend()
{
    if (!m_addMode)
        return;
    const std::wstring uid = m_logic.Uid();
    if (const auto refusal = CheckSingleAddress(uid, true, m_services.Context())) {
        Notify(m_services, this, *refusal);
        return;
    }
    platform::SendMessage(m_owner, WM_ADDUSER_CHOSEN, 0, reinterpret_cast<intptr_t>(&uid));
}

void CVDBaseDlg::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    // The request is withdrawn at once rather than at destruction, so a reply arriving in between
    // has no effect.
    m_logic.Close();
    hide();
    ItemDestroyed();
}

void CVDBaseDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
    Close();
}

void CVDBaseDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        Close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- CContactDialogs ------------------------------------------------------------

CContactDialogs::CContactDialogs(AddContactServices services) : m_services(std::move(services))
{
    // Must precede the first dialog: dialogs get a copy of the services, and a wizard's results
    // page finds the details manager only through this pointer.
    m_services.details = &m_details;
    CreateWindowHandle();
}

CContactDialogs::~CContactDialogs()
{
    // The dialogs go before the handle, because wizards and details dialogs send their addresses
    // to this window.
    DestroyAll();
    DestroyWindowHandle();
}

void CContactDialogs::DestroyAll()
{
    // Wizards go before the details dialogs, since a results page opens and looks up dialogs in
    // m_details.
    m_wizards.DestroyAll();
    m_addDialogs.DestroyAll();
    m_requests.DestroyAll();
    m_details.DestroyAll();
}

// Starts adding a friend, with at most one wizard at a time. Returns 1 when refused because the
// user is offline (presence 0 or less), 0 in every other case, including when no wizard could be
// made.
int CContactDialogs::OnAddFriendCommand(int presence)
{
    if (presence <= 0) {
        Notify(m_services, nullptr, Refusal{L"离线状态不能添加好友"});
        return 1;
    }
    if (CAddUserBaseDlg* wizard = m_wizards.Peek()) {
        // A hidden wizard has usually given way to the add dialog it opened, so that dialog is
        // raised instead. When that dialog is gone, the wizard itself is shown again.
        QWidget* target = wizard->isVisible() || !m_fromWizard ? static_cast<QWidget*>(wizard) : m_fromWizard.data();
        target->show();
        target->raise();
        target->activateWindow();
        return 0;
    }
    CAddUserBaseDlg* wizard = m_wizards.GetItem(m_services);
    if (!wizard)
        return 0;
    if (!wizard->OnInitDialog()) {
        wizard->Close();
        return 0;
    }
    // Set before the wizard is shown: it forwards addresses to this window, and hands the same
    // handle to the results page when that is created.
    wizard->SetNotifyWindow(GetSafeHwnd());
    windowplace::PlaceCentred(*wizard);
    wizard->show();
    return 0;
}

// Opens an add dialog, which stays independent of any others already open. The address is passed
// by message after the dialog is up, and an empty one is not passed, leaving a blank dialog to
// type in. Null when no dialog could be made.
CAddUserDlg* CContactDialogs::OpenAddContactDialog(const std::wstring& address, int mode)
{
    CAddUserDlg* dialog = m_addDialogs.CreateItem(m_services);
    if (!dialog)
        return nullptr;
    dialog->CreateAndShow();
    if (!address.empty())
        platform::SendMessage(dialog->GetSafeHwnd(), WM_ADDUSER_SETADDR, static_cast<uintptr_t>(mode),
                            reinterpret_cast<intptr_t>(&address));
    if (mode == 1) {
        // Only a dialog reached from the typed address is tied to the wizard: it can go back to
        // it, and closing it ends it.
        m_fromWizard = dialog;
        dialog->SetWizard(m_wizards.Peek());
    }
    m_lastAdd = dialog;
    return dialog;
}

// A request repeated with the same sender and text while its dialog is open gives null and no
// second window. Once that dialog is closed, the same request opens a new one.
CAddUserRequestDlg* CContactDialogs::OnContactRequest(const ContactRequestRecord& record)
{
    const std::pair<std::wstring, std::wstring> key{record.from, record.text};
    if (m_requests.FindItem([&](CAddUserRequestDlg* d) { return d->IsSameRequest(key); }))
        return nullptr;
    CAddUserRequestDlg* dialog = m_requests.CreateItem(record, m_services);
    if (dialog)
        dialog->CreateAndShow();
    return dialog;
}

CAddUserRequestDlg* CContactDialogs::FindRequestDialog(const std::wstring& from)
{
    return m_requests.FindItem([&](CAddUserRequestDlg* d) { return d->Requester() == from; });
}

// The pending set decides whether the answer counts; without one it is ignored. friendAdded runs
// only when a new entry was made, so an answer for someone already listed in the group adds
// nothing.
AnswerOutcome CContactDialogs::OnContactAnswer(const ContactAnswer& answer, const std::wstring& displayName)
{
    if (!m_services.pending)
        return {};
    AnswerOutcome outcome = ApplyContactAnswer(answer, *m_services.pending, m_services.Context().friends, displayName,
                                               m_services.Context().directory);
    if (outcome.filed && outcome.filed->added && m_services.friendAdded)
        m_services.friendAdded(answer.from, *outcome.filed);
    return outcome;
}

intptr_t CContactDialogs::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    (void)wParam;
    switch (message) {
    // A typed address: the wizard is hidden, not closed, because mode 1 offers the way back to it.
    case WM_ADDUSER_TYPED:
        if (CAddUserBaseDlg* wizard = m_wizards.Peek())
            wizard->hide();
        if (lParam)
            OpenAddContactDialog(*reinterpret_cast<const std::wstring*>(lParam), 1);
        return 0;
    // A chosen address, from the results page or a details dialog. The wizard stays visible, so
    // more people can be added from the same results. Mode 2 is used whatever wParam the sender
    // gave.
    case WM_ADDUSER_CHOSEN:
        if (!lParam)
            return 0;
        OpenAddContactDialog(*reinterpret_cast<const std::wstring*>(lParam), 2);
        return 1;
    default:
        return 0;
    }
}
