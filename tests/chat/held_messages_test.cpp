// The store of unread messages whose chat window the pool took back: what a
// sender's next window gets, and what goes first when the store is full.
#include "chat/held_messages.h"

#include "chat/chat_logic.h"

#include "event/client_log.h"
#include "platform/log.h"
#include "platform/text.h"
#include "testsupport/client_log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

// A body of at least the asked size is handed on as the UTF-8 it is kept
// in, not widened; smaller ones and a room's event lines come back wide.
TEST(HeldMessages, ALongBodyIsHandedOnAsItsUtf8)
{
    const std::wstring longBody = std::wstring(3000, L'字') + L"\U0001F600";
    const size_t from = platform::W2UTF8(longBody).size();
    chat::CHeldMessages chats;
    chats.HoldCopy(kAccount, L"u1", Record(L"u1", longBody));
    chats.HoldCopy(kAccount, L"u1", Record(L"u1", L"short"));
    const chat::CHeldMessages::Batch batch = chats.TakeSome(kAccount, L"u1", static_cast<size_t>(-1), from);
    ASSERT_EQ(batch.records.size(), 2u);
    ASSERT_EQ(batch.utf8Bodies.size(), 2u);
    EXPECT_TRUE(batch.records[0].body.empty());
    EXPECT_EQ(platform::UTF82W(batch.utf8Bodies[0]), longBody);
    EXPECT_EQ(batch.records[1].body, L"short");
    EXPECT_TRUE(batch.utf8Bodies[1].empty());

    chat::CHeldRoomMessages rooms;
    for (const auto& [kind, body] : {std::pair{chat::HeldRoomEntry::Kind::Message, longBody},
                                     std::pair{chat::HeldRoomEntry::Kind::Line, longBody},
                                     std::pair{chat::HeldRoomEntry::Kind::Message, std::wstring(L"short")}}) {
        chat::HeldRoomEntry entry;
        entry.kind = kind;
        entry.record.body = body;
        rooms.Hold(kAccount, L"room", std::move(entry));
    }
    chat::HeldRoomEntry entry;
    ASSERT_TRUE(rooms.TakeFirst(kAccount, L"room", entry, from));
    EXPECT_TRUE(entry.record.body.empty());
    EXPECT_EQ(platform::UTF82W(entry.utf8Body), longBody);
    ASSERT_TRUE(rooms.TakeFirst(kAccount, L"room", entry, from));
    EXPECT_EQ(entry.record.body, longBody) << "an event line comes back wide";
    EXPECT_TRUE(entry.utf8Body.empty());
    ASSERT_TRUE(rooms.TakeFirst(kAccount, L"room", entry, from));
    EXPECT_EQ(entry.record.body, L"short");
    EXPECT_TRUE(entry.utf8Body.empty());
    EXPECT_EQ(rooms.Bytes(), 0u);
}

