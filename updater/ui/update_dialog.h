// The updater's only window: the newer versions with their descriptions, the
// download button, then status texts and a progress bar while the update runs
// on a worker thread, and the restart of the client when it closes. All
// decisions are UpdateViewModel's; this class wires controls to it. UI
// thread, except the post* calls, which are thread-safe.
#pragma once

#include "updater/downloader.h"
#include "updater/update_view.h"

#include <QDialog>

#include <functional>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace updater {

// The kinds of message box the updater shows: a plain one with OK, a warning
// (exclamation icon) with OK, and a question with OK and Cancel.
enum UpdateBoxKind { kPlainBox, kWarningBox, kAskBox };

// Shows a box of that kind; true for OK.
bool ShowUpdateBox(QWidget* owner, const QString& text, const QString& caption, UpdateBoxKind kind);

// What the dialog needs from the outside; tests replace them.
struct UpdateDialogHooks {
    // Runs the update check at start (on the UI thread) and the update run
    // (on the worker thread); both report through the post* calls.
    std::function<int()> checkUpdate;
    std::function<int()> runUpdate;
    // Starts the client with these arguments, without waiting.
    std::function<void(const std::vector<std::string>& args)> startClient;
    // A message box of the kind given; true for OK. Unset: ShowUpdateBox.
    std::function<bool(QWidget* owner, const QString& text, const QString& caption, UpdateBoxKind kind)> messageBox;
    // The folder of the banner pictures, ending with "/".
    std::string resourceFolder;
};

class UpdateDialog : public QDialog {
public:
    explicit UpdateDialog(UpdateDialogHooks hooks, QWidget* parent = nullptr);
    ~UpdateDialog() override;

    // Runs the update check. False when there is nothing newer: the user has
    // been told and the program ends without showing the dialog.
    bool start();

    void postStatus(int code);
    void postPackage(const package& item);
    void postProgressStart(double total);
    void postProgress(double total, double done);
    void postNoUpdate();

    // Button 1 and button 2 (also the close box and Escape).
    void onDownload();
    void onFinish();

    const UpdateViewModel& model() const { return m_model; }
    QString statusText() const;
    int progressValue() const;
    QPushButton* downloadButton() const { return m_download; }
    QPushButton* finishButton() const { return m_finish; }
    QTreeWidget* versionList() const { return m_list; }
    QPlainTextEdit* detailsView() const { return m_details; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    void onStatus(int code);
    void onPackage(const package& item);
    void loadBanner(const char* file);
    void runFinished();

    UpdateDialogHooks m_hooks;
    UpdateViewModel m_model;
    bool m_noUpdate = false;
    bool m_closing = false;
    std::thread m_worker;

    QLabel* m_banner = nullptr;
    QTreeWidget* m_list = nullptr;
    QLabel* m_detailsLabel = nullptr;
    QPlainTextEdit* m_details = nullptr;
    QLabel* m_progressLabel = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_download = nullptr;
    QPushButton* m_finish = nullptr;
};

} // namespace updater
