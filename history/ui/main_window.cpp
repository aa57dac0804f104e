#include "main_window.h"
#include "qt_text.h"
#include "common/window_place.h"
#include "controls/file_dialogs.h"
#include "controls/window_placer.h"

#include "dialogs.h"
#include "ledra_app.h"
#include "richedit/picture_objects.h"
#include "richedit/picture_save.h"

#include "imagectl/class_table.h"
#include "imagectl/image_animation.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/text.h"
#include "skin/skin_engine.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QTimer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStyle>
#include <QShortcut>
#include <QStandardPaths>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextFrame>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <ctime>
#include <utility>

namespace {

constexpr int kDataRole = Qt::UserRole;
constexpr int kGroupRole = Qt::UserRole + 1;   // the organisation group's id

using ledra_text::Q;

// The room a window's frame takes around its client area. Before its first
// showing a window's frame is not known yet: a shown neighbour's frame is
// taken as its measure, else room for a caption is kept.
QMargins FrameAllowance(const QWidget* window, const QWidget* neighbour = nullptr)
{
    for (const QWidget* known : {window, neighbour})
        if (const QWindow* handle = known ? known->windowHandle() : nullptr; handle && known->isVisible())
            return handle->frameMargins();
    // Before the window manager has framed the window: a caption and thin
    // borders on the other sides.
    const int border = std::max(1, window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth));
    return QMargins(border, window->style()->pixelMetric(QStyle::PM_TitleBarHeight) + border, border, border);
}

std::wstring UidOfNode(const std::wstring& data)
{
    for (const wchar_t* prefix : {L"frd_msg*", L"org_msg*"}) {
        const size_t at = data.find(prefix);
        if (at != std::wstring::npos)
            return data.substr(at + std::wcslen(prefix));
    }
    return {};
}

// Where the picture object of `insertionIndex` stands in the document; -1
// when it is not there. A page holds at most a page of entries.
int PositionOfObject(const QTextDocument& document, int insertionIndex)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
            if (CPictureObjects::InsertionIndexOf(it.fragment().charFormat()) == insertionIndex)
                return it.fragment().position();
    return -1;
}

} // namespace

