// The zip layer over libzip. Packages come from the network, so every name and
// size in them is treated as hostile: names are checked before a path is
// built, directories are made one component at a time without following
// links, files are opened without following links, and the declared sizes
// are checked before anything is written while the bytes actually unpacked
// are counted against them.
#include "platform/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

std::string LibzipError(zip_t* archive)
{
    return archive ? zip_strerror(archive) : std::string("no archive open");
}

std::string LibzipError(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Entries made on Windows may use "\" between parts; both count as separators
// so that "..\x" is caught as well as "../x".
std::vector<std::string> SplitEntryName(const std::string& name)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : name) {
        if (c == '/' || c == '\\') {
            if (!part.empty() && part != ".")
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty() && part != ".")
        parts.push_back(part);
    return parts;
}

bool IsDirectoryName(const std::string& name)
{
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Makes `folder`/`parts[0..count)` one level at a time. An existing part must be
// a real directory: a link there could lead outside the folder.
// The folders it makes are added to `made`.
bool MakeDirectories(const std::string& folder, const std::vector<std::string>& parts, size_t count,
                     std::vector<std::string>& made, std::string& error)
{
    std::string path = folder;
    for (size_t i = 0; i < count; ++i) {
        path += '/';
        path += parts[i];
        if (::mkdir(path.c_str(), 0755) == 0) {
            made.push_back(path);
            continue;
        }
        if (errno != EEXIST) {
            error = "cannot create folder " + path + ": " + std::strerror(errno);
            return false;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            error = "refusing to unpack through " + path + ": not a plain folder";
            return false;
        }
    }
    return true;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

struct ZipReader::Impl {
    zip_t* archive = nullptr;
    std::string bytes; // backing store of an archive opened from memory
    uint64_t archiveBytes = 0; // size of the whole package
    ZipLimits limits;
};

ZipReader::ZipReader() : m_impl(new Impl) {}

ZipReader::~ZipReader()
{
    close();
    delete m_impl;
}

void ZipReader::close()
{
    if (m_impl->archive) {
        zip_discard(m_impl->archive);
        m_impl->archive = nullptr;
    }
    m_impl->bytes.clear();
    m_impl->archiveBytes = 0;
}

void ZipReader::setLimits(const ZipLimits& limits)
{
    m_impl->limits = limits;
}

static bool FinishOpen(zip_t* archive, const std::string& password, const ZipLimits& limits, std::string& error)
{
    if (!password.empty() && zip_set_default_password(archive, password.c_str()) != 0) {
        error = LibzipError(archive);
        return false;
    }
    zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || static_cast<uint64_t>(count) > limits.maxEntries) {
        error = "package has too many entries";
        return false;
    }
    return true;
}

bool ZipReader::open(const std::string& path, const std::string& password)
{
    close();
    m_error.clear();
    // libzip takes an empty file for an empty package; a download that came
    // back empty is a failure, not a package with nothing to do.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        m_error = path + ": empty file";
        return false;
    }
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive) {
        m_error = path + ": " + LibzipError(code);
        return false;
    }
    if (!FinishOpen(archive, password, m_impl->limits, m_error)) {
        zip_discard(archive);
        return false;
    }
    m_impl->archive = archive;
    m_impl->archiveBytes = static_cast<uint64_t>(st.st_size);
    return true;
}

