// The pending tips that arrived from the relay, oldest first, each with the
// icon it is shown with.
#pragma once

#include "tip_message.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The icon operations the store and the tip list need; the Qt layer gives
// the real ones, tests count what happens.
class IconOps {
public:
    virtual ~IconOps() = default;
    // An owned icon made from a bitmap file; 0 when it cannot be loaded.
    virtual IconHandle LoadBitmapFile(const std::wstring& path) = 0;
    // An owned copy of an icon of this process; 0 when the handle names none.
    virtual IconHandle Copy(IconHandle icon) = 0;
    virtual void Destroy(IconHandle icon) = 0;
};

// Thread-safe: the relay link's dispatch thread changes it while the UI
// thread reads it for the tray notification and the tip list.
class TipStore {
public:
    explicit TipStore(IconOps& icons) : m_iconOps(icons) {}
    ~TipStore();
    TipStore(const TipStore&) = delete;
    TipStore& operator=(const TipStore&) = delete;

    // Replaces a tip of the same key, which moves to the end.
    void Add(const TipRecord& record);
    void Remove(const std::wstring& key);
    std::wstring Oldest() const;
    IconHandle IconOf(const std::wstring& key) const;
    std::optional<TipRecord> RecordOf(const std::wstring& key) const;
    // (tipstr, icon) when the key has a record and an icon entry.
    std::optional<std::pair<std::wstring, IconHandle>> TextAndIcon(const std::wstring& key) const;
    std::vector<std::wstring> Keys() const;
    size_t Size() const;
    // Frees every tip and its icon. The registered default icons stay: they
    // are registered once by the client and serve every later tip.
    void Clear();
    // True when the name was not registered yet.
    bool RegisterDefault(const std::wstring& name, IconHandle icon);

private:
    struct IconEntry {
        IconHandle icon = 0;
        bool owned = false;
    };
    IconEntry ResolveIcon(const TipRecord& record) const;
    void RemoveLocked(const std::wstring& key);

    IconOps& m_iconOps;
    mutable std::mutex m_mutex;
    std::vector<std::wstring> m_keys;
    std::map<std::wstring, TipRecord> m_records;
    std::map<std::wstring, IconEntry> m_icons;
    std::map<std::wstring, IconHandle> m_defaults; // not owned
};
