/*
 * Runs a modal dialog for picking message receivers, along with the two directories that feed it,
 * one over the organisation tree and one over the friend list. The dialog reads the group names
 * once, while it is built, and asks for rows again at each change of group. Group index 0 stands
 * for "全部", and index k + 1 for entry k of the names. Picked uids are put in front of the text of
 * a box, and OnBoxChanged keeps m_receiverText and m_copyText in step with the boxes. OK hands the
 * texts to the opener in a window message before the dialog closes.
 */
#include "proclaim/receiver_picker.h"

#include "directory/friend_list.h"
#include "directory/org_manager.h"
#include "utility/user_set.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cwctype>
#include <utility>

namespace {

const QString kMailPrompt = QStringLiteral("键入收件地址或直接从列表中选择:");
const QString kPhonePrompt = QStringLiteral("键入手机用户ID或直接从列表中选择:");

std::wstring Lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

// Returns a reference to one of its arguments, so they must outlive the use of the result. When a
// and b are empty, c comes back even if it is empty too.
const std::wstring& FirstNonEmpty(const std::wstring& a, const std::wstring& b, const std::wstring& c)
{
    return !a.empty() ? a : !b.empty() ? b : c;
}

// Pre-order over the group nodes from `start` and its following siblings
// (`withSiblings`) or from `start`'s subtree only; iterative, so any depth
// is safe. `visit` gets the node and its depth below `start`.
template <typename Visit>
void WalkGroups(const GroupNode* start, bool withSiblings, Visit visit)
{
    std::vector<std::pair<const GroupNode*, int>> stack;
    if (start)
        stack.emplace_back(start, 0);
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        // The sibling goes on the stack before the child, so the child's whole subtree is popped
        // first. For A with child A1 and sibling B the visits are A, A1, B. The depth test keeps
        // the siblings of the start node out of a subtree walk, while those further down are still
        // followed.
        if ((withSiblings || depth > 0) && node->nextSibling)
            stack.emplace_back(node->nextSibling, depth);
        if (node->firstChild)
            stack.emplace_back(node->firstChild, depth + 1);
        // Other kinds of node are not visited, but their children and siblings were already pushed
        // above, so groups beneath them are still reached.
        if (node->kind == GroupNode::kGroup && node->group)
            visit(*node, depth);
    }
}

// The user list's cells: grid lines on their right and bottom edges, and
// the text of the row under the mouse underlined.
class ReceiverCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        // The base class has painted by now, so the lines lie on top of the cell. The pen is put
        // back afterwards because the view uses the same painter for the next cells.
        painter->save();
        painter->setPen(QColor::fromRgb(kReceiverGridRgb));
        const QRect r = option.rect;
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }

protected:
    // The base paint calls this on its own copy of the option, so the underline stays with the one
    // cell being drawn.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->state & QStyle::State_MouseOver)
            option->font.setUnderline(true);
    }
};

