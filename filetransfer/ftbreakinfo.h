// The resume record of one receive: a side file listing which chunks are
// already in the temporary file, so an interrupted receive asks only for the
// missing ones. Owned by its receive FileEntry and used under its lock.
#pragma once

#include "engine.h"

#include <cstdint>
#include <map>
#include <string>

namespace ferrin {

constexpr size_t kBreakHeaderSize = 1056;
constexpr size_t kBreakRecordSize = 16;
// A record file longer than this is not ours (2048 chunks make 2 GiB).
constexpr size_t kBreakMaxFile = kBreakHeaderSize + kBreakRecordSize * 16384;

struct ChunkRecord {
    uint32_t fileId = 0;
    int32_t length = 0;
    int64_t offset = 0;
};

struct BreakPointData {
    uint32_t fileId = 0;
    uint32_t chunkCount = 0;
    int64_t receivedBytes = 0;
    std::string targetPath;
    std::string tempPath;
    std::map<int64_t, ChunkRecord> chunks;  // by offset; a later record of an offset wins
};

// Reads a record file's bytes. False when they do not form a consistent
// record: wrong length, unterminated paths, records of another id, chunks
// off the 1 MiB grid, or a header whose count and byte sum disagree with the
// records that follow it.
bool parseBreakPoint(const uint8_t* data, size_t size, BreakPointData& out);
// The bytes of a record file holding the given header and records.
std::string encodeBreakHeader(const BreakPointData& header);
std::string encodeBreakRecord(const ChunkRecord& record);

// The folder of the record files, private to the user; made on demand.
std::string breakPointFolder();
// "<folder><base name of target>.<id>.ovikftbp", the id signed.
std::string breakPointFileName(uint32_t fileId, const std::string& targetPath);
// The same with the id unsigned, as earlier versions wrote an id of 2^31 or
// more: read (never written or deleted) when the first name is absent.
std::string unsignedBreakPointFileName(uint32_t fileId, const std::string& targetPath);

class FtBreakInfo {
public:
    // size < 0 means unknown (the resume queries before a Save).
    FtBreakInfo(uint32_t fileId, int64_t size, const std::string& targetPath, const std::string& tempPath);

    // 0 when a valid record for this id and paths with at least one chunk
    // was read (and, with a known size, the temporary file is still there at
    // that size); 1 otherwise. An invalid record is ignored and the next
    // Flush replaces it. With no record under this version's name, one an
    // earlier version wrote with the id unsigned (and its temporary file so
    // named) is taken up: tempPath() then names that file, where the
    // receive goes on, and Flush writes under this version's name.
    int Load();
    // The temporary file the receive writes: the one given, or the one the
    // loaded record names.
    const std::string& tempPath() const { return m_tempPath; }
    const BreakPointData& loaded() const { return m_loaded; }
    // Bytes of the distinct loaded chunks, not the header's sum: a chunk
    // recorded twice would count twice and the file would pass as complete
    // before its last chunk arrived.
    int64_t loadedBytes() const;
    bool hasLoadedChunk(int64_t offset) const { return m_loaded.chunks.count(offset) != 0; }

    // Notes a chunk that was written; every 10 chunks the record is flushed.
    void Record(const ChunkRecord& record);
    // Writes the pending chunks; 0 written, 1 refused (after Delete) or failed.
    int Flush();
    // The file is complete: forget and delete the record.
    void Delete();
    const std::string& fileName() const { return m_fileName; }

private:
    uint32_t m_fileId;
    int64_t m_size;
    std::string m_targetPath;
    std::string m_tempPath;
    std::string m_fileName;
    // An earlier version's names for an id of 2^31 or more; empty below.
    std::string m_unsignedFileName;
    std::string m_unsignedTempPath;
    BreakPointData m_loaded;
    bool m_loadedValid = false;
    std::string m_records;  // the chunk records the file holds, as written  // the file on disk holds a valid record we may extend
    std::map<int64_t, ChunkRecord> m_pending;
    uint32_t m_writtenCount = 0;
    int64_t m_writtenBytes = 0;
    bool m_cleared = false;
};

} // namespace ferrin
