// The system messages the received-system-message viewer has been given
// since it was last recycled, numbered in arrival order from 0, with a
// cursor on the one being shown so the viewer can page back and forth.
#pragma once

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
    // The new record count. A pop-up message moves the cursor to itself;
    // any other leaves the cursor where it is.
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
    int CurrentIndex() const { return m_current; }

private:
    const SysMsgPageRecord* find(int index) const;

    // Keyed by the decimal text of the position, as the records carry it.
    std::map<std::wstring, std::unique_ptr<SysMsgPageRecord>> m_records;
    int m_current = 0;
};
