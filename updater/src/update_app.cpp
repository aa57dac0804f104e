#include "updater/update_app.h"

#include "platform/atomic_file.h"
#include "platform/process.h"
#include "platform/zip.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace updater {

// Windows lists "ovikservice.exe", "Ledra.exe", "Stoven.exe" and "upgrade.exe";
// programs here carry no suffix.
const char* const kRunningApps[4] = {"ovikservice", "Ledra", "Stoven", "upgrade"};

VersionNumber ServiceBoundaryVersion()
{
    return VersionNumber{{3, 0, 2, 6563}};
}

// ---- processes ------------------------------------------------------------

std::optional<std::vector<pid_t>> ProcessControl::find(const std::string& path, UpdateLog& log)
{
    std::vector<platform::UnreadableProcess> unreadable;
    auto found = platform::FindProcessesIn(m_procRoot, path, &unreadable);
    for (const auto& process : unreadable)
        log.Write(447, "TermProc index = %d, errno = %d", process.index, process.error);
    return found;
}

std::vector<platform::UnendedProcess> ProcessControl::endProcesses(const std::vector<pid_t>& pids)
{
    // The process layer gives each program two seconds after SIGTERM before
    // it kills it, and returns once they are gone.
    return platform::TerminateProcesses(pids, std::chrono::milliseconds(2000));
}

int ProcessControl::TermProc(const std::string& path, UpdateLog& log)
{
    // A process list that cannot be read gives -1, not success: nothing is
    // known to have ended.
    auto found = find(path, log);
    if (!found)
        return -1;
    if (found->empty())
        return 1;
    // Every process of the program is signalled before any is waited for, so
    // the others are still ended when one will not end; each that would not
    // is logged.
    std::vector<platform::UnendedProcess> unended = endProcesses(*found);
    for (const auto& process : unended)
        log.Write(448, "TerminateProcess [%s] failed, errno = %d", path.c_str(), process.error);
    return unended.empty() ? 0 : -1;
}

std::optional<bool> ProcessControl::is_running(const std::string& path, UpdateLog& log)
{
    auto found = find(path, log);
    if (!found)
        return std::nullopt;
    return !found->empty();
}

bool ProcessControl::run_program(const std::string& path, const std::vector<std::string>& args, bool wait)
{
    // Started with the path and its arguments as separate words, not as one
    // command line "%s %s": a path with blanks stays one word.
    platform::SpawnOptions options;
    options.detach = !wait;
    pid_t pid = platform::SpawnProcess(path, args, options);
    if (pid < 0)
        return false;
    if (wait)
        platform::WaitProcess(pid);
    return true;
}

ProcessControl& DefaultProcessControl()
{
    static ProcessControl control;
    return control;
}

// ---- files ----------------------------------------------------------------

