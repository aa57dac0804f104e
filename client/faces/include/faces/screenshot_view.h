// The screenshot viewer: a frozen picture of the whole screen shown full
// screen, on which the user draws, moves and resizes a selection with the
// tracker CDrawHitRect; a double click puts the selection on the clipboard,
// saves it as a .bmp file in the picture folder and tells the saved signal
// its path. The screen is read through a ScreenSource, which refuses where
// the display does not allow reading it (Wayland).
#pragma once

#include "faces/face_geometry.h"

#include "common/sigslot.h"

#include <QColor>
#include <QDialog>
#include <QImage>

#include <ctime>
#include <functional>
#include <memory>
#include <string>

class QPainter;

namespace faces {

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // Whether this display lets a program read the screen.
    virtual bool Available() const = 0;
    // The whole screen; a null image on failure.
    virtual QImage Grab() = 0;
};
// The primary screen of the running display.
std::unique_ptr<ScreenSource> MakeDisplayScreenSource();

class CDrawHitRect {
public:
    CDrawHitRect();   // handle size from the "windows" setting "oleinplaceborderwidth", default 4

    IntRect rect{-1, -2, -3, -4};
    int handleSize = 4;
    int minWidth = 8;
    int minHeight = 8;
    QColor borderColour{0, 0, 255};

    void Draw(QPainter& painter) const;
    int HitTest(IntPoint point) const { return HitTestHandles(rect, handleSize, point); }
    Qt::CursorShape CursorFor(int handle) const;

    // Tracking a handle, fed by the owner's pointer and key events.
    void BeginTrack(int handle, IntPoint point);
    bool IsTracking() const { return m_handle != kHandleOutside; }
    // Moves the tracked edges; true when the rectangle changed.
    bool TrackTo(IntPoint point);
    // Ends tracking: `keep` false (Esc, right button) restores the rectangle.
    // True when the rectangle differs from before the drag.
    bool EndTrack(bool keep);

private:
    int m_handle = kHandleOutside;
    IntPoint m_origin;
    IntRect m_start;
    bool m_moved = false;
};

class CScreenShotViewDlg : public QDialog {
public:
    // `screen` is the frozen screen; sets the capture-running flag.
    explicit CScreenShotViewDlg(const QImage& screen, QWidget* parent = nullptr);
    ~CScreenShotViewDlg() override;

    // Emitted once, after the picture file was written, with its path.
    sigslot::signal1<const std::wstring&> saved;

    // Where pictures go (default: the personal picture folder).
    void SetPictureFolder(const std::string& folder) { m_pictureFolder = folder; }
    // The local time that names the file (default: now).
    void SetClock(std::function<std::tm()> clock) { m_clock = std::move(clock); }

    const CDrawHitRect& Tracker() const { return m_tracker; }
    bool HasRectangle() const { return m_hasRect; }
    // The double click's work: capture, clipboard, file, signal. The saved
    // path, or empty when nothing was written.
    std::wstring TakePicture();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QImage m_screen;
    CDrawHitRect m_tracker;
    bool m_drawing = false;
    bool m_moving = false;
    bool m_hasRect = false;
    bool m_showHelp = false;
    IntPoint m_drawStart;
    std::string m_pictureFolder;
    std::function<std::tm()> m_clock;
};

// True from a viewer's construction to its destruction.
bool IsCaptureRunning();

// The screenshot hot key of a main window: unless a viewer is open, freezes
// the screen and runs the viewer modally, giving `onSaved` the saved
// picture's path. Where the display refuses reading the screen nothing opens
// and `refused` is called the first time only.
class ScreenShotHotKey {
public:
    explicit ScreenShotHotKey(ScreenSource& source) : m_source(source) {}
    // False when no viewer ran.
    bool Run(QWidget* parent, const std::function<void(const std::wstring&)>& onSaved,
             const std::function<void()>& refused = {});

private:
    ScreenSource& m_source;
    bool m_toldRefused = false;
};

} // namespace faces