QRect FitInside(const QRect& wanted, const QRect& available)
{
    if (!available.isValid())
        return wanted;
    const auto box = [](const QRect& r) {
        return windowplace::Box{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    };
    const windowplace::Box fitted = windowplace::FitInside(box(wanted), box(available));
    return QRect(fitted.left, fitted.top, fitted.width(), fitted.height());
}

CMainWnd::CMainWnd(const HistoryOptions& options, const std::wstring& appDir)
    : m_options(options), m_reader(options.dataFolder, appDir)
{
    setObjectName(QStringLiteral("UITitleFrame"));
    setWindowTitle(Q(kMainWindowTitle));
    // No window icon of its own: the program ships no icon picture, so the
    // desktop's default icon stands for it.
    PlaceOnScreen();

    m_parser.SetPictures(true);
    m_parser.SetTimeFormat(L"%Y-%m-%d %H:%M:%S");
    m_parser.SetFaceFolder(appDir + L"face/");
    m_parser.SetPictureFolder(options.dataFolder + platform::kPictureFolderName);
    m_parser.SetTextLimit(CMsgWriter::kShownChars);
    m_counter = std::make_unique<CSearchCounter>(m_reader.StorePath(), [this](uint64_t ticket, int count) {
        QMetaObject::invokeMethod(this, [this, ticket, count] { CountArrived(ticket, count); }, Qt::QueuedConnection);
    });
    m_browser = std::make_unique<CHistoryBrowser>(
        m_reader, m_parser, options.account, [] { return static_cast<int64_t>(std::time(nullptr)); },
        [this](uint64_t ticket, const his_feild_st& filter) { m_counter->Start(ticket, filter); });
    m_browser->SetCurrentContact(options.peer);
    // Damage is met inside a store call; the box waits until that is done.
    m_reader.SetDamageNotify([this] { QMetaObject::invokeMethod(this, [this] { TellDamage(); }, Qt::QueuedConnection); });
    QMetaObject::invokeMethod(this, [this] { TellDamage(); }, Qt::QueuedConnection);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("tree"));
    m_tree->setHeaderHidden(true);
    m_tree->setMinimumWidth(160);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);

    m_viewBack = new QWidget(this);
    m_viewBack->setObjectName(QStringLiteral("richeditbk"));
    m_view = new QTextBrowser(m_viewBack);
    m_view->setObjectName(QStringLiteral("richshow"));
    m_view->setReadOnly(true);
    m_view->setOpenLinks(false);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* backLayout = new QVBoxLayout(m_viewBack);
    backLayout->setContentsMargins(0, 0, 0, 0);
    backLayout->addWidget(m_view);
    // Double clicks on pictures open them.
    m_view->viewport()->installEventFilter(this);
    m_writer.Attach(m_view->document());
    m_pictures = new CPictureObjects([] { return pictel::CreateImageAnimation(); }, this);
    m_pictures->Install(m_view->document());
    m_writer.SetPictureObjects(m_pictures);
    // A picture decoded off this thread is swapped in as it arrives; one
    // that came out other than its placeholder's size (it did not decode)
    // has its line laid out again.
    connect(m_pictures, &CPictureObjects::PictureArrived, this, [this](int insertionIndex, bool resized) {
        if (resized)
            if (const int position = PositionOfObject(*m_view->document(), insertionIndex); position >= 0)
                m_view->document()->markContentsDirty(position, 1);
        m_view->viewport()->update();
    });
    // The controls step their frames on their own timers; the view repaints
    // every 100 ms so the frames appear.
    auto* repaint = new QTimer(this);
    connect(repaint, &QTimer::timeout, this, [this] {
        if (m_pictures->Count() > 0)
            m_view->viewport()->update();
    });
    repaint->start(100);
    m_writer.SetFileLinkCallback([this](const LinkInfo& link) { m_fileLinks.push_back(link); });

    m_first = MakeButton(this, "first", QStringLiteral("|<"));
    m_prev = MakeButton(this, "pre", QStringLiteral("<"));
    m_pageBox = new QLineEdit(this);
    m_pageBox->setObjectName(QStringLiteral("page"));
    m_pageBox->setMaximumWidth(48);
    m_pageBox->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_pageBox));
    m_sumLabel = new QLabel(this);
    m_sumLabel->setObjectName(QStringLiteral("sumpagelable"));
    m_next = MakeButton(this, "next", QStringLiteral(">"));
    m_last = MakeButton(this, "last", QStringLiteral(">|"));
    auto* query = MakeButton(this, "query", QStringLiteral("查找"));
    auto* exportButton = MakeButton(this, "export", QStringLiteral("导出"));
    auto* del = MakeButton(this, "del_mgr", QStringLiteral("删除"));
    m_return = MakeButton(this, "return", QStringLiteral("返回"));
    m_return->setVisible(false);

    if (!PlaceInSkinForm(appDir))
        PlaceInOwnLayout();

    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { OnItemClicked(item); });
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { FillGroup(item); });
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { ShowTreeMenu(p); });
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { ShowViewMenu(p); });
    connect(m_view, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        int start = 0, end = 0;
        if (CMsgWriter::ParseLinkHref(url.toString(), start, end)) {
            ClickLink(start, end);
            return;
        }
        const QString address = CMsgWriter::SafeWebAddress(url.toString());
        if (!address.isEmpty())
            QDesktopServices::openUrl(QUrl(address));
    });
    connect(m_first, &QPushButton::clicked, this, [this] { m_browser->First(); Draw(); });
    connect(m_next, &QPushButton::clicked, this, [this] { m_browser->Next(); Draw(); });
    connect(m_prev, &QPushButton::clicked, this, [this] {
        m_browser->Prev();
        m_browser->Page().firstVisible = -1;
        Draw();
    });
    connect(m_last, &QPushButton::clicked, this, [this] {
        m_browser->Last();
        m_browser->Page().firstVisible = -1;
        Draw();
    });
    connect(m_pageBox, &QLineEdit::returnPressed, this, [this] {
        m_browser->GoTo(m_pageBox->text().toStdWString());
        Draw();
    });
    connect(query, &QPushButton::clicked, this, [this] { ShowSearch(); });
    // The search dialog closes when "query" loses the focus to another
    // control of this window.
    query->installEventFilter(this);
    connect(exportButton, &QPushButton::clicked, this, [this] { Export(); });
    connect(del, &QPushButton::clicked, this, [this] { ShowDelete(); });
    connect(m_return, &QPushButton::clicked, this, [this] { Back(); });

    // Alt+Left and Alt+Right page through the view wherever the focus is
    // (the view itself would take them as history navigation).
    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    connect(back, &QShortcut::activated, this, [this] { PageKey(false); });
    auto* forward = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Right), this);
    connect(forward, &QShortcut::activated, this, [this] { PageKey(true); });

    UpdatePager();
}

CMainWnd::~CMainWnd()
{
    // An export still running is given up (its temporary removed) before
    // anything it reports to goes.
    m_exporter.reset();
    if (m_exportTimer)
        QApplication::restoreOverrideCursor();
}

