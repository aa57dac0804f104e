// Managers of the dialogs that are not pooled (contact requests, add contact,
// the add-contact wizard, settings, contact details): a manager keeps the open
// dialogs of one class and deletes each when its window goes away.
//
// A managed dialog class mixes in ItemImpl and calls ItemDestroyed() from its
// final destruction step; the manager then drops and deletes it. The policies:
//   creater  - Create(args...) makes a dialog (null on failure), Open(d)
//              creates its window (false on failure), Destroy(d) ends and
//              deletes it (a widget dialog may defer the delete);
//   holding  - MultiImpl (any number) or SingleImpl (at most one);
//   lock     - SingleThreadLock, a recursive lock around the holding.
#pragma once

#include <algorithm>
#include <list>
#include <mutex>
#include <new>
#include <utility>

namespace Common {

class ItemImpl;

// What a managed dialog tells its manager.
class IMgrEvent {
public:
    virtual ~IMgrEvent() = default;
    virtual void OnItemDestroyed(ItemImpl* item) = 0;
};

// The part of a managed dialog that knows its manager. UI thread.
class ItemImpl {
public:
    virtual ~ItemImpl() = default;
    void SetManager(IMgrEvent* manager) { m_manager = manager; }
    IMgrEvent* GetManager() const { return m_manager; }

protected:
    // The dialog's window is gone: the manager forgets and deletes the
    // dialog, so the caller must not touch it afterwards. Called once; a
    // dialog no manager holds does nothing.
    void ItemDestroyed()
    {
        IMgrEvent* manager = m_manager;
        m_manager = nullptr;
        if (manager)
            manager->OnItemDestroyed(this);
    }

private:
    IMgrEvent* m_manager = nullptr;
};

// Plain new; the window is created by the caller; plain delete.
template <class TDialog>
struct DefaultCreater {
    template <class... Args>
    static TDialog* Create(Args&&... args)
    {
        try {
            return new TDialog(std::forward<Args>(args)...);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    static bool Open(TDialog*) { return true; }
    static void Destroy(TDialog* dialog) { delete dialog; }
};

// The critical section around a manager's dialogs. Recursive: destroying a
// dialog may call back into its manager on the same thread.
class SingleThreadLock {
public:
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Any number of dialogs, in the order they were made. UI thread for making
// and destroying; FindItem and the list are guarded by the lock.
template <class TDialog, class TCreater = DefaultCreater<TDialog>, class TLock = SingleThreadLock>
class MultiImpl : public IMgrEvent {
public:
    MultiImpl() = default;
    MultiImpl(const MultiImpl&) = delete;
    MultiImpl& operator=(const MultiImpl&) = delete;
    ~MultiImpl() override { DestroyAll(); }

    // Makes a dialog with `args`, holds it, creates its window and binds it
    // to this manager; null when it cannot be made or its window cannot be
    // created (nothing is held then).
    template <class... Args>
    TDialog* CreateItem(Args&&... args)
    {
        TDialog* dialog = TCreater::Create(std::forward<Args>(args)...);
        if (!dialog)
            return nullptr;
        AddItem(dialog);
        if (!TCreater::Open(dialog)) {
            RemoveItem(dialog);
            TCreater::Destroy(dialog);
            return nullptr;
        }
        static_cast<ItemImpl*>(dialog)->SetManager(this);
        return dialog;
    }

    void AddItem(TDialog* dialog)
    {
        std::lock_guard lock(m_lock);
        m_items.push_back(dialog);
    }

    // The first dialog `accept` takes, or null.
    template <class Pred>
    TDialog* FindItem(Pred accept)
    {
        std::lock_guard lock(m_lock);
        auto it = std::find_if(m_items.begin(), m_items.end(), [&](TDialog* d) { return accept(d); });
        return it == m_items.end() ? nullptr : *it;
    }

    int GetCount()
    {
        std::lock_guard lock(m_lock);
        return static_cast<int>(m_items.size());
    }

    void OnItemDestroyed(ItemImpl* item) override
    {
        TDialog* dialog = nullptr;
        {
            std::lock_guard lock(m_lock);
            auto it = std::find_if(m_items.begin(), m_items.end(),
                                   [item](TDialog* d) { return static_cast<ItemImpl*>(d) == item; });
            if (it == m_items.end())
                return;
            dialog = *it;
            // Dropped from the list before it is destroyed, so a second report
            // from its own teardown finds nothing to delete again.
            m_items.erase(it);
        }
        TCreater::Destroy(dialog);
    }

    void DestroyAll()
    {
        std::list<TDialog*> items;
        {
            std::lock_guard lock(m_lock);
            items.swap(m_items);
        }
        for (TDialog* dialog : items) {
            static_cast<ItemImpl*>(dialog)->SetManager(nullptr);
            TCreater::Destroy(dialog);
        }
    }

private:
    void RemoveItem(TDialog* dialog)
    {
        std::lock_guard lock(m_lock);
        m_items.remove(dialog);
    }

    TLock m_lock;
    std::list<TDialog*> m_items;
};

// At most one dialog. UI thread.
template <class TDialog, class TCreater = DefaultCreater<TDialog>, class TLock = SingleThreadLock>
class SingleImpl : public IMgrEvent {
public:
    SingleImpl() = default;
    SingleImpl(const SingleImpl&) = delete;
    SingleImpl& operator=(const SingleImpl&) = delete;
    ~SingleImpl() override { DestroyAll(); }

    // The held dialog; when none is held, a new one made with `args`, its
    // window opened by the creater and bound to this manager. Null when it
    // cannot be made (nothing is held then).
    template <class... Args>
    TDialog* GetItem(Args&&... args)
    {
        std::lock_guard lock(m_lock);
        if (m_item)
            return m_item;
        TDialog* dialog = TCreater::Create(std::forward<Args>(args)...);
        if (!dialog)
            return nullptr;
        if (!TCreater::Open(dialog)) {
            TCreater::Destroy(dialog);
            return nullptr;
        }
        static_cast<ItemImpl*>(dialog)->SetManager(this);
        m_item = dialog;
        return m_item;
    }

    TDialog* Peek()
    {
        std::lock_guard lock(m_lock);
        return m_item;
    }

    void OnItemDestroyed(ItemImpl* item) override
    {
        TDialog* dialog = nullptr;
        {
            std::lock_guard lock(m_lock);
            if (!m_item || static_cast<ItemImpl*>(m_item) != item)
                return;
            dialog = m_item;
            m_item = nullptr;
        }
        TCreater::Destroy(dialog);
    }

    void DestroyAll()
    {
        TDialog* dialog = nullptr;
        {
            std::lock_guard lock(m_lock);
            dialog = m_item;
            m_item = nullptr;
        }
        if (dialog) {
            static_cast<ItemImpl*>(dialog)->SetManager(nullptr);
            TCreater::Destroy(dialog);
        }
    }

private:
    TLock m_lock;
    TDialog* m_item = nullptr;
};

// A manager of one dialog class under a holding policy.
template <class TDialog, template <class, class, class> class THolding, class TCreater = DefaultCreater<TDialog>,
          class TLock = SingleThreadLock>
class CMgrImpl : public THolding<TDialog, TCreater, TLock> {
};

} // namespace Common
