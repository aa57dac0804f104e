/*
 * Keeps the windows of one type and hands them out by key. Acquire puts an idle window back to use
 * or makes a new one; a window given back goes through RecycleEntry, which keeps it idle or
 * releases and drops it. Whether a listed window is idle is read from its IsUsed flag, so the
 * cache limit is checked by counting the list. The pool takes no lock of its own: CManagerDialog
 * holds its lock around lookups, hand-outs and returns.
 */
#include "dialog/dialog_pool.h"
#include "dialog/manager_dialog.h"

#include "event/client_log.h"

#include <algorithm>
#include <new>

namespace {

wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c; }

} // namespace

// Lengths must be equal and just A to Z are folded, so "Ab1" matches "aB1", while an accented
// letter in another case does not match, whatever the locale.
bool SameDialogKey(const std::wstring& a, const std::wstring& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](wchar_t x, wchar_t y) { return AsciiLower(x) == AsciiLower(y); });
}

// Passes on the manager's Recycle result, or 0 when no manager is registered. After 1 the pool has
// dropped its reference and this object may be gone, so the caller must not touch it.
int COvikIMDialogBase::GiveBackToPool(int type)
{
    CManagerDialog* manager = GetAppDialogManager();
    if (!manager)
        return 0;
    return manager->Recycle(this, type);
}

CDialogPool::CDialogPool(int cacheLimit, WindowFactory factory)
    : m_cacheLimit(cacheLimit), m_factory(std::move(factory))
{
}

// Does not call Release on the windows; ReleaseAll has to run first, as CManagerDialog::DestroyAll
// does.
CDialogPool::~CDialogPool() = default;

COvikIMDialogBase* CDialogPool::FindUsed(const std::wstring& key) const
{
    for (const auto& window : m_windows) {
        if (!window || !window->IsUsed()) {
            platform::Write_LogW(ClientLog(), 2, 0, __FILE__, __LINE__, L"pDialog = 0x%08x,Used = %d",
                               static_cast<unsigned>(reinterpret_cast<uintptr_t>(window.get())), 0);
            continue;
        }
        if (SameDialogKey(window->GetKey(), key))
            return window.get();
    }
    return nullptr;
}

COvikIMDialogBase* CDialogPool::FindIdle() const
{
    for (const auto& window : m_windows) {
        if (!window->IsUsed())
            return window.get();
        platform::Write_LogW(ClientLog(), 3, 0, __FILE__, __LINE__, L"pDialog = 0x%08x,Used = %d",
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(window.get())), 1);
    }
    return nullptr;
}

// Takes back the used window of lowest rank and, among equal ranks, the one handed out longest
// ago: of hand-outs 5 and 3, number 3 goes. False means that each used window was ranked kKeep,
// that none was in use, or that the chosen one refused in OnRecycle.
bool CDialogPool::ReclaimOne()
{
    std::shared_ptr<COvikIMDialogBase> chosen;
    COvikIMDialogBase::ReclaimRank best = COvikIMDialogBase::kKeep;
    for (const auto& window : m_windows) {
        if (!window->IsUsed())
            continue;
        const COvikIMDialogBase::ReclaimRank rank = window->Reclaimable();
        if (rank == COvikIMDialogBase::kKeep)
            continue;
        if (!chosen || rank < best || (rank == best && window->GetHandOut() < chosen->GetHandOut())) {
            chosen = window;
            best = rank;
        }
    }
    if (!chosen)
        return false;
    chosen->PrepareReclaim();
    return RecycleEntry(chosen) > 0;
}

