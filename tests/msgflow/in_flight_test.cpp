// Peer text on its way from the session's reader to the windows: every
// record carrying a body holds its bytes of the client's budget until it is
// destroyed, the reader waits while the budget is taken, and a session
// stopping (sign-out, shutdown) ends that wait.
#include "busy_room.h"

#include "platform/text_in_flight.h"

#include <condition_variable>
#include <future>

using namespace msgtest;

namespace {

constexpr size_t kBodyChars = size_t{4} << 20;   // 16 MiB as a wide record
constexpr size_t kBodyBytes = kBodyChars * sizeof(wchar_t);
constexpr int kMessages = 6;                     // 96 MiB in all: more than the budget

class InFlightTest : public BusyRoomTest {
protected:
    void SetUp() override
    {
        platform::TextInFlight::Client().ResetPeak();
        StartSending(kMessages, [](int) { return kBodyChars; });
    }
};

TEST_F(InFlightTest, TextInFlightStaysWithinTheBudgetAndAllArrivesInOrder)
{
    ASSERT_TRUE(PumpUntil([&] { return ReaderWaits() || room.Kept() == kMessages; }));
    // What the busy window holds is all there is in flight, and fits the budget.
    EXPECT_TRUE(ReaderWaits());
    EXPECT_LE(room.Kept() * kBodyBytes, platform::TextInFlight::kBudget);
    EXPECT_LT(room.Kept(), size_t{kMessages});
    EXPECT_LE(platform::TextInFlight::Client().Peak(), platform::TextInFlight::kBudget);

    room.Free();
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard lock(room.mutex);
        return room.arrived.size() == kMessages;
    }));
    std::lock_guard lock(room.mutex);
    EXPECT_EQ(room.arrived, (std::vector<std::wstring>{L"a", L"b", L"c", L"d", L"e", L"f"}));
    EXPECT_LE(room.mostInFlight, platform::TextInFlight::kBudget);
    EXPECT_LE(platform::TextInFlight::Client().Peak(), platform::TextInFlight::kBudget);
    // Every record handled gave its bytes back.
    EXPECT_TRUE(PumpUntil([] { return platform::TextInFlight::Client().InFlight() == 0; }));
}

TEST_F(InFlightTest, StoppingTheSessionWhileTheReaderWaitsEndsPromptly)
{
    ASSERT_TRUE(PumpUntil([&] { return ReaderWaits(); }));
    // The window's thread stops the session and waits for the reader, which
    // waits for the budget that only that thread could give back.
    ShutDownWatched(host, room, "the session did not stop while its reader waited for the budget");
    room.Free();
    EXPECT_TRUE(PumpUntil([] { return platform::TextInFlight::Client().InFlight() == 0; }));
}

} // namespace
