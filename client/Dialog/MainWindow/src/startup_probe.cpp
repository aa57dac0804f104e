/*
 * Measures the time from process start to the window's first paint, and the memory resident then,
 * from Linux's /proc. An event filter takes both figures at the first paint event and leaves the
 * file, the snapshot and the optional quit to a later turn of the event loop.
 */
#include "mainwnd/startup_probe.h"

#include "platform/atomic_file.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <time.h>
#include <unistd.h>

namespace startupprobe {

double MillisecondsSinceStart()
{
    FILE* stat = std::fopen("/proc/self/stat", "r");
    if (!stat)
        return -1;
    char buffer[1024] = {};
    const size_t read = std::fread(buffer, 1, sizeof(buffer) - 1, stat);
    std::fclose(stat);
    buffer[read] = 0;
    // Field 22 (the start time in clock ticks after boot) follows the
    // command name, which is in parentheses and may hold spaces.
    const char* after = std::strrchr(buffer, ')');
    if (!after)
        return -1;
    unsigned long long start = 0;
    // The text after the parenthesis begins with the space before field 3, so counting starts at
    // 2; the space that makes it 22 stands right before the start time.
    int field = 2;
    for (const char* p = after + 1; *p; ++p) {
        if (*p == ' ' && ++field == 22) {
            start = std::strtoull(p + 1, nullptr, 10);
            break;
        }
    }
    timespec now {};
    // This clock also runs during suspend, as the start time's does. At 100 ticks a second, start
    // 5000 and now 50.25 s give 250 ms.
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 -
            static_cast<double>(start) / ticks) *
           1000.0;
}

long ResidentKilobytes()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    long size = 0, resident = 0;
    const int got = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    // The count is in pages: 2560 pages of 4096 bytes are 10240 kilobytes.
    return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

FirstPaintProbe::FirstPaintProbe(QWidget& window, std::string probeFile, std::string snapshotDir, bool quitAfter)
    : m_window(window), m_probeFile(std::move(probeFile)), m_snapshotDir(std::move(snapshotDir)), m_quitAfter(quitAfter)
{
    window.installEventFilter(this);
}

void FirstPaintProbe::Snapshot(const char* name)
{
    if (!m_snapshotDir.empty())
        m_window.grab().save(QString::fromStdString(m_snapshotDir + "/" + name + ".png"));
}

bool FirstPaintProbe::eventFilter(QObject*, QEvent* event)
{
    if (event->type() != QEvent::Paint || m_seen)
        return false;
    // Set before the deferred work, because grabbing the window there paints it again.
    m_seen = true;
    const double ms = MillisecondsSinceStart();
    const long rss = ResidentKilobytes();
    // Written once the paint is done.
    QTimer::singleShot(0, this, [this, ms, rss] {
        if (!m_probeFile.empty()) {
            char line[128];
            std::snprintf(line, sizeof(line), "first-paint %.1f %ld\n", ms, rss);
            platform::WriteFileAtomically(m_probeFile, line);
        }
        Snapshot("login");
        if (m_quitAfter)
            QApplication::quit();
    });
    return false;
}

} // namespace startupprobe
