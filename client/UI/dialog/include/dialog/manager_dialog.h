// The dialog manager: one pool per window type, a window handed out by type
// and key and given back when its user is done, and the broadcasts that reach
// every open window (offline, network error, show or hide, skin change).
#pragma once

#include "dialog/dialog_pool.h"

#include <array>
#include <map>
#include <mutex>
#include <string>

// Thread-safe for Find, GetOrCreate, Recycle, RecycleByKey and GetCount (the
// message layer looks windows up from the parse thread); the broadcasts and
// everything a window does run on the UI thread.
class CManagerDialog {
public:
    using PoolCreator = CDialogPool* (*)(WindowFactory factory);

    CManagerDialog();
    ~CManagerDialog();
    CManagerDialog(const CManagerDialog&) = delete;
    CManagerDialog& operator=(const CManagerDialog&) = delete;

    // The class a pool type constructs. The program registers every window
    // class it links before the first window of the type is asked for; a
    // type without a registered class cannot make its pool.
    void SetWindowClass(int type, WindowFactory factory);

    // The pool of `type`, made on first use; null (logged) when the type has
    // no creator or the pool cannot be made. Callers that use the pool
    // directly hold Lock() around the call and their use of the pool.
    CDialogPool* GetPool(int type);
    // The used window of `type` keyed `key`, or null.
    COvikIMDialogBase* Find(int type, const std::wstring& key);
    // An idle window of `type` reused under `key`, else a new one; null when
    // none can be made.
    COvikIMDialogBase* GetOrCreate(int type, const std::wstring& key);
    // Gives a handed-out window back: 1 released and deleted, 2 kept idle,
    // -1 for a null window, one that is not in use in the pool of `type`, or
    // one that refused to be recycled.
    int Recycle(COvikIMDialogBase* window, int type);
    // The same for the used window keyed `key`.
    int RecycleByKey(int type, const std::wstring& key);
    // Windows (used and idle) of a pooled type; 0 for other types.
    int GetCount(int type);
    // Notify(code, value) on every used window, pools in ascending type order.
    void NotifyAll(int code, int value);
    // RefreshSkin on every window, used or idle.
    void RefreshAll();
    // Release on every window, then every window and pool is deleted.
    void DestroyAll();

    std::recursive_mutex& Lock() { return m_lock; }

    // Whether a type number names a pooled window class (1-4, 7, 9-13).
    static bool IsPoolType(int type);
    // Chat windows the pool holds before it takes hidden ones back: every
    // sender of an unread message gets one, and each costs about 400 KB. A
    // hidden window lays out nothing it receives (its messages wait in the
    // store of unread messages until it is shown), so a few are kept for the
    // latest senders and the rest are made again when the user opens them.
    static constexpr int kChatWindowLimit = 8;
    static CDialogPool* CreateCachingPool(WindowFactory factory);   // cache limit 1, kChatWindowLimit windows
    static CDialogPool* CreatePlainPool(WindowFactory factory);     // cache limit 0

private:
    std::vector<CDialogPool*> Pools();

    std::recursive_mutex m_lock;
    std::map<int, CDialogPool*> m_pools;
    std::array<PoolCreator, 100> m_creators{};
    std::array<WindowFactory, 100> m_classes{};
};

// The application singleton's dialog manager, which it registers here when it
// is made and clears before it goes (null: none). Thread-safe.
CManagerDialog* GetAppDialogManager();
void SetAppDialogManager(CManagerDialog* manager);
