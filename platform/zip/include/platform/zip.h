// The zip layer over libzip: read entries of a package, unpack it safely into
// a folder, and write packages. Entry names are checked before any file is
// written: absolute names, ".." parts and links never leave the target folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Caps that keep a hostile package from filling the disk or memory.
// extractAll() checks the sizes the package declares before it writes
// anything, then counts the bytes actually unpacked: an entry that unpacks to
// more than it declared is refused one byte past its declared size.
struct ZipLimits {
    uint64_t maxEntrySize = 256ull << 20;
    uint64_t maxTotalSize = 2ull << 30;
    uint64_t maxEntries = 100000;
    // Declared unpacked bytes per packed byte over the whole package; 0: any.
    // A package declaring at most ratioFreeSize bytes in all is not held to it.
    uint64_t maxRatio = 0;
    uint64_t ratioFreeSize = 0;
};

struct ZipEntryInfo {
    std::string name;
    uint64_t size = 0;         // as declared
    uint64_t packedSize = 0;   // as declared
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
    // Reads one entry whole; refuses entries larger than maxSize and entries
    // whose bytes are longer or shorter than the size they declare (reading
    // stops just past the declared size, whatever the packed data holds).
    bool read(const std::string& name, std::string& out, uint64_t maxSize = 256ull << 20);
    // Reads the first `count` bytes of one entry (fewer for a shorter
    // entry), unpacking no more than that: enough to read a header.
    bool readHead(const std::string& name, std::string& out, size_t count);
    // Unpacks every entry below `folder`, refusing unsafe names. Refuses,
    // before writing anything, a package whose declared sizes break the
    // limits or exceed the free space of the folder's file system. All or
    // nothing: on any failure it removes the files it wrote and the folders
    // it made. `written` receives the paths of the files written,
    // `madeFolders` the folders it made, outermost first.
    bool extractAll(const std::string& folder, std::vector<std::string>* written = nullptr,
                    std::vector<std::string>* madeFolders = nullptr);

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

} // namespace platform
