#include "framing_desktop.h"

#include "testsupport/xvfb.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace framingdesktop {
namespace {

constexpr char kOpenbox[] = "/usr/bin/openbox";

// Starts a program with the given environment; -1 when it could not start.
pid_t SpawnOnDisplay(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// This program's environment with the display and Qt's platform set.
std::vector<std::string> EnvironmentFor(const std::string& display)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
            env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    // On xcb, Qt's accessibility bridge starts the D-Bus thread of its
    // session bus, which Qt can leave behind when the process ends: the
    // leak checker's suppression names Qt's function, so the checker takes
    // whole stacks through Qt's libraries (which keep no frame pointers).
    for (std::string& entry : env)
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
            entry += ":fast_unwind_on_malloc=0";
    return env;
}

// Waits until a window manager says it runs on the display (it sets the
// root's _NET_SUPPORTING_WM_CHECK); false if none does within the safety
// bound.
bool WaitForWindowManager(const std::string& display)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> hold(connection, xcb_disconnect);
    if (xcb_connection_has_error(connection))
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr), &std::free);
    if (!atom)
        return false;
    const auto present = [&] {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr),
            &std::free);
        return reply && xcb_get_property_value_length(reply.get()) > 0;
    };
    pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (!present()) {
        if (poll(&ready, 1, 30000) <= 0)
            return false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
            std::free(event);
        if (xcb_connection_has_error(connection))
            return false;
    }
    return true;
}

} // namespace

void RunOnFramingDesktop(const char* testCase, const char* screen)
{
    if (::access(kOpenbox, X_OK) != 0)
        GTEST_SKIP() << "no openbox";
    testsupport::PrivateDisplay display(screen);
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb";
    const std::vector<std::string> env = EnvironmentFor(display.name());
    const pid_t openbox = SpawnOnDisplay({kOpenbox}, env);
    ASSERT_GT(openbox, 0);
    const bool managed = WaitForWindowManager(display.name());
    pid_t child = -1;
    if (managed)
        child = SpawnOnDisplay(
            {"/proc/self/exe", "--gtest_also_run_disabled_tests", std::string("--gtest_filter=") + testCase}, env);
    int status = -1;
    if (child > 0)
        waitpid(child, &status, 0);
    kill(openbox, SIGTERM);
    waitpid(openbox, nullptr, 0);
    ASSERT_TRUE(managed) << "openbox did not start on " << display.name();
    ASSERT_GT(child, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run on the display failed (its output above)";
}

} // namespace framingdesktop
