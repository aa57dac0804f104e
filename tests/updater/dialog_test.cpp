// The update dialog under the offscreen platform: status texts, progress,
// the restart on close, and closing while a run is under way.
#include "testsupport/qt_app.h"
#include "support.h"

#include "platform/process.h"
#include "update_dialog.h"
#include "updater_program.h"
#include "updater/update_app.h"
#include "testsupport/waits.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <mutex>

using namespace updater;

// fontconfig keeps its caches until the process ends; that is not a leak of
// ours.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by its exact name, hence the C linkage, and drops
    // reports whose stack matches the pattern.
    return "leak:libfontconfig.so\n";
}

namespace {

// Qt allows one QApplication in a process and needs it before the first widget, so the tests call
// this before they build a dialog or a box.
QApplication& App() { return testsupport::TestApplication("dialog_test"); }

// A run that waits for the test before it reports its end.
struct GatedRun {
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex. As a stored flag it also covers a release() that comes before run() has
    // reached its wait: the predicate is then true at once and the notification is not missed.
    bool open = false;
    // Borrowed from Harness, which sets it after building the dialog; it must be set before the
    // download button is pressed.
    UpdateDialog* dialog = nullptr;
    int finalStatus = STATUS_SUCCEEDED;
    // Takes the place of the update engine. It blocks until release(), so the dialog has to call
    // it away from the GUI thread, or the test could not go on to open the gate.
    int run()
    {
        dialog->postStatus(STATUS_DOWNLOADING);
        // Total 2000 with 1000 done is half a package, which the dialog shows as progress value
        // 2500.
        dialog->postProgress(2000, 1000);
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return open; });
        dialog->postStatus(finalStatus);
        return 0;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

// A shown dialog whose hooks record instead of act: client starts go to starts as argument lists,
// message texts go to boxes. The dialog is declared last and so destroyed first, while the run and
// the vectors its hooks use still exist. The hooks hold this pointer, so a Harness must stay where
// it was built.
struct Harness {
    GatedRun run;
    std::vector<std::vector<std::string>> starts;
    std::vector<QString> boxes;
    bool answerOk = true;
    std::unique_ptr<UpdateDialog> dialog;

    Harness()
    {
        App();
        UpdateDialogHooks hooks;
        hooks.runUpdate = [this] { return run.run(); };
        hooks.startClient = [this](const std::vector<std::string>& args) { starts.push_back(args); };
        hooks.messageBox = [this](QWidget*, const QString& text, const QString&, updater::UpdateBoxKind) {
            boxes.push_back(text);
            // Stands for the user's answer to a box: true is OK, false is Cancel.
            return answerOk;
        };
        // OVIK_BIN_DIR must be set in the environment: getenv gives null otherwise, and a
        // std::string cannot be made from null.
        hooks.resourceFolder = std::string(std::getenv("OVIK_BIN_DIR")) + "/res/";
        dialog = std::make_unique<UpdateDialog>(hooks);
        run.dialog = dialog.get();
        dialog->show();
        // The dialog loads its pictures while it is built and reports a failure through
        // messageBox, so an empty list here means that they were found.
        EXPECT_TRUE(boxes.empty()) << "banner pictures load";
    }
    // Lets queued reports reach the dialog until `done` holds. The loop
    // sleeps until an event arrives; the timer only bounds a stuck run.
    template <typename Pred>
    bool processUntil(Pred done)
    {
        QTimer wake;
        wake.start(20);
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < std::chrono::milliseconds(testsupport::kSafetyWait).count())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Asks once more after the loop, so a run that met the time limit gives false unless the
        // condition came true in the last batch of events.
        return done();
    }
};

