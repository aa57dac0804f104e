// The dialog manager's pools: hand-out and reuse, recycling under the cache
// limits, look-ups by key, broadcasts, failed creation and teardown.
#include "dialog/manager_dialog.h"
#include "event/client_log.h"
#include "platform/log.h"
#include "testsupport/client_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the fake windows did, in order, as "<name>:<operation>".
struct Journal {
    // All windows of a test write to this one list, so the order of calls across different windows
    // can be checked as well as within one.
    std::vector<std::string> calls;
    // Raised by each FakeWindow constructor and lowered by its destructor, so zero at the end of a
    // test means that no window was leaked.
    int alive = 0;
    void add(const std::string& name, const std::string& what) { calls.push_back(name + ":" + what); }
    // Compares whole entries, so "t2#1:release" does not also count "t2#11:release".
    int count(const std::string& entry) const { return int(std::count(calls.begin(), calls.end(), entry)); }
};

// Stands in for a real dialog: each operation the pools call on it is written to the journal, and
// the public flags let a test make creation or recycling fail.
class FakeWindow : public COvikIMDialogBase {
public:
    // The journal is kept by reference and must outlive the window. Construction only raises the
    // live count; it adds no entry, so expected call lists start with "createwnd".
    FakeWindow(Journal& journal, std::string name, int type)
        : COvikIMDialogBase(type), m_journal(journal), m_name(std::move(name))
    {
        ++m_journal.alive;
    }
    ~FakeWindow() override
    {
        --m_journal.alive;
        m_journal.add(m_name, "deleted");
    }
    int Activate() override { return log("activate"); }
    int OnCreated() override { return log("created"); }
    int RefreshSkin() override { return log("refresh"); }
    int CreateWnd() override
    {
        log("createwnd");
        // Non-zero means failure. The entry is written first, so a failed attempt still shows in
        // the journal.
        return failCreate ? 1 : 0;
    }
    int Release() override { return log("release"); }
    int OnRecycle() override
    {
        log("recycle");
        // Non-zero refuses the recycle: the pool then answers -1 and the window stays in use.
        return refuseRecycle ? 1 : 0;
    }
    int Notify(int code, int value) override
    {
        log("notify " + std::to_string(code) + " " + std::to_string(value));
        // Runs after the entry is written and as the last use of the window's members, because the
        // hook may give this very window back to its pool.
        if (onNotify)
            onNotify(this);
        return 0;
    }
    // Goes through the application-wide manager, not the one that made the window, so a test must
    // install its manager with SetAppDialogManager first. With none installed the result is 0.
    int ReturnToPool() override { return GiveBackToPool(GetType()); }

    const std::string& name() const { return m_name; }

    // Both flags are read when the operation is called, so they can be set by a tweak before
    // creation or on a window already handed out.
    bool failCreate = false;
    bool refuseRecycle = false;
    std::function<void(FakeWindow*)> onNotify;

private:
    int log(const std::string& what)
    {
        m_journal.add(m_name, what);
        return 0;
    }
    Journal& m_journal;
    std::string m_name;
};

class DialogPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Types such as 5, 6 and 8 get a class too although the manager has no pool for them,
        // which lets a test show that a registered class alone is not enough.
        for (int type = 1; type <= 13; ++type)
            registerClass(type);
    }

    // Registering a type again replaces the earlier factory. The tests do so before asking for the
    // first window of that type.
    void registerClass(int type, std::function<void(FakeWindow*)> tweak = {})
    {
        // The tweak is captured by copy because the factory is called long after this function has
        // returned.
        manager.SetWindowClass(type, [this, type, tweak]() -> COvikIMDialogBase* {
            // The number after # counts windows of all types together: a chat window made after
            // two others is "t2#3", not "t2#1".
            auto* window = new FakeWindow(journal, "t" + std::to_string(type) + "#" + std::to_string(++made), type);
            // Applied before the pool sees the window, so failCreate already holds when CreateWnd
            // is called.
            if (tweak)
                tweak(window);
            return window;
        });
    }

    // An unchecked cast, valid only for windows that came from a FakeWindow factory.
    static FakeWindow* fake(COvikIMDialogBase* window) { return static_cast<FakeWindow*>(window); }

    // Declared before the manager so that it is destroyed after it: windows deleted during the
    // manager's teardown still write here.
    Journal journal;
    int made = 0;
    CManagerDialog manager;
};

