// The people the user talked with last, newest first, and their file URC.xml
// in the personal folder (root "recent_talk", one "Item" per peer with the
// uid as text and the attribute "time", seconds since 1970 in decimal).
//
// UI thread: the recent-talk panel changes the list from its handlers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct RecentTalkNode {
    std::wstring uid;  // kept whole, whatever its length: a uid cut short names someone else, or no one
    int64_t time = 0;  // seconds since 1970-01-01 00:00 UTC
    // The uid's hash: a walk for one uid compares whole uids (which share
    // long prefixes) only where the hashes match.
    std::size_t hash = 0;
};

class CRecentTalkList {
public:
    // A file above this size is not read: the list stays as it is.
    static constexpr std::size_t kMaxFileBytes = 16u << 20;

    // Puts the peer at the place of `time` (an older node of the same uid is
    // dropped first): before every node whose time is less than or equal, so
    // a tie puts the latest insertion first. Returns the new position.
    int InsertRecentNode(std::wstring_view uid, int64_t time);
    // The node whose uid equals the text exactly (case-sensitive), or null.
    const RecentTalkNode* FindRecentNode(std::wstring_view uid) const;
    // False when the uid is not in the list.
    bool RemoveRecentNode(std::wstring_view uid);
    void FreeRecentNodes()
    {
        m_nodes.clear();
        m_uids.clear();
    }

    const std::deque<RecentTalkNode>& nodes() const { return m_nodes; }
    std::size_t size() const { return m_nodes.size(); }
    bool empty() const { return m_nodes.empty(); }

    // The file's text (UTF-8, no declaration) for the current list.
    std::string Serialise() const;

    // Writes the file whole or not at all. An empty path or an empty list
    // writes nothing (an earlier file stays). False when writing failed.
    bool SaveRecentTalk(const std::string& path) const;
    // Replaces the list with the file's content. A missing, empty, oversized
    // or unreadable file leaves the list unchanged; a file that is not
    // well-formed XML or has no "recent_talk" root empties it and is moved
    // aside. Ids met twice: the later element wins.
    void LoadRecentTalk(const std::string& path);

    // The "time" attribute as read: leading white space, an optional sign,
    // decimal digits up to the first other character; 0 without digits;
    // clamped to the 64-bit range. Read as wide as it is written: a 32-bit
    // read would turn a time past 2038 into another time.
    static int64_t ParseTime(std::wstring_view text);

private:
    // Newest first; a deque, as a peer new to the list goes to its front
    // and a flood of new peers would otherwise move the whole list for each.
    std::deque<RecentTalkNode> m_nodes;
    // The uids of m_nodes: a peer new to the list (each sender of a flood
    // of thousands) is told apart without a walk over the list.
    std::unordered_set<std::wstring> m_uids;
};

// The personal folder (which ends in "/") followed by "URC.xml", as file
// system bytes.
std::string RecentTalkFilePath(const std::wstring& personalDir);