TEST(UpdateDialog, ShowsVersionsAndRunsToSuccess)
{
    Harness h;
    package first, second;
    first.version = VersionNumber::Parse("3.0.3.0");
    first.description = "b25l";
    second.version = VersionNumber::Parse("3.0.4.0");
    second.description = "dHdv";
    h.dialog->postPackage(first);
    h.dialog->postPackage(second);
    ASSERT_EQ(h.dialog->versionList()->topLevelItemCount(), 2);
    EXPECT_EQ(h.dialog->versionList()->headerItem()->text(1), "更新状态");
    EXPECT_EQ(h.dialog->versionList()->columnWidth(0), 151);
    EXPECT_EQ(h.dialog->versionList()->columnWidth(1), 152);
    EXPECT_EQ(h.dialog->versionList()->topLevelItem(0)->text(0), "3.0.3.0");
    // The dialog puts the mark straight back, so a listed version cannot be deselected.
    h.dialog->versionList()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(h.dialog->versionList()->topLevelItem(0)->checkState(0), Qt::Checked);
    // The package posted last stands first in the details, and its description appears there as
    // decoded text.
    EXPECT_TRUE(h.dialog->detailsView()->toPlainText().startsWith("3.0.4.0:\ntwo"));

    h.dialog->downloadButton()->click();
    // No events are processed between the click and this check, so the click handler itself must
    // disable the button.
    EXPECT_FALSE(h.dialog->finishButton()->isEnabled());
    ASSERT_TRUE(h.processUntil([&] { return h.dialog->progressValue() == 2500; }));
    EXPECT_EQ(h.dialog->statusText(), "正在下载更新包");

    // Closing now does not end the dialog: it waits for the run.
    h.dialog->close();
    EXPECT_TRUE(h.dialog->isVisible());
    EXPECT_TRUE(h.starts.empty());

    h.run.release();
    // Nothing presses the finish button here: the close asked for during the run is remembered and
    // takes effect when the run reports its end.
    ASSERT_TRUE(h.processUntil([&] { return !h.dialog->isVisible(); }));
    EXPECT_EQ(h.dialog->statusText(), "升级成功");
    EXPECT_EQ(h.dialog->finishButton()->text(), "完成");
    ASSERT_EQ(h.starts.size(), 1u);
    EXPECT_TRUE(h.starts[0].empty());  // after success the client starts plainly
}

TEST(UpdateDialog, FailedRunAsksBeforeStartingTheOldClient)
{
    for (bool ok : {true, false}) {
        Harness h;
        h.answerOk = ok;
        h.run.finalStatus = STATUS_FAILED;
        h.dialog->downloadButton()->click();
        h.run.release();
        // The finish button is disabled during a run, and click() on a disabled button does
        // nothing, so wait until the final status has reached the model.
        ASSERT_TRUE(h.processUntil([&] { return h.dialog->model().CanClose(); }));
        EXPECT_TRUE(h.dialog->statusText().startsWith("升级失败,请到相关页面下载安装包!"));
        EXPECT_EQ(h.dialog->statusText(), QStringLiteral("升级失败,请到相关页面下载安装包!\r\n或请联系管理员!"));
        h.dialog->finishButton()->click();
        EXPECT_FALSE(h.dialog->isVisible());
        // The question is the last box shown. OK starts the old client with --forceupdate=0,
        // Cancel starts nothing, and the dialog closes in both cases.
        EXPECT_EQ(h.boxes.back(), "升级失败，是否强制运行旧版客户端");
        if (ok) {
            ASSERT_EQ(h.starts.size(), 1u);
            EXPECT_EQ(h.starts[0], std::vector<std::string>{"--forceupdate=0"});
        } else {
            EXPECT_TRUE(h.starts.empty());
        }
    }
}

// What the process writes to its standard error while `action` runs.
template <typename Action>
std::string StandardErrorOf(Action action)
{
    testsupport::TempDir dir;
    std::string path = (dir.path() / "stderr.txt").string();
    // Text still in the buffer belongs to the real standard error and must leave before the
    // switch. The second flush, after the action, pushes its output into the file before
    // descriptor 2 is put back.
    std::fflush(stderr);
    int saved = ::dup(2);
    // The close-on-exec flag stays with this descriptor; the copy that dup2 places on 2 does not
    // carry it.
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, 2);
    ::close(file);
    action();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // The text is read into the result before dir is destroyed and takes the file with it.
    return testsupport::ReadFile(path);
}

TEST(UpdateDialog, AClickInTheVersionListIsADebugLine)
{
    Harness h;
    package item;
    item.version = VersionNumber::Parse("3.0.3.0");
    h.dialog->postPackage(item);
    // An item view gets its mouse events in the viewport, and visualItemRect uses viewport
    // coordinates, so the points below need no conversion.
    QWidget* list = h.dialog->versionList()->viewport();
    QPoint onRow = h.dialog->versionList()->visualItemRect(h.dialog->versionList()->topLevelItem(0)).center();
    // Two pixels above the lower edge; with a single row in the list no item lies there.
    QPoint below(onRow.x(), list->height() - 2);
    auto click = [&](QPoint at, Qt::MouseButton button) {
        QPointF local(at), global(list->mapToGlobal(at));
        QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
        // On release the button is no longer among those held down, hence Qt::NoButton as the
        // second button argument.
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
        // sendEvent returns after the event has been handled, so the debug line is written while
        // standard error is still redirected.
        QCoreApplication::sendEvent(list, &press);
        QCoreApplication::sendEvent(list, &release);
    };
    // A click on a row and one on the list's empty part are each written;
    // a right click is not a click of the list.
    std::string written = StandardErrorOf([&] {
        click(onRow, Qt::LeftButton);
        click(below, Qt::LeftButton);
        click(onRow, Qt::RightButton);
    });
    // Two left clicks give two lines and the right click none. The comparison is exact, so other
    // output to standard error during the clicks fails it as well.
    EXPECT_EQ(written, "OnNMClickList\nOnNMClickList\n");
    EXPECT_EQ(h.dialog->versionList()->topLevelItem(0)->checkState(0), Qt::Checked);
}

