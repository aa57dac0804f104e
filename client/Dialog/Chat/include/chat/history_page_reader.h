// The history pane's reading of the store, apart from the window thread: a
// page's records are counted, read and parsed (a body may hold megabytes)
// on a thread of the reader's own, on its own connection to the store, and
// handed back ready to be put into the view. Only the latest request counts:
// one asked for while another is read replaces whatever waits, and the
// pane drops an answer to a request it no longer wants by its serial.
#pragma once

#include "common/font_record.h"
#include "platform/history_store.h"
#include "platform/latest_request.h"
#include "richedit/rich_format.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace chat {

// One record of a page, as the view shows it.
struct HistoryPageEntry {
    std::wstring from;
    int64_t time = 0;
    bool file = false;      // a received file: `filePath` is its full path
    std::wstring filePath;
    FontRecord font;
    uint32_t color = 0;     // COLORREF
    std::vector<richedit::InsertStep> steps; // the body's text and pictures, within the pane's bound
    bool unreadable = false; // the body cannot be read: a notice stands in its place
};

struct HistoryPageRequest {
    uint64_t serial = 0;
    std::wstring storePath;
    his_feild_st filter;
    // The page to read; nullopt: count the records first and read the last.
    std::optional<int> page;
    richedit::ReaderFolders folders;
    size_t textLimit = 0; // of each text run (0: all)
};

struct HistoryPage {
    uint64_t serial = 0;
    bool opened = false; // the store could be opened
    int records = -1;    // counted, when the request asked for the last page
    int page = 0;
    std::vector<HistoryPageEntry> entries;
};

class CHistoryPageReader {
public:
    // The name of the reader's thread.
    static constexpr const char* kThreadName = "ovik-histpage";
    // `done` gets each page read, on the reader's thread; `damaged` is the
    // store's damage handler (also called there).
    using Done = std::function<void(HistoryPage&&)>;
    using Damaged = std::function<void(const std::string& aside, const std::string& error)>;
    CHistoryPageReader(Done done, Damaged damaged);
    // Stops the page in hand (between two records) and closes the store.
    ~CHistoryPageReader();
    CHistoryPageReader(const CHistoryPageReader&) = delete;
    CHistoryPageReader& operator=(const CHistoryPageReader&) = delete;

    // Replaces whatever request waits.
    void Request(HistoryPageRequest request);
    // Drops the request that waits and stops the one in hand.
    void Cancel();

private:
    HistoryPage Read(const HistoryPageRequest& request);

    Done m_done;
    Damaged m_damaged;
    history m_store; // the worker's thread only
    std::wstring m_storePath;
    // Last: its thread ends before what it uses goes.
    platform::LatestRequestWorker m_worker;
};

} // namespace chat
