// The engine's file access: files to send are read with pread and
// temporary files of receives written with pwrite into space reserved when
// they are opened, chunk by chunk (the kernel's copy into or out of the
// page cache only; writing through a shared mapping into a new file would
// cost a page fault per page). Used by one thread at a time: a received
// file by the parser thread, a sent one by the parser thread (opening it)
// and the send thread (reading its chunks); the owning FileEntry's lock
// serialises access. Files on network shares take no path of their own: a
// mounted share is read and written like any other file.
#pragma once

#include <cstdint>
#include <map>

namespace ferrin {

class FileStore {
public:
    enum Mode { ModeWrite = 2, ModeRead = 4 };
    // The most one call reads or writes.
    static constexpr int64_t kViewWindow = 67108864;
    // The most one pwrite hands the kernel. The page cache sizes the folios
    // it allocates for a write by the write's length, and filling fresh
    // 1 MiB folios was measured several times slower than the copy itself
    // (the kernel's copy into the page cache took 2-3 CPU-s per GiB written
    // in whole 1 MiB chunks, against 0.2-0.6 in pieces of 128 KiB, on an
    // ext4 disk of a busy virtual machine). Eight calls per chunk cost
    // nothing beside that.
    static constexpr int32_t kWritePiece = 131072;

    FileStore() = default;
    ~FileStore();  // closes whatever is still open
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    // Reading: opens an existing file; its real size is used. Writing: opens
    // or creates the file, sets its length to size (existing content up to
    // that length is kept, which resume relies on) and reserves its disk
    // space where the file system can; size 0 is refused (nothing to
    // receive). Returns a handle, -1 on failure.
    int Open(const char* path, int mode, int64_t size);
    // Bytes written or read; 0 when refused (bad handle or range, a failed
    // write or read, a file that shrank; LastError says why). A range
    // passing the end of the file is cut at the end.
    int Write(int handle, int64_t offset, int32_t length, const void* data);
    int Read(int handle, int64_t offset, int32_t length, void* destination);
    // Nothing to do: reads and writes go straight to the kernel, and a
    // received file's close does not wait for the disk.
    void Flush(int handle);
    void Close(int handle);
    int LastError() const { return m_lastError; }
    // Size of an open file (the declared size when writing); -1 for unknown handles.
    int64_t Size(int handle) const;

private:
    struct OpenFile {
        int fd = -1;
        bool writable = false;
        int64_t size = 0;
    };
    int64_t window(const OpenFile& f) const { return f.size > kViewWindow ? kViewWindow : f.size; }

    std::map<int, OpenFile> m_files;
    int m_lastError = 0;
};

} // namespace ferrin
