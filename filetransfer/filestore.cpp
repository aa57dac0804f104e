#include "filestore.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ferrin {

FileStore::~FileStore()
{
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
        f.fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (f.fd < 0) {
            m_lastError = errno;
            return -1;
        }
        if (::ftruncate(f.fd, size) != 0) {
            m_lastError = errno;
            ::close(f.fd);
            return -1;
        }
        f.writable = true;
        f.size = size;
    }
    int handle = f.fd;
    m_files.emplace(handle, std::move(f));
    return handle;
}

void FileStore::unmap(OpenFile& f)
{
    if (f.prefault.joinable())
        f.prefault.join();
    if (f.view)
        ::munmap(f.view, size_t(f.viewEnd - f.viewStart));
    f.view = nullptr;
    f.viewStart = f.viewEnd = 0;
}

// Maps a view starting at the window boundary below offset and covering
// length + one window, cut at the end of the file, so that the following
// chunks of a sequential transfer land in the same view.
bool FileStore::mapAround(OpenFile& f, int64_t offset, int32_t length)
{
    unmap(f);
    int64_t w = window(f);
    int64_t start = (offset / w) * w;
    int64_t end = offset + length + w;
    if (end > f.size)
        end = f.size;
    int prot = f.writable ? PROT_READ | PROT_WRITE : PROT_READ;
    // Populating the whole view at once costs far less than one page fault
    // per 4 KiB page as the chunks are copied in or out.
    int flags = MAP_SHARED | (f.writable ? 0 : MAP_POPULATE);
    void* p = ::mmap(nullptr, size_t(end - start), prot, flags, f.fd, start);
    if (p == MAP_FAILED) {
        m_lastError = errno;
        return false;
    }
    if (f.writable) {
        // New pages of a file being written must first be zero-filled by the
        // kernel, which costs about as much as copying the data in. A helper
        // does that for the view ahead of the arriving chunks, on a mapping
        // of its own, so the writes find their pages ready. The kernel may
        // lack the advice; the pages then fault in as they are written.
        int fd = f.fd;
        size_t length = size_t(end - start);
        f.prefault = std::thread([fd, start, length] {
            ::pthread_setname_np(::pthread_self(), "ferrin-prefault");
            void* ahead = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, start);
            if (ahead == MAP_FAILED)
                return;
            ::madvise(ahead, length, MADV_POPULATE_WRITE);
            ::munmap(ahead, length);
        });
    } else {
        ::madvise(p, size_t(end - start), MADV_SEQUENTIAL);
    }
    f.view = static_cast<uint8_t*>(p);
    f.viewStart = start;
    f.viewEnd = end;
    return true;
}

int FileStore::Write(int handle, int64_t offset, int32_t length, const void* data)
{
    auto it = m_files.find(handle);
    if (handle == -1 || it == m_files.end() || offset < 0 || length < 0 || !data)
        return 0;
    OpenFile& f = it->second;
    if (!f.writable || length > window(f) || offset >= f.size)
        return 0;
    if (int64_t(length) > f.size - offset)
        length = int32_t(f.size - offset);
    uint8_t* target = WritableRange(handle, offset, length);
    if (!target)
        return 0;
    std::memcpy(target, data, size_t(length));
    return length;
}

uint8_t* FileStore::WritableRange(int handle, int64_t offset, int32_t length)
{
    auto it = m_files.find(handle);
    if (handle == -1 || it == m_files.end() || offset < 0 || length <= 0)
        return nullptr;
    OpenFile& f = it->second;
    if (!f.writable || length > window(f) || offset + length > f.size)
        return nullptr;
    if (!(f.view && f.viewStart <= offset && offset + length <= f.viewEnd) && !mapAround(f, offset, length))
        return nullptr;
    return f.view + (offset - f.viewStart);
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
    if (!(f.view && f.viewStart <= offset && offset + length <= f.viewEnd) && !mapAround(f, offset, length))
        return 0;
    // The file may have shrunk since it was opened; touching mapped pages
    // beyond its new end would raise SIGBUS, so check before copying.
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || st.st_size < offset + length) {
        m_lastError = EIO;
        return 0;
    }
    std::memcpy(destination, f.view + (offset - f.viewStart), size_t(length));
    return length;
}

void FileStore::Flush(int handle)
{
    auto it = m_files.find(handle);
    if (handle == -1 || it == m_files.end() || !it->second.view)
        return;
    OpenFile& f = it->second;
    ::msync(f.view, size_t(f.viewEnd - f.viewStart), MS_ASYNC);
}

void FileStore::Close(int handle)
{
    auto it = m_files.find(handle);
    if (handle == -1 || it == m_files.end())
        return;
    unmap(it->second);
    m_lastError = ::close(it->second.fd) == 0 ? 0 : errno;
    m_files.erase(it);
}

int64_t FileStore::Size(int handle) const
{
    auto it = m_files.find(handle);
    return it == m_files.end() ? -1 : it->second.size;
}

} // namespace ferrin
