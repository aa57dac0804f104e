// Paging through received system messages.
#include "modules/sys_msg_store.h"

#include <gtest/gtest.h>

namespace {

// Index 0 is also the answer for the first record, so a caller needs Current() or Count() to
// recognise an empty store.
TEST(SysMsgStore, EmptyStoreHasNothingToShow)
{
    CSysMsgStore store;
    EXPECT_EQ(store.Current(), nullptr);
    EXPECT_EQ(store.Next(), nullptr);
    EXPECT_EQ(store.Previous(), nullptr);
    EXPECT_EQ(store.CurrentIndex(), 0);
}

// Add returns the number of records held after adding. Keys are arrival numbers as text, starting
// at "0".
TEST(SysMsgStore, PagesForwardAndBackInArrivalOrder)
{
    CSysMsgStore store;
    EXPECT_EQ(store.Add(L"admin", L"s0", L"b0", L"t0", false), 1);
    EXPECT_EQ(store.Add(L"admin", L"s1", L"b1", L"t1", false), 2);
    EXPECT_EQ(store.Add(L"admin", L"s2", L"b2", L"t2", false), 3);
    EXPECT_EQ(store.CurrentIndex(), 0) << "messages without pop-up do not move the cursor";
    ASSERT_NE(store.Current(), nullptr);
    EXPECT_EQ(store.Current()->key, L"0");
    // Stepping past an end returns null and leaves the cursor where it was: the following Next()
    // gives s1, not s0.
    EXPECT_EQ(store.Previous(), nullptr);
    EXPECT_EQ(store.Next()->subject, L"s1");
    EXPECT_EQ(store.Next()->key, L"2");
    EXPECT_EQ(store.Next(), nullptr);
    EXPECT_EQ(store.CurrentIndex(), 2);
    EXPECT_EQ(store.Previous()->body, L"b1");
}

// A pop-up moves the cursor to itself, index 2. After two steps back to 0, adding an ordinary
// message leaves the cursor there.
TEST(SysMsgStore, APopUpMessageTakesTheCursor)
{
    CSysMsgStore store;
    store.Add(L"a", L"s0", L"b", L"t", false);
    store.Add(L"a", L"s1", L"b", L"t", false);
    store.Add(L"a", L"s2", L"b", L"t", true);
    EXPECT_EQ(store.CurrentIndex(), 2);
    EXPECT_TRUE(store.Current()->popup);
    store.Previous();
    store.Previous();
    store.Add(L"a", L"s3", L"b", L"t", false);
    EXPECT_EQ(store.CurrentIndex(), 0);
}

TEST(SysMsgStore, ClearRestartsTheNumbering)
{
    CSysMsgStore store;
    store.Add(L"a", L"s0", L"b", L"t", true);
    store.Add(L"a", L"s1", L"b", L"t", true);
    store.Clear();
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(store.CurrentIndex(), 0);
    EXPECT_EQ(store.Current(), nullptr);
    store.Add(L"a", L"new", L"b", L"t", false);
    EXPECT_EQ(store.Current()->key, L"0");
    EXPECT_EQ(store.Current()->subject, L"new");
}

// Twelve records bring in the keys "10" and "11", which begin with "1". A lookup by prefix or by
// text order would return the wrong record.
TEST(SysMsgStore, TenOrMoreRecordsAreFoundByTheirExactKeys)
{
    CSysMsgStore store;
    for (int i = 0; i < 12; ++i)
        store.Add(L"a", L"s" + std::to_wstring(i), L"b", L"t", false);
    for (int i = 1; i < 12; ++i) {
        const SysMsgPageRecord* record = store.Next();
        ASSERT_NE(record, nullptr) << i;
        EXPECT_EQ(record->subject, L"s" + std::to_wstring(i));
    }
    EXPECT_EQ(store.Next(), nullptr);
}

// A server that never stops sending cannot grow the store: the newest
// messages stay, under their arrival numbers, and paging still ends at the
// oldest one kept.
TEST(SysMsgStore, KeepsOnlyTheNewestMessages)
{
    CSysMsgStore store;
    constexpr int kMax = static_cast<int>(CSysMsgStore::kMaxRecords);
    store.Add(L"a", L"s0", L"b", L"t", true);   // the cursor is on the oldest
    // This makes kMax + 5 messages in all, so the five oldest, keys 0 to 4, are dropped and key 5
    // becomes the first. Add reports the number held, which stops at kMax.
    for (int i = 1; i < kMax + 5; ++i)
        EXPECT_LE(store.Add(L"a", L"s" + std::to_wstring(i), L"b", L"t", false), kMax);
    EXPECT_EQ(store.Count(), kMax);
    ASSERT_NE(store.Current(), nullptr) << "the cursor moves off a dropped message";
    EXPECT_EQ(store.Current()->key, L"5");
    EXPECT_EQ(store.CurrentIndex(), 0);
    EXPECT_EQ(store.Previous(), nullptr);
    EXPECT_EQ(store.Next()->subject, L"s6");

    // Dropping key 5 makes room for key kMax + 5. The key keeps counting arrivals while the index
    // is a position among the records held, hence kMax - 1.
    store.Add(L"a", L"last", L"b", L"t", true);
    EXPECT_EQ(store.Count(), kMax);
    EXPECT_EQ(store.Current()->key, std::to_wstring(kMax + 5));
    EXPECT_EQ(store.CurrentIndex(), kMax - 1);
    EXPECT_EQ(store.Next(), nullptr);
    EXPECT_EQ(store.Previous()->subject, L"s" + std::to_wstring(kMax + 4));

    // Clear also resets the arrival counter, even after records have been dropped.
    store.Clear();
    store.Add(L"a", L"new", L"b", L"t", false);
    EXPECT_EQ(store.Current()->key, L"0");
}

} // namespace
