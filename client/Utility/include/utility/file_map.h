// Whole-file access through memory-mapped views, and the Base64 and MD5 of
// whole files built on it. No state is kept between calls; each object is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A read-only view of a whole existing file.
class MappedFileReader {
public:
    explicit MappedFileReader(std::wstring path);
    ~MappedFileReader();
    MappedFileReader(const MappedFileReader&) = delete;
    MappedFileReader& operator=(const MappedFileReader&) = delete;

    // The view and its size; the same view again once mapped. Null when the
    // file is missing, empty or cannot be mapped.
    const uint8_t* Map(size_t& outSize);

private:
    std::wstring m_path;
    int m_file = -1;
    const uint8_t* m_view = nullptr;
    size_t m_size = 0;
};

// A read-write view of a file created (or truncated) at exactly `size` bytes.
class MappedFileWriter {
public:
    MappedFileWriter() = default;
    ~MappedFileWriter();
    MappedFileWriter(const MappedFileWriter&) = delete;
    MappedFileWriter& operator=(const MappedFileWriter&) = delete;

    // The view; the existing one when already created. Null, with a log line,
    // when the file cannot be created or sized or mapped (also for size 0);
    // the disk space is reserved up front, so writing into the view cannot
    // fail later for want of space. A failed Create leaves no file behind.
    uint8_t* Create(const std::wstring& path, size_t size);

private:
    int m_file = -1;
    uint8_t* m_view = nullptr;
    size_t m_size = 0;
};

// Decodes the Base64 text and stores the bytes as the whole file (created or
// replaced whole, platform::WriteFileAtomically). False, and no file is made, when the text decodes to nothing;
// false when the file cannot be written.
bool WriteBase64ToFile(const std::wstring& path, const std::wstring& base64Text);
// The standard Base64 of the whole file; empty when it is missing or empty.
std::wstring ReadFileAsBase64(const std::wstring& path);
// The MD5 of the whole file as 32 lower-case hexadecimal digits; empty when
// the file is missing or empty.
std::wstring GetFileMd5String(const std::wstring& path);
