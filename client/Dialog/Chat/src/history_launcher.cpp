#include "chat/history_launcher.h"

#include "show_request.h"

#include "platform/process.h"

std::string HistoryManagerPath() { return platform::CurrentExecutableDir() + "Ledra"; }

bool LaunchHistoryManager(const std::vector<std::string>& arguments, const HistoryManagerStarter& start)
{
    // A running copy is found by its socket, not by a search through the
    // desktop's windows, which X11 gives no program; it comes forward by itself.
    if (SendShowRequest())
        return true;
    if (start)
        return start(HistoryManagerPath(), arguments);
    platform::SpawnOptions options;
    options.detach = true;
    options.quiet = true;
    return platform::SpawnProcess(HistoryManagerPath(), arguments, options) > 0;
}