bool ZipReader::openMemory(const std::string& bytes, const std::string& password)
{
    close();
    m_error.clear();
    if (bytes.empty()) {
        m_error = "empty package";
        return false;
    }
    m_impl->bytes = bytes;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(m_impl->bytes.data(), m_impl->bytes.size(), 0, &error);
    if (!source) {
        m_error = zip_error_strerror(&error);
        zip_error_fini(&error);
        m_impl->bytes.clear();
        return false;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        m_error = zip_error_strerror(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        m_impl->bytes.clear();
        return false;
    }
    zip_error_fini(&error);
    if (!FinishOpen(archive, password, m_impl->limits, m_error)) {
        zip_discard(archive);
        m_impl->bytes.clear();
        return false;
    }
    m_impl->archive = archive;
    m_impl->archiveBytes = m_impl->bytes.size();
    return true;
}

std::vector<ZipEntryInfo> ZipReader::entries() const
{
    std::vector<ZipEntryInfo> list;
    if (!m_impl->archive)
        return list;
    zip_int64_t count = zip_get_num_entries(m_impl->archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_impl->archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            continue;
        ZipEntryInfo info;
        info.name = st.name;
        info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        info.packedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        info.isDirectory = IsDirectoryName(info.name);
        list.push_back(std::move(info));
    }
    return list;
}

bool ZipReader::contains(const std::string& name) const
{
    return m_impl->archive && zip_name_locate(m_impl->archive, name.c_str(), 0) >= 0;
}

// Streams one entry to `sink` in pieces. An entry yields exactly the size
// its directory declares: reading stops one byte past it, so a false small
// size costs no more inflating than a true one, and an entry longer or
// shorter than declared is an error. Nothing beyond `cap` is ever read.
template <typename Sink>
static bool ReadEntry(zip_t* archive, zip_uint64_t index, uint64_t cap, Sink&& sink, std::string& error)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0) {
        error = LibzipError(archive);
        return false;
    }
    std::string name = (st.valid & ZIP_STAT_NAME) ? st.name : std::string();
    if (!(st.valid & ZIP_STAT_SIZE)) {
        error = name + ": entry without a declared size";
        return false;
    }
    if (st.size > cap) {
        error = name + ": entry larger than allowed";
        return false;
    }
    // An entry packed or enciphered in a way this libzip cannot undo is
    // refused before it is opened: opening it would fail anyway, and libzip
    // 1.7 loses the memory of the layers it built on that path.
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) {
        error = name + ": compression method not supported";
        return false;
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE &&
        !zip_encryption_method_supported(st.encryption_method, 0)) {
        error = name + ": encryption method not supported";
        return false;
    }
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) {
        error = name + ": " + LibzipError(archive);
        return false;
    }
    char buffer[64 * 1024];
    const uint64_t declared = st.size;
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        // At most one byte past the declared size is asked for: it tells a
        // longer entry from one that ends where it says.
        const uint64_t wanted = std::min<uint64_t>(sizeof buffer, declared - total + 1);
        zip_int64_t n = zip_fread(file, buffer, wanted);
        if (n < 0) {
            error = name + ": " + zip_file_strerror(file);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<uint64_t>(n);
        if (total > declared) {
            error = name + ": entry longer than it declares";
            ok = false;
            break;
        }
        if (!sink(buffer, static_cast<size_t>(n))) {
            error = name + ": " + (error.empty() ? std::string("write failed") : error);
            ok = false;
            break;
        }
    }
    if (ok && total != declared) {
        error = name + ": entry shorter than it declares";
        ok = false;
    }
    zip_fclose(file);
    return ok;
}

bool ZipReader::read(const std::string& name, std::string& out, uint64_t maxSize)
{
    m_error.clear();
    out.clear();
    if (!m_impl->archive) {
        m_error = "no archive open";
        return false;
    }
    zip_int64_t index = zip_name_locate(m_impl->archive, name.c_str(), 0);
    if (index < 0) {
        m_error = name + ": no such entry";
        return false;
    }
    bool ok = ReadEntry(
        m_impl->archive, static_cast<zip_uint64_t>(index), maxSize,
        [&](const char* data, size_t size) {
            out.append(data, size);
            return true;
        },
        m_error);
    if (!ok)
        out.clear();
    return ok;
}

