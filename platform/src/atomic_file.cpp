#include "platform/atomic_file.h"

#include <atomic>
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

} // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, const AtomicWriteOptions& options,
                         std::string* error)
{
    if (path.empty() || path.back() == '/') {
        setError(error, "no file name", EINVAL);
        errno = EINVAL;
        return false;
    }
    // A new file is created as any file the user makes: 0666 narrowed by the
    // umask (by the kernel, so the umask is never read or changed here). A
    // replaced file keeps its mode, an explicit mode is set exactly.
    mode_t mode = 0666;
    bool exact = false;
    if (options.mode >= 0) {
        mode = static_cast<mode_t>(options.mode);
        exact = true;
    } else {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
            exact = true;
        }
    }
    const std::string temporary = path + std::string(kTempMarker) + std::to_string(::getpid()) + "." +
                                  std::to_string(g_counter.fetch_add(1));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        const int code = errno;
        setError(error, "cannot create " + temporary, code);
        errno = code;
        return false;
    }
    bool ok = writeAll(fd, bytes);
    int code = ok ? 0 : errno;
    // The umask may have narrowed an explicit or kept mode; such a file gets
    // exactly that mode.
    if (ok && exact && ::fchmod(fd, mode) != 0) {
        ok = false;
        code = errno;
    }
    if (ok && options.sync && ::fsync(fd) != 0) {
        ok = false;
        code = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && !options.sync && exchangeWithOld(temporary, path))
        return true;
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        setError(error, "cannot write " + path, code);
        errno = code;
        return false;
    }
    if (options.sync)
        syncFolder(folderOf(path));
    return true;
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
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    const std::string prefix = name.empty() ? std::string() : name + std::string(kTempMarker);
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view file = entry->d_name;
        if (!IsAtomicTemporaryName(file))
            continue;
        if (!prefix.empty() && file.substr(0, prefix.size()) != prefix)
            continue;
        // A temporary of a writer that still runs is its business.
        const size_t at = file.rfind(kTempMarker) + kTempMarker.size();
        const pid_t pid = static_cast<pid_t>(std::strtol(std::string(file.substr(at)).c_str(), nullptr, 10));
        if (pid > 0 && (pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM))
            continue;
        const std::string full = (folder.empty() || folder.back() == '/' ? folder : folder + "/") + std::string(file);
        if (::unlink(full.c_str()) == 0)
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
