// The cold-start baseline: a bare QApplication showing one empty window of
// the main window's size, with the same first-paint probe as the client.
#include "mainwnd/startup_probe.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(262, 560);
    const char* probeFile = std::getenv("OVIK_STARTUP_PROBE");
    startupprobe::FirstPaintProbe probe(window, probeFile ? probeFile : "", "", true);
    window.show();
    return QApplication::exec();
}
