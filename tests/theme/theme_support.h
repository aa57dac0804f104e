// Shared pieces of the theme tests: a window that records what the library
// does to it, the fixture package, and pixel helpers.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>

#include "state.h"
#include "theme/skeid.h"

namespace themetest {

struct Sent {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    bool operator==(const Sent& o) const { return message == o.message && wParam == o.wParam && lParam == o.lParam; }
};

inline std::ostream& operator<<(std::ostream& os, const Sent& s)
{
    return os << "{" << s.message << ", " << s.wParam << ", " << s.lParam << "}";
}

class FakeWindow : public IThemeWindow {
public:
    FakeWindow(int width = 400, int height = 300) : m_width(width), m_height(height) {}

    bool exists() const override { return m_exists; }
    int clientWidth() const override { return m_width; }
    int clientHeight() const override { return m_height; }
    bool isMaximized() const override { return m_maximized; }
    intptr_t sendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        sent.push_back({message, wParam, lParam});
        if (onMessage)
            onMessage(message, wParam);
        return 0;
    }
    void invalidate(const ThemeRect*, bool) override { ++invalidations; }
    void setTimer(int id, int, std::function<void()> callback) override { timers[id] = std::move(callback); }
    void killTimer(int id) override { timers.erase(id); }
    void toolTipText(const std::wstring& text) override { tip = text; }
    void toolTipMaxWidth(int pixels) override { tipMaxWidth = pixels; }
    intptr_t toolTipRelay(const ThemeMsg&) override { return ++relayed; }

    // Fires every pending one-shot timer.
    void fireTimers()
    {
        auto pending = std::move(timers);
        timers.clear();
        for (auto& [id, callback] : pending)
            callback();
    }

    int m_width;
    int m_height;
    bool m_exists = true;
    bool m_maximized = false;
    std::vector<Sent> sent;
    int invalidations = 0;
    std::map<int, std::function<void()>> timers;
    std::wstring tip;
    int tipMaxWidth = 0;
    int relayed = 0;
    std::function<void(uint32_t, uintptr_t)> onMessage;
};

inline intptr_t Pos(int x, int y)
{
    return intptr_t((uint32_t(uint16_t(y)) << 16) | uint16_t(x));
}

inline std::string FixtureDir() { return THEME_FIXTURE_DIR; }
inline std::string FixturePackage() { return FixtureDir() + "/theme.zip"; }

// The bytes of one fixture image as make_theme.py wrote it.
std::string FixtureBytes(const std::string& name);
// A fixture BMP decoded by the library's own reader.
QImage FixtureBmp(const std::string& name);
QImage FixturePng(const std::string& name);

// Every theme test starts from a freshly loaded library with the fixture
// package open and the theme colour at its base value.
class ThemeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
};

inline QImage Canvas(int width, int height, QRgb fill = qRgb(255, 0, 255))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill);
    return image;
}

inline QRgb Px(const QImage& image, int x, int y) { return image.pixel(x, y) | 0xFF000000u; }

} // namespace themetest