// Windows builds this window with the DuiLib kit from the skin file
// "title.xml" in the folder "skin\history_skin\" of the archive "skin1.zip"
// (its menus and dialogs, likewise, from skin files of their own). The kit
// is Windows-only: here the window is Qt widgets set in the places of the
// program's own skin form, the menus are QMenus, the window manager draws the
// caption buttons
// ("closebtn", "minbtn", "maxbtn", "restorebtn"), and the kit's notifications
// ("itemclick", "selectchanged", "killfocus", "menu_msg") are Qt signals and
// events.
bool CMainWnd::PlaceInSkinForm(const std::wstring& appDir)
{
    m_skin.reset(OpenSkinW(appDir + L"skin/OvikIm.dui", appDir + L"skin/BlueIce.skn"));
    ISkinForm* form = m_skin ? m_skin->OpenForm(L"LedraMain", this) : nullptr;
    if (!form)
        return false;
    // Every widget of the window sits in the form's host of its own name.
    const QList<QWidget*> widgets = {m_tree,  m_viewBack, m_return,   findChild<QPushButton*>(QStringLiteral("query")),
                                     findChild<QPushButton*>(QStringLiteral("export")),
                                     findChild<QPushButton*>(QStringLiteral("del_mgr")),
                                     m_first, m_prev,     m_pageBox,  m_sumLabel, m_next, m_last};
    std::vector<ISkinElement*> hosts;
    for (QWidget* widget : widgets) {
        hosts.push_back(form->FindChild(widget->objectName().toStdWString()));
        if (!hosts.back()) {
            // A form without all the places is of no use: hide it.
            form->GetWidget()->hide();
            return false;
        }
    }
    for (size_t i = 0; i < hosts.size(); ++i)
        hosts[i]->Attach(widgets[static_cast<qsizetype>(i)]);
    m_form = form;
    return true;
}

void CMainWnd::PlaceInOwnLayout()
{
    auto* query = findChild<QPushButton*>(QStringLiteral("query"));
    auto* exportButton = findChild<QPushButton*>(QStringLiteral("export"));
    auto* del = findChild<QPushButton*>(QStringLiteral("del_mgr"));
    // The paging buttons hold two characters at most; kept narrow so the
    // window fits small screens.
    for (QPushButton* paging : {m_first, m_prev, m_next, m_last})
        paging->setMaximumWidth(paging->fontMetrics().horizontalAdvance(QStringLiteral(">|")) * 3);
    auto* bar = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{m_return, query, exportButton, del})
        bar->addWidget(w);
    bar->addStretch();
    for (QWidget* w : std::initializer_list<QWidget*>{m_first, m_prev, m_pageBox, m_sumLabel, m_next, m_last})
        bar->addWidget(w);
    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(m_viewBack, 1);
    rightLayout->addLayout(bar);
    auto* splitter = new QSplitter(this);
    splitter->addWidget(m_tree);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({180, 420});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(splitter);
}

void CMainWnd::TellDamage()
{
    const std::optional<bool> keptAside = m_reader.TakeDamage();
    if (!keptAside)
        return;
    QMessageBox box(QMessageBox::Warning, Q(kMainWindowTitle), Q(DamagedHistoryNotice(*keptAside)), QMessageBox::Ok,
                    this);
    box.setObjectName(QString::fromLatin1(kHistoryDamageBoxName));
    box.exec();
}

ConversationTree::Status CMainWnd::Init()
{
    const ConversationTree tree = BuildConversationTree(m_reader, m_options.account);
    if (tree.status != ConversationTree::kOk)
        return tree.status;
    AddNodes(nullptr, tree.top, false);
    if (!m_options.peer.empty()) {
        OpenNode(L"frd_msg*" + m_options.peer);
        for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* folder = m_tree->topLevelItem(i);
            if (folder->data(0, kDataRole).toString() != QStringLiteral("frd_msg"))
                continue;
            folder->setExpanded(true);
            for (int c = 0; c < folder->childCount(); ++c)
                if (folder->child(c)->data(0, kDataRole).toString().contains(Q(m_options.peer))) {
                    m_tree->setCurrentItem(folder->child(c));
                    break;
                }
        }
    }
    return ConversationTree::kOk;
}

void CMainWnd::AddNodes(QTreeWidgetItem* parent, const std::vector<TreeNodeModel>& nodes, bool orgGroups)
{
    for (const TreeNodeModel& node : nodes) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, Q(node.text));
        item->setData(0, kDataRole, Q(node.data));
        item->setChildIndicatorPolicy(node.folder ? QTreeWidgetItem::ShowIndicator
                                                  : QTreeWidgetItem::DontShowIndicator);
        if (orgGroups)
            item->setData(0, kGroupRole, Q(node.data));
        AddNodes(item, node.children, orgGroups || node.data == L"org_msg");
        item->setExpanded(false);
    }
}

