// VoteDB.xml: every vote the client has seen, kept in the signed-in user's
// personal folder so the vote dialog can show current and past votes before
// the server answers. Current and expired votes stand side by side in the
// file; which is which is decided from each vote's expire-time whenever the
// file is read.
//
// Every change rewrites the whole file: written beside it first and then
// renamed over it, so a crash never leaves half a file. A file that exists
// but cannot be read as a vote store is moved aside to "VoteDB.xml.damaged"
// before a new, empty one is made.
#pragma once

#include "message/records.h"

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The controller's lists share their records with the messages posted to
// the vote dialog, so a record outlives its removal from a list for as long
// as a message still carries it.
using VoteRecordPtr = std::shared_ptr<VoteRecord>;
using VoteList = std::vector<VoteRecordPtr>;

// The first record of the list with that id (exact comparison), or null.
bool FindVoteInList(const VoteList& list, const std::wstring& id, VoteRecordPtr* found = nullptr);

// Only the vote controller uses it, on the UI thread.
class VoteStore {
public:
    enum Class { kCurrent = 3, kExpired = 4 };
    using TimeSource = std::function<int64_t()>; // seconds since 1970-01-01 UTC

    // An empty path means VoteDB.xml in the personal folder.
    explicit VoteStore(std::wstring path = {}, TimeSource now = {});
    ~VoteStore();
    VoteStore(const VoteStore&) = delete;
    VoteStore& operator=(const VoteStore&) = delete;

    // 1 open, 0 not. Loads the file, or makes a new one holding only the
    // empty `data` root.
    int Open();
    bool IsOpen() const { return m_open; }
    // Appends the stored votes of the class (expire-time strictly later than
    // now is current; equal or earlier is expired). 1 when not open, else 0.
    int LoadVotes(VoteList& list, int voteClass) const;
    // Stores the vote; a stored vote with the same id is replaced in place,
    // so the file never holds one vote twice. Nothing when not open.
    void AddVote(const VoteRecord* record);
    // Rewrites the totals of the first stored vote with the record's id.
    void UpdateTotals(const VoteRecord* record);
    // Removes the first stored vote with the id.
    void DeleteVote(const std::wstring& id);
    void Close();

    const std::wstring& Path() const { return m_path; }
    // False when the last write of the file failed (the document in memory
    // keeps the change all the same).
    bool LastSaveOk() const { return m_lastSaveOk; }

private:
    bool save();
    pugi::xml_node findVote(const std::wstring& id) const;
    void fillVote(pugi::xml_node vote, const VoteRecord& record);

    std::wstring m_path;
    TimeSource m_now;
    std::unique_ptr<pugi::xml_document> m_document;
    pugi::xml_node m_root;
    bool m_open = false;
    bool m_lastSaveOk = true;
};
