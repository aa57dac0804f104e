// The picture core of the animated-image control: loads a picture, cuts an
// animated GIF into decoded frames, composes frames with their disposal
// methods into a back buffer, and drives playback from a timer.
// Owner thread only, except the process-wide timer table, which is locked.
#pragma once

#include "frame_canvas.h"
#include "gif_splitter.h"
#include "imagectl/image_animation.h"
#include "platform/bounded_picture.h"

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
    QImage picture; // the decoded frame, cropped to its own rectangle, at the size shown
    // The frame's rectangle on the picture as shown.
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

    // A picture is kept at the size it is shown at: one larger than this box
    // (the widest a conversation shows a picture) is scaled down to fit it,
    // frames and back buffer alike.
    static constexpr int kShownSide = platform::kShownPictureSide;
    // How many pixels the frames of one animation may keep in all, at the
    // size they are shown at; frames past it are left out. 8 Mi pixels,
    // 32 MiB: a few dozen chat-sized frames, or a dozen of the largest shown.
    static constexpr int64_t kDecodeBudgetPixels = int64_t(1) << 23;
    // How many pixels of the file's own frames may be decoded in all (each
    // frame decodes to its own rectangle before it is scaled): a file of a
    // few hundred bytes cannot cost more work than this.
    static constexpr int64_t kDecodeWorkPixels = int64_t(1) << 26;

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

    // The size the picture is shown at (and kept at).
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    // The size the file gives an animation (a still is decoded at the size
    // shown already).
    int32_t sourceWidth() const { return m_sourceWidth; }
    int32_t sourceHeight() const { return m_sourceHeight; }
    // The bytes of pixels the picture holds: frames, still and back buffer.
    int64_t heldBytes() const;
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
    // A rectangle of the file's logical screen on the picture as shown.
    QRect toShown(const QRect& rect) const;
    void clearSavedArea();
    bool CreateBackBuffer(const std::vector<QRect>& drawn);
    void DecodeFrames(GifSplitter& splitter);

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_sourceWidth = 0;
    int32_t m_sourceHeight = 0;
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
