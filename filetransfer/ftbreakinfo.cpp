#include "ftbreakinfo.h"

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace ferrin {

namespace {

const char* kSource = "FtBreakInfo";

bool readPath(const uint8_t* field, std::string& out)
{
    const void* end = std::memchr(field, 0, kMaxPath);
    if (!end)
        return false;
    out.assign(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(end) - field);
    return true;
}

void writePath(uint8_t* field, const std::string& path)
{
    std::memset(field, 0, kMaxPath);
    std::memcpy(field, path.data(), std::min(path.size(), kMaxPath - 1));
}

enum class ReadResult { Read, OpenFailed, ReadFailed, TooLong };

// Reads the record file whole. OpenFailed: it could not be opened (missing,
// no right, a link); ReadFailed: it was opened but its bytes could not be
// read (a folder in its place, an I/O error); TooLong: longer than any
// record. `error` holds the system's error when it could not be opened.
ReadResult readWholeFile(const std::string& name, std::string& out, int& error)
{
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = errno;
        return ReadResult::OpenFailed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::ReadFailed;
    }
    if (size_t(st.st_size) > kBreakMaxFile) {
        ::close(fd);
        return ReadResult::TooLong;
    }
    out.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return ReadResult::ReadFailed;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    out.resize(got);
    return ReadResult::Read;
}

} // namespace

bool parseBreakPoint(const uint8_t* data, size_t size, BreakPointData& out)
{
    if (!data || size < kBreakHeaderSize || size > kBreakMaxFile || (size - kBreakHeaderSize) % kBreakRecordSize)
        return false;
    BreakPointData d;
    d.fileId = readLe32(data);
    d.chunkCount = readLe32(data + 4);
    d.receivedBytes = int64_t(readLe64(data + 8));
    if (!readPath(data + 16, d.targetPath) || !readPath(data + 16 + kMaxPath, d.tempPath))
        return false;
    size_t records = (size - kBreakHeaderSize) / kBreakRecordSize;
    if (records != d.chunkCount)
        return false;
    int64_t sum = 0;
    for (size_t i = 0; i < records; ++i) {
        const uint8_t* p = data + kBreakHeaderSize + i * kBreakRecordSize;
        ChunkRecord r;
        r.fileId = readLe32(p);
        r.length = int32_t(readLe32(p + 4));
        r.offset = int64_t(readLe64(p + 8));
        if (r.fileId != d.fileId || r.length <= 0 || uint32_t(r.length) > kChunkSize || r.offset < 0
            || r.offset > kMaxFileSize || r.offset % kChunkSize != 0)
            return false;
        sum += r.length;
        d.chunks[r.offset] = r;
    }
    if (sum != d.receivedBytes)
        return false;
    out = std::move(d);
    return true;
}

