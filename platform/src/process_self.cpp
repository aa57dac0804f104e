/*
 * Reads the running program's path from the /proc/self/exe link and cuts it after the last slash
 * to get the folder.
 */
#include "platform/process.h"

#include <unistd.h>

#include <climits>

namespace platform {

std::string CurrentExecutablePath()
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminator, so the count it returns sets the string's length.
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string CurrentExecutableDir()
{
    std::string path = CurrentExecutablePath();
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return "./";
    return path.substr(0, slash + 1);
}

} // namespace platform