// Windows finds a group's id in its expander's name after "org_id*" and
// styles the expander through "folderattr" with the skin's pictures
// "file='Icon/treeview_b.png' source='0,0,16,16' ",
// "file='Icon/treeview_b.png' source='16,0,32,16' ",
// "file='Icon/treeview_a.png' source='0,0,16,16' " and
// "file='Icon/treeview_a.png' source='16,0,32,16' " (normal, hot, selected,
// selected and hot). Here the item holds the id in its data and the tree
// draws its own expander.
void CMainWnd::FillGroup(QTreeWidgetItem* item)
{
    const QVariant group = item->data(0, kGroupRole);
    if (!group.isValid())
        return;
    for (const TreeNodeModel& member : m_groups.TakeMembers(m_reader, group.toString().toStdWString())) {
        auto* leaf = new QTreeWidgetItem(item);
        leaf->setText(0, Q(member.text));
        leaf->setData(0, kDataRole, Q(member.data));
        leaf->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    }
}

void CMainWnd::OnItemClicked(QTreeWidgetItem* item)
{
    FillGroup(item);
    OpenNode(item->data(0, kDataRole).toString().toStdWString());
}

void CMainWnd::OpenNode(const std::wstring& data)
{
    // A node without a view of its own (a group, a top folder) leaves the
    // text on screen until the next page is drawn.
    if (!m_browser->OpenNode(data))
        return;
    // A new view starts at its page's first record; only "pre" and "last"
    // open at the end of the page.
    m_browser->Page().firstVisible = 0;
    Draw();
}

void CMainWnd::PlaceOnScreen()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QMargins frame = FrameAllowance(this);
    QRect wanted(QPoint(0, 0), QSize(600, 800).grownBy(frame));
    if (available.isValid())
        wanted.moveCenter(available.center());
    const QRect fitted = FitInside(wanted, available);
    resize(fitted.marginsRemoved(frame).size());
    move(fitted.topLeft());
}

void CMainWnd::FitFramed()
{
    const QRect frame = frameGeometry();
    const QRect available = AvailableAt(frame.center());
    if (available.isValid() && !available.contains(frame))
        windowplace::PlaceWindow(*this, frame);
}

QRect CMainWnd::AvailableAt(const QPoint& point) const
{
    const QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

bool CMainWnd::event(QEvent* event)
{
    // The window manager frames the window before it first shows it: by the
    // first paint or activation the real frame is known.
    const QEvent::Type type = event->type();
    if (!m_frameFitted && (type == QEvent::Show || type == QEvent::Move || type == QEvent::Paint ||
                           type == QEvent::WindowActivate)) {
        const QWindow* handle = windowHandle();
        if (handle && isVisible() && !handle->frameMargins().isNull()) {
            m_frameFitted = true;
            // Not inside the paint: placed once the event is done.
            QTimer::singleShot(0, this, [this] { FitFramed(); });
        }
    }
    // Closing the window gives an export up, and the file stays as it was.
    if (type == QEvent::Close && m_exporter)
        m_exporter->Cancel();
    // A click on the caption hides the search dialog. Where the caption is
    // the window manager's and reports no click, the window's activation
    // (which such a click brings) stands for it.
    if ((event->type() == QEvent::NonClientAreaMouseButtonPress || event->type() == QEvent::WindowActivate) &&
        m_queryDlg && m_queryDlg->isVisible())
        m_queryDlg->hide();
    return QWidget::event(event);
}

bool CMainWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick && watched == m_view->viewport()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A double click on a picture opens it and selects nothing.
        if (mouse->button() == Qt::LeftButton && OpenPictureAt(mouse->position().toPoint()))
            return true;
    }
    if (event->type() == QEvent::FocusOut && m_queryDlg && m_queryDlg->isVisible() &&
        watched == findChild<QPushButton*>(QStringLiteral("query"))) {
        // Focus leaving for another window (the dialog itself) or a popup
        // menu is not a loss to another control.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            m_queryDlg->close();
    }
    return QWidget::eventFilter(watched, event);
}

void CMainWnd::ShowRequest()
{
    // Shown normally: a minimised or maximised window is restored; it is
    // not raised.
    showNormal();
}

int CMainWnd::FirstVisibleIndex() const
{
    // The start of the first line that reaches below the page's top margin
    // as scrolled: the line Draw puts there again. Read from the layout,
    // not hit-tested, since a point left of an indented line finds its
    // paragraph's start rather than the line's.
    const QTextDocument* doc = m_view->document();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const qreal top = m_view->verticalScrollBar()->value() + doc->rootFrame()->frameFormat().topMargin();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QRectF bounds = layout->blockBoundingRect(block);
        if (bounds.bottom() <= top)
            continue;
        const QTextLayout* lines = block.layout();
        for (int i = 0; lines && i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            if (bounds.top() + line.y() + line.height() > top)
                return block.position() + line.textStart();
        }
        return block.position();
    }
    return 0;
}

