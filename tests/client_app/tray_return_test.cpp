// The real program on an X display of its own and the desktop's tray: a
// tray (trayer) started after the client, and the same tray ended and
// started again as a panel restart does, each get the client's icon.
#include "app_support.h"

#include "testsupport/xvfb.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The process's own environment block, an array of "NAME=value" strings ended by a null pointer.
// Child walks it to build the environment of what it starts.
extern char** environ;

namespace trayreturn {

// A process started with posix_spawn and ended by its own id.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const std::string& cwd,
          const std::string& output)
    {
        // The test's own environment, with what `extraEnv` names replaced.
        std::vector<std::string> env = extraEnv;
        // The entries of `extraEnv` are already in `env`, and an inherited entry is added only
        // when none of them has its name. With "DISPLAY=:99" given, an inherited "DISPLAY=:0" is
        // dropped, so the new process sees one value per replaced name.
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // The key keeps its '=' so that a name matches whole: "QT_QPA_PLATFORM=xcb" leaves an
            // inherited "QT_QPA_PLATFORMTHEME=gtk3" alone. An entry without '=' gives an empty
            // key, since npos + 1 wraps to 0, and is left out whenever `extraEnv` has entries.
            const std::string key = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) { return x.starts_with(key); }))
                env.push_back(entry);
        }
        // Both arrays point into the strings of `args` and `env`, so neither vector may change
        // from here until posix_spawn returns. Each array needs the closing null pointer, which is
        // how its length is found.
        std::vector<char*> argv, envp;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // File actions run in the new process in the order they are added. The directory changes
        // first, so a relative `output` would be resolved inside `cwd`, and descriptor 1 must be
        // open before it is duplicated onto 2.
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawn returns an error number instead of setting errno, and takes argv[0] as a
        // path without searching PATH. After a failure the id is -1, which makes Started() false
        // and Stop() do nothing.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }
    // Polls without blocking, and reaps the process if it has ended. A reaped id can be given to
    // another process by the system, so it is forgotten at once and a later Stop() signals nobody.
    bool Running()
    {
        if (m_pid <= 0)
            return false;
        if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }
    // Asks with SIGTERM, polls for up to 30 seconds, then kills and waits. On return the process
    // has been reaped, and a second call, such as the destructor's, finds -1 and returns.
    void Stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Zero means the process is still running. Its id (now reaped) or -1 (nothing to wait for)
        // both end the loop.
        while (::waitpid(m_pid, &m_status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &m_status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_status = 0;
};

// A look at the display's windows from a client of its own.
class Screen {
public:
    explicit Screen(const std::string& display)
    {
        // xcb_connect returns a connection object even when it fails, so the error has to be asked
        // for separately and the destructor can disconnect in either case. On failure the root
        // stays 0, which is what ok() tests.
        m_connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection) == 0)
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~Screen() { xcb_disconnect(m_connection); }
    bool ok() const { return m_root != 0; }

    struct Window {
        uint32_t id;
        uint32_t parent;
        // True only for a viewable window, meaning that it and all its ancestors are mapped.
        bool mapped;
    };
    // Every window whose WM_CLASS names the program, with its parent.
    std::vector<Window> ProgramWindows(const std::string& program)
    {
        std::vector<Window> found;
        Walk(m_root, program, found);
        return found;
    }
    // The program's windows that another program's window holds (the
    // tray's socket), not the root: its icon, docked.
    size_t Docked(const std::string& program)
    {
        const std::vector<Window> windows = ProgramWindows(program);
        // A top-level window fails the first test, and a window nested inside another of the
        // program's own fails the last. What remains is a visible window directly inside a foreign
        // one.
        return static_cast<size_t>(std::count_if(windows.begin(), windows.end(), [&](const Window& w) {
            return w.parent != m_root && w.mapped && !IsProgramWindow(w.parent, program);
        }));
    }
    // A window of the program shown at the top level.
    bool Shown(const std::string& program)
    {
        const std::vector<Window> windows = ProgramWindows(program);
        return std::any_of(windows.begin(), windows.end(),
                           [&](const Window& w) { return w.parent == m_root && w.mapped; });
    }

private:
    bool IsProgramWindow(uint32_t window, const std::string& program)
    {
        // The length is counted in four-byte units, so up to 1024 bytes are read. WM_CLASS holds
        // two null-terminated strings, and assigning by length keeps both, so the search below
        // covers instance and class name. A window that has gone gives a null reply and matches
        // nothing.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            nullptr);
        std::string value;
        if (reply && reply->value_len > 0)
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)), reply->value_len);
        std::free(reply);
        std::string lower = value;
        std::string wanted = program;
        for (std::string* text : {&lower, &wanted})
            std::transform(text->begin(), text->end(), text->begin(), [](unsigned char c) { return std::tolower(c); });
        return !wanted.empty() && lower.find(wanted) != std::string::npos;
    }
    // Goes depth first and descends into every window, matching or not, because a docked icon lies
    // below windows of the tray. Windows can vanish between two requests; a null tree then just
    // ends that branch.
    void Walk(uint32_t window, const std::string& program, std::vector<Window>& found)
    {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
        if (!tree)
            return;
        // `children` points into the reply, so `tree` is freed only after the loop and its
        // recursive calls are done.
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        for (int i = 0; i < count; ++i) {
            if (IsProgramWindow(children[i], program)) {
                xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                    m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
                const bool mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                std::free(attributes);
                found.push_back({children[i], window, mapped});
            }
            Walk(children[i], program, found);
        }
        std::free(tree);
    }

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
};