TEST_F(DialogPoolTest, NewWindowIsCreatedActivatedThenToldItWasCreated)
{
    COvikIMDialogBase* window = manager.GetOrCreate(DLG_CHAT, L"alice");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->IsUsed());
    EXPECT_EQ(window->GetKey(), L"alice");
    // Creation comes first, so that a window whose creation fails is never activated; OnCreated
    // follows only once the window is active.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"t2#1:createwnd", "t2#1:activate", "t2#1:created"}));
    EXPECT_EQ(manager.GetCount(DLG_CHAT), 1);
}

TEST_F(DialogPoolTest, ChatWindowGivenBackIsReusedForTheNextPeer)
{
    COvikIMDialogBase* a = manager.GetOrCreate(DLG_CHAT, L"alice");
    // Recycle answers 2 when the window is kept idle, 1 when it is released and deleted, and -1
    // when nothing was recycled.
    EXPECT_EQ(manager.Recycle(a, DLG_CHAT), 2);   // kept idle
    EXPECT_FALSE(a->IsUsed());
    EXPECT_EQ(a->GetKey(), L"alice");             // idle windows keep their key
    EXPECT_EQ(manager.Find(DLG_CHAT, L"alice"), nullptr);

    journal.calls.clear();
    COvikIMDialogBase* b = manager.GetOrCreate(DLG_CHAT, L"bob");
    EXPECT_EQ(b, a);
    EXPECT_EQ(b->GetKey(), L"bob");
    // A reused window is only activated again; CreateWnd and OnCreated belong to its first
    // hand-out.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"t2#1:activate"}));
    EXPECT_EQ(made, 1);
}

TEST_F(DialogPoolTest, SecondChatWindowGivenBackWhileOneIsIdleIsReleased)
{
    COvikIMDialogBase* a = manager.GetOrCreate(DLG_CHAT, L"alice");
    COvikIMDialogBase* b = manager.GetOrCreate(DLG_CHAT, L"bob");
    EXPECT_EQ(manager.Recycle(a, DLG_CHAT), 2);
    // The chat pool keeps at most one idle window. Giving back the first fills that place (2), so
    // the second is released and deleted (1), leaving a count of 1.
    EXPECT_EQ(manager.Recycle(b, DLG_CHAT), 1);
    EXPECT_EQ(journal.count("t2#2:release"), 1);
    EXPECT_EQ(journal.count("t2#2:deleted"), 1);
    EXPECT_EQ(journal.count("t2#1:release"), 0);
    EXPECT_EQ(manager.GetCount(DLG_CHAT), 1);
}

TEST_F(DialogPoolTest, WindowsOfPlainPoolsAreReleasedAndDeletedWhenGivenBack)
{
    for (int type : {DLG_MAIN, DLG_MULCHAT, DLG_POPWND, DLG_COLOR, DLG_REMIND, DLG_REMIND_CREATION, DLG_VOTE,
                     DLG_SYSMESSAGE, DLG_TIPCLOSE}) {
        SCOPED_TRACE(type);
        COvikIMDialogBase* window = manager.GetOrCreate(type, L"key");
        ASSERT_NE(window, nullptr);
        // Copied, not referenced, because Recycle deletes the window and its name with it.
        const std::string name = fake(window)->name();
        EXPECT_EQ(manager.Recycle(window, type), 1);
        EXPECT_EQ(journal.count(name + ":release"), 1);
        EXPECT_EQ(journal.count(name + ":deleted"), 1);
        // These pools keep nothing idle, so the window is released without being asked through
        // OnRecycle.
        EXPECT_EQ(journal.count(name + ":recycle"), 0);
        EXPECT_EQ(manager.GetCount(type), 0);
    }
    EXPECT_EQ(journal.alive, 0);
}

TEST_F(DialogPoolTest, FindMatchesUsedWindowsWithoutAsciiCase)
{
    COvikIMDialogBase* used = manager.GetOrCreate(DLG_CHAT, L"abc");
    EXPECT_EQ(manager.Find(DLG_CHAT, L"ABC"), used);
    EXPECT_EQ(manager.Find(DLG_CHAT, L"abd"), nullptr);
    // A prefix of a key is no match.
    EXPECT_EQ(manager.Find(DLG_CHAT, L"ab"), nullptr);
    // Only ASCII letters fold: other letters must match exactly.
    manager.GetOrCreate(DLG_CHAT, L"Ärger");
    EXPECT_EQ(manager.Find(DLG_CHAT, L"ärger"), nullptr);
    // Matches "Ärger" because the first letter is identical and the remaining ASCII letters fold.
    EXPECT_NE(manager.Find(DLG_CHAT, L"ÄRGER"), nullptr);

    manager.Recycle(used, DLG_CHAT);
    EXPECT_EQ(manager.Find(DLG_CHAT, L"abc"), nullptr);
}

