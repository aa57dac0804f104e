#include "platform/single_instance.h"

#include "platform/folders.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Mutex names may hold "\" (as in "Global\\name") or other characters a
// file name must not; only letters, digits, ".", "-" and "_" are kept.
std::string sanitise(const std::string& name)
{
    std::string out;
    for (char c : name) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '-' || c == '_';
        out += safe ? c : '_';
    }
    if (out.empty() || out.front() == '.')
        out.insert(out.begin(), '_');   // never a hidden file, "." or ".."
    return out;
}

} // namespace

SingleInstanceLock::SingleInstanceLock(std::string name) : m_name(std::move(name)) {}

SingleInstanceLock::~SingleInstanceLock() { unlock(); }

std::string SingleInstanceLock::lockPath(const std::string& name)
{
    return W2UTF8(GetRuntimeDir()) + sanitise(name) + ".lock";
}

bool SingleInstanceLock::tryLock()
{
    if (m_fd >= 0)
        return true;
    int fd = ::open(lockPath(m_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void SingleInstanceLock::unlock()
{
    if (m_fd < 0)
        return;
    // The file stays: removing it would let a second process lock a fresh
    // file while a third still waits on the old one.
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

bool SingleInstanceLock::isHeld(const std::string& name)
{
    int fd = ::open(lockPath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;   // never created: nobody holds it
    int rc;
    do {
        rc = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    bool held = rc != 0 && errno == EWOULDBLOCK;
    ::close(fd);   // closing drops the shared lock we may have taken
    return held;
}

} // namespace platform
