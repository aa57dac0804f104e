// The zip layer over libzip: read entries of a package, unpack it safely into
// a folder, and write packages. Entry names are checked before any file is
// written: absolute names, ".." parts and links never leave the target folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvan {

// Caps that keep a hostile package from filling the disk or memory. The
// counts are of bytes actually unpacked, not of the sizes the package claims.
struct ZipLimits {
    uint64_t maxEntrySize = 256ull << 20;
    uint64_t maxTotalSize = 2ull << 30;
    uint64_t maxEntries = 100000;
};

struct ZipEntryInfo {
    std::string name;
    uint64_t size = 0;
    bool isDirectory = false;
};

// Not thread-safe; one reader per thread.
class ZipReader {
public:
    ZipReader();
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // `password` opens encrypted entries (empty: none). False with error().
    bool open(const std::string& path, const std::string& password = {});
    // The same over bytes held in memory (copied).
    bool openMemory(const std::string& bytes, const std::string& password = {});
    void close();

    std::vector<ZipEntryInfo> entries() const;
    bool contains(const std::string& name) const;
    // Reads one entry whole; refuses entries larger than maxSize.
    bool read(const std::string& name, std::string& out, uint64_t maxSize = 256ull << 20);
    // Unpacks every entry below `folder`, refusing unsafe names; stops at
    // the first failure. `written` receives the paths written.
    bool extractAll(const std::string& folder, std::vector<std::string>* written = nullptr);

    // Caps for extractAll() (sizes) and open() (entry count); read() takes
    // its own cap.
    void setLimits(const ZipLimits& limits);

    const std::string& error() const { return m_error; }

private:
    struct Impl;
    Impl* m_impl;
    std::string m_error;
};

// True when an entry name may be unpacked below a folder.
bool IsSafeEntryName(const std::string& name);

// Writes a package from (entry name, bytes) pairs.
bool WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
              std::string* error = nullptr);

// The same with every file entry enciphered with AES-256 under `password`.
bool WriteEncryptedZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                       const std::string& password, std::string* error = nullptr);

} // namespace corvan
