// SQL run on a store file from a connection of its own, as another program
// would run it, for the tests of history.db.
#pragma once

#include "history_text_index.h"

#include <sqlite3.h>

#include <string>

// Runs `sql` on the file; the text of the failure, empty when it worked.
inline std::string RunStoreSql(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::string fault;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || !RegisterHistoryTextIndex(db)) {
        fault = "cannot open";
    } else {
        sqlite3_busy_timeout(db, 5000);
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
            fault = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
    }
    sqlite3_close(db);
    return fault;
}

// The outcome of SQLite's check of one text index against the records it
// was made from: empty when they agree.
inline std::string IndexCheckFault(const std::string& path, const std::string& table)
{
    return RunStoreSql(path, "INSERT INTO " + table + "(" + table + ", rank) VALUES ('integrity-check', 1)");
}

// The faults both text indexes' checks find, each named; empty when both
// agree with the records.
inline std::string IndexesFault(const std::string& path)
{
    std::string faults;
    for (const char* table : {"records_text", "records_pieces"}) {
        const std::string fault = IndexCheckFault(path, table);
        if (!fault.empty())
            faults += std::string(faults.empty() ? "" : "; ") + table + ": " + fault;
    }
    return faults;
}
