// A room window whose thread is busy elsewhere, for tests of the text on
// its way from the session's reader to the windows: it takes each record
// but destroys none until the test lets it, so all it took stays in flight.
#pragma once

#include "msgflow_support.h"

#include "platform/text_in_flight.h"
#include "testsupport/waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace msgtest {

class BusyRoom {
public:
    explicit BusyRoom(TestContext& context) : window(context.AddWindow(DLG_MULCHAT, L"7"))
    {
        window->handler = [this](uint32_t message, uintptr_t, intptr_t lParam) -> intptr_t {
            if (message != WM_ROOM_MESSAGE)
                return 0;
            std::unique_ptr<RoomMessageRecord> record(reinterpret_cast<RoomMessageRecord*>(lParam));
            std::lock_guard lock(mutex);
            arrived.push_back(record->body.substr(0, 1));
            lengths.push_back(record->body.size());
            mostInFlight = std::max(mostInFlight, platform::TextInFlight::Client().InFlight());
            if (busy)
                kept.push_back(std::move(record));
            return 0;
        };
    }
    ~BusyRoom() { window->handler = nullptr; }

    // The thread is free again: what it kept is handled (destroyed).
    void Free()
    {
        std::lock_guard lock(mutex);
        busy = false;
        kept.clear();
    }
    size_t Kept()
    {
        std::lock_guard lock(mutex);
        return kept.size();
    }

    TestWindow* window;
    std::mutex mutex;
    bool busy = true;
    std::vector<std::unique_ptr<RoomMessageRecord>> kept;
    std::vector<std::wstring> arrived; // each body's first letter, in order
    std::vector<size_t> lengths;       // each body's length, in order
    size_t mostInFlight = 0;
};

// Sends `count` messages to room 7 from a thread of its own (the client
// reads its socket on the test's thread, which runs only while the test
// waits for an event): body i holds `chars(i)` characters, the first 'a' + i.
// Sets `done` once all are sent or the session was stopped.
inline std::thread SendRoomMessages(SessionHost& host, int count, std::function<size_t(int)> chars,
                                    std::atomic<bool>& done)
{
    return std::thread([&host, count, chars = std::move(chars), &done] {
        for (int i = 0; i < count; ++i) {
            std::string body(chars(i), 'x');
            body[0] = static_cast<char>('a' + i);
            if (!host.server.send("<cmessage from=\"bob\" to=\"7\" type=\"muc\"><body>" + body + "</body></cmessage>"))
                break; // the session was stopped
        }
        done = true;
    });
}

// A test of a busy room window sent messages by a thread of its own: the
// messages start with StartSending; at the end the room is freed, so the
// reader goes on, and the sender is let finish.
class BusyRoomTest : public ::testing::Test {
protected:
    void StartSending(int count, std::function<size_t(int)> chars)
    {
        waitsBefore = platform::TextInFlight::Client().Waits();
        sender = SendRoomMessages(host, count, std::move(chars), senderDone);
    }
    void TearDown() override
    {
        room.Free();
        EXPECT_TRUE(PumpUntil([&] { return senderDone.load(); }));
        if (sender.joinable())
            sender.join();
    }
    // The reader has waited for the budget since the messages started.
    bool ReaderWaits() const { return platform::TextInFlight::Client().Waits() > waitsBefore; }

    // The messages are not stored: these tests look at the text on its way
    // to the windows, and storing messages of many megabytes would take the
    // reader most of the tests' time under the sanitizers.
    BusyRoomTest() { context.storesHistory = false; }

    TestContext context;
    SessionHost host{context};
    BusyRoom room{context};
    size_t waitsBefore = 0;
    std::thread sender;
    std::atomic<bool> senderDone{false};
};

// Shuts the session down from this (the windows') thread while its reader
// is held back. Should the stop hang, a watchdog frees the room's records
// after a generous time (so the test ends) and fails the test with `what`.
inline void ShutDownWatched(SessionHost& host, BusyRoom& room, const char* what)
{
    std::mutex mutex;
    std::condition_variable stopped;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!stopped.wait_for(lock, testsupport::kSafetyWait, [&] { return done; })) {
            ADD_FAILURE() << what;
            room.Free();
        }
    });
    host.socket.Shutdown();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    stopped.notify_all();
    watchdog.join();
}

} // namespace msgtest