namespace {

// Copies `from` over `to` whole or not at all (platform::WriteFileAtomically),
// so `to` is either the old file or the whole new one, never a torn copy. The
// mode (executable bits) travels with the content. errno is set on failure.
bool CopyFileAtomic(const std::string& from, const std::string& to)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        int saved = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(in);
        errno = saved;
        return false;
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int saved = errno;
            ::close(in);
            errno = saved;
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(in);
    // What an install killed half-way left beside the target goes first.
    const size_t slash = to.rfind('/');
    if (slash != std::string::npos)
        platform::RemoveStaleTemporaries(to.substr(0, slash + 1), to.substr(slash + 1));
    platform::AtomicWriteOptions options;
    options.mode = static_cast<int>(st.st_mode & 07777);
    return platform::WriteFileAtomically(to, bytes, options);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string ParentFolder(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Sha256Hex(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex().toStdString();
}

std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

int UpdateApp::make_dirs(const std::string& path)
{
    if (path.empty())
        return -1;
    std::error_code error;
    fs::create_directories(path, error);
    return fs::is_directory(path, error) ? 0 : -1;
}

// The archive's path without its extension, whatever its length (not
// without its last four characters, which cut names with other extensions);
// "<name>.d" for a name without one.
std::string UpdateApp::UnpackFolder(const std::string& archivePath)
{
    fs::path path(archivePath);
    if (!path.has_extension())
        return archivePath + ".d";
    return path.replace_extension().string();
}

// ---- engine ---------------------------------------------------------------

UpdateApp::UpdateApp(const VersionNumber& current, ProcessControl* processes)
    : m_processes(processes ? processes : &DefaultProcessControl()), m_current(current), m_target(current),
      m_reader(current)
{
    m_reader.onPackage = [this](const package& item) { on_package(item); };
    m_reader.onPackageAction = [this](const packageaction& item) { on_package_action(item); };
}

void UpdateApp::emitStatus(int code)
{
    if (onStatus)
        onStatus(code);
}

std::string UpdateApp::packageUrl(const package& item) const
{
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s:%d/im/%s", host.c_str(), port, item.url.c_str());
    return buffer;
}

void UpdateApp::on_package(const package& item)
{
    m_packages.push_back(item);
    if (m_target < item.version)
        m_target = item.version;
    if (onPackage)
        onPackage(m_packages.back());
}

void UpdateApp::on_package_action(const packageaction& item)
{
    // Names come from a downloaded document: each must stay inside both the
    // package folder and the client folder.
    if (!platform::IsSafeEntryName(item.name) || item.name.back() == '/') {
        m_log.Write(401, "refusing file name [%s]", item.name.c_str());
        m_refusedAction = true;
        return;
    }
    if (item.action == "execute") {
        m_execute.push_back(item);
    } else if (item.action == "execute_delete") {
        m_execute.push_back(item);
        m_delete.push_back(item);
    } else if (item.action == "remove") {
        m_delete.push_back(item);
    } else {
        m_copy.push_back(item);
    }
}

void UpdateApp::on_download_error(int code, const char* text)
{
    m_log.Write(402, "performed httpd failed. reason : %s ", text);
    emitStatus(code == kCouldntConnect ? STATUS_NO_CONNECTION : STATUS_DOWNLOAD_ERROR);
}

void UpdateApp::on_download_done(const char* path, int* result)
{
    std::fprintf(stderr, "%s\n", path);
    // Only a stored body counts as downloaded.
    if (*result == 0)
        m_downloaded.push_back(path);
    m_log.Write(403, "%s download complited [%s]", path, ResultText(*result));
}

void UpdateApp::on_download_progress(const char*, double total, double now)
{
    // Each download counts once, when its last report (all bytes of a known
    // total) arrives; reports of a download already counted are ignored.
    if (m_progressCounted)
        return;
    double report;
    if (total > 0 && now >= total) {
        m_finishedBytes += total;
        m_progressCounted = true;
        report = m_finishedBytes;
    } else {
        report = m_finishedBytes + now;
    }
    if (onProgress)
        onProgress(calc_total_size(), report);
}

int UpdateApp::check_update()
{
    if (m_updateFound)
        return 0;
    if (make_dirs(sdest) != 0)
        return -1;
    if (host.empty())
        return -1;
    emitStatus(STATUS_FETCHING_DESCRIPTION);
    char url[1024];
    std::snprintf(url, sizeof url, "%s:%d/im/update.xml", host.c_str(), port);
    PackageDownloader downloader(url, sdest, download, &m_log);
    downloader.onError = [this](int code, const char* text) { on_download_error(code, text); };
    downloader.onDone = [this](const char* path, int* result) {
        if (*result == 0)
            m_reader.ParseFile(path, result);
    };
    if (downloader.Download() != 0)
        return -1;
    if (!m_packages.empty()) {
        m_updateFound = true;
        return 0;
    }
    clear_temp();
    if (onNoUpdate)
        onNoUpdate();
    return -1;
}

double UpdateApp::calc_total_size()
{
    // Computed once per run: a total of 0 (nothing announced) is a result,
    // not a reason to ask the server again at every progress report.
    if (m_totalComputed)
        return m_totalSize;
    m_totalComputed = true;
    emitStatus(STATUS_COMPUTING_SIZE);
    double total = 0;
    for (const auto& item : m_packages) {
        double length = item.size >= 0 ? static_cast<double>(item.size)
                                       : PackageDownloader(packageUrl(item), "", download).QueryContentLength();
        if (length > 0)
            total += length;
    }
    m_totalSize = total;
    return m_totalSize;
}

// A package that the update description gives a size or a SHA-256 for is
// used only when the stored archive matches both; a mismatch ends the run
// before anything of it is unpacked or run.
bool UpdateApp::verifyPackage(const package& item, const std::string& path)
{
    std::error_code error;
    if (item.size >= 0) {
        auto size = fs::file_size(path, error);
        if (error || size != static_cast<uintmax_t>(item.size)) {
            m_log.Write(404, "verify %s [size %llu, expected %lld]", path.c_str(),
                        static_cast<unsigned long long>(error ? 0 : size), static_cast<long long>(item.size));
            return false;
        }
    }
    if (!item.sha256.empty()) {
        std::string digest = Sha256Hex(path);
        if (digest != item.sha256) {
            m_log.Write(405, "verify %s [sha256 %s, expected %s]", path.c_str(), digest.c_str(), item.sha256.c_str());
            return false;
        }
    }
    return true;
}

int UpdateApp::download_packages()
{
    emitStatus(STATUS_DOWNLOADING);
    m_log.Write(406, "starting download pkg ...");
    std::set<std::string> names;
    for (const auto& item : m_packages) {
        // The url is a path below "/im/" of our own server, nothing else.
        if (!platform::IsSafeEntryName(item.url) || item.url.find_first_of(":?#\\") != std::string::npos) {
            m_log.Write(407, "refusing package url [%s]", item.url.c_str());
            return -1;
        }
        std::string url = packageUrl(item);
        m_log.Write(408, "download : %s,dest : %s", url.c_str(), sdest.c_str());
        PackageDownloader downloader(url, sdest, download, &m_log);
        std::string local = downloader.LocalFileName();
        // Two packages stored under one name would silently replace each other.
        if (local.empty() || !names.insert(local).second) {
            m_log.Write(409, "refusing package [%s]: its file name is empty or used twice", url.c_str());
            return -1;
        }
        downloader.onError = [this](int code, const char* text) { on_download_error(code, text); };
        downloader.onDone = [this](const char* path, int* result) { on_download_done(path, result); };
        downloader.onProgress = [this](const char* u, double total, double now) { on_download_progress(u, total, now); };
        m_progressCounted = false;
        if (downloader.Download() != 0)
            return -1;
        if (!m_progressCounted) {
            // The server announced no length, so no report said "complete".
            std::error_code error;
            m_finishedBytes += static_cast<double>(fs::file_size(local, error));
            m_progressCounted = true;
            if (onProgress)
                onProgress(calc_total_size(), m_finishedBytes);
        }
        if (!verifyPackage(item, local)) {
            ::unlink(local.c_str());
            m_downloaded.erase(std::remove(m_downloaded.begin(), m_downloaded.end(), local), m_downloaded.end());
            return -1;
        }
    }
    return static_cast<int>(m_downloaded.size());
}

namespace {

// What a package may unpack to, checked before it is unpacked.
platform::ZipLimits UpdatePackageLimits()
{
    // Update packages hold programs, libraries and resources, which pack to
    // between a half and a fifth of their size; a package whose entries
    // declare more than 100 times its packed size is a bomb, not an update.
    // Packages declaring 16 MiB or less in all are not held to the ratio (a
    // few blank images or padded files may pack far better, and so little
    // fills no disk). Before writing, the zip layer also refuses declared
    // sizes beyond the free space of the download folder's file system; while
    // unpacking it stops any entry that gives more bytes than it declared.
    platform::ZipLimits limits;
    limits.maxRatio = 100;
    limits.ratioFreeSize = 16ull << 20;
    return limits;
}

} // namespace

int UpdateApp::unzip_packages()
{
    emitStatus(STATUS_UNPACKING);
    // What this run unpacks, outermost folder first, so that a failure takes
    // all of it away again: no half-unpacked update is left on the disk.
    std::vector<std::string> files, folders;
    auto fail = [&] {
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            ::unlink(it->c_str());
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            ::rmdir(it->c_str());
        if (!files.empty() || !folders.empty())
            m_log.Write(446, "unzip removed %zu files and %zu folders", files.size(), folders.size());
        m_unpacked.clear();
        return -1;
    };
    for (const auto& path : m_downloaded) {
        if (!Exists(path)) {
            m_log.Write(410, "%s [not exist]", path.c_str());
            return fail();
        }
        std::string folder = UnpackFolder(path);
        std::vector<std::string> missing;
        for (fs::path level(folder); !level.empty() && level != level.root_path() && !Exists(level.string());
             level = level.parent_path())
            missing.insert(missing.begin(), level.string());
        int count = 0;
        // Windows unpacks with the outside library "UNZDLL.DLL" ("GetUnzDllVersion",
        // "UnzDllExec"; "load unzdll.dll failed" and "get UnzDllExec function failed"
        // when they are missing, a message box "Zip error %d:\n%s" per damaged entry).
        // The platform's zip layer unpacks here, bounded, and a failure is logged
        // with its reason rather than shown in a box that would hold the run.
        platform::ZipReader reader;
        reader.setLimits(UpdatePackageLimits());
        std::vector<std::string> written, madeFolders;
        bool made = make_dirs(folder) == 0;
        for (const auto& level : missing) {
            if (Exists(level))
                folders.push_back(level);
        }
        if (made && reader.open(path) && reader.extractAll(folder, &written, &madeFolders))
            count = static_cast<int>(written.size());
        files.insert(files.end(), written.begin(), written.end());
        folders.insert(folders.end(), madeFolders.begin(), madeFolders.end());
        if (count < 1) {
            m_log.Write(411, "unzip %s failed %s", path.c_str(), reader.error().c_str());
            list_files(folder);
            return fail();
        }
        m_unpacked.push_back(folder);
        m_log.Write(412, "unzip %s [number of the unzipped files are %d]", path.c_str(), count);
        m_log.Write(413, "unzip to dest path %s ", folder.c_str());
        list_files(folder);
    }
    return m_unpacked.empty() ? -1 : 0;
}

void UpdateApp::list_files(const std::string& folder, int depth)
{
    // Links are not followed and the depth is bounded, so a package whose
    // tree loops cannot hold the run.
    if (depth == 0)
        m_log.Write(414, "list file in %s ", folder.c_str());
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        m_log.Write(415, "\t\t%s", name.c_str());
        if (it->is_directory(error) && !it->is_symlink(error) && name[0] != '.' && depth < 32)
            list_files(it->path().string(), depth + 1);
    }
}

int UpdateApp::analyse_packages()
{
    if (m_unpacked.empty())
        return -1;
    emitStatus(STATUS_ANALYSING);
    for (const auto& folder : m_unpacked) {
        std::string path = folder + "/update-info.xml";   // Windows: "\update-info.xml"
        int result = -1;
        m_reader.ParseFile(path, &result);
        m_log.Write(416, "starting analyse %s [%s]", path.c_str(), ResultText(result));
        if (result != 0)
            return -1;
    }
    return m_refusedAction ? -1 : 0;
}

bool UpdateApp::serviceRuleApplies() const
{
    VersionNumber boundary = ServiceBoundaryVersion();
    return m_current <= boundary && boundary < m_target;
}

std::vector<packageaction> UpdateApp::copySequence() const
{
    // One entry per name; a later package's file replaces an earlier one's
    // only when its version is not lower, so the highest version wins
    // whatever the order of the packages.
    std::vector<packageaction> sequence;
    for (const auto& action : m_copy) {
        auto it = std::find_if(sequence.begin(), sequence.end(),
                               [&](const packageaction& seen) { return seen.name == action.name; });
        if (it == sequence.end())
            sequence.push_back(action);
        else if (!(action.version < it->version))
            *it = action;
    }
    return sequence;
}

void UpdateApp::sort_execute_list()
{
    std::stable_sort(m_execute.begin(), m_execute.end(), [](const packageaction& a, const packageaction& b) {
        if (a.version != b.version)
            return a.version < b.version;
        return a.priority < b.priority;
    });
}

// "update_backup/<version>/" below the client folder, "/" separated.
std::string UpdateApp::backupFolder() const
{
    return cpath + "update_backup/" + m_current.ToText() + "/";
}

void UpdateApp::stop_apps()
{
    if (serviceRuleApplies()) {
        // Windows ends the line "current version is less than 3.0.2.6563 and needing update version more than 3.0.2.6563,so stop the system service of ovikservice.exe";
        // the service program here has no ".exe".
        m_log.Write(417, "current version is less than 3.0.2.6563 and needing update version more than "
                         "3.0.2.6563,so stop the system service of ovikservice");
        m_processes->run_program(cpath + "Stoven", {"uninstall"}, true);
    }
    std::vector<std::string> paths{cpath + cname};
    for (const char* app : kRunningApps)
        paths.push_back(cpath + app);
    for (const auto& path : paths) {
        int result = m_processes->TermProc(path, m_log);
        if (result == 0)
            m_log.Write(418, "TerminateProcess %s [successfule]", path.c_str());
        else
            m_log.Write(419, "TerminateProcess %s [failed]", path.c_str());
    }
}

bool UpdateApp::is_term_running_apps()
{
    m_log.Write(420, "is_term_running_apps %s", (cpath + cname).c_str());
    std::vector<std::string> paths{cpath + cname};
    for (const char* app : kRunningApps)
        paths.push_back(cpath + app);
    for (const auto& path : paths) {
        std::optional<bool> running = m_processes->is_running(path, m_log);
        // Not knowing is not "not running": files of a live program would be
        // replaced under it.
        if (!running) {
            m_log.Write(421, "cannot read the process list for %s", path.c_str());
            return false;
        }
        if (*running) {
            m_log.Write(422, "is_running %s", path.c_str());
            return false;
        }
    }
    return true;
}

int UpdateApp::backup_files(const std::vector<packageaction>& first, const std::vector<packageaction>& second)
{
    emitStatus(STATUS_BACKING_UP);
    std::string folder = backupFolder();
    if (make_dirs(folder) != 0) {
        m_log.Write(423, "backup [%s] cannot be created", folder.c_str());
        return -1;
    }
    m_log.Write(424, "backup [%s]", folder.c_str());
    for (const auto* list : {&first, &second}) {
        for (const auto& action : *list) {
            std::string clientPath = cpath + action.name;
            std::string backupPath = folder + action.name;
            if (!m_backedUp.insert(action.name).second)
                continue;
            if (!Exists(clientPath)) {
                // A file the update adds: nothing to keep, but a roll-back
                // must take it away again.
                m_addedFiles.push_back(clientPath);
                m_log.Write(425, "backup[failed.%d] %s , %s ", ENOENT, clientPath.c_str(), backupPath.c_str());
                continue;
            }
            if (make_dirs(ParentFolder(backupPath)) == 0 && CopyFileAtomic(clientPath, backupPath)) {
                m_backupPairs.emplace_back(backupPath, clientPath);
                m_log.Write(426, "backup[successful] %s , %s ", clientPath.c_str(), backupPath.c_str());
                continue;
            }
            // An existing file that cannot be kept must not be overwritten.
            m_log.Write(427, "backup[failed.%d] %s , %s ", errno, clientPath.c_str(), backupPath.c_str());
            return -1;
        }
    }
    return 0;
}

int UpdateApp::copy_files(const std::vector<packageaction>& first, const std::vector<packageaction>& second)
{
    emitStatus(STATUS_COPYING);
    for (const auto* list : {&first, &second}) {
        for (const auto& action : *list) {
            std::string source = action.folder + action.name;
            std::string destination = cpath + action.name;
            // Remember the folders this copy creates, deepest last.
            std::vector<std::string> missing;
            for (std::string parent = ParentFolder(destination); parent.size() > cpath.size() && !Exists(parent);
                 parent = ParentFolder(parent.substr(0, parent.size() - 1)))
                missing.insert(missing.begin(), parent);
            int error = 0;
            bool ok = make_dirs(ParentFolder(destination)) == 0;
            m_addedFolders.insert(m_addedFolders.end(), missing.begin(), missing.end());
            if (!ok)
                error = errno;
            if (ok && !CopyFileAtomic(source, destination)) {
                ok = false;
                error = errno;
            }
            if (!ok) {
                m_log.Write(428, "copy %s , %s [failed.%d]", source.c_str(), destination.c_str(), error);
                return -1;
            }
            m_log.Write(429, "copy %s , %s [successful]", source.c_str(), destination.c_str());
        }
    }
    return 0;
}

int UpdateApp::execute_files()
{
    for (const auto& action : m_execute) {
        std::string path = cpath + action.name;
        if (!m_processes->run_program(path, {}, true)) {
            m_log.Write(430, "excute %s [failed]", path.c_str());
            return -1;
        }
        m_log.Write(431, "excute %s [successful]", path.c_str());
    }
    return 0;
}

int UpdateApp::update_files()
{
    std::vector<packageaction> sequence = copySequence();
    sort_execute_list();
    // Windows first enables "SeDebugPrivilege" in the updater's token (logging
    // "OpenProcessToken Error: %d" when the token cannot be opened), here and
    // before the clean-up, so it may end programs of other sessions. A process
    // here may end its own user's programs without any privilege and has no
    // token to adjust, so there is no such step.
    stop_apps();
    // No fixed two-second pause here: TermProc returns only once every
    // process it signalled is gone (killed after two seconds at most), so the
    // check below already sees the programs ended.
    if (!is_term_running_apps()) {
        emitStatus(STATUS_STOP_FAILED);
        return -1;
    }
    if (backup_files(sequence, m_execute) != 0) {
        emitStatus(STATUS_BACKUP_FAILED);
        return -1;
    }
    if (copy_files(sequence, m_execute) != 0) {
        emitStatus(STATUS_COPY_FAILED);
        return -1;
    }
    if (execute_files() != 0) {
        emitStatus(STATUS_EXECUTE_FAILED);
        return -1;
    }
    return 0;
}

void UpdateApp::rollback()
{
    emitStatus(STATUS_ROLLED_BACK);
    for (const auto& [backupPath, clientPath] : m_backupPairs) {
        if (CopyFileAtomic(backupPath, clientPath))
            m_log.Write(432, "rollback[successfule] %s , %s", backupPath.c_str(), clientPath.c_str());
        else
            m_log.Write(433, "rollback[failed.%d] %s , %s", errno, backupPath.c_str(), clientPath.c_str());
    }
    for (const auto& path : m_addedFiles) {
        if (::unlink(path.c_str()) == 0)
            m_log.Write(434, "rollback[remove] %s", path.c_str());
    }
    for (auto it = m_addedFolders.rbegin(); it != m_addedFolders.rend(); ++it)
        ::rmdir(it->c_str());
    if (serviceRuleApplies()) {
        // Windows: "current version is less than 3.0.2.6563 and needing update version more than 3.0.2.6563,then update failed,so restart the system service of ovikservice.exe";
        // the service program here has no ".exe".
        m_log.Write(435, "current version is less than 3.0.2.6563 and needing update version more than "
                         "3.0.2.6563,then update failed,so restart the system service of ovikservice");
        m_processes->run_program(cpath + "Stoven", {"install"}, true);
    }
}

void UpdateApp::delete_files(bool succeeded)
{
    emitStatus(STATUS_CLEARING);
    // Deletions belong to the new version: after a failed, rolled-back
    // update they would remove files the old version needs.
    if (succeeded) {
        for (const auto& action : m_delete) {
            std::string path = cpath + action.name;
            // TermProc waits until the program is gone, so no fixed
            // one-second pause precedes the deletion.
            m_processes->TermProc(path, m_log);
            bool ok = ::unlink(path.c_str()) == 0;
            m_log.Write(436, "DeleteFile %s [%s]", path.c_str(), ok ? "successfull" : "failed");
        }
    }
    clear_temp();
}

void UpdateApp::delete_dir(const std::string& folder)
{
    // The download folder comes from the command line: never remove the
    // root, the client folder or anything that holds it.
    std::error_code error;
    fs::path target = fs::weakly_canonical(folder, error);
    fs::path client = fs::weakly_canonical(cpath, error);
    std::string targetText = WithSlash(target.string());
    std::string clientText = WithSlash(client.string());
    if (targetText.size() <= 1 || clientText.rfind(targetText, 0) == 0) {
        m_log.Write(437, "refusing to clear %s", folder.c_str());
        return;
    }
    fs::remove_all(target, error);
}

void UpdateApp::clear_temp()
{
    std::string backup = cpath + "update_backup/";
    if (!cpath.empty())
        delete_dir(backup);
    m_log.Write(438, "clear %s ", backup.c_str());
    if (!sdest.empty())
        delete_dir(sdest);
    m_log.Write(439, "clear %s ", sdest.c_str());
}

int UpdateApp::run()
{
    m_log.Open(cpath);
    m_log.Write(440, "start ....");
    m_log.Write(441, "curversion is %s ", m_current.ToText().c_str());
    bool failed = false;
    if (make_dirs(sdest) != 0) {
        failed = true;
    } else if (check_update() != 0) {
        m_log.Write(442, "don't update");
        failed = true;
    } else {
        double total = calc_total_size();
        m_log.Write(443, "needing download total size is %f bytes ", total);
        if (onProgressStart)
            onProgressStart(total);
        // Every package must arrive, pass its checks and unpack: a partial
        // update would mix versions.
        if (download_packages() <= 0) {
            emitStatus(STATUS_DOWNLOAD_FAILED);
            failed = true;
        } else {
            emitStatus(STATUS_DOWNLOADED);
            if (unzip_packages() != 0) {
                emitStatus(STATUS_UNPACK_FAILED);
                failed = true;
            } else if (analyse_packages() != 0) {
                emitStatus(STATUS_ANALYSE_FAILED);
                failed = true;
            } else if (update_files() != 0) {
                rollback();
                emitStatus(STATUS_FAILED);
                failed = true;
            }
        }
    }
    delete_files(!failed);
    emitStatus(failed ? STATUS_FAILED : STATUS_SUCCEEDED);
    m_log.Write(444, failed ? "update failed ...." : "update successfule ....");
    m_log.Write(445, "finished ...");
    return failed ? -1 : 0;
}

} // namespace updater
