#pragma once

#include "imagectl/image_animation.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdint>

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

// A GIF of `frames` frames covering its whole w x h screen, each one
// colour (red, green, blue, in turn), written with real LZW: a frame of one
// colour packs into about a byte per thousand pixels, as a crafted file
// from a peer does. Small to keep in a test, huge once decoded.
inline std::string uniformGif(int w, int h, int frames)
{
    std::string out = "GIF89a";
    auto put16 = [&out](int value) {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>((value >> 8) & 0xFF);
    };
    put16(w);
    put16(h);
    out += static_cast<char>(0x81); // a global table of four colours
    out += '\0';
    out += '\0';
    const unsigned char table[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
    out.append(reinterpret_cast<const char*>(table), sizeof table);
    for (int frame = 0; frame < frames; ++frame) {
        out += std::string("\x21\xF9\x04\x04\x0A\x00\x00\x00", 8); // disposal 1, 100 ms
        out += '\x2C';
        put16(0);
        put16(0);
        put16(w);
        put16(h);
        out += '\0';
        constexpr int kMinCode = 2, kClear = 1 << kMinCode;
        out += static_cast<char>(kMinCode);
        std::string data;
        uint32_t bits = 0;
        int bitCount = 0, width = kMinCode + 1, next = kClear + 2;
        auto emit = [&](int code) {
            bits |= uint32_t(code) << bitCount;
            bitCount += width;
            while (bitCount >= 8) {
                data += static_cast<char>(bits & 0xFF);
                bits >>= 8;
                bitCount -= 8;
            }
            if (next >= (1 << width) && width < 12)
                ++width;
        };
        // One colour: after a clear, the n-th code stands for n pixels.
        const int colour = frame % 3;
        emit(kClear);
        int64_t left = int64_t(w) * h;
        int run = 1;
        while (left > 0) {
            const int length = static_cast<int>(std::min<int64_t>(run, left));
            emit(length == 1 ? colour : kClear + 2 + length - 2);
            left -= length;
            ++run;
            if (++next >= 4095) {
                emit(kClear);
                width = kMinCode + 1;
                next = kClear + 2;
                run = 1;
            }
        }
        emit(kClear + 1);
        if (bitCount > 0)
            data += static_cast<char>(bits & 0xFF);
        for (size_t at = 0; at < data.size(); at += 255) {
            const size_t chunk = std::min<size_t>(255, data.size() - at);
            out += static_cast<char>(chunk);
            out.append(data, at, chunk);
        }
        out += '\0';
    }
    out += '\x3B';
    return out;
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