TEST_F(DialogPoolTest, TypesWithoutAWindowClassGiveNothing)
{
    // Mixes numbers outside the registered range 1 to 13 with 5, 6 and 8 inside it; both kinds
    // must fail the same way, without calling a factory.
    for (int type : {0, 5, 6, 8, 14, 99, 100, -1}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(manager.Find(type, L"x"), nullptr);
        EXPECT_EQ(manager.GetOrCreate(type, L"x"), nullptr);
        EXPECT_EQ(manager.RecycleByKey(type, L"x"), -1);
        EXPECT_EQ(manager.GetCount(type), 0);
    }
    EXPECT_EQ(manager.GetPool(8), nullptr);
    EXPECT_EQ(made, 0);
}

TEST_F(DialogPoolTest, PooledTypeWithoutRegisteredClassCannotMakeItsPool)
{
    CManagerDialog bare;
    EXPECT_EQ(bare.GetPool(DLG_CHAT), nullptr);
    EXPECT_EQ(bare.GetOrCreate(DLG_CHAT, L"alice"), nullptr);
    EXPECT_EQ(bare.Find(DLG_CHAT, L"alice"), nullptr);
}

TEST_F(DialogPoolTest, RecycleRefusesWhatIsNotHandedOut)
{
    EXPECT_EQ(manager.Recycle(nullptr, DLG_CHAT), -1);
    COvikIMDialogBase* a = manager.GetOrCreate(DLG_CHAT, L"alice");
    // The failed attempt leaves the window handed out, which is why giving it back by key below
    // still yields 2.
    EXPECT_EQ(manager.Recycle(a, DLG_MULCHAT), -1);   // not in that pool
    EXPECT_EQ(manager.RecycleByKey(DLG_CHAT, L"nobody"), -1);
    EXPECT_EQ(manager.RecycleByKey(DLG_CHAT, L"ALICE"), 2);
    EXPECT_EQ(manager.Recycle(a, DLG_CHAT), -1);       // idle already
}

TEST_F(DialogPoolTest, RefusedRecycleKeepsTheWindowInUse)
{
    registerClass(DLG_CHAT, [](FakeWindow* w) { w->refuseRecycle = true; });
    COvikIMDialogBase* a = manager.GetOrCreate(DLG_CHAT, L"alice");
    EXPECT_EQ(manager.Recycle(a, DLG_CHAT), -1);
    EXPECT_TRUE(a->IsUsed());
    EXPECT_EQ(manager.Find(DLG_CHAT, L"alice"), a);
}

TEST_F(DialogPoolTest, WindowWhoseCreationFailedIsNeverHandedOut)
{
    registerClass(DLG_MULCHAT, [](FakeWindow* w) { w->failCreate = true; });
    EXPECT_EQ(manager.GetOrCreate(DLG_MULCHAT, L"room"), nullptr);
    // The failed window is cleaned up at once, with no "activate" or "created" entry, and does not
    // stay in the pool.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"t3#1:createwnd", "t3#1:release", "t3#1:deleted"}));
    EXPECT_EQ(manager.GetCount(DLG_MULCHAT), 0);
    EXPECT_EQ(manager.Find(DLG_MULCHAT, L"room"), nullptr);
}

TEST_F(DialogPoolTest, AllocationFailureGivesNull)
{
    // An exception from the factory must not reach the caller; it ends in the same null result as
    // a factory that returns null.
    manager.SetWindowClass(DLG_VOTE, []() -> COvikIMDialogBase* { throw std::bad_alloc(); });
    EXPECT_EQ(manager.GetOrCreate(DLG_VOTE, L"Vote Dialog"), nullptr);
    manager.SetWindowClass(DLG_REMIND, []() -> COvikIMDialogBase* { return nullptr; });
    EXPECT_EQ(manager.GetOrCreate(DLG_REMIND, L"r"), nullptr);
}

TEST_F(DialogPoolTest, GivingBackOneOfTwoWindowsWithTheSameKeyRecyclesThatOne)
{
    COvikIMDialogBase* first = manager.GetOrCreate(DLG_POPWND, L"toast");
    // GetOrCreate does not look for a used window with the same key, so this makes a second one.
    // Callers who want the existing window must ask Find first.
    COvikIMDialogBase* second = manager.GetOrCreate(DLG_POPWND, L"TOAST");
    const std::string firstName = fake(first)->name();
    const std::string secondName = fake(second)->name();
    // The window is matched by pointer. A match by key would have taken the first window, as the
    // two keys differ only in case.
    EXPECT_EQ(manager.Recycle(second, DLG_POPWND), 1);
    EXPECT_EQ(journal.count(secondName + ":deleted"), 1);
    EXPECT_EQ(journal.count(firstName + ":release"), 0);
    EXPECT_EQ(manager.Find(DLG_POPWND, L"toast"), first);
    EXPECT_EQ(manager.GetCount(DLG_POPWND), 1);
}

