// The arithmetic of the face windows and the screenshot tracker, as plain
// functions: grid pages and cells, picker cells, where a picture sits in its
// cell, where the preview goes, and the tracker's handles, hit tests and
// drags. Rectangles are (left, top, right, bottom), right and bottom outside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace faces {

struct IntPoint {
    int x = 0;
    int y = 0;
    bool operator==(const IntPoint&) const = default;
};

struct IntRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(IntPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool operator==(const IntRect&) const = default;
};

// ---- Custom-face grid ---------------------------------------------------------

inline constexpr int kGridCellWidth = 38;
inline constexpr int kGridCellHeight = 44;
inline constexpr int kGridColumnStep = 40;
inline constexpr int kGridRowStep = 46;

int FaceGridColumns(int clientWidth);
int FaceGridRows(int clientHeight);
int FaceGridPageSize(int clientWidth, int clientHeight);
int FaceGridPageCount(int count, int pageSize);
// Cells of `count` items: rows from `firstTop`, a row 46 lower each time,
// starting again at `firstTop` where a row would lie below height − 20.
std::vector<IntRect> FaceGridLayout(int count, int clientWidth, int clientHeight, int firstTop);
// Where a picture of the given size is drawn in a grid cell: fitted into a
// 30 × 30 box centred on (left + 19, top + 19); a larger picture is scaled so
// that its longer side is 30.
IntRect FitGridPicture(int pictureWidth, int pictureHeight, const IntRect& cell);
// The links at the bottom right, given the text width of "上一页".
IntRect GridPreviousLinkRect(int clientWidth, int clientHeight, int textWidth);
IntRect GridNextLinkRect(int clientWidth, int clientHeight, int textWidth);

// ---- Face pickers ---------------------------------------------------------------

inline constexpr int kBuiltInFaceCount = 50;
inline constexpr int kBuiltInFaceFirstId = 9001;
inline constexpr int kCustomFaceFirstId = 50;
inline constexpr int kShownCustomFaces = 36;
inline constexpr int kMailFaceCount = 60;

IntRect BuiltInFaceRect(int index);          // 0-49
IntRect CustomFaceRect(int index);           // 0-35
IntRect MailFaceRect(int index, int horizontalGap, int verticalGap);   // 0-59
// Where a custom face's thumbnail goes in the 381 × 94 strip: a 30 × 30 box
// with its corner at ((c mod 12)·32 − 1, (c div 12)·33); larger pictures are
// scaled to fit keeping their aspect ratio, smaller ones keep their size;
// both are centred in the box.
IntRect CustomStripPictureRect(int index, int pictureWidth, int pictureHeight);
// The preview's new corner for a pointer at x: (290, 2) up to x 128, (3, 2)
// above 240 or when the preview is hidden; nothing (stay) otherwise.
std::optional<IntPoint> PreviewPosition(int pointerX, bool previewVisible);

// ---- Screenshot tracker ----------------------------------------------------------

// Handles: 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left, 4 top,
// 5 right, 6 bottom, 7 left, 8 inside; -1 outside.
inline constexpr int kHandleOutside = -1;
inline constexpr int kHandleInside = 8;

IntRect NormaliseRect(const IntRect& rect);
// Bit n set for every handle drawn and hit-tested.
unsigned HandleMask(const IntRect& rect, int handleSize);
// The square of handle n (0-7) of the normalised, one-pixel-inflated rectangle.
IntRect HandleRect(const IntRect& rect, int handleSize, int handle);
int HitTestHandles(const IntRect& rect, int handleSize, IntPoint point);
// The rectangle while handle `handle` is dragged: `start` is the rectangle
// when the drag began at `origin`; the moved edges follow the pointer and the
// minimum size pushes the moving edge out.
IntRect TrackRect(const IntRect& start, int handle, IntPoint origin, IntPoint pointer, int minWidth, int minHeight);
// The part of a normalised selection inside the screen; nothing when empty.
std::optional<IntRect> CaptureRect(const IntRect& selection, int screenWidth, int screenHeight);
// "YYYYmmddHHMMSS" of a local time, then "-n" for n > 0, then ".bmp". The
// fields are zero-padded: unpadded digits make different moments share one
// name (1 Nov and 11 Jan at 1:01:01 both give "2026111111"), and the
// viewer counts up n instead of writing over an earlier capture of the same
// second, which the user may already have inserted somewhere.
std::string CaptureFileName(int year, int month, int day, int hour, int minute, int second, int counter);

} // namespace faces