// Copies names and ids at construction, in parallel vectors: entry i of both belongs to group
// index i + 1. The manager itself is held by reference and must outlive this object.
class OrgDirectory : public IReceiverDirectory {
public:
    explicit OrgDirectory(const CUserOrgCtrlManager& org) : m_org(org)
    {
        // Held to the end of the constructor, as the walk follows raw node pointers. What is kept
        // afterwards are copies of the strings.
        auto lock = m_org.store().Lock();
        const GroupNode* first = m_org.GetFirstChildGroup(m_org.store().Root());
        // "全部" is answered with the subtree of this first group. If there is none, m_allId stays
        // empty and Rows(0) returns no rows.
        if (first && first->group)
            m_allId = first->group->id;
        WalkGroups(first, true, [&](const GroupNode& node, int depth) {
            // Two spaces of indent for each level, so a group at depth 2 is shown after four
            // spaces.
            m_entries.push_back(std::wstring(2 * depth, L' ') + node.group->name);
            m_ids.push_back(node.group->id);
        });
    }
    std::vector<std::wstring> GroupEntries() override { return m_entries; }
    std::vector<ReceiverRow> Rows(int index) override
    {
        std::vector<ReceiverRow> rows;
        // Index 0 takes m_allId and index 3 takes m_ids[2]. A negative index, or one past the last
        // group, gives a null pointer and so an empty list.
        const std::wstring* id = index == 0 ? &m_allId
                                 : index > 0 && index <= static_cast<int>(m_ids.size()) ? &m_ids[index - 1]
                                                                                       : nullptr;
        if (!id || id->empty())
            return rows;
        const CUserStore& store = m_org.store();
        // Covers both the lookup and the copying of the users' strings. If the lookup yields a
        // null node, WalkGroups visits nothing and the result is empty.
        auto lock = store.Lock();
        // Looked up now: the tree may have been parsed again since the combo was filled.
        WalkGroups(store.FindGroup(*id), false, [&](const GroupNode& node, int) {
            std::vector<UserEntry*> users;
            store.GetUsers(node.group->id, -1, users);
            for (const UserEntry* user : users)
                rows.push_back({FirstNonEmpty(user->realName, user->nickname, user->uid), user->uid});
        });
        return rows;
    }

private:
    const CUserOrgCtrlManager& m_org;
    std::wstring m_allId;
    std::vector<std::wstring> m_entries;
    std::vector<std::wstring> m_ids;
};

// Works by group name instead of id, and reads the members afresh in each Rows call. A row prefers
// the nickname to the real name, the reverse of OrgDirectory. The friend manager is held by
// reference and must outlive this object.
class FriendDirectory : public IReceiverDirectory {
public:
    explicit FriendDirectory(const CFrindListMgr& friends) : m_friends(friends)
    {
        std::vector<GroupInfo*> groups;
        m_friends.GetGroupsInOrder(groups);
        for (const GroupInfo* group : groups)
            m_names.push_back(group->name);
    }
    std::vector<std::wstring> GroupEntries() override { return m_names; }
    std::vector<ReceiverRow> Rows(int index) override
    {
        std::vector<ReceiverRow> rows;
        auto lock = m_friends.store().Lock();
        for (size_t k = 0; k < m_names.size(); ++k) {
            // Index 0 lets every group through; index 2 lets through only k = 1. A negative index
            // becomes a huge unsigned value that matches no group, so the result is empty.
            if (index != 0 && static_cast<size_t>(index) != k + 1)
                continue;
            std::vector<UserEntry*> users;
            m_friends.GetGroupUsers(m_names[k], users);
            // A user without a name shows the uid, under "全部" as under
            // a single group, so that no row is blank.
            for (const UserEntry* user : users)
                rows.push_back({FirstNonEmpty(user->nickname, user->realName, user->uid), user->uid});
        }
        return rows;
    }

private:
    const CFrindListMgr& m_friends;
    std::vector<std::wstring> m_names;
};

} // namespace

std::unique_ptr<IReceiverDirectory> MakeOrgReceiverDirectory(const CUserOrgCtrlManager& org)
{
    return std::make_unique<OrgDirectory>(org);
}

std::unique_ptr<IReceiverDirectory> MakeFriendReceiverDirectory(const CFrindListMgr& friends)
{
    return std::make_unique<FriendDirectory>(friends);
}

// The organisation tree is used only when settings exist and enable_struct is set. Null settings
// lead to the friend list.
std::unique_ptr<IReceiverDirectory> MakeReceiverDirectory(const CUserSet* settings, const CUserOrgCtrlManager& org,
                                                          const CFrindListMgr& friends)
{
    if (settings && settings->enable_struct)
        return MakeOrgReceiverDirectory(org);
    return MakeFriendReceiverDirectory(friends);
}

// Puts the new uid in front: "c" added to "a;b" gives "c;a;b". An empty box gets the uid alone,
// with no separator. A uid already in the text is not looked for, so adding it twice lists it
// twice.
std::wstring AddReceiver(const std::wstring& boxText, const std::wstring& uid)
{
    return boxText.empty() ? uid : uid + L";" + boxText;
}