bool ZipReader::readHead(const std::string& name, std::string& out, size_t count)
{
    m_error.clear();
    out.clear();
    if (!m_impl->archive) {
        m_error = "no archive open";
        return false;
    }
    const zip_int64_t index = zip_name_locate(m_impl->archive, name.c_str(), 0);
    if (index < 0) {
        m_error = name + ": no such entry";
        return false;
    }
    // Refused unopened as read() refuses it: what this libzip cannot undo.
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_impl->archive, static_cast<zip_uint64_t>(index), 0, &st) != 0
        || ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
        || ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE
            && !zip_encryption_method_supported(st.encryption_method, 0))) {
        m_error = name + ": cannot be read";
        return false;
    }
    zip_file_t* file = zip_fopen_index(m_impl->archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) {
        m_error = name + ": " + LibzipError(m_impl->archive);
        return false;
    }
    out.resize(count);
    size_t total = 0;
    bool ok = true;
    while (total < count) {
        const zip_int64_t n = zip_fread(file, out.data() + total, count - total);
        if (n < 0) {
            m_error = name + ": " + zip_file_strerror(file);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<size_t>(n);
    }
    zip_fclose(file);
    out.resize(ok ? total : 0);
    return ok;
}

// Sums the sizes every entry declares and refuses, before anything is
// written, a package that breaks the limits or cannot fit the free space of
// the file system below `root`.
static bool CheckDeclaredSizes(zip_t* archive, uint64_t archiveBytes, const ZipLimits& limits,
                               const std::string& root, std::string& error)
{
    uint64_t declared = 0;
    uint64_t packed = 0;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
            error = LibzipError(archive);
            return false;
        }
        std::string name = (st.valid & ZIP_STAT_NAME) ? st.name : std::string();
        if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE)) {
            error = name + ": entry without a declared size";
            return false;
        }
        if (st.size > limits.maxEntrySize) {
            error = name + ": entry larger than allowed";
            return false;
        }
        declared += st.size;   // each term is capped, so the sum cannot wrap
        packed += st.comp_size < archiveBytes || archiveBytes == 0 ? st.comp_size : archiveBytes;
        if (declared > limits.maxTotalSize) {
            error = "package larger than allowed";
            return false;
        }
    }
    // What is packed cannot be more than the package itself.
    if (archiveBytes != 0 && packed > archiveBytes)
        packed = archiveBytes;
    if (limits.maxRatio != 0 && declared > limits.ratioFreeSize &&
        declared / std::max<uint64_t>(packed, 1) >= limits.maxRatio) {
        error = "package unpacks to " + std::to_string(declared) + " bytes from " + std::to_string(packed) +
                ": more than " + std::to_string(limits.maxRatio) + " times its packed size";
        return false;
    }
    struct statvfs fsInfo {};
    if (::statvfs(root.c_str(), &fsInfo) != 0) {
        error = root + ": " + std::strerror(errno);
        return false;
    }
    uint64_t freeBytes = static_cast<uint64_t>(fsInfo.f_bavail) * fsInfo.f_frsize;
    if (declared > freeBytes) {
        error = "package unpacks to " + std::to_string(declared) + " bytes, more than the " +
                std::to_string(freeBytes) + " bytes free in " + root;
        return false;
    }
    return true;
}

