// The animated picture control: shows a still picture, or a GIF frame by
// frame with its own delays and disposals. GIFs are cut into stand-alone
// one-frame GIFs by pictel::GifSplitter (every read checked) and each frame
// is decoded with QImageReader. Frames advance on the UI thread: the
// widget's timer only calls PictureExPlayer::Tick, which reads the clock.
// There is no animation thread: one that outlived a bounded wait on stop
// would go on drawing into a picture already freed, and the paint would
// read a frame half drawn.
#pragma once

#include "platform/sync.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

// The wait after a frame, in milliseconds, for its delay in hundredths of a
// second: below 5 it is 100 ms, else delay x 10 in 32-bit arithmetic (a frame
// without a graphic control extension, all ones, waits 0xFFFFFFF6 ms).
uint32_t FrameWaitMs(uint32_t delay);

// The colour a GIF names as its background: the global colour table's entry
// at the background index, white when there is no table or the index lies
// past it.
QRgb GifBackgroundColour(const std::string& data);

// Where the memory picture goes in a client area: centred when it is
// strictly smaller both ways, else shrunk or stretched keeping its
// proportions with a 1-pixel margin on the long side.
QRect PicturePlacement(QSize picture, QSize client);

struct PictureFrame {
    QImage image;          // the frame's own pixels, width x height
    int left = 0, top = 0;
    uint32_t delay = 0xFFFFFFFFu;
    int disposal = 0;
};

class PictureExPlayer {
public:
    // Files larger than this are refused; so are memory pictures of more
    // pixels than kMaxPixels (a peer's face decides both).
    static constexpr int64_t kMaxFileBytes = 32 << 20;
    static constexpr int64_t kMaxPixels = 4096 * 4096;

    explicit PictureExPlayer(const platform::Clock& clock) : m_clock(clock) {}

    bool LoadData(const std::string& data);
    void Unload();
    // Shows a still picture (true), or starts or restarts the animation
    // (false); false when nothing is loaded.
    bool Draw();
    void Stop();
    // Advances the frames whose time has come. Returns whether the memory
    // picture changed.
    bool Tick();
    // Milliseconds until the next frame is due; -1 when not playing.
    int64_t MsUntilNext() const;

    bool Ready() const { return m_ready; }
    bool Animated() const { return m_frames.size() > 1; }
    bool Playing() const { return m_playing; }
    int CurrentFrame() const { return m_current; }
    size_t FrameCount() const { return m_frames.size(); }
    const QImage& Memory() const { return m_memory; }
    QColor background = Qt::white;

private:
    void ShowFrame();
    void Dispose(const PictureFrame& frame);
    bool MakeMemory(int width, int height);

    const platform::Clock& m_clock;
    QImage m_single;
    std::vector<PictureFrame> m_frames;
    QImage m_memory;
    QImage m_saved;
    bool m_ready = false;
    bool m_playing = false;
    bool m_isGif = false;
    int m_current = 0;
    int64_t m_due = 0;
};

class CPictureEx : public QWidget {
public:
    explicit CPictureEx(QWidget* parent = nullptr, const platform::Clock& clock = platform::Clock::system());
    ~CPictureEx() override;

    bool Load(const QString& path);
    bool Draw();
    void Stop();
    // What the timer calls; tests call it directly after moving the clock.
    void Tick();

    PictureExPlayer& Player() { return m_player; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void Schedule();

    PictureExPlayer m_player;
    QTimer m_timer;
};