TEST_F(DialogPoolTest, BroadcastReachesUsedWindowsInTypeOrder)
{
    // Made out of type order on purpose: the windows become t12#1, t2#2, t2#3 and t3#4, yet the
    // broadcasts below must visit types 2, 3 and 12.
    manager.GetOrCreate(DLG_SYSMESSAGE, L"sysmessage");
    manager.GetOrCreate(DLG_CHAT, L"alice");
    COvikIMDialogBase* idle = manager.GetOrCreate(DLG_CHAT, L"bob");
    manager.GetOrCreate(DLG_MULCHAT, L"room");
    manager.Recycle(idle, DLG_CHAT);

    journal.calls.clear();
    manager.NotifyAll(NOTIFY_SHOW_WINDOW, 0);
    // The idle t2#3 is missing here but is present in the refresh list below.
    EXPECT_EQ(journal.calls,
              (std::vector<std::string>{"t2#2:notify 5125 0", "t3#4:notify 5125 0", "t12#1:notify 5125 0"}));

    journal.calls.clear();
    manager.RefreshAll();   // idle windows too
    EXPECT_EQ(journal.calls,
              (std::vector<std::string>{"t2#2:refresh", "t2#3:refresh", "t3#4:refresh", "t12#1:refresh"}));
}

TEST_F(DialogPoolTest, BroadcastSurvivesWindowsGivingThemselvesBack)
{
    CManagerDialog* before = GetAppDialogManager();
    // The windows give themselves back through the application-wide manager, so it must be this
    // one. The previous pointer is restored at the end because it outlives the test.
    SetAppDialogManager(&manager);
    // Every chat window closes itself when told the client went offline.
    registerClass(DLG_CHAT, [](FakeWindow* w) { w->onNotify = [](FakeWindow* self) { self->ReturnToPool(); }; });
    for (const wchar_t* peer : {L"a", L"b", L"c"})
        manager.GetOrCreate(DLG_CHAT, peer);
    manager.GetOrCreate(DLG_MULCHAT, L"room");

    // The chat pool changes during the walk: the first window to give itself back is kept idle and
    // the next two are deleted. Each must still be notified exactly once, and the walk must go on
    // to the group window.
    manager.NotifyAll(NOTIFY_OFFLINE, 0);
    EXPECT_EQ(journal.count("t2#1:notify 2009 0"), 1);
    EXPECT_EQ(journal.count("t2#2:notify 2009 0"), 1);
    EXPECT_EQ(journal.count("t2#3:notify 2009 0"), 1);
    EXPECT_EQ(journal.count("t3#4:notify 2009 0"), 1);
    EXPECT_EQ(manager.GetCount(DLG_CHAT), 1);   // one kept idle
    EXPECT_EQ(manager.Find(DLG_CHAT, L"a"), nullptr);
    SetAppDialogManager(before);
}

TEST_F(DialogPoolTest, ReturnToPoolWithoutAManagerDoesNothing)
{
    CManagerDialog* before = GetAppDialogManager();
    SetAppDialogManager(nullptr);
    COvikIMDialogBase* window = manager.GetOrCreate(DLG_COLOR, L"Change skin dialog");
    EXPECT_EQ(window->ReturnToPool(), 0);
    EXPECT_TRUE(window->IsUsed());
    SetAppDialogManager(&manager);
    // The same call succeeds once a manager is installed, so the earlier 0 left the window in a
    // state that can still be recycled.
    EXPECT_EQ(window->ReturnToPool(), 1);
    SetAppDialogManager(before);
}

TEST_F(DialogPoolTest, ShowStateReachesUsedAndIdleWindows)
{
    COvikIMDialogBase* a = manager.GetOrCreate(DLG_CHAT, L"a");
    COvikIMDialogBase* b = manager.GetOrCreate(DLG_CHAT, L"b");
    manager.Recycle(a, DLG_CHAT);
    // The pool is used directly here instead of through a manager call, so the test holds the
    // manager's lock itself.
    std::lock_guard lock(manager.Lock());
    manager.GetPool(DLG_CHAT)->SetShowState(-1);
    EXPECT_EQ(a->GetShowState(), -1);
    EXPECT_EQ(b->GetShowState(), -1);
}