TEST(UpdateDialog, UnreachableServerAndEarlyClose)
{
    {
        Harness h;
        // Posted from the GUI thread, the status takes effect before the call returns, so no
        // events need to be processed before the checks.
        h.dialog->postStatus(STATUS_NO_CONNECTION);
        EXPECT_FALSE(h.dialog->downloadButton()->isVisible());
        EXPECT_EQ(h.dialog->finishButton()->text(), "取消");
        // With no connection the finish button starts the old client although no run has taken
        // place.
        h.dialog->finishButton()->click();
        ASSERT_EQ(h.starts.size(), 1u);
        EXPECT_EQ(h.starts[0], std::vector<std::string>{"--forceupdate=0"});
    }
    {
        Harness h;  // closed before any run: nothing starts
        h.dialog->close();
        EXPECT_TRUE(h.starts.empty());
    }
    {
        Harness h;
        h.dialog->postNoUpdate();
        // The box, the closing of the dialog and the decision not to start a client all happen
        // inside postNoUpdate.
        EXPECT_EQ(h.boxes.back(), "您的IM版本为最新版，无需更新。");
        EXPECT_FALSE(h.dialog->isVisible());
        EXPECT_TRUE(h.starts.empty());
    }
}

TEST(UpdateDialog, MissingBannerIsReportedAndTheDialogGoesOn)
{
    App();
    std::vector<QString> boxes;
    std::vector<updater::UpdateBoxKind> kinds;
    UpdateDialogHooks hooks;
    hooks.messageBox = [&](QWidget*, const QString& text, const QString&, updater::UpdateBoxKind kind) {
        boxes.push_back(text);
        kinds.push_back(kind);
        return true;
    };
    // The hooks must be complete before the dialog is built, because the failed picture load shows
    // its box from the constructor.
    hooks.resourceFolder = "/nonexistent/";
    UpdateDialog dialog(hooks);
    EXPECT_EQ(boxes, std::vector<QString>{"图片加载失败！"});
    EXPECT_EQ(kinds, std::vector<updater::UpdateBoxKind>{updater::kWarningBox});
}

// Each kind of box as the user sees it: its icon and its buttons.
TEST(UpdateDialog, BoxesShowTheirIconAndButtons)
{
    App();
    struct Row {
        const char* what;
        updater::UpdateBoxKind kind;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };
    const Row rows[] = {
        {"plain", updater::kPlainBox, QMessageBox::NoIcon, QMessageBox::Ok},
        {"warning", updater::kWarningBox, QMessageBox::Warning, QMessageBox::Ok},
        {"question", updater::kAskBox, QMessageBox::NoIcon, QMessageBox::Ok | QMessageBox::Cancel},
    };
    for (const Row& row : rows) {
        // No row expects Critical, so a timer that found no box makes the icon comparison fail.
        QMessageBox::Icon icon = QMessageBox::Critical;
        QMessageBox::StandardButtons buttons;
        // ShowUpdateBox blocks in an event loop of its own. The timer is queued first and fires
        // inside that loop, reads the box and presses OK; without the click the call would not
        // return.
        QTimer::singleShot(0, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                // The test gets no pointer to the box, so it searches the top-level windows; the
                // visibility check passes over boxes that are already closed.
                if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) {
                    icon = box->icon();
                    buttons = box->standardButtons();
                    box->button(QMessageBox::Ok)->click();
                }
            }
        });
        EXPECT_TRUE(updater::ShowUpdateBox(nullptr, QStringLiteral("text"), QStringLiteral("caption"), row.kind))
            << row.what;
        EXPECT_EQ(icon, row.icon) << row.what;
        EXPECT_EQ(buttons, row.buttons) << row.what;
    }
}

