// The picture core of the animated-image control: loads a picture, cuts an
// animated GIF into decoded frames, composes frames with their disposal
// methods into a back buffer, and drives playback from a timer.
// Owner thread only, except the process-wide timer table, which is locked.
#pragma once

#include "frame_canvas.h"
#include "gif_splitter.h"
#include "imagectl/image_animation.h"

#include <QImage>

#include <memory>
#include <string>
#include <vector>

namespace pictel {

class CPictelCore;

// The control that loaded the picture; its current host gets invalidations.
class IPictelOwner {
public:
    virtual ~IPictelOwner() = default;
    virtual IAnimationHost* ownerHost() const = 0;
};

struct GifFrame {
    QImage picture; // the decoded frame, cropped to its own rectangle
    int32_t width = 0;
    int32_t height = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t delay = -1;
    int32_t disposal = 0;
};

// The timer service the library uses (Qt timers unless replaced).
ITimerService& timerService();
void setTimerService(ITimerService* service);

class CPictelCore {
public:
    static constexpr int kFramePeriodMs = 100;
    // The back buffer's fill before anything is drawn: the menu colour.
    static constexpr QRgb kBackgroundColour = 0xFFF0F0F0;

    // How many pixels the frames of one animation may decode to in all (each
    // frame decodes to its own rectangle); frames past it are left out.
    // About 64 million: thirty full-HD frames, or hundreds of chat-sized ones,
    // while a file of a hundred bytes can no longer cost seconds of work.
    static constexpr int64_t kDecodeBudgetPixels = int64_t(1) << 26;

    CPictelCore();
    ~CPictelCore();
    CPictelCore(const CPictelCore&) = delete;
    CPictelCore& operator=(const CPictelCore&) = delete;

    bool LoadFile(const std::wstring& path);
    bool LoadFromMemory(const std::string& data);

    bool DoPlay();
    void Flush();
    bool DrawBackBuffer(QPainter& painter, const Rect32& bounds) const;
    void SetPreOrder(int32_t order) { m_orderNumber = order; }
    // For tests: a smaller budget than kDecodeBudgetPixels.
    void SetDecodeBudget(int64_t pixels) { m_decodeBudget = pixels; }
    void SetHostWindow(IAnimationHost* host) { m_hostWindow = host; }
    void SetOwner(IPictelOwner* owner) { m_owner = owner; }
    IAnimationHost* hostWindow() const { return m_hostWindow; }

    // Drops the table entries of every picture hosted in `host`.
    static void RemoveTimer(IAnimationHost* host);
    // The one timer procedure of all pictures.
    static void TimerProc(uint32_t timerId);
    static size_t timerTableSize();

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    bool isGif() const { return m_isGif; }
    bool isPng() const { return m_isPng; }
    size_t frameCount() const { return m_frames.size(); }
    uint32_t currentFrame() const { return m_currentFrame; }
    uint32_t timerId() const { return m_timerId; }
    // The back buffer keeps only the pixels the frames draw on (the whole
    // picture for a still one), in picture coordinates, within drawnRect();
    // the rest of the picture is one colour, outsideColour().
    const FrameCanvas& backBuffer() const { return m_backBuffer; }
    QRect drawnRect() const { return m_backBuffer.bounds(); }
    QRgb outsideColour() const { return m_outside; }
    // The picture's pixel at (x, y) as it stands.
    QRgb pixel(int x, int y) const;
    const std::vector<GifFrame>& frames() const { return m_frames; }

private:
    void Play();
    void ShowFrame(bool advance);
    void DisposeCurrent();
    bool RenderCurrent();
    QRect frameRect(const GifFrame& frame) const;
    void clearSavedArea();
    bool CreateBackBuffer(const std::vector<QRect>& drawn);
    void DecodeFrames(GifSplitter& splitter);

    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_isGif = false;
    bool m_isPng = false;
    QImage m_still;
    std::vector<GifFrame> m_frames;
    FrameCanvas m_backBuffer;
    QRgb m_outside = kBackgroundColour;   // the picture outside m_drawn

    IAnimationHost* m_hostWindow = nullptr;
    IPictelOwner* m_owner = nullptr;
    int32_t m_orderNumber = -1;
    uint32_t m_currentFrame = 0;
    int64_t m_decodeBudget = kDecodeBudgetPixels;
    QImage m_savedArea; // what a disposal-3 frame covers, clipped to the picture
    QPoint m_savedAt;
    uint32_t m_timerId = 0;
    int32_t m_objectLine = 0;
    Rect32 m_objectRect;
};

} // namespace pictel
