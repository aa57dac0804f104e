/*
 * Keeps a table of open files keyed by descriptor number, which doubles as the handle given to
 * callers. Open fixes each file's size and access, and Write and Read check every range against
 * them before looping until the whole range is transferred. Failed system calls leave their error
 * in m_lastError. Nothing here locks, so calls on one store must be serialised by its user.
 */
#include "filestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ferrin {

FileStore::~FileStore()
{
    // Close erases the entry it is given, so the loop ends even when closing a descriptor reports
    // an error.
    while (!m_files.empty())
        Close(m_files.begin()->first);
}

int FileStore::Open(const char* path, int mode, int64_t size)
{
    if (!path || (mode != ModeRead && mode != ModeWrite))
        return -1;
    OpenFile f;
    if (mode == ModeRead) {
        f.fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (f.fd < 0) {
            m_lastError = errno;
            return -1;
        }
        struct stat st {};
        if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
            m_lastError = errno ? errno : EINVAL;
            ::close(f.fd);
            return -1;
        }
        f.size = st.st_size;
        ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    } else {
        if (size <= 0) {
            m_lastError = EINVAL;
            return -1;
        }
        // A received file is the user's like any other: 0666 narrowed by
        // the umask, the same rule as every other file the client stores.
        f.fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (f.fd < 0) {
            m_lastError = errno;
            return -1;
        }
        // The open does not truncate, so a resumed file keeps its bytes; this cuts a longer file
        // to size and extends a shorter one with zeros.
        if (::ftruncate(f.fd, size) != 0) {
            m_lastError = errno;
            ::close(f.fd);
            return -1;
        }
        // Reserving the space up front spares the writes the block
        // allocation and tells of a full disk now. Content already there
        // (a resumed file) is kept. A file system without the call just
        // allocates as the chunks arrive.
        if (::fallocate(f.fd, 0, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
            m_lastError = errno;
            ::close(f.fd);
            return -1;
        }
        f.writable = true;
        f.size = size;
    }
    // The system does not reuse a descriptor number while it is open, so the new key cannot
    // collide with an entry in the table.
    int handle = f.fd;
    m_files.emplace(handle, std::move(f));
    return handle;
}

int FileStore::Write(int handle, int64_t offset, int32_t length, const void* data)
{
    auto it = m_files.find(handle);
    if (handle == -1 || it == m_files.end() || offset < 0 || length <= 0 || !data)
        return 0;
    OpenFile& f = it->second;
    // A length above the window (the file size, at most 64 MiB) is refused, while a range running
    // past the end is cut. With 1,500,000 bytes, 1,048,576 at offset 1,048,576 becomes 451,424;
    // with a 300,000-byte file that length returns 0.
    if (!f.writable || length > window(f) || offset >= f.size)
        return 0;
    if (int64_t(length) > f.size - offset)
        length = int32_t(f.size - offset);
    const auto* bytes = static_cast<const uint8_t*>(data);
    int32_t done = 0;
    while (done < length) {
        const int32_t piece = std::min(length - done, kWritePiece);
        ssize_t n = ::pwrite(f.fd, bytes + done, size_t(piece), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_lastError = n < 0 ? errno : EIO;
            // Pieces already written stay in the file, so 0 means the whole range must be treated
            // as not written.
            return 0;
        }
        done += int32_t(n);
    }
    return length;
}

int FileStore::Read(int handle, int64_t offset, int32_t length, void* destination)
{
    auto it = m_files.find(handle);
    if (handle == -1 || it == m_files.end() || offset < 0 || length < 0 || !destination)
        return 0;
    OpenFile& f = it->second;
    if (length > window(f) || offset >= f.size)
        return 0;
    if (int64_t(length) > f.size - offset)
        length = int32_t(f.size - offset);
    auto* bytes = static_cast<uint8_t*>(destination);
    int32_t done = 0;
    // A short read continues where it stopped; a result of 0 bytes has to end the loop, or it
    // would spin at the end of the file.
    while (done < length) {
        ssize_t n = ::pread(f.fd, bytes + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // An error, or the file shrank since it was opened.
            m_lastError = n < 0 ? errno : EIO;
            return 0;
        }
        done += int32_t(n);
    }
    return length;
}

void FileStore::Flush(int) {}

void FileStore::Close(int handle)
{
    auto it = m_files.find(handle);
    if (handle == -1 || it == m_files.end())
        return;
    // Success resets the error to 0, so an earlier failure must be read before closing. The entry
    // goes either way.
    m_lastError = ::close(it->second.fd) == 0 ? 0 : errno;
    m_files.erase(it);
}

int64_t FileStore::Size(int handle) const
{
    auto it = m_files.find(handle);
    return it == m_files.end() ? -1 : it->second.size;
}

} // namespace ferrin
