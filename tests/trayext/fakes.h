// Counted icons and a recorded tray for the logic tests.
#pragma once

#include "tip_store.h"
#include "tray_icon.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace trayexttest {

// Icons 1..99 exist "in the process"; copies and loaded bitmaps get numbers
// from 1000 up. Tracks which owned icons are alive.
class FakeIcons : public IconOps {
public:
    IconHandle LoadBitmapFile(const std::wstring& path) override
    {
        std::lock_guard lock(m_mutex);
        if (path != L"good.bmp")
            return 0;
        return make();
    }
    IconHandle Copy(IconHandle icon) override
    {
        std::lock_guard lock(m_mutex);
        if ((icon <= 0 || icon >= 100) && !alive.count(icon))
            return 0;
        copiedFrom.push_back(icon);
        return make();
    }
    void Destroy(IconHandle icon) override
    {
        std::lock_guard lock(m_mutex);
        alive.erase(icon);
        destroyed.push_back(icon);
    }

    std::set<IconHandle> alive;
    std::vector<IconHandle> destroyed;
    std::vector<IconHandle> copiedFrom;

private:
    IconHandle make()
    {
        IconHandle h = m_next++;
        alive.insert(h);
        return h;
    }
    std::mutex m_mutex;
    IconHandle m_next = 1000;
};

// Records what the tray showed; "icon" is the last icon shown, -1 when the
// tray has no icon on screen.
struct TrayRecord {
    std::mutex mutex;
    std::vector<std::string> calls;
    IconHandle icon = -1;
    std::wstring tooltip;
    bool addResult = true;
    bool modifyResult = true;
};

class FakeBackend : public TrayBackend {
public:
    explicit FakeBackend(TrayRecord& record) : m_r(record) {}
    bool Add(IconHandle icon, const std::wstring& tooltip) override
    {
        std::lock_guard lock(m_r.mutex);
        m_r.calls.push_back("add " + std::to_string(icon));
        if (m_r.addResult) {
            m_r.icon = icon;
            m_r.tooltip = tooltip;
        }
        return m_r.addResult;
    }
    bool Modify(IconHandle icon, const std::wstring& tooltip) override
    {
        std::lock_guard lock(m_r.mutex);
        m_r.calls.push_back("modify " + std::to_string(icon));
        if (!m_r.modifyResult)
            return false;
        m_r.icon = icon;
        m_r.tooltip = tooltip;
        return true;
    }
    void Delete() override
    {
        std::lock_guard lock(m_r.mutex);
        m_r.calls.push_back("delete");
        m_r.icon = -1;
    }

private:
    TrayRecord& m_r;
};

} // namespace trayexttest
