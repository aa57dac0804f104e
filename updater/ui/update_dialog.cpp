/*
 * Connects the window's controls to UpdateViewModel and the hooks. start runs the check, whose
 * package reports fill the list and the details. onDownload then switches to the progress view and
 * runs the update on m_worker; reports from that thread are queued to the dialog's thread,
 * followed by runFinished. The finish button, the close box and Escape lead to onFinish, which
 * closes only when the model allows it. Otherwise it sets m_closing, and runFinished calls it
 * again once the worker has been joined.
 */
#include "update_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace updater {

namespace {

const char* const kCaption = "消息管理器";

} // namespace

bool ShowUpdateBox(QWidget* owner, const QString& text, const QString& caption, UpdateBoxKind kind)
{
    const QMessageBox::Icon icon = kind == kWarningBox ? QMessageBox::Warning : QMessageBox::NoIcon;
    const QMessageBox::StandardButtons buttons =
        kind == kAskBox ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::StandardButtons(QMessageBox::Ok);
    QMessageBox box(icon, caption, text, buttons, owner);
    // Closing the box in another way than OK, such as with Escape on a question, counts as false.
    return box.exec() == QMessageBox::Ok;
}

UpdateDialog::UpdateDialog(UpdateDialogHooks hooks, QWidget* parent) : QDialog(parent), m_hooks(std::move(hooks))
{
    setWindowTitle(QStringLiteral("OvikIM自动升级"));
    // No icon of its own: the program ships no icon picture, so the
    // desktop's default icon stands for it, minimised too.
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    // This has to come before loadBanner at the end of the constructor, which calls messageBox
    // without checking it.
    if (!m_hooks.messageBox)
        m_hooks.messageBox = ShowUpdateBox;

    m_banner = new QLabel(this);
    m_banner->setFrameShape(QFrame::Box);
    m_banner->setMinimumHeight(78);

    m_list = new QTreeWidget(this);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QStringLiteral("更新列表"), QStringLiteral("更新状态")});
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Both columns keep their widths; the second is never filled.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->resizeSection(0, 151);
    m_list->header()->resizeSection(1, 152);
    // Every version is installed: a check mark cannot be taken away.
    connect(m_list, &QTreeWidget::itemChanged, this, [](QTreeWidgetItem* item, int column) {
        // Setting the mark again raises itemChanged once more; that nested call finds the item
        // checked and stops, so there is no endless loop.
        if (column == 0 && item->checkState(0) != Qt::Checked)
            item->setCheckState(0, Qt::Checked);
    });

    // A click in the list is written to the diagnostic output, as a debug
    // line of its own.
    m_list->viewport()->installEventFilter(this);

    m_detailsLabel = new QLabel(QStringLiteral("详细信息："), this);
    m_details = new QPlainTextEdit(this);
    m_details->setReadOnly(true);
    m_progressLabel = new QLabel(QStringLiteral("下载进度："), this);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, kProgressRange);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_status = new QLabel(QStringLiteral("status"), this);
    m_status->setWordWrap(true);

    m_download = new QPushButton(QStringLiteral("下载"), this);
    m_download->setDefault(true);
    m_finish = new QPushButton(QStringLiteral("取消"), this);
    connect(m_download, &QPushButton::clicked, this, [this] { onDownload(); });
    connect(m_finish, &QPushButton::clicked, this, [this] { onFinish(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_download);
    buttons->addWidget(m_finish);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_banner);
    layout->addWidget(m_list);
    layout->addWidget(m_detailsLabel);
    layout->addWidget(m_details);
    layout->addWidget(m_progressLabel);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addLayout(buttons);

    // The details view shows first; the progress view replaces it on download.
    m_progressLabel->hide();
    m_progress->hide();
    m_status->hide();
    resize(365, 375);
    loadBanner("inittip.bmp");
}

UpdateDialog::~UpdateDialog()
{
    // The run's thread uses the engine; it must end before anything goes.
    if (m_worker.joinable())
        m_worker.join();
}

// On failure the user is warned and the banner keeps what it showed before; the update itself goes
// on.
void UpdateDialog::loadBanner(const char* file)
{
    QPixmap picture;
    if (!picture.load(QString::fromStdString(m_hooks.resourceFolder + file))) {
        m_hooks.messageBox(this, QStringLiteral("图片加载失败！"), QString::fromUtf8(kCaption), kWarningBox);
        return;
    }
    m_banner->setPixmap(picture);
    // The label takes the picture's exact size, which replaces the minimum height set in the
    // constructor.
    m_banner->setFixedSize(picture.size());
}

bool UpdateDialog::start()
{
    if (m_hooks.checkUpdate)
        m_hooks.checkUpdate();
    // This relies on checkUpdate reporting from the dialog's thread: postNoUpdate then runs
    // directly and m_noUpdate is set before it is read here. A report from another thread would
    // still be waiting in the queue.
    return !m_noUpdate;
}

// Reports may come from the worker thread; they are queued to the dialog's
// thread in the order they were made (direct calls on the dialog's thread).
void UpdateDialog::postStatus(int code)
{
    QMetaObject::invokeMethod(this, [this, code] { onStatus(code); }, Qt::AutoConnection);
}

void UpdateDialog::postPackage(const package& item)
{
    // The lambda holds its own copy of the package, so the caller's object may be gone by the time
    // a queued call runs.
    QMetaObject::invokeMethod(this, [this, item] { onPackage(item); }, Qt::AutoConnection);
}

void UpdateDialog::postProgressStart(double)
{
    QMetaObject::invokeMethod(this, [this] {
        m_progress->setRange(0, kProgressRange);
        m_progress->setValue(0);
    }, Qt::AutoConnection);
}

