#include "filelist.h"

#include <algorithm>

namespace ferrin {

namespace {
const char* kSource = "FileList";
}

const char* stateName(uint32_t bit)
{
    switch (bit) {
    case file_none: return "file_none";
    case file_ready: return "file_ready";
    case file_writeopened: return "file_writeopened";
    case file_readopened: return "file_readopened";
    case file_closed: return "file_closed";
    case file_refuse: return "file_refuse";
    case file_cancel: return "file_cancel";
    case file_requested: return "file_requested";
    default: return "unkown";
    }
}

void FileEntry::closeFile()
{
    if (handle != -1) {
        store.Flush(handle);
        store.Close(handle);
        handle = -1;
    }
    state |= file_closed;
}

int FileList::Insert(FileEntryPtr entry)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(entry->fileId);
    if (it == m_entries.end()) {
        m_order.push_back(entry->fileId);
        m_entries.emplace(entry->fileId, std::move(entry));
        return 0;
    }
    if (it->second->has(file_readopened))
        return 2;
    // The old entry may still be in use on another thread; it closes its
    // file when the last user lets go of it.
    it->second = std::move(entry);
    m_order.erase(std::remove(m_order.begin(), m_order.end(), it->first), m_order.end());
    m_order.push_back(it->first);
    return 1;
}

FileEntryPtr FileList::Find(uint32_t fileId) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(fileId);
    return it == m_entries.end() ? nullptr : it->second;
}

int FileList::SetState(uint32_t fileId, uint32_t bit)
{
    FileEntryPtr entry = Find(fileId);
    if (!entry)
        return 1;
    entry->state |= bit;
    // The id is unsigned: "%u" logs an id past 2^31 as the number both ends
    // use, where a signed conversion would log it negative.
    FT_LOG(kSource, 3, 0, "FileID = %u,Modify status = %s", fileId, stateName(bit));
    return 0;
}

FileEntryPtr FileList::TakeNextUnrequested()
{
    std::lock_guard lock(m_mutex);
    for (uint32_t id : m_order) {
        auto& entry = m_entries[id];
        if (!entry->has(file_requested)) {
            entry->state |= file_requested;
            return entry;
        }
    }
    return nullptr;
}

std::vector<FileEntryPtr> FileList::all() const
{
    std::lock_guard lock(m_mutex);
    std::vector<FileEntryPtr> out;
    for (uint32_t id : m_order)
        out.push_back(m_entries.at(id));
    return out;
}

} // namespace ferrin