void CMainWnd::Draw()
{
    QTextDocument* doc = m_view->document();
    doc->clear();
    m_pictures->Clear();
    m_fileLinks.clear();
    m_writer.SetHighlight(m_browser->Highlight(), &m_browser->Keyword());
    for (MsgEntry& entry : m_browser->Page().entries) {
        // Names are shown, ids stay in the kept entry for the next drawing.
        MsgEntry shown = entry;
        // The own lines carry the user's name too, not the bare account.
        const auto name = [this](const std::wstring& uid) {
            return uid == m_options.account ? m_reader.OwnDisplayName(uid) : m_reader.GetDisplayName(uid);
        };
        shown.record.from = name(entry.record.from);
        shown.record.to = name(entry.record.to);
        m_writer.Write(shown, entry.record.from, m_options.account);
        entry.start = shown.start;
        entry.end = shown.end;
        entry.link = shown.link;
    }
    UpdatePager();
    const int index = m_browser->Page().firstVisible;
    QTextCursor cursor(doc);
    if (index < 0) {
        cursor.movePosition(QTextCursor::End);
        m_view->setTextCursor(cursor);
        m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
    } else {
        // The line holding the saved index becomes the top line again, as
        // it was when the view was saved (a return, a new zoom).
        cursor.setPosition(std::min(index, doc->characterCount() - 1));
        m_view->setTextCursor(cursor);
        // The whole page is laid out first, so the bar's range reaches that
        // line.
        doc->documentLayout()->documentSize();
        // The page's own margin stays above that line, as above the first.
        QScrollBar* bar = m_view->verticalScrollBar();
        bar->setValue(0);
        const qreal margin = doc->rootFrame()->frameFormat().topMargin();
        bar->setValue(m_view->cursorRect(cursor).top() - qRound(margin));
    }
}

void CMainWnd::UpdatePager()
{
    const PagerLook look = m_browser->Pager();
    m_sumLabel->setText(Q(look.sumLabel));
    m_pageBox->setText(Q(look.pageText));
    m_pageBox->setReadOnly(look.pageReadOnly);
    // Whether there are pages is kept on the view's background for a style
    // sheet to pick up; the skin pictures that marked it ("nomsg.bmp", the
    // chat background: "bkimage" = "file='chat_mid_bk.png' source='0,10,2,26'")
    // are not shipped, so an empty view stays blank.
    m_viewBack->setProperty("hasPages", look.hasPages);
    m_first->setEnabled(look.firstPrevEnabled);
    m_prev->setEnabled(look.firstPrevEnabled);
    m_next->setEnabled(look.nextLastEnabled);
    m_last->setEnabled(look.nextLastEnabled);
    m_return->setVisible(look.returnVisible);
}

void CMainWnd::ClickLink(int start, int end)
{
    for (const MsgEntry& entry : m_browser->Page().entries) {
        if (entry.link.kind == L"room" && entry.link.start == start && entry.link.end == end) {
            m_browser->OpenRoom(entry.link.id, FirstVisibleIndex());
            m_browser->Page().firstVisible = 0;
            Draw();
            return;
        }
    }
    for (const LinkInfo& link : m_fileLinks) {
        if (link.start != start || link.end != end)
            continue;
        QString path = Q(link.text);
        if (link.kind == L"PATH_LINK") {
            const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
            path = cut >= 0 ? path.left(cut) : QString();
        }
        if (!path.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        return;
    }
}

void CMainWnd::OnSearch(const SearchChoice& choice)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_browser->RunSearch(choice, FirstVisibleIndex());
    m_browser->Page().firstVisible = 0;
    Draw();
    QApplication::restoreOverrideCursor();
}

void CMainWnd::CountArrived(uint64_t ticket, int count)
{
    if (m_browser->CountArrived(ticket, count))
        UpdatePager();
}

void CMainWnd::OnDelete(const DeleteChoice& choice)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_browser->RunDelete(choice)) {
        m_browser->Page().firstVisible = 0;
        Draw();
    }
    QApplication::restoreOverrideCursor();
}

bool CMainWnd::DeleteEntryAt(int position)
{
    for (const MsgEntry& entry : m_browser->Page().entries) {
        if (position < entry.start || position > entry.end)
            continue;
        if (entry.record.type == L"room" && m_browser->Page().mode == VIEW_SEARCH)
            return false;
        const std::wstring type = entry.record.type;
        const int64_t id = entry.record.id;
        if (!m_browser->DeleteEntry(type, id))
            return false;
        Draw();
        return true;
    }
    return false;
}

void CMainWnd::DeleteContact(const std::wstring& uid)
{
    m_browser->DeleteContact(uid);
    Draw();
}

