/*
 * Routes each request for a window to the pool of its type, making that pool on first use from the
 * type's creator and registered class. Lookups, hand-outs and returns check the type, take the
 * lock and then call GetPool, which locks again, so the mutex has to be recursive. Broadcasts walk
 * a copy of the pool list instead. The manager owns its pools and deletes them in DestroyAll; the
 * application-wide pointer kept here owns nothing.
 */
#include "dialog/manager_dialog.h"

#include "event/client_log.h"

#include <atomic>

namespace {

// Atomic for the pointer alone: it does not keep the manager alive, so it must be cleared before
// the manager is destroyed.
std::atomic<CManagerDialog*> g_appManager{nullptr};

} // namespace

CManagerDialog* GetAppDialogManager() { return g_appManager.load(); }

void SetAppDialogManager(CManagerDialog* manager) { g_appManager.store(manager); }

// The two ranges rely on the numeric order of the type constants, so a constant placed inside a
// range becomes a pooled type.
bool CManagerDialog::IsPoolType(int type)
{
    return (type >= DLG_MAIN && type <= DLG_POPWND) || type == DLG_COLOR ||
           (type >= DLG_REMIND && type <= DLG_TIPCLOSE);
}

CDialogPool* CManagerDialog::CreateCachingPool(WindowFactory factory)
{
    if (!factory)
        return nullptr;
    CDialogPool* pool = new (std::nothrow) CDialogPool(1, std::move(factory));
    // With 8 chat windows in use and none idle, the next Acquire tries to take one back first.
    if (pool)
        pool->SetWindowLimit(kChatWindowLimit);
    return pool;
}

CDialogPool* CManagerDialog::CreatePlainPool(WindowFactory factory)
{
    if (!factory)
        return nullptr;
    return new (std::nothrow) CDialogPool(0, std::move(factory));
}

CManagerDialog::CManagerDialog()
{
    m_creators[DLG_CHAT] = &CreateCachingPool;
    for (int type : {DLG_MAIN, DLG_MULCHAT, DLG_POPWND, DLG_COLOR, DLG_REMIND, DLG_REMIND_CREATION, DLG_VOTE,
                     DLG_SYSMESSAGE, DLG_TIPCLOSE})
        m_creators[type] = &CreatePlainPool;
}

CManagerDialog::~CManagerDialog() { DestroyAll(); }

// A pool gets its own copy of the factory when it is made, so registering another class later does
// not change an existing pool. Types outside 0 to 99 are ignored.
void CManagerDialog::SetWindowClass(int type, WindowFactory factory)
{
    if (type < 0 || type >= static_cast<int>(m_classes.size()))
        return;
    std::lock_guard lock(m_lock);
    m_classes[type] = std::move(factory);
}

CDialogPool* CManagerDialog::GetPool(int type)
{
    std::lock_guard lock(m_lock);
    if (auto it = m_pools.find(type); it != m_pools.end())
        return it->second;
    CDialogPool* pool = nullptr;
    if (type >= 0 && type < static_cast<int>(m_creators.size()) && m_creators[type])
        pool = m_creators[type](m_classes[type]);
    // The failure is not stored, so a later call tries again and succeeds once the class has been
    // registered.
    if (!pool) {
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"创建窗体[%d]缓存池失败", type);
        return nullptr;
    }
    m_pools.emplace(type, pool);
    return pool;
}

COvikIMDialogBase* CManagerDialog::Find(int type, const std::wstring& key)
{
    if (!IsPoolType(type))
        return nullptr;
    std::lock_guard lock(m_lock);
    CDialogPool* pool = GetPool(type);
    return pool ? pool->FindUsed(key) : nullptr;
}

COvikIMDialogBase* CManagerDialog::GetOrCreate(int type, const std::wstring& key)
{
    if (!IsPoolType(type))
        return nullptr;
    std::lock_guard lock(m_lock);
    CDialogPool* pool = GetPool(type);
    return pool ? pool->Acquire(key) : nullptr;
}

int CManagerDialog::Recycle(COvikIMDialogBase* window, int type)
{
    if (!window || !IsPoolType(type))
        return -1;
    std::lock_guard lock(m_lock);
    CDialogPool* pool = GetPool(type);
    // By identity, not by the key: two windows in use may carry the same
    // key, and the one given back is the one to recycle.
    return pool ? pool->RecycleWindow(window) : -1;
}

int CManagerDialog::RecycleByKey(int type, const std::wstring& key)
{
    if (!IsPoolType(type))
        return -1;
    std::lock_guard lock(m_lock);
    CDialogPool* pool = GetPool(type);
    return pool ? pool->Recycle(key) : -1;
}

// Counting makes the pool when there is none yet, so a type without a registered class logs a
// failure here and gives 0.
int CManagerDialog::GetCount(int type)
{
    if (!IsPoolType(type))
        return 0;
    std::lock_guard lock(m_lock);
    CDialogPool* pool = GetPool(type);
    return pool ? pool->GetCount() : 0;
}

std::vector<CDialogPool*> CManagerDialog::Pools()
{
    // Pools live until the manager dies, so the copy stays valid; taking it
    // under the lock keeps a pool made meanwhile on another thread (by Find)
    // from changing the map under the walk.
    std::lock_guard lock(m_lock);
    std::vector<CDialogPool*> pools;
    for (const auto& [type, pool] : m_pools)
        pools.push_back(pool);
    return pools;
}

void CManagerDialog::NotifyAll(int code, int value)
{
    // The lock is held just while the list is copied, not during the notices. A pool made by a
    // notice is not in the copy.
    for (CDialogPool* pool : Pools())
        pool->NotifyUsed(code, value);
}

void CManagerDialog::RefreshAll()
{
    for (CDialogPool* pool : Pools())
        pool->RefreshAll();
}

void CManagerDialog::DestroyAll()
{
    std::lock_guard lock(m_lock);
    for (auto& [type, pool] : m_pools) {
        // Must come before the delete, since the pool's destructor does not call Release on its
        // windows. With the map cleared afterwards, the destructor's own call after an explicit
        // DestroyAll finds nothing left to do.
        pool->ReleaseAll();
        delete pool;
    }
    m_pools.clear();
}
