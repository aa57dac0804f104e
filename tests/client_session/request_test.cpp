// Request ids, the send function's refusals, the keep-alive's timing and the
// small helpers beside them.
#include "session_support.h"

#include "module/request.h"
#include "platform/process.h"

#include "platform/text.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <unistd.h>

using namespace sessiontest;

namespace {

TEST(PacketId, FirstIdOfARunIs101AndIdsAreNeverShared)
{
    // The counter belongs to the whole process, so the first id can be checked only if no earlier
    // test in the same run has taken one.
    if (CurrentPacketId() != 100)
        GTEST_SKIP() << "ids were taken earlier in this process";
    EXPECT_EQ(NextPacketId(), 101);

    // Each thread fills its own vector, so NextPacketId is the only thing they share and no lock
    // is needed here.
    std::vector<std::vector<int>> taken(4);
    std::vector<std::thread> threads;
    for (auto& ids : taken)
        threads.emplace_back([&ids] {
            for (int i = 0; i < 1000; ++i)
                ids.push_back(NextPacketId());
        });
    for (auto& t : threads)
        t.join();
    // A shared id would collapse in the set and leave fewer than 4000 entries. The smallest is 102
    // because 101 was taken above.
    std::set<int> all;
    for (const auto& ids : taken)
        all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), 4000u);
    EXPECT_EQ(*all.begin(), 102);
}

TEST(SendPacket, RefusedWithoutASession)
{
    // The three refusals go from no host, through a host without a socket, to a socket that was
    // not started. SendPacket is never handed the host, so constructing TestHost is what makes it
    // current.
    EXPECT_EQ(SendPacket(L"<presence/>"), -1); // no host at all
    TestHost host;
    host.m_hasSocket = false;
    EXPECT_EQ(SendPacket(L"<presence/>"), -1);
    host.m_hasSocket = true;
    EXPECT_EQ(SendPacket(L"<presence/>"), -1); // session not started
    EXPECT_EQ(AttachTaskToManager(nullptr), 1);
}

TEST(ResultRegistry, GroupMessagesLiveUnderMinusFour)
{
    // The result registry is global. It is emptied first so that no earlier handler counts, and
    // again at the end before calls goes out of scope.
    platform::UnRegAllResult();
    Recorder calls;
    EXPECT_EQ(RegCMessageResult(Recording(calls, "group")), 0);
    EXPECT_TRUE(platform::Get_CMessage_Func(-4));
    EXPECT_TRUE(GetCMessageFunc());
    EXPECT_FALSE(platform::Get_CMessage_Func(0));
    platform::UnRegAllResult();
}

TEST(PostLoginEvent, GoesToTheHostsRegistry)
{
    // Without a host there is no registry to fire into, so the result is 1. With one, the login
    // event is recorded as group, sub id and value, while the quit event finds no handler and also
    // gives 1.
    EXPECT_EQ(PostLoginEvent(EVENT_LOGIN, 2001, 0), 1);
    TestHost host;
    EXPECT_EQ(PostLoginEvent(EVENT_LOGIN, 2002, 512), 0);
    EXPECT_EQ(PostLoginEvent(EVENT_QUIT, 2001, 0), 1);
    EXPECT_EQ(host.events.items(), (std::vector<std::string>{"1001/2002/512"}));
}

