// The per-file record of a session and the table of them (one table for the
// files a session sends, one for those it receives). Thread-safe: the caller's
// thread, the parser thread and the request thread share a table.
#pragma once

#include "filestore.h"
#include "ftbreakinfo.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ferrin {

struct FileEntry {
    uint32_t fileId = 0;
    int64_t size = 0;
    std::string targetPath;
    std::string tempPath;  // receive side only
    std::atomic<uint32_t> state{file_none};

    // Guards the fields below. Held by the parser thread while it opens,
    // writes, reads or closes the file, and by the request thread while it
    // finishes a file that needs no data.
    std::mutex io;
    int handle = -1;
    FileStore store;
    std::unique_ptr<FtBreakInfo> breakInfo;
    int64_t received = 0;  // bytes held, including those restored from a resume record

    bool has(uint32_t bits) const { return (state.load() & bits) != 0; }
    // Flushes and closes the open file, if any, and marks the entry closed.
    // Caller holds io.
    void closeFile();
};

using FileEntryPtr = std::shared_ptr<FileEntry>;

class FileList {
public:
    // 0 stored, 1 replaced an earlier entry of the id, 2 refused because the
    // earlier entry's file is open for reading.
    int Insert(FileEntryPtr entry);
    FileEntryPtr Find(uint32_t fileId) const;
    // ORs bit into the entry's state; 1 for an unknown id.
    int SetState(uint32_t fileId, uint32_t bit);
    // The first entry (in insertion order) not yet taken up by the request
    // thread, which is marked taken; null when there is none.
    FileEntryPtr TakeNextUnrequested();
    std::vector<FileEntryPtr> all() const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<uint32_t, FileEntryPtr> m_entries;
    std::vector<uint32_t> m_order;  // insertion order of the ids
};

} // namespace ferrin