// The condition is checked before the clock, so one that already holds returns true at once and
// each failed check is followed by a look at the deadline.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(90))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string ReadAll(const std::string& path)
{
    // A file that can't be opened reads as an empty string, which suits the failure messages this
    // is used for.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The client starts on a desktop without a tray; a tray comes, goes and
// comes again. The client is not signed in: its icon is there from the start.
TEST(TrayReturn, TheIconGoesIntoATrayStartedLateAndIntoOneStartedAgain)
{
    const std::string trayer = "/usr/bin/trayer";
    if (::access(trayer.c_str(), X_OK) != 0)
        GTEST_SKIP() << "trayer is not installed (scripts/setup installs it)";
    testsupport::PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb here";
    Screen screen(display.name());
    ASSERT_TRUE(screen.ok());

    // mkdtemp replaces the six X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/tray-return-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    apptest::MakeClientProgramFolder(folder);
    const std::string bin = std::getenv("OVIK_BIN_DIR");
    std::filesystem::create_directory_symlink(bin + "/skin", folder / "skin");
    std::ofstream(folder / "imset.ini") << "[IMSET]\nimserver=127.0.0.1\nimserverport=1\n";
    const std::string log = (folder / "client.out").string();
    const std::vector<std::string> desktop = {"DISPLAY=" + display.name()};

    {
        // The client lives in this block so that its destructor has ended it before the folder it
        // runs in is removed.
        Child client({(folder / "OvikIM").string()},
                     {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb", "OVIK_HOME=" + (folder / "home").string(),
                      "XDG_RUNTIME_DIR=" + (folder / "home" / "run").string(), "ASAN_OPTIONS=detect_leaks=0"},
                     folder.string(), log);
        ASSERT_TRUE(client.Started());
        // The wait also stops when the client exits, so an early crash is reported with its output
        // straight away instead of after 90 seconds. The next check tells the two outcomes apart.
        ASSERT_TRUE(WaitFor([&] { return screen.Shown("OvikIM") || !client.Running(); })) << ReadAll(log);
        ASSERT_TRUE(client.Running()) << ReadAll(log);
        EXPECT_EQ(screen.Docked("OvikIM"), 0u) << "there is no tray yet";

        {
            // Leaving the inner block ends this tray and waits for it, so the check for zero icons
            // that follows starts with the tray process gone.
            Child tray({trayer, "--edge", "bottom", "--widthtype", "request"}, desktop, folder.string(),
                       (folder / "trayer-1.out").string());
            ASSERT_TRUE(tray.Started());
            EXPECT_TRUE(WaitFor([&] { return screen.Docked("OvikIM") == 1; }))
                << "the tray that came after the client holds its icon\n" << ReadAll(log);
        }
        // The tray ended (as a panel that crashed): the icon went with it.
        EXPECT_TRUE(WaitFor([&] { return screen.Docked("OvikIM") == 0; }));
        {
            Child tray({trayer, "--edge", "bottom", "--widthtype", "request"}, desktop, folder.string(),
                       (folder / "trayer-2.out").string());
            ASSERT_TRUE(tray.Started());
            // Exactly one is required: an icon left undocked (0) or docked twice (2) would both
            // run into the time limit.
            EXPECT_TRUE(WaitFor([&] { return screen.Docked("OvikIM") == 1; }))
                << "the tray started again holds the icon, once\n" << ReadAll(log);
            EXPECT_TRUE(client.Running()) << ReadAll(log);
        }
    }
    std::filesystem::remove_all(folder);
}

} // namespace trayreturn