TEST(KeepAlive, WaitsMoreThanFifteenSecondsAcrossTheTickWrap)
{
    struct Row {
        const char* what;
        int64_t last, now;
        bool sent;
    };
    // The wrapped rows start 4096 ms before the 32-bit tick count overflows: 4096 + 8192 = 12288
    // ms is too short, and 4096 + 10905 = 15001 ms is just enough. Comparing ticks without
    // unsigned wrap-around would fail here.
    const Row rows[] = {
        {"just started", 5000, 5000, false},
        {"exactly 15000 ms", 5000, 20000, false},
        {"15001 ms", 5000, 20001, true},
        {"wrapped, 12288 ms", 4294963200LL, 4294967296LL + 8192, false},
        {"wrapped, 15001 ms", 4294963200LL, 4294967296LL + 10905, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        platform::ManualClock clock;
        // The clock is set before CKeepLive is built, because the waiting time counts from its
        // construction.
        clock.set(row.last);
        std::vector<std::wstring> sent;
        CKeepLive keepAlive(&clock, [&](std::wstring_view text) {
            sent.emplace_back(text);
            return static_cast<int>(text.size());
        });
        clock.set(row.now);
        // Run gives 1 whether or not it sent anything, so only the sent list tells the two cases
        // apart.
        EXPECT_EQ(keepAlive.Run(), 1);
        ASSERT_EQ(sent.size(), row.sent ? 1u : 0u);
        if (row.sent) {
            EXPECT_EQ(sent.front(), L"<iq method=\"keepalive\" />");
            EXPECT_EQ(sent.front().size(), 25u);
            // The cast keeps the low 32 bits, so the wrapped row that sends must leave 10905 as
            // the last tick.
            EXPECT_EQ(keepAlive.LastTick(), static_cast<uint32_t>(row.now));
        }
    }
}

TEST(ParseDateTime, ChecksEachFieldAndLetsTheSystemNormalise)
{
    struct Row {
        const wchar_t* text;
        bool valid;
    };
    const Row rows[] = {
        {L"2011-2-30 10:00:00", true}, // day within 1..31; becomes 2 March
        {L"2011-13-01 00:00:00", false},
        {L"1899-12-31 00:00:00", false},
        {L"2011-01-01 24:00:00", false},
        {L"2011-01-01 10:60:00", false},
        {L"2011-01-00 10:00:00", false},
        {L"2011-01-01", true}, // missing fields count as 0
        {L"", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ParseDateTime(row.text).has_value(), row.valid) << std::string(row.text, row.text + wcslen(row.text));

    // February 2011 has 28 days, so the 30th runs two days over and must equal 2 March.
    const auto feb30 = ParseDateTime(L"2011-2-30 10:00:00");
    const auto mar2 = ParseDateTime(L"2011-3-2 10:00:00");
    ASSERT_TRUE(feb30 && mar2);
    EXPECT_EQ(*feb30, *mar2);
}

TEST(Processes, FindsItselfAndEndsNothingThatIsNotThere)
{
    const std::string self = platform::CurrentExecutablePath();
    EXPECT_TRUE(IsProcessRunning(std::wstring(self.begin(), self.end())));
    EXPECT_FALSE(IsProcessRunning(L"/no/such/program"));
    // Ending processes gives 1 when no process matched and 0 when matching ones were ended.
    EXPECT_EQ(TerminateProcessesByPath(L"/no/such/program"), 1);
    EXPECT_FALSE(StartProgram(L"/no/such/program"));
}

TEST(Processes, AreFoundAndEndedByTheirWholePathOnly)
{
    // A private copy of sleep, so that only this test's processes match.
    namespace fs = std::filesystem;
    const char* home = std::getenv("OVIK_HOME");
    // The process id in the folder and file names keeps test runs going on at the same time from
    // matching or deleting each other's copies.
    const fs::path dir = fs::path(home ? home : "/tmp") / ("request-procs-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string name = "sleeper-" + std::to_string(::getpid());
    const fs::path sleeper = dir / name;
    fs::copy_file("/bin/sleep", sleeper, fs::copy_options::overwrite_existing);
    const std::wstring path = platform::UTF82W(sleeper.string());

    // Two copies are started so that ending by path has to reach every match, not just the first.
    // Sixty seconds outlasts the checks, yet a copy left behind by a failed test ends by itself.
    ASSERT_TRUE(StartProgram(path, {L"60"}));
    ASSERT_TRUE(StartProgram(path, {L"60"}));
    EXPECT_TRUE(IsProcessRunning(path));
    // The bare file name is no executable's path.
    EXPECT_FALSE(IsProcessRunning(platform::UTF82W(name)));
    EXPECT_EQ(TerminateProcessesByPath(platform::UTF82W(name)), 1);
    EXPECT_TRUE(IsProcessRunning(path));

    EXPECT_EQ(TerminateProcessesByPath(path), 0);
    // There is no wait before this check, so the ended processes must no longer count as running
    // once the call above returns.
    EXPECT_FALSE(IsProcessRunning(path));
    EXPECT_EQ(TerminateProcessesByPath(path), 1);
    fs::remove_all(dir);
}

TEST(ClientVersion, IsTheReleaseNumber)
{
    std::wstring version;
    EXPECT_EQ(GetClientVersion(version), 0);
    // The whole string is compared, so a change of release number has to be made here as well.
    EXPECT_EQ(version, L"3.0.2.7265");
    EXPECT_EQ(LogNullPointer(), 1);
}

} // namespace