std::string encodeBreakHeader(const BreakPointData& header)
{
    std::string bytes(kBreakHeaderSize, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    writeLe32(p, header.fileId);
    writeLe32(p + 4, header.chunkCount);
    writeLe64(p + 8, uint64_t(header.receivedBytes));
    writePath(p + 16, header.targetPath);
    writePath(p + 16 + kMaxPath, header.tempPath);
    return bytes;
}

std::string encodeBreakRecord(const ChunkRecord& record)
{
    std::string bytes(kBreakRecordSize, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    writeLe32(p, record.fileId);
    writeLe32(p + 4, uint32_t(record.length));
    writeLe64(p + 8, uint64_t(record.offset));
    return bytes;
}

std::string breakPointFolder()
{
    // The Windows engine appends "ovikim\" to the temporary folder
    // ("%sovikim\"); the folder here is made private to the user, as the
    // shared temporary folder is open to every user of the machine.
    std::string folder = platform::W2UTF8(platform::GetTempDir()) + "ovikim/";
    platform::MakeDirs(folder, true);
    // An older folder may have been made with wider rights.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 077) != 0)
        ::chmod(folder.c_str(), 0700);
    return folder;
}

namespace {

std::string recordFileName(const std::string& idText, const std::string& targetPath)
{
    size_t slash = targetPath.find_last_of('\\');
    if (slash == std::string::npos)
        slash = targetPath.find_last_of('/');
    std::string base = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
    return breakPointFolder() + base + "." + idText + ".ovikftbp";
}

} // namespace

std::string breakPointFileName(uint32_t fileId, const std::string& targetPath)
{
    return recordFileName(fileIdText(fileId), targetPath);
}

std::string unsignedBreakPointFileName(uint32_t fileId, const std::string& targetPath)
{
    return recordFileName(std::to_string(fileId), targetPath);
}

FtBreakInfo::FtBreakInfo(uint32_t fileId, int64_t size, const std::string& targetPath, const std::string& tempPath)
    : m_fileId(fileId), m_size(size), m_targetPath(targetPath), m_tempPath(tempPath),
      m_fileName(breakPointFileName(fileId, targetPath))
{
    // Earlier versions wrote an id of 2^31 or more unsigned in both names.
    if (std::to_string(fileId) != fileIdText(fileId)) {
        m_unsignedFileName = unsignedBreakPointFileName(fileId, targetPath);
        m_unsignedTempPath = targetPath + "." + std::to_string(fileId);
    }
}

int FtBreakInfo::Load()
{
    m_loaded = BreakPointData();
    m_loadedValid = false;
    m_records.clear();
    // What a flush killed half-way left beside the records.
    platform::RemoveStaleTemporaries(breakPointFolder());
    std::string bytes;
    int error = 0;
    const char* why = nullptr;
    // The record under this version's name; when there is none, the one an
    // earlier version wrote under the unsigned id. That one is only read:
    // a resume taken up from it writes its records under this version's
    // name, and it is never deleted.
    std::string name = m_fileName;
    ReadResult read = readWholeFile(name, bytes, error);
    bool unsignedName = false;
    if (read == ReadResult::OpenFailed && error == ENOENT && !m_unsignedFileName.empty()) {
        std::string earlier;
        int earlierError = 0;
        const ReadResult earlierRead = readWholeFile(m_unsignedFileName, earlier, earlierError);
        if (earlierRead != ReadResult::OpenFailed) {
            unsignedName = true;
            name = m_unsignedFileName;
            read = earlierRead;
            bytes = std::move(earlier);
        }
    }
    switch (read) {
    case ReadResult::OpenFailed:
        FT_LOG(kSource, 3, 1, "fopen %s failed. reason = %s", m_fileName.c_str(), std::strerror(error));
        return 1;
    case ReadResult::ReadFailed:
        // What was read of a record cut short cannot be trusted: nothing to resume.
        FT_LOG(kSource, 3, 1, "read file error [%s]", name.c_str());
        return 1;
    case ReadResult::TooLong:
        why = "not a valid record";
        break;
    case ReadResult::Read:
        break;
    }
    BreakPointData d;
    if (!why && !parseBreakPoint(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d))
        why = "not a valid record";
    // The temporary file is this version's, or (with chunks to resume) the
    // one an earlier version named with the unsigned id: its record names
    // that one, and so does this version's record of a resume taken up
    // from it.
    const bool unsignedTemp = !m_unsignedTempPath.empty() && d.tempPath == m_unsignedTempPath && d.chunkCount != 0;
    const bool tempKnown = unsignedName ? unsignedTemp : d.tempPath == m_tempPath || unsignedTemp;
    if (!why && (d.fileId != m_fileId || d.targetPath != m_targetPath || !tempKnown))
        why = "record of another file";
    if (!why && m_size >= 0) {
        for (const auto& [offset, r] : d.chunks) {
            if (offset >= m_size || uint32_t(r.length) != chunkLength(m_size, offset)) {
                why = "chunks do not fit the file";
                break;
            }
        }
        struct stat st {};
        if (!why && (::stat(d.tempPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != m_size))
            why = "temporary file missing or of another size";
    }
    if (why) {
        FT_LOG(kSource, 3, 1, "resume record %s ignored: %s", name.c_str(), why);
        return 1;
    }
    m_tempPath = d.tempPath;
    m_loaded = std::move(d);
    m_loadedValid = true;
    m_records = bytes.substr(kBreakHeaderSize);
    return m_loaded.chunkCount != 0 ? 0 : 1;
}

int64_t FtBreakInfo::loadedBytes() const
{
    int64_t sum = 0;
    for (const auto& [offset, r] : m_loaded.chunks)
        sum += r.length;
    return sum;
}

void FtBreakInfo::Record(const ChunkRecord& record)
{
    m_pending[record.offset] = record;
    if (m_pending.size() >= 10)
        Flush();
}

int FtBreakInfo::Flush()
{
    if (m_cleared) {
        FT_LOG(kSource, 3, 1, "已经执行清除操作，不再接受flush操作");
        return 1;
    }
    // The file keeps the records of a valid loaded file and of every flush
    // of this receive; anything else there is replaced. It is rewritten whole
    // each time instead of updated in place ("r+b") or appended to, so a kill
    // or a full disk leaves the previous record intact.
    std::string records = m_records;
    uint32_t count = 0;
    int64_t bytes = 0;
    for (const auto& [offset, r] : m_pending) {
        records += encodeBreakRecord(r);
        ++count;
        bytes += r.length;
    }
    BreakPointData header;
    header.fileId = m_fileId;
    header.targetPath = m_targetPath;
    header.tempPath = m_tempPath;
    header.chunkCount = uint32_t(records.size() / kBreakRecordSize);
    header.receivedBytes = 0;
    for (size_t at = 0; at + kBreakRecordSize <= records.size(); at += kBreakRecordSize)
        header.receivedBytes += int32_t(readLe32(reinterpret_cast<const uint8_t*>(records.data()) + at + 4));
    // Not synced: the record only spares a resume the chunks it names, and
    // the chunks themselves are not synced either, so a sync here would
    // guard nothing after a power loss while it stalls the transfer on
    // every tenth chunk (on ext4 the journal commit it forces also writes
    // back the received file). A kill leaves the old or the new record.
    std::string error;
    platform::AtomicWriteOptions options;
    options.mode = 0600;
    options.sync = false;
    if (!platform::WriteFileAtomically(m_fileName, encodeBreakHeader(header) + records, options, &error)) {
        FT_LOG(kSource, 3, 1, "write %s failed. reason = %s", m_fileName.c_str(), error.c_str());
        return 1;
    }
    m_records = std::move(records);
    m_writtenCount += count;
    m_writtenBytes += bytes;
    m_pending.clear();
    return 0;
}

void FtBreakInfo::Delete()
{
    m_cleared = true;
    m_loaded.chunks.clear();
    m_pending.clear();
    if (::unlink(m_fileName.c_str()) == 0 || errno == ENOENT)
        FT_LOG(kSource, 3, 0, "delete file %s [success]", m_fileName.c_str());
    else
        FT_LOG(kSource, 3, 1, "delete file %s [failed error = %d]", m_fileName.c_str(), errno);
}

} // namespace ferrin
