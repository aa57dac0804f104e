// The start-up probe the cold-start benchmark switches on: at a window's
// first paint it writes "first-paint MS RSS_KB" (milliseconds since the
// process started, resident memory in kilobytes) to a file, and may end the
// program; it can also keep pictures of the window for a run without a
// display. UI thread.
#pragma once

#include <QObject>

#include <string>

class QWidget;

namespace startupprobe {

// Milliseconds since the process started (from its start time in /proc);
// -1 when unknown.
double MillisecondsSinceStart();
// The resident memory in kilobytes; -1 when unknown.
long ResidentKilobytes();

class FirstPaintProbe : public QObject {
public:
    // `probeFile` empty: no figures; `snapshotDir` empty: no pictures;
    // `quitAfter`: the application quits once the first paint is recorded.
    FirstPaintProbe(QWidget& window, std::string probeFile, std::string snapshotDir, bool quitAfter);
    // A picture of the window as "<snapshotDir>/<name>.png" now.
    void Snapshot(const char* name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& m_window;
    std::string m_probeFile;
    std::string m_snapshotDir;
    bool m_quitAfter;
    bool m_seen = false;
};

} // namespace startupprobe
