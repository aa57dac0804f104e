// The history store's index catch-up as other writers and readers meet it,
// each figure beside its baseline from the same run:
//  - the longest wait of another process's writes (short chats 20 ms apart)
//    and opens (one every 250 ms, each with a look at a conversation) while
//    a third process adds a 64 MiB body to the search indexes, beside the
//    same writes and opens with nothing to index; failures are counted;
//  - the time until a 16 MiB body is found by search after its write, while
//    another store object of the process writes one short chat a second (a
//    peer chatting while a large message was received), beside the same
//    body with no chats after it. The client's own catch-up does the work,
//    at its own priority, as users meet it.
// Run it beside `taskset -c 0,1 busy.sh 2` to see a busy machine.
#include "platform/history_store.h"
#include "platform/text.h"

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

std::wstring bodyOf(size_t bytes, const std::wstring& marker)
{
    std::wstring body = L"<body>";
    const std::wstring line = L"下午三点开会，请带上季度报告。meeting notes ";
    const size_t lineBytes = platform::W2UTF8(line).size();
    for (size_t at = 0; at < bytes; at += lineBytes)
        body += line;
    return body + marker + L"</body>";
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// What the writer and the opener processes saw.
struct Waits {
    double longestWriteMs = 0, longestOpenMs = 0;
    int writes = 0, opens = 0, failed = 0;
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

// Chats 20 ms apart and opens 250 ms apart in two processes, until `done`
// is readable (or, with no indexer, for `chats` chats).
bool otherProcesses(const std::string& path, int done, int chats, Waits& out)
{
    int results[2];
    if (::pipe(results) != 0)
        return false;
    const std::function<Waits()> chatter = [&] {
        Waits w;
        history store;
        store.set_index_catch_up(false);
        if (!store.open(platform::UTF82W(path))) {
            ++w.failed;
            return w;
        }
        int64_t time = 100000;
        for (int i = 0; done >= 0 ? !readable(done) : i < chats; ++i) {
            const auto began = Clock::now();
            if (!store.write(MakeHistoryRecord(L"single", time++, L"dave", L"me", L"<body>短消息 short</body>")))
                ++w.failed;
            w.longestWriteMs = std::max(w.longestWriteMs, ms(Clock::now() - began));
            ++w.writes;
            std::this_thread::sleep_until(began + std::chrono::milliseconds(20));
        }
        return w;
    };
    const std::function<Waits()> opener = [&] {
        Waits w;
        const auto first = Clock::now();
        for (int i = 0; done >= 0 ? !readable(done) : Clock::now() - first < std::chrono::milliseconds(20 * chats);
             ++i) {
            const auto began = Clock::now();
            history store;
            store.set_index_catch_up(false);
            if (store.open(platform::UTF82W(path))) {
                his_feild_st conversation;
                conversation.type = L"single";
                conversation.from = L"dave";
                store.count_query(conversation);
            } else {
                ++w.failed;
            }
            store.close();
            w.longestOpenMs = std::max(w.longestOpenMs, ms(Clock::now() - began));
            ++w.opens;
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
        out.longestWriteMs = std::max(out.longestWriteMs, w.longestWriteMs);
        out.longestOpenMs = std::max(out.longestOpenMs, w.longestOpenMs);
        out.writes += w.writes;
        out.opens += w.opens;
        out.failed += w.failed;
    }
    for (pid_t pid : {a, b})
        ::waitpid(pid, nullptr, 0);
    ::close(results[0]);
    ::close(results[1]);
    return ok;
}

// The longest waits beside the catch-up of a 64 MiB body in a third
// process, and with nothing to index.
bool longestWaits(const fs::path& root)
{
    Waits indexing, baseline;
    for (const bool withIndexer : {false, true}) {
        const std::string path = (root / (withIndexer ? "waits.db" : "waits-baseline.db")).string();
        {
            history store;
            if (!store.open(platform::UTF82W(path)))
                return false;
        }
        Waits& waits = withIndexer ? indexing : baseline;
        if (!withIndexer) {
            if (!otherProcesses(path, -1, 1500, waits))
                return false;
            continue;
        }
        int done[2];
        if (::pipe(done) != 0)
            return false;
        const pid_t indexer = ::fork();
        if (indexer == 0) {
            history store;
            bool ok = store.open(platform::UTF82W(path)) &&
                      store.write(MakeHistoryRecord(L"single", 50000, L"carol", L"me",
                                                    bodyOf(size_t(64) << 20, L"玛瑙Agate6")));
            // The catch-up's own thread does the work, as in the client.
            const auto began = Clock::now();
            while (ok && store.index_pending() && Clock::now() - began < kGiveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ok = ok && !store.index_pending();
            const char byte = ok ? 1 : 0;
            ::_exit(::write(done[1], &byte, 1) == 1 && ok ? 0 : 1);
        }
        const bool ran = otherProcesses(path, done[0], 0, waits);
        int status = -1;
        ::waitpid(indexer, &status, 0);
        ::close(done[0]);
        ::close(done[1]);
        if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return false;
    }
    const double longest = std::max(indexing.longestWriteMs, indexing.longestOpenMs);
    std::printf("another process indexing a 64 MiB body: %d chats (longest write %.0f ms), %d opens (longest %.0f ms), "
                "%d failed\n",
                indexing.writes, indexing.longestWriteMs, indexing.opens, indexing.longestOpenMs, indexing.failed);
    std::printf("  baseline, nothing to index: %d chats (longest write %.0f ms), %d opens (longest %.0f ms), %d failed\n",
                baseline.writes, baseline.longestWriteMs, baseline.opens, baseline.longestOpenMs, baseline.failed);
    std::printf("  goal: none failed, none waited over %lld ms: longest %.0f ms, %d failed%s\n",
                static_cast<long long>(kGoalWait.count()), longest, indexing.failed,
                benchsupport::Missed(longest > ms(kGoalWait) || indexing.failed > 0) ? "  [missed]" : "");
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
        store.write(MakeHistoryRecord(L"single", 150000, L"carol", L"me", bodyOf(size_t(16) << 20, L"珊瑚Coral8")));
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