bool ZipReader::extractAll(const std::string& folder, std::vector<std::string>* written,
                           std::vector<std::string>* madeFolders)
{
    m_error.clear();
    if (!m_impl->archive) {
        m_error = "no archive open";
        return false;
    }
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    struct stat rootStat {};
    if (::stat(root.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode)) {
        m_error = folder + ": not a folder";
        return false;
    }
    if (!CheckDeclaredSizes(m_impl->archive, m_impl->archiveBytes, m_impl->limits, root, m_error))
        return false;

    std::vector<std::string> files;
    std::vector<std::string> folders;
    // All or nothing: a failure takes away what this call made.
    auto fail = [&] {
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            ::unlink(it->c_str());
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            ::rmdir(it->c_str());
        return false;
    };

    uint64_t unpacked = 0;
    zip_int64_t count = zip_get_num_entries(m_impl->archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_uint64_t index = static_cast<zip_uint64_t>(i);
        const char* rawName = zip_get_name(m_impl->archive, index, 0);
        if (!rawName) {
            m_error = LibzipError(m_impl->archive);
            return fail();
        }
        std::string name = rawName;
        if (!IsSafeEntryName(name)) {
            m_error = "unsafe entry name: " + name;
            return fail();
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        mode_t mode = 0;
        if (zip_file_get_external_attributes(m_impl->archive, index, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX)
            mode = static_cast<mode_t>(attributes >> 16);
        if (S_ISLNK(mode)) {
            m_error = "link entries are not unpacked: " + name;
            return fail();
        }

        std::vector<std::string> parts = SplitEntryName(name);
        if (IsDirectoryName(name) || S_ISDIR(mode)) {
            if (!MakeDirectories(root, parts, parts.size(), folders, m_error))
                return fail();
            continue;
        }
        if (!MakeDirectories(root, parts, parts.size() - 1, folders, m_error))
            return fail();

        std::string path = root;
        for (const auto& part : parts)
            path += '/' + part;
        // Executable bits survive so that unpacked programs still run.
        mode_t fileMode = (mode & 0111) ? 0755 : 0644;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, fileMode);
        if (fd < 0) {
            m_error = "cannot write " + path + ": " + std::strerror(errno);
            return fail();
        }
        files.push_back(path);
        // No entry unpacks to more than it declared, nor beyond the caps.
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_impl->archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            m_error = name + ": entry without a declared size";
            ::close(fd);
            return fail();
        }
        uint64_t cap = m_impl->limits.maxEntrySize;
        uint64_t left = m_impl->limits.maxTotalSize > unpacked ? m_impl->limits.maxTotalSize - unpacked : 0;
        if (left < cap)
            cap = left;
        uint64_t entryBytes = 0;
        std::string writeError;
        bool ok = ReadEntry(
            m_impl->archive, index, cap,
            [&](const char* data, size_t size) {
                entryBytes += size;
                if (WriteAll(fd, data, size))
                    return true;
                writeError = std::strerror(errno);
                return false;
            },
            writeError);
        if (ok && ::fchmod(fd, fileMode) != 0) {
            writeError = path + ": " + std::strerror(errno);
            ok = false;
        }
        if (::close(fd) != 0 && ok) {
            writeError = path + ": " + std::strerror(errno);
            ok = false;
        }
        if (!ok) {
            m_error = writeError;
            return fail();
        }
        unpacked += entryBytes;
    }
    if (written)
        written->insert(written->end(), files.begin(), files.end());
    if (madeFolders)
        madeFolders->insert(madeFolders->end(), folders.begin(), folders.end());
    return true;
}

bool IsSafeEntryName(const std::string& name)
{
    if (name.empty() || name.size() > 4096)
        return false;
    if (name[0] == '/' || name[0] == '\\')
        return false;
    // "C:..." would be a drive on the system the package was made for.
    if (name.size() >= 2 && name[1] == ':')
        return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    std::vector<std::string> parts = SplitEntryName(name);
    if (parts.empty())
        return false;
    for (const auto& part : parts) {
        if (part == "..")
            return false;
    }
    return true;
}

static bool WritePackage(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                         const std::string* password, std::string* error)
{
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        if (error)
            *error = path + ": " + LibzipError(code);
        return false;
    }
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what + ": " + LibzipError(archive);
        zip_discard(archive);
        return false;
    };
    for (const auto& [name, bytes] : entries) {
        if (IsDirectoryName(name)) {
            if (zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
                return fail(name);
            continue;
        }
        // The source reads from `entries`, which outlives zip_close().
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (!source)
            return fail(name);
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return fail(name);
        }
        if (password &&
            zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, password->c_str()) != 0)
            return fail(name);
    }
    if (zip_close(archive) != 0)
        return fail(path);
    return true;
}

bool WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
              std::string* error)
{
    return WritePackage(path, entries, nullptr, error);
}

bool WriteEncryptedZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                       const std::string& password, std::string* error)
{
    return WritePackage(path, entries, &password, error);
}

} // namespace platform
