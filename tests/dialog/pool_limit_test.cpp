// A pool with a window limit: a hand-out past it takes back a hidden window
// that allows it, spare ones before holding ones, oldest first, and makes a
// window all the same when every one must stay.
#include "dialog/dialog_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RankedWindow : public COvikIMDialogBase {
public:
    RankedWindow(std::vector<std::string>& journal) : COvikIMDialogBase(DLG_CHAT), m_journal(journal) {}
    ~RankedWindow() override { m_journal.push_back(Name() + ":deleted"); }
    ReclaimRank Reclaimable() const override { return rank; }
    void PrepareReclaim() override { m_journal.push_back(Name() + ":prepared"); }
    int OnRecycle() override
    {
        m_journal.push_back(Name() + ":recycled");
        return 0;
    }
    std::string Name() const { return std::string(GetKey().begin(), GetKey().end()); }

    ReclaimRank rank = kKeep;

private:
    std::vector<std::string>& m_journal;
};

struct Row {
    const char* what;
    std::vector<COvikIMDialogBase::ReclaimRank> ranks; // of the windows a, b, c
    std::string taken;                                  // the window given to "d"; empty: a new one
};

TEST(PoolLimitTest, HandOutPastTheLimitTakesBackTheBestWindow)
{
    using R = COvikIMDialogBase;
    const Row rows[] = {
        {"all kept: a fourth window is made", {R::kKeep, R::kKeep, R::kKeep}, ""},
        {"the oldest spare one goes", {R::kKeep, R::kSpare, R::kSpare}, "b"},
        {"a spare one before an older holding one", {R::kHolding, R::kKeep, R::kSpare}, "c"},
        {"a holding one when nothing is spare", {R::kKeep, R::kHolding, R::kHolding}, "b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> journal;
        std::vector<RankedWindow*> made;
        CDialogPool pool(1, [&]() -> COvikIMDialogBase* {
            made.push_back(new RankedWindow(journal));
            return made.back();
        });
        pool.SetWindowLimit(3);
        for (const wchar_t* key : {L"a", L"b", L"c"})
            ASSERT_NE(pool.Acquire(key), nullptr);
        for (size_t i = 0; i < 3; ++i)
            made[i]->rank = row.ranks[i];

        COvikIMDialogBase* d = pool.Acquire(L"d");
        ASSERT_NE(d, nullptr);
        if (row.taken.empty()) {
            EXPECT_EQ(pool.GetCount(), 4);
            EXPECT_EQ(made.size(), 4u);
            EXPECT_TRUE(journal.empty());
        } else {
            EXPECT_EQ(pool.GetCount(), 3);
            EXPECT_EQ(made.size(), 3u);
            // The window held for "d" is the one taken back, prepared first.
            EXPECT_EQ(journal, (std::vector<std::string>{row.taken + ":prepared", row.taken + ":recycled"}));
            EXPECT_EQ(pool.FindUsed(std::wstring(row.taken.begin(), row.taken.end())), nullptr);
            EXPECT_EQ(pool.FindUsed(L"d"), d);
        }
    }
}

TEST(PoolLimitTest, ManyKeysStayWithinTheLimit)
{
    std::vector<std::string> journal;
    CDialogPool pool(1, [&]() -> COvikIMDialogBase* {
        auto* window = new RankedWindow(journal);
        window->rank = COvikIMDialogBase::kHolding;
        return window;
    });
    pool.SetWindowLimit(8);
    for (int i = 0; i < 500; ++i)
        ASSERT_NE(pool.Acquire(L"sender" + std::to_wstring(i)), nullptr);
    EXPECT_EQ(pool.GetCount(), 8);
    // The newest keys are the ones still held.
    EXPECT_NE(pool.FindUsed(L"sender499"), nullptr);
    EXPECT_NE(pool.FindUsed(L"sender492"), nullptr);
    EXPECT_EQ(pool.FindUsed(L"sender491"), nullptr);
}

} // namespace
