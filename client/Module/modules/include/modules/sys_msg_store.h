// The system messages the received-system-message viewer has been given
// since it was last recycled, numbered in arrival order from 0, with a
// cursor on the one being shown so the viewer can page back and forth.
// Only the newest kMaxRecords are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct SysMsgPageRecord {
    std::wstring sender;
    std::wstring subject;
    std::wstring body;
    std::wstring time;
    bool popup = false;  // the message's directpopup was exactly "yes"
    std::wstring key;    // its own position as decimal text
};

// A plain ordered map: only the viewer's thread uses it, so no lock guards it.
// UI thread: the viewer that owns it is its only user.
class CSysMsgStore {
public:
    // The server may send system messages without end while the viewer
    // stays open: past this many the oldest is dropped, so memory stays
    // bounded. Kept records keep their arrival numbers as keys.
    static constexpr size_t kMaxRecords = 1000;

    // The new record count (at most kMaxRecords). A pop-up message moves
    // the cursor to itself; any other leaves the cursor where it is, unless
    // it was on the record dropped to make room.
    int Add(const std::wstring& sender, const std::wstring& subject, const std::wstring& body,
            const std::wstring& time, bool popup);
    // The record under the cursor, or null.
    const SysMsgPageRecord* Current() const;
    // The record after (before) the cursor, moving the cursor onto it; null
    // and the cursor unchanged when there is none.
    const SysMsgPageRecord* Next();
    const SysMsgPageRecord* Previous();
    // Drops every record; numbering restarts at 0.
    void Clear();

    int Count() const { return static_cast<int>(m_records.size()); }
    // The cursor counted from the oldest record kept (0 to Count() - 1).
    int CurrentIndex() const { return static_cast<int>(m_current - m_first); }

private:
    const SysMsgPageRecord* find(int64_t position) const;

    // Keyed by the decimal text of the arrival position, as the records
    // carry it; positions m_first to m_first + size - 1 are kept.
    std::map<std::wstring, std::unique_ptr<SysMsgPageRecord>> m_records;
    int64_t m_first = 0;
    int64_t m_current = 0;
};