TEST_F(DialogPoolTest, TeardownReleasesAndDeletesEveryWindow)
{
    {
        // The inner scope ends the manager's life before the checks, while the fixture's journal
        // is still there to record the deletions.
        CManagerDialog local;
        local.SetWindowClass(DLG_CHAT, [this] { return new FakeWindow(journal, "c" + std::to_string(++made), 2); });
        COvikIMDialogBase* a = local.GetOrCreate(DLG_CHAT, L"a");
        local.GetOrCreate(DLG_CHAT, L"b");
        local.Recycle(a, DLG_CHAT);
        // Giving back the first window made it idle, not deleted, so teardown meets one idle and
        // one used window.
        EXPECT_EQ(journal.alive, 2);
    }
    EXPECT_EQ(journal.alive, 0);
    EXPECT_EQ(journal.count("c1:release"), 1);
    EXPECT_EQ(journal.count("c2:release"), 1);
}

TEST_F(DialogPoolTest, FindFromAnotherThreadWhileTheUiThreadHandsOut)
{
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        // The result is dropped on purpose: the other thread may give the window back at any
        // moment, so the pointer must not be used here.
        while (!stop)
            manager.Find(DLG_CHAT, L"peer");
    });
    for (int i = 0; i < 200; ++i) {
        // Odd turns reuse the single idle chat window, while even turns create and delete a system
        // message window, so the reader runs against both reuse and deletion.
        COvikIMDialogBase* w = manager.GetOrCreate(i % 2 ? DLG_CHAT : DLG_SYSMESSAGE, L"peer");
        manager.NotifyAll(NOTIFY_NET_ERROR, i);
        manager.Recycle(w, i % 2 ? DLG_CHAT : DLG_SYSMESSAGE);
    }
    stop = true;
    // Joined before the count is read and before the fixture destroys the manager the thread is
    // using.
    reader.join();
    EXPECT_LE(manager.GetCount(DLG_CHAT), 1);
}

} // namespace

namespace {

TEST(DialogManagerLog, FailuresAreLoggedWithTheirType)
{
    testsupport::ClientLogCapture log("dialog_manager_log", 3);
    ASSERT_TRUE(log.Open());
    CManagerDialog manager;
    EXPECT_EQ(manager.GetPool(8), nullptr);
    manager.SetWindowClass(DLG_VOTE, []() -> COvikIMDialogBase* { return nullptr; });
    EXPECT_EQ(manager.GetOrCreate(DLG_VOTE, L"Vote Dialog"), nullptr);

    // The trace of the walks (a used window passed over while looking for an
    // idle one, an idle one skipped while looking for a key) and a refused
    // recycle.
    Journal journal;
    int made = 0;
    // The factory holds references to locals declared after the manager, so they are destroyed
    // before it; see DestroyAll below.
    manager.SetWindowClass(DLG_CHAT, [&journal, &made]() -> COvikIMDialogBase* {
        return new FakeWindow(journal, "chat#" + std::to_string(++made), DLG_CHAT);
    });
    COvikIMDialogBase* a = manager.GetOrCreate(DLG_CHAT, L"a");
    // Looking for an idle window passes over the first one, still in use, which produces the "Used
    // = 1" trace.
    COvikIMDialogBase* b = manager.GetOrCreate(DLG_CHAT, L"b");
    ASSERT_TRUE(a && b && a != b);
    static_cast<FakeWindow*>(a)->refuseRecycle = true;
    EXPECT_EQ(manager.Recycle(a, DLG_CHAT), -1);
    EXPECT_EQ(manager.Recycle(b, DLG_CHAT), 2);
    // The second window is idle by now, so the search by key skips it and produces the "Used = 0"
    // trace.
    EXPECT_EQ(manager.Find(DLG_CHAT, L"zzz"), nullptr);
    // Empties the pools while the journal still exists, since the window destructors write to it.
    manager.DestroyAll();

    log.Stop();
    const std::string text = log.Text();
    // The three texts say that making the pool for window 8 failed, that memory ran out and that
    // recycling a window failed.
    EXPECT_NE(text.find("创建窗体[8]缓存池失败"), std::string::npos) << text;
    EXPECT_NE(text.find("内存不足"), std::string::npos) << text;
    EXPECT_NE(text.find("回收窗体失败"), std::string::npos) << text;
    EXPECT_NE(text.find(",Used = 1"), std::string::npos) << "passed over while looking for an idle window: " << text;
    EXPECT_NE(text.find(",Used = 0"), std::string::npos) << "skipped while looking for a key: " << text;
}

} // namespace
