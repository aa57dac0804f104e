#pragma once

#include "imagectl/image_animation.h"

#include <QGuiApplication>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace pictel::test {

inline std::string readFixture(const std::string& name)
{
    std::ifstream in(std::string(GIF_DIR) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::wstring fixturePath(const std::string& name)
{
    std::string path = std::string(GIF_DIR) + "/" + name;
    return std::wstring(path.begin(), path.end());
}

// Image decoding plugins want an application object.
inline void ensureApp()
{
    if (!QGuiApplication::instance()) {
        static int argc = 1;
        static char name[] = "imagectl_tests";
        static char* argv[] = {name, nullptr};
        static QGuiApplication* app = new QGuiApplication(argc, argv);
        (void)app;
    }
}

// Timers that fire only when a test says so.
class ManualTimers : public ITimerService {
public:
    uint32_t SetTimer(uint32_t id, int periodMs, std::function<void(uint32_t)> callback) override
    {
        if (id == 0)
            id = m_next++;
        m_timers[id] = {periodMs, std::move(callback)};
        ++m_arms;
        return id;
    }
    void KillTimer(uint32_t id) override { m_timers.erase(id); }

    void tickAll()
    {
        auto copy = m_timers;
        for (auto& [id, timer] : copy)
            timer.second(id);
    }
    size_t live() const { return m_timers.size(); }
    int arms() const { return m_arms; }

private:
    std::map<uint32_t, std::pair<int, std::function<void(uint32_t)>>> m_timers;
    uint32_t m_next = 1;
    int m_arms = 0;
};

// A host window that answers the position and visible-line messages.
class FakeHost : public IAnimationHost {
public:
    bool visible = true;
    int32_t objectLine = 5;
    int32_t firstVisible = 0;
    int32_t lastVisible = 10;
    Rect32 position{3, 7, 0, 0};
    std::vector<Rect32> invalidated;
    std::vector<uint32_t> messages;

    bool IsWindowVisible() const override { return visible; }
    intptr_t SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        messages.push_back(message);
        if (message == kMsgObjectPosition) {
            *reinterpret_cast<int32_t*>(wParam) = objectLine;
            auto* rect = reinterpret_cast<Rect32*>(lParam);
            rect->left = position.left;
            rect->top = position.top;
        } else if (message == kMsgVisibleLines) {
            auto* lines = reinterpret_cast<int32_t*>(wParam);
            lines[1] = firstVisible;
            lines[3] = lastVisible;
        }
        return 0;
    }
    void InvalidateRect(const Rect32& rect) override { invalidated.push_back(rect); }
};

} // namespace pictel::test
