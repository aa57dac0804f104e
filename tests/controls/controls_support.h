// Shared pieces of the control tests: one QApplication (offscreen), an owner
// window that records what its controls report, and the folder for
// screenshots.
#pragma once

#include "controls/control_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "testsupport/qt_app.h"

#include <gtest/gtest.h>

#include <vector>

namespace controlstest {

using testsupport::QtEnvironment;

struct Received {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    bool operator==(const Received&) const = default;
};

inline void PrintTo(const Received& r, std::ostream* os)
{
    *os << "{" << r.message << ", " << r.wParam << ", " << r.lParam << "}";
}

// A plain widget that is a window of the message layer: the owner the
// controls report to. Posted messages arrive after Deliver().
class Owner : public QWidget, public platform::CWindowBase {
public:
    explicit Owner(QWidget* parent = nullptr) : QWidget(parent) { CreateWindowHandle(); }
    ~Owner() override { DestroyWindowHandle(); }

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        received.push_back({message, wParam, lParam});
        return 0;
    }
    std::vector<uint32_t> Messages() const
    {
        std::vector<uint32_t> out;
        for (const auto& r : received)
            out.push_back(r.message);
        return out;
    }
    size_t Count(uint32_t message) const
    {
        size_t n = 0;
        for (const auto& r : received)
            n += r.message == message;
        return n;
    }

    std::vector<Received> received;
};

// Runs the posted messages and events waiting on this thread.
inline void Deliver()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The folder for screenshots, made on first use.
inline QString ArtifactPath(const QString& file)
{
    const QString folder = QStringLiteral(OVIK_CONTROLS_ARTIFACTS);
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + file;
}

// Shows a top-level window and waits until it can take input.
inline void ShowAndActivate(QWidget* window)
{
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    QApplication::setActiveWindow(window);
    // The pointer starts in the bottom-right corner, where tests put no
    // control, whatever an earlier test left it over.
    QTest::mouseMove(window->windowHandle(), QPoint(window->width() - 1, window->height() - 1));
}

// Real input through the window, as the platform delivers it: enter and
// leave follow the moves, and a second quick click becomes a double click.
inline QPoint InWindow(QWidget* widget, QPoint pos) { return widget->mapTo(widget->window(), pos); }
inline void MoveTo(QWidget* widget, QPoint pos)
{
    QTest::mouseMove(widget->window()->windowHandle(), InWindow(widget, pos));
}
inline void Click(QWidget* widget, QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, modifiers, InWindow(widget, pos));
}
inline void DoubleClick(QWidget* widget, QPoint pos)
{
    QTest::mouseDClick(widget->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, InWindow(widget, pos));
}
inline void Press(QWidget* widget, QPoint pos)
{
    QTest::mousePress(widget->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, InWindow(widget, pos));
}
inline void Release(QWidget* widget, QPoint pos)
{
    QTest::mouseRelease(widget->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, InWindow(widget, pos));
}

} // namespace controlstest
