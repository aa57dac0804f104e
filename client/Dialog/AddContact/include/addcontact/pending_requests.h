// The contact requests the user has sent and not yet seen answered: each
// subscribe that went out records its target and the friend-list group the
// user chose for it. An answer of type "both" is acted on only for a target
// held here, and files the new friend into the group recorded here, never
// into one named by the answer; so nobody can put himself on the user's
// friend list without having been asked.
//
// One set per signed-in user (the main window keeps it, hands it to the
// add-contact dialogs and asks it when an answer arrives; it is cleared at
// sign-out). Thread-safe.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>

class CPendingContactRequests {
public:
    // Requests kept at most; the oldest goes when a new one would pass it.
    static constexpr size_t kMaxRequests = 1000;

    // A subscribe to `target` went out for `group`. A second request to the
    // same target replaces the first (the later choice of group counts).
    void Add(const std::wstring& target, const std::wstring& group);
    // The group recorded for `target`, removing the entry; nothing when no
    // request to `target` is pending (uids compare exactly).
    std::optional<std::wstring> Take(const std::wstring& target);
    // The recorded group without removing it.
    std::optional<std::wstring> Find(const std::wstring& target) const;
    bool Contains(const std::wstring& target) const { return Find(target).has_value(); }
    size_t Count() const;
    void Clear();

private:
    struct Entry {
        std::wstring target;
        std::wstring group;
    };
    mutable std::mutex m_mutex;
    std::list<Entry> m_entries; // oldest first
};