// Finds the first row whose uid contains the text, ignoring case; names are not searched. Empty
// text is contained in any uid, so it gives row 0, or -1 when there are no rows.
int FindTypedRow(const std::vector<ReceiverRow>& rows, const std::wstring& text)
{
    const std::wstring wanted = Lower(text);
    for (size_t i = 0; i < rows.size(); ++i)
        if (Lower(rows[i].uid).find(wanted) != std::wstring::npos)
            return static_cast<int>(i);
    return -1;
}

// Gives the number of extra lines, from 0 to 2. For a box 200 wide, a text of 199 gives 0, 200 and
// 399 give 1, and 400 or more gives 2. A box without a width yet gives 0.
int ReceiverBoxGrowth(int textWidth, int boxWidth)
{
    if (boxWidth <= 0 || textWidth < boxWidth)
        return 0;
    return textWidth < 2 * boxWidth ? 1 : 2;
}

// Takes ownership of the input and the directory. A null input is replaced by a default one, so
// later code can use m_input without a check. A null directory leaves "全部" as the only group, with
// an empty list.
CDlgSelectReceiver::CDlgSelectReceiver(int mode, std::unique_ptr<ReceiverPickerInput> input,
                                       std::unique_ptr<IReceiverDirectory> directory, platform::WindowHandle opener,
                                       QWidget* parent)
    : QDialog(parent),
      m_mode(mode),
      m_input(input ? std::move(input) : std::make_unique<ReceiverPickerInput>()),
      m_directory(std::move(directory)),
      m_opener(opener)
{
    setWindowTitle(QStringLiteral("选择收件人"));
    setModal(true);
    resize(420, 460);

    prompt = new QLabel(this);
    search = new QLineEdit(this);
    groups = new QComboBox(this);
    users = new QTreeWidget(this);
    auto* chosenLabel = new QLabel(QStringLiteral("选中用户"), this);
    toButton = new QPushButton(QStringLiteral("收件人->"), this);
    copyButton = new QPushButton(QStringLiteral("抄送->"), this);
    receiverBox = new QPlainTextEdit(this);
    copyBox = new QPlainTextEdit(this);
    okButton = new QPushButton(QStringLiteral("确定"), this);
    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    okButton->setDefault(true);

    users->setColumnCount(2);
    users->setRootIsDecorated(false);
    users->setSelectionMode(QAbstractItemView::ExtendedSelection);
    users->setSelectionBehavior(QAbstractItemView::SelectRows);
    users->setAllColumnsShowFocus(true);
    users->header()->resizeSection(0, 190);
    users->header()->resizeSection(1, 180);
    // Grid lines and an underlined hovered row, as the list's styles ask.
    users->setItemDelegate(new ReceiverCellDelegate(users));
    // The delegate underlines by State_MouseOver, which needs the viewport to follow the mouse
    // while no button is pressed.
    users->viewport()->setAttribute(Qt::WA_Hover);
    users->setMouseTracking(true);

    // Must be set before the first SetBox, because OnBoxChanged computes the box height from it.
    m_lineHeight = QFontMetrics(receiverBox->font()).lineSpacing();
    for (QPlainTextEdit* box : {receiverBox, copyBox}) {
        box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // There is no scroll bar to show that text continues, so the box gets taller instead, by
        // up to two lines.
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->setFixedHeight(m_lineHeight + 10);
        // The growth is kept on the widget itself, so the two boxes grow independently through the
        // same OnBoxChanged.
        box->setProperty("growth", 0);
    }

    auto* top = new QVBoxLayout(this);
    top->addWidget(prompt);
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(search, 1);
    searchRow->addWidget(new QLabel(QStringLiteral("显示部门:"), this));
    searchRow->addWidget(groups, 1);
    top->addLayout(searchRow);
    top->addWidget(users, 1);
    top->addWidget(chosenLabel);
    auto* boxes = new QGridLayout;
    boxes->addWidget(toButton, 0, 0, Qt::AlignTop);
    boxes->addWidget(receiverBox, 0, 1);
    boxes->addWidget(copyButton, 1, 0, Qt::AlignTop);
    boxes->addWidget(copyBox, 1, 1);
    top->addLayout(boxes);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    top->addLayout(buttons);

    // Phone mode has no copies: the copy widgets are disabled and hidden, and the input's copyText
    // is not read.
    if (PhoneMode()) {
        m_receiverText = m_input->receiverText;
        copyButton->setEnabled(false);
        copyBox->setEnabled(false);
        copyButton->hide();
        copyBox->hide();
        prompt->setText(kPhonePrompt);
        users->setHeaderLabels({QStringLiteral("称呼"), QStringLiteral("用户ID")});
    } else {
        m_receiverText = m_input->receiverText;
        m_copyText = m_input->copyText;
        // With this link text the copy box still shows its text but cannot be edited, and its
        // button is off.
        if (m_input->copyLinkText == L"添加抄送") {
            copyButton->setEnabled(false);
            copyBox->setEnabled(false);
        }
        prompt->setText(kMailPrompt);
        users->setHeaderLabels({QStringLiteral("称呼"), QStringLiteral("电子邮件")});
    }

    // Must come first: it takes index 0 and moves the directory's entries to 1 and up, the
    // numbering Rows expects.
    groups->addItem(QStringLiteral("全部"));
    if (m_directory)
        for (const std::wstring& entry : m_directory->GroupEntries())
            groups->addItem(QString::fromStdWString(entry));
    groups->setCurrentIndex(0);
    // Called directly because the combo's signal is not connected until further down.
    FillUserList();

    SetBox(receiverBox, m_receiverText);
    if (!PhoneMode())
        SetBox(copyBox, m_copyText);
    connect(receiverBox, &QPlainTextEdit::textChanged, this, [this] { OnBoxChanged(receiverBox); });
    connect(copyBox, &QPlainTextEdit::textChanged, this, [this] { OnBoxChanged(copyBox); });
    connect(groups, &QComboBox::currentIndexChanged, this, [this] { FillUserList(); });
    connect(users, &QTreeWidget::itemDoubleClicked, this, [this] { OnUserDoubleClick(); });
    connect(toButton, &QPushButton::clicked, this, [this] { AddSelectedToRecipients(); });
    connect(copyButton, &QPushButton::clicked, this, [this] { AddSelectedToCopies(); });
    connect(search, &QLineEdit::textChanged, this, [this] { FindTypedAddress(); });
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    users->setFocus();
    // Selects the first user so that the "收件人->" button has something to add at once. An empty
    // list has no such item.
    if (QTreeWidgetItem* first = users->topLevelItem(0)) {
        first->setSelected(true);
        users->setCurrentItem(first);
    }
}

