#include "chatfile/receive_targets.h"

#include "platform/atomic_file.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace chatfile {

namespace {

// One entry a line: id, peer and target separated by tabs. A field that
// holds a tab or a line break cannot be written, and such an entry is not
// kept (its transfer then starts again from the beginning).
bool Writable(const std::string& field)
{
    return !field.empty() && field.find_first_of("\t\r\n") == std::string::npos;
}

// Only absolute paths: an entry is a place the user chose.
bool UsableTarget(const std::string& target)
{
    return Writable(target) && target.front() == '/';
}

// Larger than any file kMaxEntries entries make: anything bigger is not ours.
constexpr std::streamoff kMaxFileBytes = 1 << 20;

} // namespace

ReceiveTargets::ReceiveTargets(std::string file) : m_file(std::move(file)) {}

std::vector<ReceiveTargets::Entry> ReceiveTargets::Load() const
{
    if (m_file.empty())
        return m_memory;
    std::ifstream in(m_file, std::ios::binary);
    if (!in)
        return {};
    in.seekg(0, std::ios::end);
    if (in.tellg() > kMaxFileBytes)
        return {};
    in.seekg(0);
    std::vector<Entry> entries;
    std::string line;
    while (std::getline(in, line) && entries.size() < kMaxEntries) {
        const size_t first = line.find('\t');
        const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string idText = line.substr(0, first);
        char* end = nullptr;
        errno = 0;
        const long long id = std::strtoll(idText.c_str(), &end, 10);
        if (idText.empty() || errno != 0 || *end != '\0' || id < INT32_MIN || id > INT32_MAX)
            continue;
        Entry entry{static_cast<int32_t>(id), line.substr(first + 1, second - first - 1), line.substr(second + 1)};
        if (Writable(entry.peer) && UsableTarget(entry.target))
            entries.push_back(std::move(entry));
    }
    return entries;
}

void ReceiveTargets::Store(const std::vector<Entry>& entries)
{
    if (m_file.empty()) {
        m_memory = entries;
        return;
    }
    std::ostringstream out;
    for (const Entry& entry : entries)
        out << entry.id << '\t' << entry.peer << '\t' << entry.target << '\n';
    // The paths are the user's own business: readable by the user alone.
    platform::WriteFileAtomically(m_file, out.str(), platform::AtomicWriteOptions{0600});
}

std::optional<std::string> ReceiveTargets::Find(const std::wstring& peer, int32_t id) const
{
    const std::string key = platform::W2UTF8(peer);
    for (const Entry& entry : Load())
        if (entry.id == id && entry.peer == key)
            return entry.target;
    return std::nullopt;
}

void ReceiveTargets::Remember(const std::wstring& peer, int32_t id, const std::string& target)
{
    const std::string key = platform::W2UTF8(peer);
    std::vector<Entry> entries = Load();
    std::erase_if(entries, [&](const Entry& e) { return e.id == id && e.peer == key; });
    if (!Writable(key) || !UsableTarget(target)) {
        Store(entries);
        return;
    }
    entries.push_back({id, key, target});
    if (entries.size() > kMaxEntries)
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kMaxEntries));
    Store(entries);
}

void ReceiveTargets::Forget(const std::wstring& peer, int32_t id)
{
    const std::string key = platform::W2UTF8(peer);
    std::vector<Entry> entries = Load();
    const size_t before = entries.size();
    std::erase_if(entries, [&](const Entry& e) { return e.id == id && e.peer == key; });
    if (entries.size() != before)
        Store(entries);
}

} // namespace chatfile
