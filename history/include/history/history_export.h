// The text export of a view: the records of a filter written to a file in
// the GBK code page with CR LF line ends, streamed a record and a bounded
// piece of text at a time, and the exporter that runs it on a thread of its
// own so that the window goes on answering while a large conversation is
// written.
#pragma once

#include "platform/atomic_file.h"
#include "platform/history_store.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// Text turned into GBK bytes as it comes, each "\n" written as CR LF and
// every character GBK cannot hold (an emoji, U+FFFD, which stands for bytes
// that were not UTF-8) as "?". The conversion goes a bounded piece at a time
// and never restarts per character, so a text costs the same per byte
// whatever it holds. The bytes go to `sink` in pieces of a bounded size.
class CGbkTextWriter {
public:
    using Sink = std::function<bool(std::string_view bytes)>;
    explicit CGbkTextWriter(Sink sink);
    ~CGbkTextWriter();
    CGbkTextWriter(const CGbkTextWriter&) = delete;
    CGbkTextWriter& operator=(const CGbkTextWriter&) = delete;

    void PutWide(std::wstring_view text);
    // UTF-8 as stored; a byte sequence that is not UTF-8 is read as U+FFFD,
    // as the rest of the program reads it.
    void PutUtf8(std::string_view text);
    // Hands what is left to the sink. False once the sink has refused bytes
    // or the converter could not be made.
    bool Flush();
    bool Ok() const { return m_ok; }

    // The whole text at once (for short texts and tests).
    static std::string Convert(std::wstring_view text);

private:
    void ConvertPiece();
    void Emit(bool all);

    Sink m_sink;
    void* m_cd;                  // iconv_t
    std::wstring m_piece;        // prepared wide text waiting for iconv
    std::string m_out;           // GBK bytes waiting for the sink
    bool m_ok = true;
};

// What an export tells and asks while it runs (on its own thread).
struct ExportHooks {
    // Asked between pieces of work: true gives the export up, which then
    // leaves the target as it was.
    std::function<bool()> cancelled;
    // Records written so far of `total` (-1 while the total is not known).
    std::function<void(int done, int total)> progress;
};

enum class ExportResult { kWritten, kFailed, kCancelled };

// Writes the records of `filter` from `store` to `path` whole or not at all:
// the text goes to a temporary beside the file, which replaces it only once
// every record is written and synced. A failure or a cancel leaves a file
// the user had there untouched and nothing beside it. Memory stays bounded
// by one record's body (as stored) and a piece of text.
ExportResult ExportHistoryText(history& store, const his_feild_st& filter, const std::wstring& path,
                               const ExportHooks& hooks = {});

// Runs one export at a time on a thread of its own, over a connection of its
// own to the store. Start, Cancel and the destructor: the owner's thread;
// the callbacks come on the exporter's thread, and the owner passes them to
// its own.
class CHistoryExporter {
public:
    using Progress = std::function<void(int done, int total)>;
    using Done = std::function<void(ExportResult result)>;

    CHistoryExporter(std::wstring storePath, Progress progress, Done done);
    // Gives up an export that runs (its temporary is removed) and waits for
    // the thread.
    ~CHistoryExporter();
    CHistoryExporter(const CHistoryExporter&) = delete;
    CHistoryExporter& operator=(const CHistoryExporter&) = delete;

    // False while an export runs.
    bool Start(const his_feild_st& filter, const std::wstring& path);
    // Gives up the running export, which then reports kCancelled.
    void Cancel();
    bool Running() const { return m_running.load(); }

private:
    void Join();

    const std::wstring m_storePath;
    const Progress m_progress;
    const Done m_done;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};
