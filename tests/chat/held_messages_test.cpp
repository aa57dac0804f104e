// The store of unread messages whose chat window the pool took back: what a
// sender's next window gets, and what goes first when the store is full.
#include "chat/held_messages.h"

#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::wstring kAccount = L"alice@example.org";

ChatMessageRecord Record(const std::wstring& from, const std::wstring& body)
{
    ChatMessageRecord record;
    record.from = from;
    record.body = body;
    return record;
}

std::vector<ChatMessageRecord> Records(const std::wstring& from, int first, int count)
{
    std::vector<ChatMessageRecord> records;
    for (int i = first; i < first + count; ++i)
        records.push_back(Record(from, std::to_wstring(i)));
    return records;
}

std::vector<std::wstring> Bodies(const std::vector<ChatMessageRecord>& records)
{
    std::vector<std::wstring> bodies;
    for (const ChatMessageRecord& record : records)
        bodies.push_back(record.body);
    return bodies;
}

TEST(HeldMessages, SendersAreKeptApartAndTakenOnceInOrder)
{
    chat::CHeldMessages store;
    store.Hold(kAccount, L"u1", Records(L"u1", 0, 2));
    store.Hold(kAccount, L"u2", Records(L"u2", 10, 1));
    store.Hold(kAccount, L"u1", Records(L"u1", 2, 1));
    store.Hold(L"bob@example.org", L"u1", Records(L"u1", 20, 1)); // another account's
    store.Hold(kAccount, L"u3", {});                              // nothing to hold
    EXPECT_EQ(store.Senders(), 3u);

    EXPECT_EQ(Bodies(store.Take(kAccount, L"u1")), (std::vector<std::wstring>{L"0", L"1", L"2"}));
    EXPECT_TRUE(store.Take(kAccount, L"u1").empty());
    EXPECT_TRUE(store.Take(kAccount, L"u3").empty());
    EXPECT_EQ(Bodies(store.Take(L"bob@example.org", L"u1")), std::vector<std::wstring>{L"20"});
    EXPECT_EQ(Bodies(store.Take(kAccount, L"u2")), std::vector<std::wstring>{L"10"});
    EXPECT_EQ(store.Senders(), 0u);
    EXPECT_EQ(store.Bytes(), 0u);
}

TEST(HeldMessages, OneSenderKeepsItsNewestMessagesUpToTheLimit)
{
    const int limit = static_cast<int>(chat::CHeldMessages::kMaxPerSender);
    chat::CHeldMessages store;
    store.Hold(kAccount, L"u1", Records(L"u1", 0, limit - 10));
    store.Hold(kAccount, L"u1", Records(L"u1", limit - 10, 60));
    const size_t bytesHeld = store.Bytes();
    const std::vector<ChatMessageRecord> taken = store.Take(kAccount, L"u1");
    ASSERT_EQ(taken.size(), chat::CHeldMessages::kMaxPerSender);
    EXPECT_EQ(taken.front().body, std::to_wstring(50));
    EXPECT_EQ(taken.back().body, std::to_wstring(limit + 49));
    EXPECT_GT(bytesHeld, 0u);
    EXPECT_EQ(store.Bytes(), 0u);
}

// Bodies are held as UTF-8 and come back as they went in, whatever they
// hold; a record held as a copy keeps every field of its own.
TEST(HeldMessages, BodiesComeBackAsTheyWentIn)
{
    struct Case {
        const char* what;
        std::wstring body;
    } cases[] = {
        {"empty", L""},
        {"plain", L"hello"},
        {"Chinese", L"下午三点开会"},
        {"beyond the basic plane", L"\U0001F600 ok"},
        {"a NUL inside", std::wstring(L"a\0b", 3)},
        {"long", std::wstring(100000, L'字')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chat::CHeldMessages store;
        ChatMessageRecord record = Record(L"u1", c.body);
        record.time = L"1700000000";
        record.color = 0x00FF00;
        record.font.height = -12;
        store.HoldCopy(kAccount, L"u1", record);
        store.Hold(kAccount, L"u1", {record});
        EXPECT_EQ(store.Count(kAccount, L"u1"), 2u);
        // A body costs the store its UTF-8 bytes, not four per character.
        EXPECT_LE(store.Bytes(), 2 * (platform::W2UTF8(c.body).size() + 1024));
        const std::vector<ChatMessageRecord> taken = store.Take(kAccount, L"u1");
        ASSERT_EQ(taken.size(), 2u);
        for (const ChatMessageRecord& back : taken) {
            EXPECT_EQ(back.body, c.body);
            EXPECT_EQ(back.from, L"u1");
            EXPECT_EQ(back.time, L"1700000000");
            EXPECT_EQ(back.color, 0x00FF00u);
            EXPECT_EQ(back.font.height, -12);
        }
        EXPECT_EQ(store.Bytes(), 0u);
    }
}

// Past the byte limit whole senders go, the one held longest first; a sender
// taken and held again counts as new.
TEST(HeldMessages, AFullStoreDropsTheSendersHeldLongest)
{
    // Three large bodies fill the store to a few thousand bytes below its
    // limit; a small fourth one passes it. Bodies are held as UTF-8, three
    // bytes for each of these characters.
    const std::wstring large((chat::CHeldMessages::kMaxBytes / 3 - 1000) / 3, L'中');
    const std::wstring small(4000, L'y');
    chat::CHeldMessages store;
    store.Hold(kAccount, L"u1", {Record(L"u1", L"first")});
    store.Hold(kAccount, L"u2", {Record(L"u2", large)});
    store.Hold(kAccount, L"u3", {Record(L"u3", large)});
    EXPECT_EQ(Bodies(store.Take(kAccount, L"u1")), std::vector<std::wstring>{L"first"});
    store.Hold(kAccount, L"u1", {Record(L"u1", large)});
    EXPECT_EQ(store.Senders(), 3u);

    EXPECT_LT(store.Bytes(), chat::CHeldMessages::kMaxBytes);
    store.Hold(kAccount, L"u4", {Record(L"u4", small)});
    EXPECT_LE(store.Bytes(), chat::CHeldMessages::kMaxBytes);
    EXPECT_TRUE(store.Take(kAccount, L"u2").empty());
    EXPECT_EQ(store.Take(kAccount, L"u3").size(), 1u);
    EXPECT_EQ(store.Take(kAccount, L"u1").size(), 1u);
    EXPECT_EQ(Bodies(store.Take(kAccount, L"u4")), std::vector<std::wstring>{small});
    EXPECT_EQ(store.Bytes(), 0u);
}

} // namespace
