/*
 * Gives file contents as mapped memory and converts files to and from text. One class maps an
 * existing file for reading, the other creates a file of a given size and maps it for writing.
 * Each owns its descriptor and view until its destructor runs, so a returned pointer must not
 * outlive the object. The Base64 and MD5 readers use a short-lived mapping, while the Base64
 * writer goes through an atomic write instead.
 */
#include "utility/file_map.h"

#include "common/codec.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

MappedFileReader::MappedFileReader(std::wstring path) : m_path(std::move(path)) {}

MappedFileReader::~MappedFileReader()
{
    if (m_view)
        munmap(const_cast<uint8_t*>(m_view), m_size);
    if (m_file >= 0)
        close(m_file);
}

const uint8_t* MappedFileReader::Map(size_t& outSize)
{
    // A repeated call hands out the first view and size without looking at the file again.
    if (m_view) {
        outSize = m_size;
        return m_view;
    }
    // The descriptor survives a failed check below, so a later call tests the same open file
    // again.
    if (m_file < 0) {
        m_file = open(platform::W2UTF8(m_path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); // never hang on a FIFO
        if (m_file < 0)
            return nullptr;
    }
    struct stat st {};
    // An empty file cannot be mapped and gives null like a missing one, so the Base64 and MD5
    // functions answer an empty string for both.
    if (fstat(m_file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return nullptr;
    const auto size = static_cast<size_t>(st.st_size);
    void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, m_file, 0);
    if (view == MAP_FAILED)
        return nullptr;
    m_view = static_cast<const uint8_t*>(view);
    m_size = size;
    outSize = m_size;
    return m_view;
}

MappedFileWriter::~MappedFileWriter()
{
    if (m_view)
        munmap(m_view, m_size);
    if (m_file >= 0)
        close(m_file);
}

uint8_t* MappedFileWriter::Create(const std::wstring& path, size_t size)
{
    // Once a view exists, a new path or size is ignored.
    if (m_view)
        return m_view;
    const std::string file = platform::W2UTF8(path);
    m_file = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_file < 0) {
        platform::Write_LogA(0, 1, 1, __FILE__, __LINE__, "CreateFile error.errorcode = %d", errno);
        return nullptr;
    }
    // Reserving the blocks now turns a full disk into an error here instead
    // of a fault while the view is written.
    int error = size == 0 ? EINVAL : posix_fallocate(m_file, 0, static_cast<off_t>(size));
    void* view = MAP_FAILED;
    // posix_fallocate returns its error code, while mmap sets errno; both end in one variable for
    // the shared cleanup.
    if (error == 0) {
        view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_file, 0);
        if (view == MAP_FAILED)
            error = errno;
    }
    if (error != 0) {
        platform::Write_LogA(0, 1, 1, __FILE__, __LINE__, "CreateFileMapping error.errorcode = %d", error);
        close(m_file);
        // Resetting the descriptor keeps the destructor from closing it a second time.
        m_file = -1;
        unlink(file.c_str());
        return nullptr;
    }
    m_view = static_cast<uint8_t*>(view);
    m_size = size;
    return m_view;
}

// The decoded bytes are written whole or not at all (no mapped view of a
// half-written file), and a failed write answers false: true would tell the
// caller the file is stored when it is not.
bool WriteBase64ToFile(const std::wstring& path, const std::wstring& base64Text)
{
    const std::string bytes = Base64DecodeString(base64Text);
    // Text that decodes to nothing leaves the file at the path untouched.
    if (bytes.empty())
        return false;
    std::string error;
    if (!platform::WriteFileAtomically(platform::W2UTF8(path), bytes, {}, &error)) {
        platform::Write_LogA(0, 1, 1, __FILE__, __LINE__, "%s", error.c_str());
        return false;
    }
    return true;
}

std::wstring ReadFileAsBase64(const std::wstring& path)
{
    MappedFileReader reader(path);
    size_t size = 0;
    const uint8_t* view = reader.Map(size);
    if (!view)
        return {};
    return Base64EncodeString(view, size);
}

std::wstring GetFileMd5String(const std::wstring& path)
{
    MappedFileReader reader(path);
    size_t size = 0;
    const uint8_t* view = reader.Map(size);
    if (!view)
        return {};
    return GetMd5String(view, size);
}
