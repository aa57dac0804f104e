// Typed pools of the client's long-lived windows. Every pooled window class
// carries the COvikIMDialogBase part, through which its pool creates,
// activates, recycles, notifies and releases it; a pool keeps the windows of
// one type, hands out idle ones again and keeps at most its cache limit idle.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

// Pool types: the window classes the dialog manager keeps. 5, 6 and 8 have
// no class.
constexpr int DLG_MAIN = 1;              // main window, key "OvikIM Application"
constexpr int DLG_CHAT = 2;              // one-to-one chat, key the peer's user id
constexpr int DLG_MULCHAT = 3;           // group chat, key the room id
constexpr int DLG_POPWND = 4;            // toast, the caller's key
constexpr int DLG_COLOR = 7;             // skin chooser, key "Change skin dialog"
constexpr int DLG_REMIND = 9;            // reminder popup, the caller's key
constexpr int DLG_REMIND_CREATION = 10;  // reminder editor, a key of its own
constexpr int DLG_VOTE = 11;             // vote window, key "Vote Dialog"
constexpr int DLG_SYSMESSAGE = 12;       // system-message viewer, key "sysmessage"
constexpr int DLG_TIPCLOSE = 13;         // close question, key "tipclose"

// Broadcast notices of COvikIMDialogBase::Notify.
constexpr int NOTIFY_OFFLINE = 2009;      // the client went offline
constexpr int NOTIFY_NET_ERROR = 2099;    // value: the error code
constexpr int NOTIFY_SHOW_WINDOW = 5125;  // value: 0 hide, 5 show

// The pool-facing part of a pooled window. Every operation of the base does
// nothing and returns 0; the window classes override what they need.
// UI thread, except the key and used flag, which the manager reads under its
// lock from other threads.
class COvikIMDialogBase {
public:
    COvikIMDialogBase() = default;
    virtual ~COvikIMDialogBase() = default;
    COvikIMDialogBase(const COvikIMDialogBase&) = delete;
    COvikIMDialogBase& operator=(const COvikIMDialogBase&) = delete;

    // Called on every hand-out, after the key was set.
    virtual int Activate() { return 0; }
    // Called once after a new window was created (pooled classes put the
    // current skin background on their form here).
    virtual int OnCreated() { return 0; }
    // Re-applies the current skin background; 1 when there is no form yet.
    virtual int RefreshSkin() { return 0; }
    // Creates the native window; 0 on success.
    virtual int CreateWnd() { return 0; }
    // Whether a result of CreateWnd means the window was made: 0 for most
    // windows; a class that answers otherwise says so here.
    virtual bool WindowMade(int createResult) const { return createResult == 0; }
    // Destroys the native window when the pool drops it.
    virtual int Release() { return 0; }
    // Hides and resets the window for reuse; 0 = it may be kept idle.
    virtual int OnRecycle() { return 0; }
    // Broadcast notice (NOTIFY_*).
    virtual int Notify(int code, int value)
    {
        (void)code;
        (void)value;
        return 0;
    }
    // Gives the window back to its pool; classes that are recycled this way
    // override it with GiveBackToPool(their type).
    virtual int ReturnToPool() { return 0; }
    // Whether a pool at its window limit may take this used window back to
    // make room: kKeep (the default) never; kSpare: nobody waits for what it
    // holds; kHolding: it holds unread content, which PrepareReclaim moves
    // out of the window so the next window of its key shows it again.
    enum ReclaimRank { kKeep = -1, kSpare = 0, kHolding = 1 };
    virtual ReclaimRank Reclaimable() const { return kKeep; }
    virtual void PrepareReclaim() {}

    const std::wstring& GetKey() const { return m_key; }
    void SetKey(const std::wstring& key) { m_key = key; }
    // -1: held back, the window ignores the show notice.
    int GetShowState() const { return m_showState; }
    void SetShowState(int state) { m_showState = state; }
    bool IsUsed() const { return m_used; }
    void SetUsed(bool used) { m_used = used; }
    int GetType() const { return m_type; }
    // When the pool last handed the window out (a pool-wide running count).
    uint64_t GetHandOut() const { return m_handOut; }
    void SetHandOut(uint64_t order) { m_handOut = order; }

protected:
    explicit COvikIMDialogBase(int type) : m_type(type) {}
    // CManagerDialog::Recycle(this, type) on the application's manager; 0
    // when there is none.
    int GiveBackToPool(int type);

private:
    std::wstring m_key;
    int m_showState = 0;
    bool m_used = false;
    int m_type = 0;
    uint64_t m_handOut = 0;
};

// Makes a new, not yet created window of a pool's class; null (or a thrown
// std::bad_alloc) when it cannot be allocated.
using WindowFactory = std::function<COvikIMDialogBase*()>;

// The windows of one type, in the order they were made. The pool owns them.
// It has no lock of its own: callers hold the dialog manager's lock
// (CManagerDialog::Lock) around every call.
class CDialogPool {
public:
    CDialogPool(int cacheLimit, WindowFactory factory);
    ~CDialogPool();
    CDialogPool(const CDialogPool&) = delete;
    CDialogPool& operator=(const CDialogPool&) = delete;

    // The first used window whose key matches, ASCII letters compared
    // without case; idle windows are never found.
    COvikIMDialogBase* FindUsed(const std::wstring& key) const;
    // The first idle window, whatever its key.
    COvikIMDialogBase* FindIdle() const;
    // Hands out a window for `key`: an idle one reused (Activate), else a new
    // one (CreateWnd, Activate, OnCreated). A window whose creation fails is
    // released and dropped, never handed out: null.
    COvikIMDialogBase* Acquire(const std::wstring& key);
    // The idle windows fill the cache limit.
    bool IsCacheFull() const;
    // At most `limit` windows (0: no limit). A hand-out that would pass it
    // first takes back a used window that allows it (spare ones before
    // holding ones, the longest handed out first); when none does, the window is made all
    // the same: only windows the user keeps open pass the limit.
    void SetWindowLimit(int limit) { m_windowLimit = limit; }
    int GetWindowLimit() const { return m_windowLimit; }
    // Gives back the used window of `key`: 1 released and removed, 2 kept
    // idle, -1 not found or the window refused to be recycled.
    int Recycle(const std::wstring& key);
    // The same for one window by identity (two used windows may share a key).
    int RecycleWindow(COvikIMDialogBase* window);
    // Erases this very window from the pool, which deletes it.
    bool Remove(COvikIMDialogBase* window);
    bool Contains(const COvikIMDialogBase* window) const;
    // Show state of every window, used or idle.
    void SetShowState(int value);
    // Broadcasts to the used windows. A window that leaves the pool while
    // another one is being told is skipped, not touched.
    void NotifyUsed(int code, int value);
    void RefreshAll();
    // Release on every window, then the pool is emptied.
    void ReleaseAll();
    int GetCount() const { return static_cast<int>(m_windows.size()); }
    int GetCacheLimit() const { return m_cacheLimit; }
    // The windows in list order, each held while the caller walks them.
    std::vector<std::shared_ptr<COvikIMDialogBase>> Windows() const;

private:
    int RecycleEntry(const std::shared_ptr<COvikIMDialogBase>& window);
    // Takes back one reclaimable used window; false when none may go.
    bool ReclaimOne();

    std::list<std::shared_ptr<COvikIMDialogBase>> m_windows;
    int m_cacheLimit;
    int m_windowLimit = 0;
    uint64_t m_handOuts = 0;
    WindowFactory m_factory;
};

// Compares two keys the way pools do: ASCII capitals as small letters.
bool SameDialogKey(const std::wstring& a, const std::wstring& b);
