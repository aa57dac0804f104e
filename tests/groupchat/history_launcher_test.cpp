// The history manager's launcher against the real show-request server: a
// running copy is only brought forward and is not given the arguments;
// without one the program starts with the caller's argument vector.
#include "chat/history_launcher.h"

#include "show_request.h"

#include "../chat/chat_fixture.h"
#include "testsupport/waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A runtime folder of the test's own, so parallel tests never meet.
struct OwnRuntimeFolder {
    OwnRuntimeFolder()
    {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        saved = old ? old : "";
        ::setenv("XDG_RUNTIME_DIR", dir.path().toUtf8().constData(), 1);
    }
    ~OwnRuntimeFolder()
    {
        if (saved.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    }
    QTemporaryDir dir;
    std::string saved;
};

struct Started {
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    HistoryManagerStarter Starter()
    {
        return [this](const std::string& program, const std::vector<std::string>& arguments) {
            calls.emplace_back(program, arguments);
            return true;
        };
    }
};

TEST(HistoryLauncher, StartsWithTheArgumentVectorWhenNoneRuns)
{
    TestApp();
    OwnRuntimeFolder runtime;
    Started started;
    // The vectors of the three callers: the one-to-one pane, the room pane
    // and the main window's menu.
    const std::vector<std::vector<std::string>> callers = {
        {"-s", "/home/a b/personal/", "-u", "alice", "-q", "bob \"x\"", "-o", "1"},
        {"-s", "/home/a b/personal/", "-u", "alice", "-q", "4711", "-o", "4"},
        {"-s", "/home/a b/personal/", "-u", "alice"},
    };
    for (const auto& arguments : callers)
        EXPECT_TRUE(LaunchHistoryManager(arguments, started.Starter()));
    ASSERT_EQ(started.calls.size(), 3u);
    for (size_t i = 0; i < callers.size(); ++i) {
        EXPECT_EQ(started.calls[i].first, HistoryManagerPath());
        EXPECT_EQ(started.calls[i].second, callers[i]);
    }
}

TEST(HistoryLauncher, ARunningCopyIsOnlyBroughtForward)
{
    TestApp();
    OwnRuntimeFolder runtime;
    CShowRequestServer server;
    int shown = 0;
    ASSERT_TRUE(server.Start([&] { ++shown; }));
    Started started;
    EXPECT_TRUE(LaunchHistoryManager({"-q", "carol"}, started.Starter()));
    QElapsedTimer timer;
    timer.start();
    while (shown == 0 && timer.elapsed() < std::chrono::milliseconds(testsupport::kSafetyWait).count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(started.calls.empty());
}

} // namespace
