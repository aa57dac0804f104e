/*
 * Writes time-stamped lines to a log file in the client folder. Open has to succeed first: it
 * fixes the path and deletes the old log. Both methods hold one mutex, and Write opens and closes
 * the file for each line.
 */
#include "updater/update_log.h"

#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace updater {

bool UpdateLog::Open(const std::string& clientFolder)
{
    std::lock_guard lock(m_mutex);
    // The first path stays: a later call changes nothing and returns true.
    if (clientFolder.empty() || !m_path.empty())
        return !m_path.empty();
    // Joined as is, so clientFolder must end with "/".
    m_path = clientFolder + "update.log";
    ::unlink(m_path.c_str());
    return true;
}

void UpdateLog::Write(int site, const char* format, ...)
{
    std::lock_guard lock(m_mutex);
    if (m_path.empty())
        return;
    char message[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);

    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char date[32], time[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);

    FILE* file = platform::OpenPrivateLogFile(m_path);
    if (!file)
        return;
    std::fprintf(file, "%s %s [%d] %.5000s \n", date, time, site, message);
    std::fclose(file);
}

} // namespace updater
