// The history store's index catch-up as other writers and readers meet it,
// each figure beside its baseline from the same run:
//  - the longest wait of another process's writes (short chats 20 ms apart)
//    and opens (one every 250 ms, each with a look at a conversation) while
//    a third process adds a 64 MiB body to the search indexes, beside the
//    same writes and opens after the same body stored with nothing indexed;
//    failures are counted. The waits while the body itself is written (one
//    transaction, the same with the catch-up on or off) are shown apart;
//  - the time until a 16 MiB body is found by search after its write, while
//    another store object of the process writes one short chat a second (a
//    peer chatting while a large message was received), beside the same
//    body with no chats after it. The client's own catch-up does the work,
//    at its own priority, as users meet it.
// Run it beside `taskset -c 0,1 busy.sh 2` to see a busy machine.
#include "platform/history_store.h"
#include "platform/text.h"
#include "testsupport/mixed_text.h"

#include "outcome.h"

#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kGoalWait = std::chrono::milliseconds(500);
constexpr auto kGoalSearchable = std::chrono::seconds(60);
// Waits that give up: nothing in these runs takes this long when it works.
constexpr auto kGiveUp = std::chrono::minutes(10);
constexpr auto kGiveUpSearch = std::chrono::minutes(3);

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The longest waits of one phase of a run, and their failures.
struct PhaseWaits {
    double longestWriteMs = 0, longestOpenMs = 0;
    int writes = 0, opens = 0, failed = 0;

    void add(const PhaseWaits& o)
    {
        longestWriteMs = std::max(longestWriteMs, o.longestWriteMs);
        longestOpenMs = std::max(longestOpenMs, o.longestOpenMs);
        writes += o.writes;
        opens += o.opens;
        failed += o.failed;
    }
    double longestMs() const { return std::max(longestWriteMs, longestOpenMs); }
};

// What the writer and the opener processes saw: while the large body was
// being stored (an operation that began before its write was committed),
// and after it, while it was indexed.
struct Waits {
    PhaseWaits storing, after;
};

// Runs `work` in a child process and reads back what it found.
template <class T>
pid_t spawn(int fd, const std::function<T()>& work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const T out = work();
        const bool sent = ::write(fd, &out, sizeof out) == static_cast<ssize_t>(sizeof out);
        ::_exit(sent ? 0 : 1);
    }
    return pid;
}

bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Chats 20 ms apart and opens 250 ms apart in two processes, from before the
// large body's write until `done` is readable. `stored` becomes readable once
// the body's write is committed.
bool otherProcesses(const std::string& path, int stored, int done, Waits& out)
{
    int results[2];
    if (::pipe(results) != 0)
        return false;
    const std::function<Waits()> chatter = [&] {
        Waits w;
        history store;
        store.set_index_catch_up(false);
        if (!store.open(platform::UTF82W(path))) {
            ++w.storing.failed;
            return w;
        }
        int64_t time = 100000;
        while (!readable(done)) {
            PhaseWaits& phase = readable(stored) ? w.after : w.storing;
            const auto began = Clock::now();
            if (!store.write(MakeHistoryRecord(L"single", time++, L"dave", L"me", L"<body>短消息 short</body>")))
                ++phase.failed;
            phase.longestWriteMs = std::max(phase.longestWriteMs, ms(Clock::now() - began));
            ++phase.writes;
            std::this_thread::sleep_until(began + std::chrono::milliseconds(20));
        }
        return w;
    };
    const std::function<Waits()> opener = [&] {
        Waits w;
        while (!readable(done)) {
            PhaseWaits& phase = readable(stored) ? w.after : w.storing;
            const auto began = Clock::now();
            history store;
            store.set_index_catch_up(false);
            if (store.open(platform::UTF82W(path))) {
                his_feild_st conversation;
                conversation.type = L"single";
                conversation.from = L"dave";
                store.count_query(conversation);
            } else {
                ++phase.failed;
            }
            store.close();
            phase.longestOpenMs = std::max(phase.longestOpenMs, ms(Clock::now() - began));
            ++phase.opens;
            std::this_thread::sleep_until(began + std::chrono::milliseconds(250));
        }
        return w;
    };
    const pid_t a = spawn(results[1], chatter);
    const pid_t b = spawn(results[1], opener);
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        Waits w;
        ok = ::read(results[0], &w, sizeof w) == static_cast<ssize_t>(sizeof w) && ok;
        out.storing.add(w.storing);
        out.after.add(w.after);
    }
    for (pid_t pid : {a, b})
        ::waitpid(pid, nullptr, 0);
    ::close(results[0]);
    ::close(results[1]);
    return ok;
}