CDlgSelectReceiver::~CDlgSelectReceiver() = default;

// Keeps m_rows and the tree items in the same order, which FindTypedAddress relies on when it uses
// a row number as an item index. Sorting the tree alone would break that. A combo with no current
// entry reports -1 and is treated as "全部".
void CDlgSelectReceiver::FillUserList()
{
    users->clear();
    m_rows = m_directory ? m_directory->Rows(std::max(0, groups->currentIndex())) : std::vector<ReceiverRow>{};
    QList<QTreeWidgetItem*> items;
    for (const ReceiverRow& row : m_rows)
        items.push_back(new QTreeWidgetItem({QString::fromStdWString(row.name), QString::fromStdWString(row.uid)}));
    users->addTopLevelItems(items);
}

// Adds one user, the topmost selected row, and stops there even if more are selected. Phone mode
// always fills the receiver box; otherwise the input's target decides, with "RECVER" meaning the
// receiver box and anything else the copy box.
void CDlgSelectReceiver::OnUserDoubleClick()
{
    for (int i = 0; i < users->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = users->topLevelItem(i);
        if (!item->isSelected())
            continue;
        const std::wstring uid = item->text(1).toStdWString();
        if (uid.empty())
            return;
        const bool toRecipients = PhoneMode() || m_input->target == L"RECVER";
        if (toRecipients)
            SetBox(receiverBox, AddReceiver(m_receiverText, uid));
        else
            SetBox(copyBox, AddReceiver(m_copyText, uid));
        return;
    }
}

