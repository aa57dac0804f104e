// Managers of the non-pooled dialogs: one or many dialogs held, each deleted
// exactly once whether its window goes first or the manager does.
#include "dialog/mgr_impl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The dialog is gone by the time most checks run, so its life is counted outside it. The counter
// is signed: a second run of the destructor would leave -1, which a check against 0 catches.
int g_alive = 0;
int g_windowsOpened = 0;
bool g_failOpen = false;

class FakeDialog : public Common::ItemImpl {
public:
    explicit FakeDialog(std::wstring requester = {}) : requester(std::move(requester)) { ++g_alive; }
    ~FakeDialog() override
    {
        --g_alive;
        // A dialog reports its end from its own teardown as well; the
        // manager must not delete it a second time.
        ItemDestroyed();
    }
    // When a manager holds the dialog, this call deletes it, so the caller's pointer is dangling
    // once it returns.
    void CloseWindow() { ItemDestroyed(); }
    std::wstring requester;
};

struct OpeningCreater : Common::DefaultCreater<FakeDialog> {
    // The count goes up before the result is decided, so a refused open is counted too.
    static bool Open(FakeDialog*)
    {
        ++g_windowsOpened;
        return !g_failOpen;
    }
};

using MultiMgr = Common::CMgrImpl<FakeDialog, Common::MultiImpl, OpeningCreater>;
using SingleMgr = Common::CMgrImpl<FakeDialog, Common::SingleImpl>;

class MgrImplTest : public ::testing::Test {
protected:
    // The counters outlive each test, so without this reset one test's leftovers would shift the
    // next one's numbers.
    void SetUp() override
    {
        g_alive = 0;
        g_windowsOpened = 0;
        g_failOpen = false;
    }
};

TEST_F(MgrImplTest, MultiHoldsEveryDialogAndFindsByRequest)
{
    MultiMgr manager;
    FakeDialog* a = manager.CreateItem(L"alice");
    FakeDialog* b = manager.CreateItem(L"bob");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(g_windowsOpened, 2);
    EXPECT_EQ(a->GetManager(), &manager);
    EXPECT_EQ(manager.FindItem([](FakeDialog* d) { return d->requester == L"bob"; }), b);
    EXPECT_EQ(manager.FindItem([](FakeDialog* d) { return d->requester == L"carol"; }), nullptr);

    a->CloseWindow();   // deletes a
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(manager.GetCount(), 1);
    // From here a is a freed pointer, so its absence is checked by searching for the name, not by
    // reading a.
    EXPECT_EQ(manager.FindItem([](FakeDialog* d) { return d->requester == L"alice"; }), nullptr);
}

TEST_F(MgrImplTest, MultiManagerDeletesWhatItStillHolds)
{
    {
        MultiMgr manager;
        manager.CreateItem(L"a");
        manager.CreateItem(L"b");
        EXPECT_EQ(g_alive, 2);
    }
    EXPECT_EQ(g_alive, 0);
}

TEST_F(MgrImplTest, MultiDropsADialogWhoseWindowCannotBeCreated)
{
    MultiMgr manager;
    g_failOpen = true;
    EXPECT_EQ(manager.CreateItem(L"a"), nullptr);
    EXPECT_EQ(manager.GetCount(), 0);
    EXPECT_EQ(g_alive, 0);
}

TEST_F(MgrImplTest, ReportFromAnUnknownDialogChangesNothing)
{
    MultiMgr manager;
    manager.CreateItem(L"a");
    // The stranger also raises g_alive, to 2, so the check below counts what the manager holds
    // instead.
    FakeDialog stranger;
    manager.OnItemDestroyed(&stranger);
    EXPECT_EQ(manager.GetCount(), 1);
}

TEST_F(MgrImplTest, SingleHandsOutTheSameDialogUntilItCloses)
{
    SingleMgr manager;
    FakeDialog* first = manager.GetItem();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(manager.GetItem(), first);
    EXPECT_EQ(g_alive, 1);

    first->CloseWindow();
    EXPECT_EQ(g_alive, 0);
    // Peek shows the empty slot without filling it; GetItem here would already make the second
    // dialog.
    EXPECT_EQ(manager.Peek(), nullptr);
    FakeDialog* second = manager.GetItem();
    // The new pointer is not compared with first, because the allocator may hand out the freed
    // address again.
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(g_alive, 1);
}

TEST_F(MgrImplTest, SingleManagerDeletesItsDialogOnce)
{
    {
        SingleMgr manager;
        manager.GetItem();
    }
    EXPECT_EQ(g_alive, 0);
}

} // namespace
