// The updater's engine: checks the update server for newer client versions,
// and in one run downloads, checks and unpacks the packages, reads their
// update-info documents, replaces the client's files with a backup, and rolls
// everything back when a step fails. It shows nothing: it reports status
// codes and progress through its callbacks, on the thread doing the work.
// check_update on the dialog's thread, run on one worker thread; never both
// at once.
#pragma once

#include "updater/downloader.h"
#include "updater/update_log.h"
#include "updater/update_xml.h"
#include "updater/version_number.h"

#include "platform/process.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace updater {

// Status codes of a run; the dialog shows a text for each.
enum UpdateStatus {
    STATUS_SUCCEEDED = 0,
    STATUS_NO_CONNECTION = 1,
    STATUS_FETCHING_DESCRIPTION = 2,
    STATUS_COMPUTING_SIZE = 3,
    STATUS_DOWNLOADING = 4,
    STATUS_DOWNLOADED = 5,
    STATUS_DOWNLOAD_FAILED = 6,
    STATUS_UNPACKING = 7,
    STATUS_UNPACK_FAILED = 8,
    STATUS_ANALYSING = 9,
    STATUS_ANALYSE_FAILED = 10,
    STATUS_BACKING_UP = 11,
    STATUS_BACKUP_FAILED = 12,
    STATUS_STOP_FAILED = 13,
    STATUS_COPYING = 14,
    STATUS_COPY_FAILED = 15,
    STATUS_ROLLED_BACK = 16,
    STATUS_EXECUTE_FAILED = 17,
    STATUS_CLEARING = 18,
    STATUS_FAILED = 19,
    STATUS_DOWNLOAD_ERROR = 20,
};

// Finding, ending and starting programs by path. The default goes to the
// process layer; tests may replace it. Called from the run's thread.
class ProcessControl {
public:
    // `procRoot` is the process table read (another one in tests).
    explicit ProcessControl(std::string procRoot = "/proc") : m_procRoot(std::move(procRoot)) {}
    virtual ~ProcessControl() = default;
    // Ends every process running `path`: 0 when some were ended, 1 when none
    // ran, -1 when the process list cannot be read or one would not end.
    // Processes that cannot be read and ones that would not end are logged.
    virtual int TermProc(const std::string& path, UpdateLog& log);
    // Whether a process runs `path`; nullopt when the list cannot be read.
    virtual std::optional<bool> is_running(const std::string& path, UpdateLog& log);
    // Starts `path` with an argument vector; with `wait`, until it ends.
    virtual bool run_program(const std::string& path, const std::vector<std::string>& args, bool wait);

protected:
    // Ends the processes; those that would not end, with the error.
    virtual std::vector<platform::UnendedProcess> endProcesses(const std::vector<pid_t>& pids);

private:
    std::optional<std::vector<pid_t>> find(const std::string& path, UpdateLog& log);

    std::string m_procRoot;
};
ProcessControl& DefaultProcessControl();

// The companion programs in the client folder that are ended before files
// are replaced, after the client itself.
extern const char* const kRunningApps[4];
// The version around which the background service is re-registered.
VersionNumber ServiceBoundaryVersion();

class UpdateApp {
public:
    explicit UpdateApp(const VersionNumber& current, ProcessControl* processes = nullptr);

    // Set right after construction.
    std::string host;
    int port = 8000;
    std::string sdest;
    std::string cpath;
    std::string cname = "OvikIM";
    DownloadSettings download;

    std::function<void(int)> onStatus;
    std::function<void()> onNoUpdate;
    std::function<void(double)> onProgressStart;
    std::function<void(double total, double done)> onProgress;
    std::function<void(const package&)> onPackage;

    // 0 when newer packages are known, -1 otherwise.
    int check_update();
    // The whole update; 0 success, -1 failure (rolled back).
    int run();

    const std::vector<package>& packages() const { return m_packages; }
    const VersionNumber& targetVersion() const { return m_target; }
    UpdateLog& log() { return m_log; }

    // Steps of a run, public for tests.
    double calc_total_size();
    int download_packages();
    int unzip_packages();
    int analyse_packages();
    int update_files();
    void rollback();
    void delete_files(bool succeeded);
    void clear_temp();
    bool serviceRuleApplies() const;
    std::vector<packageaction> copySequence() const;
    void sort_execute_list();
    const std::vector<packageaction>& executeActions() const { return m_execute; }

    static int make_dirs(const std::string& path);
    // The folder an archive unpacks into: its path without the extension.
    static std::string UnpackFolder(const std::string& archivePath);

    // Slots of the reader; public so that tests can feed records.
    void on_package(const package& item);
    void on_package_action(const packageaction& item);

private:
    void emitStatus(int code);
    void on_download_error(int code, const char* text);
    void on_download_done(const char* path, int* result);
    void on_download_progress(const char* url, double total, double now);
    std::string packageUrl(const package& item) const;
    bool verifyPackage(const package& item, const std::string& path);
    void stop_apps();
    bool is_term_running_apps();
    int backup_files(const std::vector<packageaction>& first, const std::vector<packageaction>& second);
    int copy_files(const std::vector<packageaction>& first, const std::vector<packageaction>& second);
    int execute_files();
    void delete_dir(const std::string& folder);
    void list_files(const std::string& folder, int depth = 0);
    std::string backupFolder() const;

    ProcessControl* m_processes;
    VersionNumber m_current;
    VersionNumber m_target;
    ParseUpdateXml m_reader;
    UpdateLog m_log;
    bool m_updateFound = false;
    std::vector<package> m_packages;
    std::vector<std::string> m_downloaded;
    std::vector<std::string> m_unpacked;
    std::vector<packageaction> m_copy, m_execute, m_delete;
    bool m_refusedAction = false;
    double m_totalSize = 0;
    bool m_totalComputed = false;
    double m_finishedBytes = 0;
    bool m_progressCounted = false;
    std::vector<std::pair<std::string, std::string>> m_backupPairs;
    std::set<std::string> m_backedUp;
    // Files and folders the update adds; a roll-back removes them, so the
    // client folder ends up as it was.
    std::vector<std::string> m_addedFiles;
    std::vector<std::string> m_addedFolders;
};

} // namespace updater