void CDlgSelectReceiver::AddSelectedToRecipients()
{
    AddSelected(false);
}

void CDlgSelectReceiver::AddSelectedToCopies()
{
    AddSelected(true);
}

// Builds the whole text first and writes the box once. Since each uid goes in front, rows A and B
// selected from the top with "x" in the box give "B;A;x". Rows without a uid are skipped.
void CDlgSelectReceiver::AddSelected(bool copies)
{
    std::wstring text = copies ? m_copyText : m_receiverText;
    for (int i = 0; i < users->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = users->topLevelItem(i);
        const std::wstring uid = item->text(1).toStdWString();
        if (item->isSelected() && !uid.empty())
            text = AddReceiver(text, uid);
    }
    SetBox(copies ? copyBox : receiverBox, text);
}

void CDlgSelectReceiver::FindTypedAddress()
{
    users->clearSelection();
    const int row = FindTypedRow(m_rows, search->text().toStdWString());
    // Without a match the first row is taken, so a row stays selected whatever is typed. The item
    // is null only when the list is empty.
    QTreeWidgetItem* item = users->topLevelItem(row >= 0 ? row : 0);
    if (!item)
        return;
    item->setSelected(true);
    // NoUpdate moves the current item without touching the selection, which was set just above.
    users->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    users->scrollToItem(item);
}

// The direct call to OnBoxChanged serves the constructor, where textChanged is not connected yet.
// Later the signal has already done the work, and the second call finds the same length and keeps
// the growth.
void CDlgSelectReceiver::SetBox(QPlainTextEdit* box, const std::wstring& text)
{
    box->setPlainText(QString::fromStdWString(text));
    OnBoxChanged(box);
}

// Runs for typed and for set text alike. A box only gets taller while its text gets longer, keeps
// its height when text is deleted, and drops back to one line once it is empty.
void CDlgSelectReceiver::OnBoxChanged(QPlainTextEdit* box)
{
    std::wstring& stored = box == receiverBox ? m_receiverText : m_copyText;
    const std::wstring text = box->toPlainText().toStdWString();
    // Compared before the stored copy is overwritten, or the text would never count as longer.
    const bool longer = text.size() > stored.size();
    stored = text;
    int growth = box->property("growth").toInt();
    if (text.empty()) {
        growth = 0;
    } else if (longer) {
        // Measures the text as one unwrapped line; ReceiverBoxGrowth turns the ratio to the box
        // width into extra lines.
        const int width = QFontMetrics(box->font()).horizontalAdvance(QString::fromStdWString(text));
        growth = std::max(growth, ReceiverBoxGrowth(width, box->viewport()->width()));
    }
    box->setProperty("growth", growth);
    // With a line height of 15 and a growth of 2 this gives 15 * 3 + 10 = 55 pixels.
    box->setFixedHeight(m_lineHeight * (1 + growth) + 10);
}

// The message carries the addresses of these two local strings, so its handler must copy what it
// needs before returning, as CSendPhoneMsgDlg::WindowProc does. In phone mode the second pointer
// is 0, and a handler must allow for that.
void CDlgSelectReceiver::accept()
{
    const std::wstring to = receiverBox->toPlainText().toStdWString();
    const std::wstring copy = copyBox->toPlainText().toStdWString();
    platform::SendMessage(m_opener, WM_RECEIVERS_CHOSEN, reinterpret_cast<uintptr_t>(&to),
                        PhoneMode() ? 0 : reinterpret_cast<intptr_t>(&copy));
    QDialog::accept();
}
