// The session's receive buffer is bounded: while the frame reader waits for
// the windows to take the text in flight, the UI thread stops reading the
// socket once the buffer is full, so the peer is held back by TCP instead of
// piling its frames up in the client; reading starts again as the reader
// takes frames out, and stopping the session while reading is stopped ends
// promptly.
#include "busy_room.h"

#include "module/session.h"
#include "platform/text_in_flight.h"

#include <chrono>
#include <condition_variable>

using namespace msgtest;

namespace receive_bound {

constexpr size_t kBodyChars = size_t{4} << 20; // 16 MiB as a wide record, 4 MiB in a frame
// The busy window keeps the budget's worth (four), the reader waits with the
// fifth, and the seven left (28 MiB) are more than the receive buffer's bound.
// The last is of the largest size a frame may carry: it still arrives whole.
constexpr int kMessages = 12;
const std::string kHead = "<cmessage from=\"bob\" to=\"7\" type=\"muc\"><body>";
const std::string kTail = "</body></cmessage>";
const size_t kLargestBodyChars = kMaxFrameBodyLength - kHead.size() - kTail.size();

size_t BodyChars(int i) { return i == kMessages - 1 ? kLargestBodyChars : kBodyChars; }

class ReceiveBoundTest : public BusyRoomTest {
protected:
    void SetUp() override { StartSending(kMessages, BodyChars); }
    CC2SSession& Session() { return *host.socket.session(); }
    // The reader waits for the budget and the UI thread has read all the
    // buffer may take (or everything was sent).
    bool Held() { return ReaderWaits() && (Session().ReadingPaused() || senderDone.load()); }
};

TEST_F(ReceiveBoundTest, TheBufferStaysWithinItsBoundAndEveryMessageArrivesWholeInOrder)
{
    ASSERT_TRUE(PumpUntil([&] { return Held(); }));
    EXPECT_TRUE(Session().ReadingPaused());
    EXPECT_TRUE(host.socket.socket()->ReadingPaused());
    EXPECT_LE(Session().MostBuffered(), ReceiveBuffer::kReceiveBound);

    room.Free();
    // Twelve messages of megabytes still to read, parse and convert under
    // the sanitizers: on a loaded machine that alone can take minutes.
    ASSERT_TRUE(PumpUntil(
        [&] {
            std::lock_guard lock(room.mutex);
            return room.arrived.size() == kMessages;
        },
        std::chrono::minutes(5)));
    std::vector<std::wstring> letters;
    std::vector<size_t> lengths;
    for (int i = 0; i < kMessages; ++i) {
        letters.push_back(std::wstring(1, static_cast<wchar_t>(L'a' + i)));
        lengths.push_back(BodyChars(i));
    }
    {
        std::lock_guard lock(room.mutex);
        EXPECT_EQ(room.arrived, letters);
        EXPECT_EQ(room.lengths, lengths);
    }
    EXPECT_LE(Session().MostBuffered(), ReceiveBuffer::kReceiveBound);
    EXPECT_FALSE(Session().ReadingPaused());
    EXPECT_FALSE(host.socket.socket()->ReadingPaused());
    EXPECT_EQ(Session().Buffered(), 0u);
}

TEST_F(ReceiveBoundTest, StoppingTheSessionWhileReadingIsPausedEndsPromptly)
{
    ASSERT_TRUE(PumpUntil([&] { return Held(); }));
    ASSERT_TRUE(Session().ReadingPaused());
    ShutDownWatched(host, room, "the session did not stop while reading was paused");
    EXPECT_FALSE(Session().ReadingPaused());
    EXPECT_FALSE(host.socket.socket()->ReadingPaused());
    EXPECT_EQ(host.socket.socket()->descriptor(), -1);
}

} // namespace receive_bound