TEST(UpdaterProgram, ParameterErrorEndsWithZero)
{
    App();
    std::vector<QString> boxes;
    UpdaterProgramHooks hooks;
    hooks.messageBox = [&](QWidget*, const QString& text, const QString&, updater::UpdateBoxKind) {
        boxes.push_back(text);
        return true;
    };
    // Host and client path alone are not enough parameters. The user sees one box, and the exit
    // code is still 0.
    EXPECT_EQ(RunUpdaterProgram({"--host=h", "--cpath=/x"}, hooks), 0);
    EXPECT_EQ(boxes, std::vector<QString>{"参数错误"});
}

// The whole program against the loopback server: the running client is
// ended, the check runs at start, the user presses the download button and
// then the finish button, and the new client is started.
TEST(UpdaterProgram, UpdatesAndRestartsTheClientThroughTheDialog)
{
    App();
    namespace fs = std::filesystem;
    testsupport::TempDir root;
    fs::path served = root.path() / "served";
    fs::path client = root.path() / "client";
    std::string program = testsupport::ReadFile(std::string(std::getenv("OVIK_BIN_DIR")) + "/updater_fake_program");
    ASSERT_FALSE(program.empty());
    // Bytes after the end of a program file do not change how it runs.
    std::string newProgram = program + "new version";
    testsupport::WriteFile(client / "OvikIM", program);
    fs::permissions(client / "OvikIM", fs::perms(0755));
    std::string clientPath = (client / "OvikIM").string();
    // Started from the very path the updater is given through --cpath and --cname, since programs
    // are looked up by path.
    pid_t running = platform::SpawnProcess(clientPath, {});
    ASSERT_GT(running, 0);

    testsupport::MakeZip(served / "im/p.zip",
                         {{"OvikIM", newProgram, 0755},
                          {"update-info.xml", "<i><version>3.0.3.0</version><files><f name=\"OvikIM\">"
                                              "<action>copy</action></f></files></i>"}});
    testsupport::WriteFile(served / "im/update.xml",
                           "<u><OvikIM-Client><e><version>3.0.3.0</version><url>p.zip</url>"
                           "<description>b25l</description><restart-os>no</restart-os></e></OvikIM-Client></u>");
    testsupport::TestServer server(served.string());

    UpdaterProgramHooks hooks;
    hooks.messageBox = [](QWidget*, const QString& text, const QString&, updater::UpdateBoxKind) {
        // A good run shows no box, so one that appears fails the test with its text and is
        // answered with Cancel.
        ADD_FAILURE() << text.toStdString();
        return false;
    };
    hooks.resourceFolder = std::string(std::getenv("OVIK_BIN_DIR")) + "/res/";
    hooks.download.totalTimeoutMs = 10000;
    hooks.shown = [](UpdateDialog& dialog) {
        // By the time this hook runs, the check at start has already put the one newer package in
        // the list.
        EXPECT_EQ(dialog.versionList()->topLevelItemCount(), 1);
        dialog.downloadButton()->click();
        // The dialog is the timer's parent and also the context of the connection, so the ticking
        // ends with the dialog.
        auto* timer = new QTimer(&dialog);
        QObject::connect(timer, &QTimer::timeout, &dialog, [&dialog] {
            // An outcome must be set as well, so that the finish button is not pressed before the
            // run has reported its end.
            if (dialog.model().CanClose() && dialog.model().outcome() != OUTCOME_NONE)
                dialog.finishButton()->click();
        });
        timer->start(10);
    };
    std::string c = client.string();
    int code = RunUpdaterProgram({"--host=http://127.0.0.1", "--port=" + std::to_string(server.port()),
                                  "--sdest=" + c + "/downloadpkg", "--cpath=" + c, "--cname=OvikIM",
                                  "--version=3.0.2.7000"},
                                 hooks);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(platform::WaitProcess(running, testsupport::kSafetyWait).has_value()) << "old client ended";
    EXPECT_EQ(testsupport::ReadFile(client / "OvikIM"), newProgram);
    EXPECT_FALSE(fs::exists(client / "downloadpkg"));

    // The new client runs now; end it again.
    auto restarted = platform::FindProcessesByPath(clientPath);
    ASSERT_TRUE(restarted.has_value());
    // Exactly one: the old process is no longer found under this path, and the client was started
    // once.
    EXPECT_EQ(restarted->size(), 1u);
    // The restarted client would otherwise outlive the test and the folder it runs from.
    EXPECT_TRUE(platform::TerminateProcessesByPath(clientPath));
}

} // namespace