void CMainWnd::Back()
{
    if (m_browser->Back())
        Draw();
}

void CMainWnd::PageKey(bool forward)
{
    if (forward ? m_browser->NextPageKey() : m_browser->PreviousPageKey()) {
        m_browser->Page().firstVisible = forward ? 0 : -1;
        Draw();
    }
}

std::optional<ViewPicture> CMainWnd::PictureAt(const QPoint& point) const
{
    const QTextDocument* doc = m_view->document();
    const int near = m_view->cursorForPosition(point).position();
    // The object nearest the point lies on one side of the caret position
    // found for it.
    for (const int position : {near - 1, near}) {
        if (position < 0)
            continue;
        const QTextBlock block = doc->findBlock(position);
        const CPictureObjects::Object* object = nullptr;
        QTextCharFormat objectFormat;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd() && !object; ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.contains(position)) {
                objectFormat = fragment.charFormat();
                object = m_pictures->ObjectOf(objectFormat);
            }
        }
        // Faces play in animated-image controls and are no pictures of the
        // view; a picture shown as its placeholder text has no picture to
        // act on.
        if (!object || object->control || object->tag.path.empty() || !object->placeholder.isEmpty())
            continue;
        const QTextLayout* layout = block.layout();
        const QTextLine line = layout ? layout->lineForTextPosition(position - block.position()) : QTextLine();
        if (!line.isValid())
            continue;
        // A picture the writer aligned to its line's top hangs from it;
        // any other object stands on its line's base line.
        const QSize size = m_pictures->SizeOf(*object);
        const QPointF origin = layout->position();
        const qreal x = origin.x() + line.cursorToX(position - block.position());
        const qreal top = origin.y() + line.y()
                          + (objectFormat.verticalAlignment() == QTextCharFormat::AlignTop ? 0.0
                                                                                     : line.ascent() - size.height());
        const QPoint scroll(m_view->horizontalScrollBar()->value(), m_view->verticalScrollBar()->value());
        const QRect place(QPoint(qRound(x), qRound(top)) - scroll, size);
        if (!place.adjusted(0, 0, 1, 1).contains(point))
            continue;
        // Only a file that holds a picture is acted on: a double click
        // never hands anything else to the desktop.
        const platform::PictureKind format = platform::ReadPictureHeader(Q(object->tag.path)).kind;
        if (format == platform::PictureKind::None)
            continue;
        return ViewPicture{object->tag.path, place, format};
    }
    return std::nullopt;
}

bool CMainWnd::OpenPictureAt(const QPoint& point)
{
    const std::optional<ViewPicture> picture = PictureAt(point);
    if (!picture)
        return false;
    platform::OpenUrl(platform::W2UTF8(picture->path));
    return true;
}

void CMainWnd::SavePicture(const ViewPicture& picture)
{
    const richedit::PictureSaveOffer offer = richedit::PictureSaveOfferFor(picture.format);
    QFileDialog dialog(this, QStringLiteral("保存图片"));
    dialog.setObjectName(QString::fromLatin1(kSavePictureDialogName));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(offer.filters);
    dialog.setDefaultSuffix(offer.defaultSuffix);
    // A name typed without an extension takes the chosen filter's.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        const qsizetype star = filter.indexOf(QStringLiteral("*."));
        const qsizetype close = filter.indexOf(u')', star);
        if (star >= 0 && close > star)
            dialog.setDefaultSuffix(filter.mid(star + 2, close - star - 2));
    });
    // In the folder last chosen, else the user's own: never the folder the
    // program was started in.
    filedialog::Prepare(dialog, QStringLiteral("未命名"));
    const QString target = filedialog::Run(dialog).value(0);
    if (target.isEmpty())
        return;
    // Copied or converted on a worker: the window answers meanwhile, and
    // the box (not modal to the work) tells a save that failed.
    richedit::SavePictureLater(Q(picture.path), target, richedit::PictureConversionFor(picture.format, target), this,
                               [this, target](richedit::PictureSaveResult result) {
                                   if (result == richedit::PictureSaveResult::Saved)
                                       return;
                                   auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("失败"),
                                                               richedit::PictureSaveFailureText(result, target),
                                                               QMessageBox::Ok, this);
                                   box->setObjectName(QString::fromLatin1(kSavePictureFailedName));
                                   box->setAttribute(Qt::WA_DeleteOnClose);
                                   box->open();
                               });
}