COvikIMDialogBase* CDialogPool::Acquire(const std::wstring& key)
{
    const bool anyIdle = std::any_of(m_windows.begin(), m_windows.end(),
                                     [](const auto& window) { return !window->IsUsed(); });
    // The limit is soft: when nothing can be reclaimed, the pool grows past it. With cache limit 1
    // and window limit 8, the ninth request turns a used window idle, and FindIdle then picks it
    // up for the new key.
    if (m_windowLimit > 0 && GetCount() >= m_windowLimit && !anyIdle)
        ReclaimOne();
    if (COvikIMDialogBase* idle = FindIdle()) {
        // Marked used before Activate, so a nested Acquire cannot pick the same window.
        idle->SetUsed(true);
        idle->SetKey(key);
        idle->SetHandOut(++m_handOuts);
        idle->Activate();
        return idle;
    }

    std::shared_ptr<COvikIMDialogBase> window;
    try {
        window.reset(m_factory ? m_factory() : nullptr);
    } catch (const std::bad_alloc&) {
        window.reset();
    }
    if (!window) {
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"内存不足");
        return nullptr;
    }

    window->SetUsed(true);
    window->SetKey(key);
    window->SetHandOut(++m_handOuts);
    // A window without its native window would be handed out again and
    // again as a dead object: drop it instead and report the failure.
    if (!window->WindowMade(window->CreateWnd())) {
        OVIK_LOG_PV(ClientLog());
        window->Release();
        return nullptr;
    }
    window->Activate();
    window->OnCreated();
    // Listed last, so a failed creation leaves nothing to take out of the list.
    m_windows.push_back(window);
    return window.get();
}

bool CDialogPool::IsCacheFull() const
{
    const auto idle = std::count_if(m_windows.begin(), m_windows.end(),
                                    [](const auto& window) { return !window->IsUsed(); });
    // Equality is enough because RecycleEntry adds one idle window at a time, and only below the
    // limit. With limit 0, no idle windows already counts as full, so a returned window is dropped
    // at once.
    return idle == m_cacheLimit;
}

int CDialogPool::RecycleEntry(const std::shared_ptr<COvikIMDialogBase>& window)
{
    if (IsCacheFull()) {
        window->Release();
        Remove(window.get());
        return 1;
    }
    // Asked only when the window would be kept. One that refuses stays in use under its key.
    if (window->OnRecycle() != 0) {
        platform::Write_LogW(ClientLog(), 3, 0, __FILE__, __LINE__, L"回收窗体失败");
        return -1;
    }
    window->SetUsed(false);
    return 2;
}

int CDialogPool::Recycle(const std::wstring& key)
{
    COvikIMDialogBase* found = FindUsed(key);
    if (!found)
        return -1;
    return RecycleWindow(found);
}

int CDialogPool::RecycleWindow(COvikIMDialogBase* window)
{
    auto it = std::find_if(m_windows.begin(), m_windows.end(),
                           [window](const auto& entry) { return entry.get() == window; });
    // An idle window gives -1 too, so a second return of the same window does not run OnRecycle
    // again.
    if (it == m_windows.end() || !(*it)->IsUsed())
        return -1;
    // Hold the window while Release and Remove run: Remove deletes the list
    // element that owned it.
    const std::shared_ptr<COvikIMDialogBase> held = *it;
    return RecycleEntry(held);
}

bool CDialogPool::Remove(COvikIMDialogBase* window)
{
    auto it = std::find_if(m_windows.begin(), m_windows.end(),
                           [window](const auto& entry) { return entry.get() == window; });
    if (it == m_windows.end())
        return false;
    m_windows.erase(it);
    return true;
}

bool CDialogPool::Contains(const COvikIMDialogBase* window) const
{
    return std::any_of(m_windows.begin(), m_windows.end(),
                       [window](const auto& entry) { return entry.get() == window; });
}

// Reaches idle windows as well and walks the list itself, so a window's SetShowState must not
// remove it from the pool.
void CDialogPool::SetShowState(int value)
{
    for (const auto& window : m_windows)
        window->SetShowState(value);
}

std::vector<std::shared_ptr<COvikIMDialogBase>> CDialogPool::Windows() const
{
    return {m_windows.begin(), m_windows.end()};
}

void CDialogPool::NotifyUsed(int code, int value)
{
    // A notice may make a window give itself back (and be deleted) or open
    // another one: walk a copy and ask before each call whether the window
    // is still here and in use.
    for (const auto& window : Windows()) {
        // The copy shares ownership, so a window that gives itself back stays alive until its
        // Notify returns. One opened during the walk misses this notice.
        if (Contains(window.get()) && window->IsUsed())
            window->Notify(code, value);
    }
}

void CDialogPool::RefreshAll()
{
    // Idle windows are included because Acquire hands them out again without another CreateWnd.
    for (const auto& window : Windows()) {
        if (Contains(window.get()))
            window->RefreshSkin();
    }
}

void CDialogPool::ReleaseAll()
{
    for (const auto& window : Windows())
        window->Release();
    m_windows.clear();
}