void UpdateDialog::postProgress(double total, double done)
{
    QMetaObject::invokeMethod(this, [this, total, done] {
        std::fprintf(stderr, "dt = %f,tn = %f\n", total, done);
        // The position is the finished share of kProgressRange: 50 of 200 gives a quarter of the
        // bar. A total of zero, or a value that is not finite, gives 0.
        m_progress->setValue(UpdateViewModel::ProgressPosition(total, done));
    }, Qt::AutoConnection);
}

void UpdateDialog::postNoUpdate()
{
    QMetaObject::invokeMethod(this, [this] {
        m_noUpdate = true;
        m_hooks.messageBox(this, QStringLiteral("您的IM版本为最新版，无需更新。"), QString::fromUtf8(kCaption), kPlainBox);
        // During start the dialog is not yet shown, and the false result ends things there; only a
        // visible dialog needs closing.
        if (isVisible())
            done(QDialog::Rejected);
    }, Qt::AutoConnection);
}

bool UpdateDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && m_list && watched == m_list->viewport() &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        std::fputs("OnNMClickList\n", stderr);
        std::fflush(stderr);
    }
    // Logging does not consume the event, so the list still handles the click.
    return QDialog::eventFilter(watched, event);
}

void UpdateDialog::onStatus(int code)
{
    StatusEffect effect = m_model.OnStatus(code);
    // Codes outside 0 to 19 have no text, and the label then keeps the previous status.
    if (effect.text)
        m_status->setText(QString::fromUtf8(effect.text));
    if (effect.showProgressView) {
        m_details->hide();
        m_detailsLabel->hide();
        m_progressLabel->show();
        m_progress->show();
        m_status->show();
    }
    if (effect.hideDownload)
        m_download->hide();
    if (effect.finishDone)
        m_finish->setText(QStringLiteral("完成"));
    if (effect.enableFinish)
        m_finish->setEnabled(true);
}

void UpdateDialog::onPackage(const package& item)
{
    std::string row = m_model.AddPackage(item);
    auto* entry = new QTreeWidgetItem(m_list, {QString::fromStdString(row)});
    entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
    entry->setCheckState(0, Qt::Checked);
    // The model puts each new package in front of the earlier ones, so the whole text is set again
    // and the view moved to the top, where the latest addition stands.
    m_details->setPlainText(QString::fromStdString(m_model.details()));
    m_details->moveCursor(QTextCursor::Start);
    m_details->ensureCursorVisible();
}

void UpdateDialog::onDownload()
{
    // Assigning to a std::thread that is still joinable ends the program, so a second call must
    // stop here until the first worker has been joined.
    if (m_model.running() || m_worker.joinable())
        return;
    m_details->hide();
    m_detailsLabel->hide();
    m_progressLabel->show();
    m_progress->show();
    m_status->show();
    m_download->hide();
    m_finish->setEnabled(false);
    loadBanner("downloadtip.bmp");
    // The model is marked as running before the thread exists, so an attempt to close from here on
    // is held back until runFinished.
    m_model.StartRun();
    m_worker = std::thread([this] {
        if (m_hooks.runUpdate)
            m_hooks.runUpdate();
        // Queued behind the reports the worker has already posted, so their statuses, and with
        // them the outcome, are in the model before runFinished acts. The join also has to happen
        // on the dialog's thread, since a thread cannot join itself.
        QMetaObject::invokeMethod(this, [this] { runFinished(); }, Qt::QueuedConnection);
    });
}

void UpdateDialog::runFinished()
{
    if (m_worker.joinable())
        m_worker.join();
    m_model.RunFinished();
    m_finish->setEnabled(true);
    // A close asked for during the run is carried out now; RunFinished on the model has to come
    // first, or CanClose could refuse again.
    if (m_closing)
        onFinish();
}

void UpdateDialog::onFinish()
{
    // Button 2 can be enabled during a run (a package server refused the
    // connection); the dialog still waits for the run to end, then closes.
    if (!m_model.CanClose()) {
        m_closing = true;
        return;
    }
    std::vector<std::string> args;
    bool start = false;
    // The last deciding status picks the restart: success starts the client without arguments, a
    // lost connection starts it with kForceUpdateArgument, and a failure asks first. With no such
    // status, as when the user cancels before downloading, the client is not started.
    switch (m_model.RestartDecision()) {
    case RestartKind::Plain:
        start = true;
        break;
    case RestartKind::AskThenForced:
        start = m_hooks.messageBox(this, QStringLiteral("升级失败，是否强制运行旧版客户端"), QStringLiteral("提示"), kAskBox);
        // Added whatever the answer was; after Cancel, start is false and the arguments go unused.
        args.push_back(kForceUpdateArgument);
        break;
    case RestartKind::Forced:
        start = true;
        args.push_back(kForceUpdateArgument);
        break;
    case RestartKind::None:
        break;
    }
    if (start && m_hooks.startClient)
        m_hooks.startClient(args);
    done(QDialog::Accepted);
}

void UpdateDialog::closeEvent(QCloseEvent* event)
{
    // The event is refused so that Qt does not close the window by itself; onFinish decides, and
    // closes through done.
    event->ignore();
    onFinish();
}

void UpdateDialog::reject()
{
    // QDialog sends Escape here. The base method is not called, because it would close the dialog
    // at once, even in the middle of a run.
    onFinish();
}

QString UpdateDialog::statusText() const
{
    return m_status->text();
}

int UpdateDialog::progressValue() const
{
    return m_progress->value();
}

} // namespace updater
