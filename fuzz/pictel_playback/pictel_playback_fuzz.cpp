// A picture from a chat, through the animated-image control: loaded from
// memory, played, and stepped by hand through timer ticks with the host
// window visible or not, then drawn. The first byte picks the number of
// ticks, the second the host's answers; the rest is the picture. The back
// buffer lies on the picture and never changes, a frame never leaves the
// picture, the back buffer keeps every frame's pixels and, for an animation,
// no more than its frames' pixels or its bounding rectangle.
#include "../fuzz_check.h"
#include "pictel_core.h"

#include <QGuiApplication>
#include <QPainter>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace {

// Timers that fire only when the harness ticks them.
class ManualTimers : public pictel::ITimerService {
public:
    uint32_t SetTimer(uint32_t id, int, std::function<void(uint32_t)> callback) override
    {
        if (id == 0)
            id = m_next++;
        m_timers[id] = std::move(callback);
        return id;
    }
    void KillTimer(uint32_t id) override { m_timers.erase(id); }
    void TickAll()
    {
        auto copy = m_timers;
        for (auto& [id, callback] : copy)
            callback(id);
    }

private:
    std::map<uint32_t, std::function<void(uint32_t)>> m_timers;
    uint32_t m_next = 1;
};

class Host : public pictel::IAnimationHost {
public:
    uint8_t flags = 0;
    bool IsWindowVisible() const override { return flags & 1; }
    intptr_t SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        if (message == pictel::kMsgObjectPosition) {
            *reinterpret_cast<int32_t*>(wParam) = (flags >> 1) & 7;
            auto* rect = reinterpret_cast<pictel::Rect32*>(lParam);
            rect->left = flags >> 4;
            rect->top = 2;
        } else if (message == pictel::kMsgVisibleLines) {
            auto* lines = reinterpret_cast<int32_t*>(wParam);
            lines[1] = 0;
            lines[3] = 4;
        }
        return 0;
    }
    void InvalidateRect(const pictel::Rect32&) override {}
};

class Owner : public pictel::IPictelOwner {
public:
    pictel::IAnimationHost* host = nullptr;
    pictel::IAnimationHost* ownerHost() const override { return host; }
};

void EnsureApp()
{
    static QGuiApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "pictel_playback_fuzz";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    EnsureApp();
    static ManualTimers timers;
    pictel::setTimerService(&timers);
    const int ticks = data[0] % 48;
    Host host;
    host.flags = data[1];
    Owner owner;
    owner.host = &host;
    const std::string picture(reinterpret_cast<const char*>(data) + 2, size - 2);
    {
        pictel::CPictelCore core;
        core.SetHostWindow(&host);
        core.SetOwner(&owner);
        if (core.LoadFromMemory(picture)) {
            const QRect screen(0, 0, core.width(), core.height());
            const pictel::FrameCanvas& buffer = core.backBuffer();
            const QRect drawn = buffer.bounds();
            const int64_t kept = buffer.pixelCount();
            Require(screen.contains(drawn) && kept <= int64_t(drawn.width()) * drawn.height());
            QRect framesBounds;
            int64_t framePixels = 0;
            for (const pictel::GifFrame& frame : core.frames()) {
                const QRect rect(frame.left, frame.top, frame.width, frame.height);
                Require(buffer.contains(rect));
                framesBounds |= rect;
                framePixels += int64_t(frame.width) * frame.height;
            }
            if (!core.frames().empty())
                Require(framesBounds == drawn && (kept <= framePixels || buffer.runCount() == 1));
            core.DoPlay();
            for (int tick = 0; tick < ticks; ++tick) {
                timers.TickAll();
                Require(buffer.pixelCount() == kept && buffer.bounds() == drawn);
                Require(core.currentFrame() < std::max<size_t>(core.frameCount(), 1));
            }
            QImage target(16, 16, QImage::Format_ARGB32);
            QPainter painter(&target);
            core.DrawBackBuffer(painter, pictel::Rect32{0, 0, 16, 16});
        }
        if (ticks & 1)
            pictel::CPictelCore::RemoveTimer(&host);
    }
    Require(pictel::CPictelCore::timerTableSize() == 0);
    pictel::setTimerService(nullptr);
    return 0;
}
