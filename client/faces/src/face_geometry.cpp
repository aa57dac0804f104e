/*
 * Turns client sizes, positions and pointer coordinates into rectangles for the paged face grid,
 * the chat and mail pickers, and the screenshot selection. The functions keep no state, so a
 * result depends on the arguments alone and drawing and hit testing agree as long as both pass the
 * same values. The grid functions build on each other: columns and rows give the page size, which
 * gives the page count and the point where the layout starts a new page. For the selection,
 * HitTestHandles names the handle under the pointer, TrackRect moves the edges that handle
 * controls, and CaptureRect cuts the result to the screen.
 */
#include "faces/face_geometry.h"

#include <algorithm>
#include <cstdio>

namespace faces {

// The 16 pixels are the side margins, 8 of them left of the first cell. A partly fitting column is
// not counted, and a window narrower than the margins gives 0 rather than a negative count.
int FaceGridColumns(int clientWidth) { return std::max(0, (clientWidth - 16) / kGridColumnStep); }
int FaceGridRows(int clientHeight) { return std::max(0, (clientHeight - 32) / kGridRowStep); }
int FaceGridPageSize(int clientWidth, int clientHeight)
{
    return FaceGridColumns(clientWidth) * FaceGridRows(clientHeight);
}

// A started page counts as a whole one: 45 faces at 20 a page give 3. No faces give 0 pages, and a
// window too small for a single cell also gives 0 instead of dividing by zero.
int FaceGridPageCount(int count, int pageSize)
{
    if (pageSize <= 0) {
        return 0;
    }
    return count / pageSize + (count % pageSize != 0 ? 1 : 0);
}

// Lays out all positions, not just one page, so cells of different pages share coordinates: with 5
// columns and 2 rows, cell 10 lands exactly on cell 0. The caller has to pick out the current
// page's range.
std::vector<IntRect> FaceGridLayout(int count, int clientWidth, int clientHeight, int firstTop)
{
    std::vector<IntRect> cells;
    const int columns = FaceGridColumns(clientWidth);
    // The result is empty here even when count is positive, so check its size before indexing it
    // by position.
    if (columns <= 0) {
        return cells;
    }
    cells.reserve(static_cast<size_t>(std::max(0, count)));
    // A page holds FaceGridRows rows; the next page starts at the first row
    // again even where the height would leave room for one row more: that
    // row would hold the next page's first faces, which that page would then
    // draw below its others, over the links.
    const int rows = FaceGridRows(clientHeight);
    int top = firstTop;
    int row = 0;
    for (int i = 0; i < count; ++i) {
        const int k = i % columns;
        if (i > 0 && k == 0) {
            top += kGridRowStep;
            ++row;
            if (top > clientHeight - 20 || (rows > 0 && row % rows == 0)) {
                top = firstTop;
            }
        }
        const int left = 8 + kGridColumnStep * k;
        cells.push_back({left, top, left + kGridCellWidth, top + kGridCellHeight});
    }
    return cells;
}

namespace {

// Fits a picture into a 30 × 30 box with corner (x, y), centred.
IntRect FitBox(int x, int y, int width, int height)
{
    int w = width;
    int h = height;
    // The longer side becomes 30 and the other follows in proportion: 60 × 40 becomes 30 × 20,
    // placed 5 pixels below the box's top. Smaller pictures are never enlarged. The lower bound of
    // 1 keeps a 300 × 2 strip from vanishing, as 2 * 30 / 300 is 0.
    if (w > 30 || h > 30) {
        if (w >= h) {
            h = std::max(1, h * 30 / w);
            w = 30;
        } else {
            w = std::max(1, w * 30 / h);
            h = 30;
        }
    }
    const int left = x + (30 - w) / 2;
    const int top = y + (30 - h) / 2;
    return {left, top, left + w, top + h};
}

} // namespace

IntRect FitGridPicture(int pictureWidth, int pictureHeight, const IntRect& cell)
{
    if (pictureWidth > 30 || pictureHeight > 30) {
        return FitBox(cell.left + 4, cell.top + 4, pictureWidth, pictureHeight);
    }
    // 19 is the centre of the 30-pixel box that starts 4 pixels into the cell (4 + 15), so small
    // and shrunk pictures share a centre.
    const int left = cell.left + 19 - pictureWidth / 2;
    const int top = cell.top + 19 - pictureHeight / 2;
    return {left, top, left + pictureWidth, top + pictureHeight};
}

// Ends 10 pixels left of the next link, both measured from the right edge: width 300 and text
// width 40 give 202 to 242 here and 252 to 292 there. Both links assume the same text width.
IntRect GridPreviousLinkRect(int clientWidth, int clientHeight, int textWidth)
{
    return {clientWidth - 2 * textWidth - 18, clientHeight - 16, clientWidth - textWidth - 18, clientHeight};
}

IntRect GridNextLinkRect(int clientWidth, int clientHeight, int textWidth)
{
    return {clientWidth - textWidth - 8, clientHeight - 16, clientWidth - 8, clientHeight};
}

// The index counts from 0, twelve faces to a row; index 49 is in column 1 of row 4, at (34, 134).
IntRect BuiltInFaceRect(int index)
{
    const int left = (index % 12) * 32 + 2;
    const int top = (index / 12) * 33 + 2;
    return {left, top, left + 32, top + 33};
}

IntRect CustomFaceRect(int index)
{
    const int left = (index % 12) * 32 + 1;
    const int top = (index / 12) * 33 + 166;
    return {left, top, left + 32, top + 33};
}

// Ten faces to a row, the gaps being added to a 27 × 26 cell: index 23 with gaps 3 and 4 starts at
// (96, 68).
IntRect MailFaceRect(int index, int horizontalGap, int verticalGap)
{
    const int left = 6 + (index % 10) * (27 + horizontalGap);
    const int top = 8 + (index / 10) * (26 + verticalGap);
    return {left, top, left + 27, top + 26};
}

// Uses the same 32 × 33 spacing as CustomFaceRect but without its offset on the panel, as the
// result is relative to the strip image.
IntRect CustomStripPictureRect(int index, int pictureWidth, int pictureHeight)
{
    return FitBox((index % 12) * 32 - 1, (index / 12) * 33, pictureWidth, pictureHeight);
}

std::optional<IntPoint> PreviewPosition(int pointerX, bool previewVisible)
{
    if (pointerX <= 128) {
        return IntPoint{290, 2};
    }
    if (pointerX > 240 || !previewVisible) {
        return IntPoint{3, 2};
    }
    // Between 129 and 240 a visible preview gets no new position, so it does not jump from side to
    // side while the pointer moves about the middle.
    return std::nullopt;
}

IntRect NormaliseRect(const IntRect& rect)
{
    return {std::min(rect.left, rect.right), std::min(rect.top, rect.bottom), std::max(rect.left, rect.right),
            std::max(rect.top, rect.bottom)};
}

unsigned HandleMask(const IntRect& rect, int handleSize)
{
    const IntRect r = NormaliseRect(rect);
    // Bit n stands for handle n of HandleRect; the corners, 0 to 3, are present at every size.
    unsigned mask = 0x0F;
    if (r.Width() - 3 * handleSize >= 5) {
        mask |= (1u << 5) | (1u << 7);
    }
    if (r.Height() - 3 * handleSize >= 5) {
        mask |= (1u << 4) | (1u << 6);
    }
    return mask;
}

// Corners are numbered 0 to 3 clockwise from the top left, edge middles 4 to 7 clockwise from the
// top. Handles are centred on a frame one pixel outside the selection: for a left top corner at
// (10, 10) and size 4, handle 0 covers 7 to 11 both ways.
IntRect HandleRect(const IntRect& rect, int handleSize, int handle)
{
    const IntRect r = NormaliseRect(rect);
    const int left = r.left - 1, top = r.top - 1, right = r.right + 1, bottom = r.bottom + 1;
    const int midX = (left + right) / 2, midY = (top + bottom) / 2;
    IntPoint c;
    switch (handle) {
    case 0: c = {left, top}; break;
    case 1: c = {right, top}; break;
    case 2: c = {right, bottom}; break;
    case 3: c = {left, bottom}; break;
    case 4: c = {midX, top}; break;
    case 5: c = {right, midY}; break;
    case 6: c = {midX, bottom}; break;
    default: c = {left, midY}; break;
    }
    const int x = c.x - handleSize / 2;
    const int y = c.y - handleSize / 2;
    return {x, y, x + handleSize, y + handleSize};
}

int HitTestHandles(const IntRect& rect, int handleSize, IntPoint point)
{
    const IntRect r = NormaliseRect(rect);
    const int grow = handleSize / 2 + 1;
    const IntRect outer{r.left - 1 - grow, r.top - 1 - grow, r.right + 1 + grow, r.bottom + 1 + grow};
    if (!outer.Contains(point)) {
        return kHandleOutside;
    }
    const unsigned mask = HandleMask(r, handleSize);
    // Handles are tried before the inside, and corners before edge middles, so where they overlap
    // on a small selection the corner wins.
    for (int h = 0; h < 8; ++h) {
        if ((mask & (1u << h)) != 0 && HandleRect(r, handleSize, h).Contains(point)) {
            return h;
        }
    }
    const IntRect inside{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1};
    return inside.Contains(point) ? kHandleInside : kHandleOutside;
}

// Works from the rectangle and pointer position at the start of the drag, not from the previous
// step, so an edge held at the minimum size follows the pointer again once it comes back.
IntRect TrackRect(const IntRect& start, int handle, IntPoint origin, IntPoint pointer, int minWidth, int minHeight)
{
    const int dx = pointer.x - origin.x;
    const int dy = pointer.y - origin.y;
    IntRect r = start;
    bool left = false, top = false, right = false, bottom = false;
    switch (handle) {
    case 0: left = top = true; break;
    case 1: right = top = true; break;
    case 2: right = bottom = true; break;
    case 3: left = bottom = true; break;
    case 4: top = true; break;
    case 5: right = true; break;
    case 6: bottom = true; break;
    case 7: left = true; break;
    case kHandleInside: left = top = right = bottom = true; break;
    default: return start;
    }
    if (left) r.left += dx;
    if (right) r.right += dx;
    if (top) r.top += dy;
    if (bottom) r.bottom += dy;
    // Moving the whole selection keeps its size, so the minimum does not apply.
    if (handle == kHandleInside) {
        return r;
    }
    // The dragged edge gives way and the opposite one stays: dragging the left edge of 10 to 50 by
    // 38 would leave 2 pixels, so with a minimum of 8 it stops at 42. This also keeps a drag past
    // the opposite edge from turning the rectangle over.
    if (r.right - r.left < minWidth) {
        if (left) r.left = r.right - minWidth; else r.right = r.left + minWidth;
    }
    if (r.bottom - r.top < minHeight) {
        if (top) r.top = r.bottom - minHeight; else r.bottom = r.top + minHeight;
    }
    return r;
}

std::optional<IntRect> CaptureRect(const IntRect& selection, int screenWidth, int screenHeight)
{
    const IntRect n = NormaliseRect(selection);
    if (n.IsEmpty()) {
        return std::nullopt;
    }
    const IntRect r{std::max(0, n.left), std::max(0, n.top), std::min(screenWidth, n.right),
                    std::min(screenHeight, n.bottom)};
    // Clipping can use up a selection that had an area, when it lies wholly off the screen.
    if (r.IsEmpty()) {
        return std::nullopt;
    }
    return r;
}

// Zero padding keeps names in time order when sorted as text. A counter above 0 adds "-1", "-2"
// and so on, which tells apart pictures taken within the same second.
std::string CaptureFileName(int year, int month, int day, int hour, int minute, int second, int counter)
{
    char text[64];
    if (counter > 0) {
        std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d-%d.bmp", year, month, day, hour, minute, second,
                      counter);
    } else {
        std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.bmp", year, month, day, hour, minute, second);
    }
    return text;
}

} // namespace faces
