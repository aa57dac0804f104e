// A file layer over SQLite's default one for tests: registered as the
// default when made (make one for the test program's life), its files pass
// every call through to the real file. A test derives from it to look at or
// hold back reads (see read_gate.h), fail writes as a full disk does, or
// follow the locks of the write-ahead log's shared memory.
#pragma once

#include <sqlite3.h>

namespace testsupport {

class SqliteFileLayer {
public:
    SqliteFileLayer(const SqliteFileLayer&) = delete;
    SqliteFileLayer& operator=(const SqliteFileLayer&) = delete;

protected:
    explicit SqliteFileLayer(const char* name)
    {
        m_real = sqlite3_vfs_find(nullptr);
        m_vfs = *m_real;
        m_vfs.zName = name;
        m_vfs.szOsFile = static_cast<int>(sizeof(File)) + m_real->szOsFile;
        m_vfs.pAppData = this;
        m_vfs.xOpen = &SqliteFileLayer::Open;
        MakeMethods();
        sqlite3_vfs_register(&m_vfs, 1);
    }
    // Never destroyed while SQLite may still use it.
    virtual ~SqliteFileLayer() = default;

    // Before each read, on the reading thread.
    virtual void BeforeRead() {}
    // The same, told where the read is: `offset` and `amount` in bytes of
    // the file (`wal`: the write-ahead log); by default BeforeRead().
    virtual void BeforeReadAt(bool /*wal*/, sqlite3_int64 /*offset*/, int /*amount*/) { BeforeRead(); }
    // Before each write; true fails it as a full disk does. `wal`: the
    // file is a write-ahead log.
    virtual bool FailWrite(bool /*wal*/, int /*amount*/) { return false; }
    // After each lock or unlock of the log's shared memory that succeeded.
    virtual void ShmLocked(int /*offset*/, int /*flags*/) {}

private:
    struct File {
        sqlite3_file base;
        SqliteFileLayer* layer;
        sqlite3_file* real; // right after this struct
        bool wal;           // the write-ahead log
    };

    static File* Of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
    static sqlite3_file* Real(sqlite3_file* file) { return Of(file)->real; }

    static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto& layer = *static_cast<SqliteFileLayer*>(vfs->pAppData);
        File* f = Of(file);
        f->layer = &layer;
        f->real = reinterpret_cast<sqlite3_file*>(f + 1);
        f->wal = (flags & SQLITE_OPEN_WAL) != 0;
        const int rc = layer.m_real->xOpen(layer.m_real, name, f->real, flags, outFlags);
        f->base.pMethods = f->real->pMethods ? &layer.m_methods : nullptr;
        return rc;
    }

    void MakeMethods()
    {
        m_methods = sqlite3_io_methods{};
        m_methods.iVersion = 3;
        m_methods.xClose = [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); };
        m_methods.xRead = [](sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
            Of(f)->layer->BeforeReadAt(Of(f)->wal, offset, amount);
            return Real(f)->pMethods->xRead(Real(f), buffer, amount, offset);
        };
        m_methods.xWrite = [](sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
            if (Of(f)->layer->FailWrite(Of(f)->wal, amount))
                return SQLITE_FULL;
            return Real(f)->pMethods->xWrite(Real(f), buffer, amount, offset);
        };
        m_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
            return Real(f)->pMethods->xTruncate(Real(f), size);
        };
        m_methods.xSync = [](sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); };
        m_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
            return Real(f)->pMethods->xFileSize(Real(f), size);
        };
        m_methods.xLock = [](sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); };
        m_methods.xUnlock = [](sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); };
        m_methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
        };
        m_methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return Real(f)->pMethods->xFileControl(Real(f), op, arg);
        };
        m_methods.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
        m_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
            return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
        };
        m_methods.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
            return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
        };
        m_methods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
            const int rc = Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
            if (rc == SQLITE_OK)
                Of(f)->layer->ShmLocked(offset, flags);
            return rc;
        };
        m_methods.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
        m_methods.xShmUnmap = [](sqlite3_file* f, int deleteFlag) {
            return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
        };
        m_methods.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
            return Real(f)->pMethods->xFetch(Real(f), offset, amount, out);
        };
        m_methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
            return Real(f)->pMethods->xUnfetch(Real(f), offset, page);
        };
    }

    sqlite3_vfs* m_real = nullptr;
    sqlite3_vfs m_vfs{};
    sqlite3_io_methods m_methods{};
};

} // namespace testsupport