// Past the byte bound, what goes is taken from the sender that holds the
// most, oldest first, and noted for its window; a sender with less than
// that loses nothing, whoever sent last or first.
TEST(HeldMessages, WhatPassesTheBoundIsTakenFromTheSenderHoldingTheMost)
{
    const size_t bound = chat::CHeldMessages::kMaxBytes;
    // 16 MiB of text, the largest body a frame may carry.
    const std::wstring large(16u * 1024u * 1024u, L'x');
    struct Case {
        const char* what;
        int strangers;
        int chatsEach;
    } cases[] = {
        {"one stranger, four chats", 1, 4},
        {"one stranger, six chats", 1, 6},
        {"twelve strangers, two chats each", 12, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chat::CHeldMessages store;
        ChatMessageRecord friendly = Record(L"bob", L"IMPORTANT from bob");
        friendly.arrived = 1700000000;
        store.HoldCopy(kAccount, L"bob", friendly);
        for (int chat = 0; chat < c.chatsEach; ++chat) {
            for (int stranger = 0; stranger < c.strangers; ++stranger) {
                const std::wstring sender = L"stranger" + std::to_wstring(stranger);
                ChatMessageRecord record = Record(sender, large);
                record.arrived = 1700000100 + chat;
                store.HoldCopy(kAccount, sender, record);
                EXPECT_LE(store.Bytes(), bound);
            }
        }
        // The friend's message is all there.
        const chat::CHeldMessages::Batch bob = store.TakeSome(kAccount, L"bob", bound);
        EXPECT_EQ(bob.leftOut.messages, 0u);
        EXPECT_EQ(Bodies(bob.records), std::vector<std::wstring>{L"IMPORTANT from bob"});
        // Each stranger lost its oldest, and its window is told how many,
        // how large and when they came, before the newest it still has.
        size_t leftOut = 0;
        size_t kept = 0;
        for (int stranger = 0; stranger < c.strangers; ++stranger) {
            const std::wstring sender = L"stranger" + std::to_wstring(stranger);
            const chat::CHeldMessages::Batch batch = store.TakeSome(kAccount, sender, bound);
            leftOut += batch.leftOut.messages;
            kept += batch.records.size();
            EXPECT_EQ(batch.leftOut.messages + batch.records.size(), static_cast<size_t>(c.chatsEach));
            if (batch.leftOut.messages != 0) {
                EXPECT_EQ(batch.leftOut.bytes, batch.leftOut.messages * large.size());
                EXPECT_EQ(batch.leftOut.firstArrived, 1700000100);
                EXPECT_EQ(batch.leftOut.lastArrived, 1700000100 + static_cast<int64_t>(batch.leftOut.messages) - 1);
            }
            for (const ChatMessageRecord& record : batch.records)
                EXPECT_GE(record.arrived, 1700000100 + static_cast<int64_t>(batch.leftOut.messages));
        }
        EXPECT_GT(leftOut, 0u);
        EXPECT_EQ(leftOut + kept, static_cast<size_t>(c.strangers * c.chatsEach));
        EXPECT_EQ(store.Bytes(), 0u);
    }
}

// Two holders under one budget (chats and rooms not shown share the
// client's bound): the one holding the most gives up its own, never the
// other's smaller share; a thousand small senders stay within the bound,
// their own cost counted.
TEST(HeldMessages, HoldersUnderOneBudgetCannotPushOutAnothersSmallerShare)
{
    chat::CHeldBudget budget(1024 * 1024);
    chat::CHeldMessages chats(&budget);
    chat::CHeldMessages rooms(&budget);
    chats.HoldCopy(kAccount, L"bob", Record(L"bob", L"short"));
    for (int i = 0; i < 8; ++i)
        rooms.HoldCopy(kAccount, L"room", Record(L"member", std::wstring(200 * 1024, L'y')));
    EXPECT_LE(budget.Bytes(), budget.Max());
    EXPECT_EQ(budget.Bytes(), chats.Bytes() + rooms.Bytes());
    EXPECT_EQ(chats.Count(kAccount, L"bob"), 1u);
    EXPECT_LT(rooms.Count(kAccount, L"room"), 8u);

    // Each small sender costs some hundred bytes besides its body.
    for (int i = 0; i < 1200; ++i)
        chats.HoldCopy(kAccount, L"sender" + std::to_wstring(i), Record(L"s", L"hello there"));
    EXPECT_LE(budget.Bytes(), budget.Max());
    EXPECT_EQ(budget.Bytes(), chats.Bytes() + rooms.Bytes());
    EXPECT_EQ(chats.Count(kAccount, L"bob"), 1u);
    EXPECT_EQ(rooms.Count(kAccount, L"room"), 0u) << "the room held the most and gave up first";
    EXPECT_TRUE(rooms.Waiting(kAccount, L"room")) << "its note of what was left out stays";
    rooms.Clear();
    chats.Clear();
    EXPECT_EQ(budget.Bytes(), 0u);
}

// A sender past its count keeps its newest and is told of the rest; the
// line says how many, how large, when and where they are.
TEST(HeldMessages, WhatIsLeftOutIsSaidInOneLine)
{
    chat::CHeldMessages store;
    for (int i = 0; i < static_cast<int>(chat::CHeldMessages::kMaxPerSender) + 3; ++i) {
        ChatMessageRecord record = Record(L"u1", std::to_wstring(i));
        record.arrived = 1700000000 + i;
        store.HoldCopy(kAccount, L"u1", record);
    }
    const chat::CHeldMessages::Batch first = store.TakeSome(kAccount, L"u1", 0);
    EXPECT_EQ(first.leftOut.messages, 3u);
    EXPECT_EQ(first.leftOut.bytes, 3u);
    EXPECT_EQ(Bodies(first.records), std::vector<std::wstring>{L"3"}) << "one record when no more fits";
    EXPECT_EQ(store.TakeSome(kAccount, L"u1", 0).leftOut.messages, 0u) << "told once";

    const std::time_t now = 1700000100;
    auto at = [&](std::time_t when) { return chat::FormatMessageTime(when, now); };
    struct Case {
        const char* what;
        chat::CHeldMessages::LeftOut leftOut;
        std::wstring text;
    } cases[] = {
        {"two, today", {2, 3000, 1700000000, 1700000015},
         L" 暂存的未读消息过多，有 2 条消息（共 3 KB，" + at(1700000000) + L" 至 " + at(1700000015) +
             L" 收到）未在此显示，可在历史记录中查看。"},
        {"one, megabytes", {1, 16u * 1024u * 1024u, 1700000000, 1700000000},
         L" 暂存的未读消息过多，有 1 条消息（共 16.0 MB，" + at(1700000000) + L" 收到）未在此显示，可在历史记录中查看。"},
        {"another day, with its date", {1, 10, 1699900000, 1699900000},
         L" 暂存的未读消息过多，有 1 条消息（共 1 KB，" + at(1699900000) + L" 收到）未在此显示，可在历史记录中查看。"},
        {"time not known", {4, 100, 0, 0}, L" 暂存的未读消息过多，有 4 条消息（共 1 KB）未在此显示，可在历史记录中查看。"},
    };
    EXPECT_EQ(at(1699900000).size(), 19u);
    for (const Case& c : cases)
        EXPECT_EQ(chat::LeftOutNotice(c.leftOut, 1700000100), c.text) << c.what;
}

// The client's log, at its default level, counts what a sender's store left
// out when the count reaches a power of two: a flood leaves a few lines.
TEST(HeldMessages, TheDefaultLogCountsWhatWasLeftOut)
{
    testsupport::ClientLogCapture log("held_left_out_log", 1);
    ASSERT_TRUE(log.Open());
    {
        chat::CHeldMessages store;
        for (int i = 0; i < static_cast<int>(chat::CHeldMessages::kMaxPerSender) + 5; ++i)
            store.HoldCopy(kAccount, L"u1", Record(L"u1", std::to_wstring(i)));
    }
    log.Stop();
    const std::string text = log.Text();
    for (const char* count : {"; 1 left out in all", "; 2 left out in all", "; 4 left out in all"})
        EXPECT_NE(text.find(count), std::string::npos) << count << "\n" << text;
    for (const char* count : {"; 3 left out in all", "; 5 left out in all"})
        EXPECT_EQ(text.find(count), std::string::npos) << count << "\n" << text;
}

} // namespace