// The other processes' waits while a third process stores a 64 MiB body and
// then adds it to the search indexes; the baseline stores the same body
// with the catch-up off and runs the writes and opens for as long after it.
bool longestWaits(const fs::path& root)
{
    Waits indexing, baseline;
    double indexingSeconds = 30;
    for (const bool withIndexer : {true, false}) {
        const std::string path = (root / (withIndexer ? "waits.db" : "waits-baseline.db")).string();
        {
            history store;
            if (!store.open(platform::UTF82W(path)))
                return false;
        }
        int stored[2], done[2];
        if (::pipe(stored) != 0)
            return false;
        if (::pipe(done) != 0)
            return false;
        const pid_t writer = ::fork();
        if (writer == 0) {
            history store;
            store.set_index_catch_up(withIndexer);
            // The others are under way before the body's write.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            bool ok = store.open(platform::UTF82W(path)) &&
                      store.write(MakeHistoryRecord(L"single", 50000, L"carol", L"me",
                                                    testsupport::MixedTextBody(size_t(64) << 20, L"玛瑙Agate6")));
            const char byte = 1;
            ok = ::write(stored[1], &byte, 1) == 1 && ok;
            // The catch-up's own thread does the work, as in the client; the
            // baseline waits as long as the catch-up took.
            const auto began = Clock::now();
            if (withIndexer) {
                while (ok && store.index_pending() && Clock::now() - began < kGiveUp)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ok = ok && !store.index_pending();
            } else {
                std::this_thread::sleep_for(std::chrono::duration<double>(indexingSeconds));
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
            ::_exit(::write(done[1], &seconds, sizeof seconds) == sizeof seconds && ok ? 0 : 1);
        }
        Waits& waits = withIndexer ? indexing : baseline;
        const bool ran = otherProcesses(path, stored[0], done[0], waits);
        int status = -1;
        ::waitpid(writer, &status, 0);
        if (withIndexer && ::read(done[0], &indexingSeconds, sizeof indexingSeconds) != sizeof indexingSeconds)
            return false;
        for (int fd : {stored[0], stored[1], done[0], done[1]})
            ::close(fd);
        if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return false;
    }
    auto line = [](const char* what, const PhaseWaits& w) {
        std::printf("%s: %d chats (longest write %.0f ms), %d opens (longest %.0f ms), %d failed\n", what, w.writes,
                    w.longestWriteMs, w.opens, w.longestOpenMs, w.failed);
    };
    std::printf("another process's chats and opens while a third indexes a 64 MiB body (%.1f s)\n", indexingSeconds);
    line("  while it is indexed", indexing.after);
    line("  baseline, the same time after the body stored with no indexing", baseline.after);
    const double longest = indexing.after.longestMs();
    const int failed = indexing.after.failed + indexing.storing.failed;
    std::printf("  goal: none failed, none waited over %lld ms while indexed: longest %.0f ms, %d failed%s\n",
                static_cast<long long>(kGoalWait.count()), longest, failed,
                benchsupport::Missed(longest > ms(kGoalWait) || failed > 0) ? "  [missed]" : "");
    line("  while the body itself is written (no indexing yet)", indexing.storing);
    line("  baseline, while it is written with the catch-up off", baseline.storing);
    return true;
}

// Seconds from the write of a 16 MiB body until a search finds it, with a
// chat a second written beside it or none; negative when it gave up.
double timeToSearchable(const fs::path& root, bool trickle)
{
    const std::string path = (root / (trickle ? "trickle.db" : "quiet.db")).string();
    history store;
    history looker; // a search as the history manager makes it
    looker.set_index_catch_up(false);
    if (!store.open(platform::UTF82W(path)) || !looker.open(platform::UTF82W(path)))
        return -1;
    std::atomic<bool> stop{false};
    std::thread chats([&] {
        if (!trickle)
            return;
        history other;
        other.set_index_catch_up(false);
        if (!other.open(platform::UTF82W(path)))
            return;
        for (int64_t time = 200000; !stop.load(); ++time) {
            other.write(MakeHistoryRecord(L"single", time, L"dave", L"me", L"<body>又一条 one more</body>"));
            for (int i = 0; i < 20 && !stop.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const bool written =
        store.write(MakeHistoryRecord(L"single", 150000, L"carol", L"me", testsupport::MixedTextBody(size_t(16) << 20, L"珊瑚Coral8")));
    const auto began = Clock::now();
    his_feild_st search;
    search.content = L"珊瑚Coral8";
    bool found = false;
    while (written && !found && Clock::now() - began < kGiveUpSearch) {
        found = looker.count_query(search) == 1;
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    stop = true;
    chats.join();
    return found ? seconds : -1;
}

} // namespace

int main()
{
    const fs::path root = fs::temp_directory_path() / ("history_catchup_bench." + std::to_string(::getpid()));
    fs::create_directories(root);
    if (!longestWaits(root))
        benchsupport::NoFigure("the longest waits beside a 64 MiB body's index");
    const double quiet = timeToSearchable(root, false);
    const double trickle = timeToSearchable(root, true);
    if (quiet < 0 || trickle < 0) {
        std::printf("a 16 MiB body with a chat a second beside it: %s; baseline, no chats: %s\n",
                    trickle < 0 ? "not found within 180 s" : std::to_string(trickle).c_str(),
                    quiet < 0 ? "not found within 180 s" : std::to_string(quiet).c_str());
        benchsupport::NoFigure("a 16 MiB body was not found within 3 minutes of its write");
    } else {
        std::printf("a 16 MiB body found by search %.1f s after its write with a chat a second beside it\n", trickle);
        std::printf("  baseline, no chats: %.1f s\n", quiet);
        std::printf("  goal: within %lld s: %.1f s%s\n", static_cast<long long>(kGoalSearchable.count()), trickle,
                    benchsupport::Missed(trickle > kGoalSearchable.count()) ? "  [missed]" : "");
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return benchsupport::ExitCode();
}