// The view's menu is a QMenu made here, where Windows reads the kit's menu
// description "RecvEditMenu.xml" from the skin.
void CMainWnd::ShowViewMenu(const QPoint& pos)
{
    const int position = m_view->cursorForPosition(pos).position();
    bool onEntry = false;
    for (const MsgEntry& entry : m_browser->Page().entries)
        if (position >= entry.start && position <= entry.end)
            onEntry = !(entry.record.type == L"room" && m_browser->Page().mode == VIEW_SEARCH);
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("复制"));
    copy->setObjectName(QStringLiteral("Menu_Copy"));
    copy->setEnabled(m_view->textCursor().hasSelection());
    QAction* all = menu.addAction(QStringLiteral("全选"));
    all->setObjectName(QStringLiteral("Menu_SelAll"));
    const std::optional<ViewPicture> picture = PictureAt(pos);
    QAction* saveAs = menu.addAction(QStringLiteral("另存为"));
    saveAs->setObjectName(QStringLiteral("Menu_SaveAs"));
    saveAs->setEnabled(picture.has_value());
    QMenu* zoom = menu.addMenu(QStringLiteral("缩放"));
    struct Ratio {
        const char* name;
        const char* text;
        int numerator;
        int denominator;
    };
    static const Ratio kRatios[] = {{"Menu_ZoomRatio_400", "400%", 16, 4}, {"Menu_ZoomRatio_200", "200%", 8, 4},
                                    {"Menu_ZoomRatio_150", "150%", 6, 4},  {"Menu_ZoomRatio_125", "125%", 5, 4},
                                    {"Menu_ZoomRatio_100", "100%", 0, 0},  {"Menu_ZoomRatio_75", "75%", 3, 4},
                                    {"Menu_ZoomRatio_50", "50%", 1, 2}};
    for (const Ratio& ratio : kRatios) {
        QAction* item = zoom->addAction(QString::fromLatin1(ratio.text));
        item->setObjectName(QString::fromLatin1(ratio.name));
        item->setCheckable(true);
        item->setChecked(m_zoomItem == item->objectName());
        connect(item, &QAction::triggered, this, [this, ratio] {
            m_zoomItem = QString::fromLatin1(ratio.name);
            m_writer.SetZoom(ratio.numerator, ratio.denominator);
            m_browser->Page().firstVisible = FirstVisibleIndex();
            Draw();
        });
    }
    menu.addSeparator();
    QAction* del = menu.addAction(QStringLiteral("删除"));
    del->setObjectName(QStringLiteral("Menu_Del"));
    del->setEnabled(onEntry);
    QAction* chosen = menu.exec(m_view->viewport()->mapToGlobal(pos));
    if (chosen == copy)
        m_view->copy();
    else if (chosen == all)
        m_view->selectAll();
    else if (chosen == saveAs && picture)
        SavePicture(*picture);
    else if (chosen == del)
        DeleteEntryAt(position);
}

void CMainWnd::ShowTreeMenu(const QPoint& pos)
{
    QTreeWidgetItem* item = m_tree->itemAt(pos);
    if (!item)
        return;
    OnItemClicked(item);
    const std::wstring uid = UidOfNode(item->data(0, kDataRole).toString().toStdWString());
    if (uid.empty())
        return;
    // A QMenu made here, where Windows reads the kit's "DelMenu.xml".
    QMenu menu(this);
    QAction* del = menu.addAction(QStringLiteral("删除聊天记录"));
    del->setObjectName(QStringLiteral("Menu_Del_Signal"));
    if (menu.exec(m_tree->viewport()->mapToGlobal(pos)) == del)
        AskDeleteContact(uid);
}

// The menu item removes a contact's whole history for good, one click away
// from the tree: the user is asked once, with the name and the number of
// records, before anything goes.
void CMainWnd::AskDeleteContact(const std::wstring& uid)
{
    const int count = m_browser->CountContactRecords(uid);
    QMessageBox box(QMessageBox::Question, QStringLiteral("删除聊天记录"),
                    QStringLiteral("确定删除与 %1 的全部聊天记录（共 %2 条）吗？\n删除后无法恢复。")
                        .arg(Q(m_reader.GetDisplayName(uid)))
                        .arg(count),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("DeleteContactQuestion"));
    box.button(QMessageBox::Yes)->setText(QStringLiteral("删除"));
    box.button(QMessageBox::No)->setText(QStringLiteral("取消"));
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes)
        DeleteContact(uid);
}


