// The IMAP checker's session state machine against a scripted server: the
// input is what the server sends, in segments separated by "~~\r\n", each
// handed to the session's receive thread as one read. The first segment is
// the greeting; after it the session logs in and then runs on its own
// (select, search, fetches, notices). A segment "!poll" moves the clock past
// the poll interval and waits for the NOOP it brings; "!close" ends the
// connection from the server's side; "!logout" logs out.
#include "../fuzz_check.h"
#include "fake_server.h"

#include "imapFile/CImapSession.h"
#include "platform/log.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Counter {
    int counts = 0;
    int mails = 0;
};

void OnCount(void* user, const char* notice, int length)
{
    Require(notice && length >= 0 && std::strlen(notice) == static_cast<size_t>(length));
    ++static_cast<Counter*>(user)->counts;
}

void OnMail(void* user, const char* notice)
{
    Require(notice != nullptr);
    ++static_cast<Counter*>(user)->mails;
}

std::vector<std::string> Segments(std::string_view input)
{
    static constexpr std::string_view kSeparator = "~~\r\n";
    std::vector<std::string> out;
    for (;;) {
        const size_t at = input.find(kSeparator);
        out.emplace_back(input.substr(0, at));
        if (at == std::string_view::npos)
            return out;
        input.remove_prefix(at + kSeparator.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        platform::SetLevel(0);
        return true;
    }();
    (void)quiet;
    const std::vector<std::string> segments =
        Segments(std::string_view(reinterpret_cast<const char*>(data), size));
    if (segments.size() > 256)
        return 0;

    platform::ManualClock clock;
    vortel::ImapTiming timing;
    timing.pollInterval = 1000ms;
    timing.tick = 1ms;
    timing.pace = 0ms;
    timing.maxResponse = 1 << 14;
    Counter counter;
    {
        vortel::CImapSession session(clock, timing);
        session.SetMailCallBack(&counter, reinterpret_cast<void*>(&OnMail));
        session.SetRevCallBack(&counter, reinterpret_cast<void*>(&OnCount));
        session.SetPollsPerFullCheck(2);
        // The greeting is not there yet: Connect gives up waiting at once and
        // the connection stays for the segments below.
        session.Connect("192.0.2.1", 143, 0ms);
        bool loginSent = false;
        int polls = 0;
        for (const std::string& segment : segments) {
            if (!loginSent && session.State() == vortel::CONNECTED_STATE) {
                loginSent = true;
                session.LogIn("user", "pass word", 0ms);
            }
            if (segment == "!poll") {
                if (++polls > 16)
                    continue;
                // Only a selected inbox is polled.
                const size_t before = fakeimap::SentCount();
                clock.advance(1000);
                for (int wait = 0; wait < 100 && session.State() == vortel::SELECTED_STATE &&
                                   fakeimap::SentCount() == before;
                     ++wait)
                    std::this_thread::sleep_for(1ms);
            } else if (segment == "!close") {
                fakeimap::CloseFromServer();
            } else if (segment == "!logout") {
                session.LogOut();
            } else {
                fakeimap::Deliver(segment);
            }
        }
        for (const std::string& line : fakeimap::TakeSent())
            Require(line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0 &&
                    line.find_first_of("\r\n") == line.size() - 2);
        session.Disconnect();
        Require(session.State() == vortel::NON_STATE);
    }
    return 0;
}
