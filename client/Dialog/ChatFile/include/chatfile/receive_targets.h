// Where accepted incoming files are being written, by peer and file id, so
// that the same file offered again after a broken transfer resumes where the
// user put it (the engine keeps its break point under the full target path,
// which may be any folder and any name the user chose).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace chatfile {

// Kept in one small file that every pane of the user shares, read afresh on
// each call and replaced whole on each change; without a file, in memory
// only. At most kMaxEntries entries, the oldest dropped first. UI thread.
class ReceiveTargets {
public:
    static constexpr size_t kMaxEntries = 64;

    // `file` is where the entries live; empty keeps them in memory.
    explicit ReceiveTargets(std::string file = {});

    std::optional<std::string> Find(const std::wstring& peer, int32_t id) const;
    // Records (or moves to the newest place) the target of a receive.
    void Remember(const std::wstring& peer, int32_t id, const std::string& target);
    void Forget(const std::wstring& peer, int32_t id);

private:
    struct Entry {
        int32_t id = 0;
        std::string peer;   // UTF-8
        std::string target;
    };
    std::vector<Entry> Load() const;
    void Store(const std::vector<Entry>& entries);

    std::string m_file;
    std::vector<Entry> m_memory;  // without a file
};

} // namespace chatfile