void CMainWnd::Export()
{
    // A name typed without an extension is saved with ".txt".
    QFileDialog dialog(this, QStringLiteral("导出"), QString(), QStringLiteral("文本文件(*.txt)"));
    dialog.setObjectName(QStringLiteral("ExportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    filedialog::Prepare(dialog, QStringLiteral("未命名"));
    const QString path = filedialog::Run(dialog).value(0);
    if (path.isEmpty())
        return;
    StartExport(path.toStdWString());
}

// The export is written on the exporter's thread, not on the window's under
// the wait cursor: a long history took minutes to convert, and the window
// froze for all of it. The wait cursor still shows, a progress dialog with a
// cancel button comes after a moment, and the export button waits meanwhile.
bool CMainWnd::StartExport(const std::wstring& path)
{
    if (!m_exporter) {
        m_exporter = std::make_unique<CHistoryExporter>(
            m_reader.StorePath(),
            [this](int done, int total) {
                m_exportTotal = total;
                m_exportDone = done;
                if (m_exportWatcher)
                    m_exportWatcher(done, total);
            },
            [this](ExportResult result) {
                QMetaObject::invokeMethod(this, [this, result] { ExportEnded(result); }, Qt::QueuedConnection);
            });
    }
    m_exportDone = 0;
    m_exportTotal = -1;
    if (!m_exporter->Start(m_reader.Filter(), path))
        return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A second export waits for this one.
    if (QWidget* button = findChild<QPushButton*>(QStringLiteral("export")))
        button->setEnabled(false);
    // The progress dialog is made only once the export has run half a
    // second, and only while the exporter still runs: it clears its running
    // flag before it posts its end, so a tick that comes after the end
    // (even one waiting beside the end's queued call) shows nothing. The
    // timer goes with the end, before the box that tells it opens its own
    // loop.
    m_exportTimer = new QTimer(this);
    connect(m_exportTimer, &QTimer::timeout, this, [this, ticks = 0]() mutable {
        if (!m_exporter || !m_exporter->Running())
            return;
        if (!m_exportProgress && ++ticks * kExportTickMs >= kExportProgressDelayMs)
            ShowExportProgress();
        const int total = m_exportTotal;
        // A cancelled dialog stays hidden: a new value would show it again.
        if (!m_exportProgress || m_exportProgress->wasCanceled() || total < 0)
            return;
        if (m_exportProgress->maximum() != total)
            m_exportProgress->setMaximum(total);
        m_exportProgress->setValue(std::min(int(m_exportDone), total));
    });
    m_exportTimer->start(kExportTickMs);
    return true;
}

void CMainWnd::ShowExportProgress()
{
    // Not modal: the window can still be closed, which gives the export up.
    m_exportProgress = new QProgressDialog(Q(kExportProgressText), QStringLiteral("取消"), 0, 0, this);
    m_exportProgress->setObjectName(QString::fromLatin1(kExportProgressName));
    m_exportProgress->setWindowTitle(QStringLiteral("导出"));
    m_exportProgress->setAutoClose(false);
    m_exportProgress->setAutoReset(false);
    connect(m_exportProgress, &QProgressDialog::canceled, this, [this] {
        if (m_exporter)
            m_exporter->Cancel();
    });
    // Its own timer, which would show it by itself, only ever meets it
    // shown or cancelled: it goes as soon as the export's end is told.
    m_exportProgress->show();
}

void CMainWnd::ExportEnded(ExportResult result)
{
    // Both go now, not later: a timer or a dialog left to a later deletion
    // would live on through the box's loop below, and the dialog show
    // behind the box.
    delete std::exchange(m_exportProgress, nullptr);
    if (QTimer* timer = std::exchange(m_exportTimer, nullptr)) {
        delete timer;
        QApplication::restoreOverrideCursor();
    }
    if (QWidget* button = findChild<QPushButton*>(QStringLiteral("export")))
        button->setEnabled(true);
    if (result == ExportResult::kWritten)
        ledra::Tell(this, QStringLiteral("成功"), QStringLiteral("导出成功"));
    else if (result == ExportResult::kFailed)
        ledra::Tell(this, QStringLiteral("失败"), QStringLiteral("导出失败"));
}

void CMainWnd::ShowSearch()
{
    if (!m_queryDlg)
        m_queryDlg = new CQueryDlg(this, [this](const SearchChoice& choice) { OnSearch(choice); }, m_skin.get());
    const QWidget* button = findChild<QPushButton*>(QStringLiteral("query"));
    const QPoint corner = button->mapToGlobal(QPoint(button->width(), button->height()));
    // Left edge at the button's right edge minus 301, top 4 pixels below
    // it; then moved inside the screen's available area.
    const QRect wanted(QPoint(corner.x() - 301, corner.y() + 4),
                       m_queryDlg->size().grownBy(FrameAllowance(m_queryDlg, this)));
    m_queryDlg->move(FitInside(wanted, AvailableAt(corner)).topLeft());
    m_queryDlg->show();
}

void CMainWnd::ShowDelete()
{
    if (!m_delDlg)
        m_delDlg = new DelDlg(this, [this](const DeleteChoice& choice) { OnDelete(choice); }, m_skin.get());
    const QPoint centre = m_view->mapToGlobal(m_view->rect().center());
    m_delDlg->move(centre.x() - 130, centre.y() - 70);
    m_delDlg->show();
}
