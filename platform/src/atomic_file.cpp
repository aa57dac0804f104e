#include "platform/atomic_file.h"

#include <atomic>
#include <mutex>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kTempMarker = ".ovtmp.";
// Names a writer tries before it gives up.
constexpr int kMaxAttempts = 100;

std::atomic<unsigned> g_counter{0};

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void setError(std::string* error, const std::string& what, int code)
{
    if (error)
        *error = what + ": " + std::strerror(code);
}

bool writeAll(int fd, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Puts the written temporary in the place of an existing regular file by
// exchanging the two names, then removes the old content under the
// temporary's name. A rename over an existing file makes ext4 write the new
// file back at once and free the old one's blocks on the spot (a discard on
// file systems mounted with it), which held a writer of a record rewritten
// every few milliseconds for half a millisecond each time; the exchange does
// neither. False when there is no such file to exchange with, or the file
// system cannot exchange: the caller renames instead.
bool exchangeWithOld(const std::string& temporary, const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0)
        return false;
    // Left behind only if this fails or the process dies first; it then
    // holds the old content under a temporary's name, which
    // RemoveStaleTemporaries clears.
    ::unlink(temporary.c_str());
    return true;
}

// Takes, without waiting, a lock on the whole of `fd`'s file. A writer holds
// one (F_WRLCK) on its part file from its making until it is renamed or
// removed, a sweep (F_RDLCK) while it removes one: an open file description
// lock, which every process sees whatever its pid namespace (a container
// sharing the folder) and which a network file system passes on to its server
// (a home folder two machines share), where the pid in a part file's name
// means nothing. A free lock is what proves a part file's writer gone.
bool lockWhole(int fd, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Clears what writers of `name` that died (killed mid-write, the machine
// stopped) left beside it, so that its part files never pile up beside the
// user's files. A writer that syncs (the default, a file written now and then)
// looks every time: its sync costs far more than a look at the folder. One
// that does not sync may rewrite a record every few milliseconds, and looks
// once per file in the life of the process.
void removeStaleBeside(const std::string& folder, const std::string& name, bool everyTime)
{
    if (!everyTime) {
        static std::mutex mutex;
        static std::set<std::string> looked;
        std::lock_guard lock(mutex);
        if (!looked.insert(folder + "/" + name).second)
            return;
    }
    RemoveStaleTemporaries(folder, name);
}

// Removes the part file `file` of `folder` (open as `dir`) when it is provably
// a dead writer's: a regular file of this user's with one name, not a link,
// whose lock this process could take, so no writer holds it, and which still
// is the file locked when it is removed. Whoever cannot be proved gone keeps
// the file: a file system without locks leaves every part file in place.
bool removeIfLeftover(int dir, const char* file)
{
    // Nothing but a regular file is opened, not even to look.
    struct stat named {};
    if (::fstatat(dir, file, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
        return false;
    const int fd = ::openat(dir, file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1 &&
        opened.st_uid == ::geteuid() && lockWhole(fd, F_RDLCK) &&
        ::fstatat(dir, file, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
        removed = ::unlinkat(dir, file, 0) == 0;
    // Closing the only descriptor frees the lock. A writer that made the file
    // and only now gets its lock finds it without a name and makes another.
    ::close(fd);
    return removed;
}

} // namespace

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

void AtomicFileWriter::discard()
{
    // Removed while still locked, so no sweep takes it meanwhile.
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
    for (int* fd : {&m_fd, &m_lock}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

bool AtomicFileWriter::Open(const std::string& path, const AtomicWriteOptions& options, std::string* error)
{
    discard();
    m_failed = false;
    m_code = 0;
    if (path.empty() || path.back() == '/') {
        setError(error, "no file name", EINVAL);
        errno = EINVAL;
        return false;
    }
    m_path = path;
    m_options = options;
    // A new file is created as any file the user makes: 0666 narrowed by the
    // umask (by the kernel, so the umask is never read or changed here). A
    // replaced file keeps its mode, an explicit mode is set exactly.
    m_mode = 0666;
    m_exact = false;
    if (options.mode >= 0) {
        m_mode = static_cast<mode_t>(options.mode);
        m_exact = true;
    } else {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            m_mode = st.st_mode & 07777;
            m_exact = true;
        }
    }
    const std::string folder = folderOf(path);
    removeStaleBeside(folder, path.substr(path.rfind('/') + 1), options.sync);
    // A name already taken (a writer of another pid namespace with the same
    // pid) or a part file a sweep took in the moment between its making and
    // its lock: another name.
    for (int attempt = 0;; ++attempt) {
        const std::string temporary = path + std::string(kTempMarker) + std::to_string(::getpid()) + "." +
                                      std::to_string(g_counter.fetch_add(1));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, m_mode);
        if (fd < 0 && errno == EEXIST && attempt < kMaxAttempts)
            continue;
        if (fd < 0) {
            const int code = errno;
            setError(error, "cannot create " + temporary, code);
            errno = code;
            return false;
        }
        // A sweep that locked it first removed it or is about to; one that
        // comes later finds it locked.
        struct stat st {};
        const bool locked = lockWhole(fd, F_WRLCK);
        const bool taken = locked ? ::fstat(fd, &st) == 0 && st.st_nlink == 0 : errno == EAGAIN || errno == EACCES;
        if (taken) {
            ::close(fd);
            if (attempt < kMaxAttempts)
                continue;
            setError(error, "cannot create " + temporary, EAGAIN);
            errno = EAGAIN;
            return false;
        }
        // Where the file system has no locks the file is written unlocked,
        // and no sweep can prove it a leftover either.
        m_fd = fd;
        m_temporary = temporary;
        // The lock lasts while any descriptor of this opening does: this one
        // keeps it past Commit's close of the other until the rename.
        m_lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (m_lock < 0) {
            const int code = errno;
            discard();
            setError(error, "cannot create " + temporary, code);
            errno = code;
            return false;
        }
        return true;
    }
}

bool AtomicFileWriter::Write(std::string_view bytes)
{
    if (m_fd < 0 || m_failed)
        return false;
    if (!writeAll(m_fd, bytes)) {
        m_failed = true;
        m_code = errno;
    }
    return !m_failed;
}

bool AtomicFileWriter::Commit(std::string* error)
{
    if (m_fd < 0) {
        setError(error, "nothing open", EBADF);
        errno = EBADF;
        return false;
    }
    bool ok = !m_failed;
    int code = m_code;
    // The umask may have narrowed an explicit or kept mode; such a file gets
    // exactly that mode.
    if (ok && m_exact && ::fchmod(m_fd, m_mode) != 0) {
        ok = false;
        code = errno;
    }
    if (ok && m_options.sync && ::fsync(m_fd) != 0) {
        ok = false;
        code = errno;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && !m_options.sync && exchangeWithOld(m_temporary, m_path)) {
        m_temporary.clear();
        discard();
        return true;
    }
    if (ok && ::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        discard();
        setError(error, "cannot write " + m_path, code);
        errno = code;
        return false;
    }
    m_temporary.clear();
    discard();
    if (m_options.sync)
        syncFolder(folderOf(m_path));
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, const AtomicWriteOptions& options,
                         std::string* error)
{
    AtomicFileWriter writer;
    if (!writer.Open(path, options, error))
        return false;
    writer.Write(bytes);
    return writer.Commit(error);
}

bool IsAtomicTemporaryName(std::string_view fileName)
{
    const size_t at = fileName.rfind(kTempMarker);
    if (at == std::string_view::npos || at == 0)
        return false;
    std::string_view rest = fileName.substr(at + kTempMarker.size());
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size())
        return false;
    for (size_t i = 0; i < rest.size(); ++i)
        if (i != dot && (rest[i] < '0' || rest[i] > '9'))
            return false;
    return true;
}

int RemoveStaleTemporaries(const std::string& folder, const std::string& name)
{
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    const std::string prefix = name.empty() ? std::string() : name + std::string(kTempMarker);
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view file = entry->d_name;
        if (!IsAtomicTemporaryName(file))
            continue;
        // Only `name`'s own: "<name>.ovtmp.<pid>.<n>", nothing between.
        if (!prefix.empty() && (file.substr(0, prefix.size()) != prefix ||
                                file.rfind(kTempMarker) + kTempMarker.size() != prefix.size()))
            continue;
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        // Beside the lock: a writer whose number runs here may be of an
        // earlier build, which held none.
        const size_t at = file.rfind(kTempMarker) + kTempMarker.size();
        const pid_t pid = static_cast<pid_t>(std::strtol(std::string(file.substr(at)).c_str(), nullptr, 10));
        if (pid > 0 && (pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM))
            continue;
        if (removeIfLeftover(dirFd, entry->d_name))
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

std::string KeepDamagedAside(const std::string& path)
{
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".damaged-" + stamp;
    for (int n = 0; n < 1000; ++n) {
        const std::string aside = n == 0 ? base : base + "-" + std::to_string(n);
        // Neither call replaces an existing name, so an earlier copy survives.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == EINVAL || errno == ENOSYS) {
            if (::link(path.c_str(), aside.c_str()) == 0) {
                ::unlink(path.c_str());
                return aside;
            }
        }
        if (errno != EEXIST)
            break;
    }
    return {};
}

} // namespace platform
