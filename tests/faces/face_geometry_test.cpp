/*
 * Checks the arithmetic that places pictures on the face grid and the pickers, and that drags and
 * clips the capture rectangle. The functions take and return plain numbers and rectangles, so no
 * window or picture file is needed, and the tests share no state. Rectangles are left, top, right,
 * bottom with the last two edges exclusive: {8, 20, 46, 64} is 38 wide and 44 high.
 */
#include "faces/face_geometry.h"

#include <gtest/gtest.h>

using namespace faces;

TEST(FaceGridGeometry, PagesOfSixByNine)
{
    // Client size giving 6 rows of 9 columns.
    const int width = 16 + 9 * 40, height = 32 + 6 * 46;
    EXPECT_EQ(FaceGridColumns(width), 9);
    EXPECT_EQ(FaceGridRows(height), 6);
    EXPECT_EQ(FaceGridPageSize(width, height), 54);
    EXPECT_EQ(FaceGridPageCount(55, 54), 2);
    EXPECT_EQ(FaceGridPageCount(54, 54), 1);
    EXPECT_EQ(FaceGridPageCount(0, 54), 0);
    // A page size of 0 must give 0 pages, not a division by zero.
    EXPECT_EQ(FaceGridPageCount(3, 0), 0);

    const auto cells = FaceGridLayout(55, width, height, 20);
    ASSERT_EQ(cells.size(), 55u);
    EXPECT_EQ(cells[0], (IntRect{8, 20, 46, 64}));
    EXPECT_EQ(cells[1].left, 48);
    EXPECT_EQ(cells[9].top, 66);
    EXPECT_EQ(cells[54], cells[0]);   // the next page reuses the cells
}

TEST(FaceGridGeometry, PicturesFitTheirCell)
{
    const IntRect cell{8, 20, 46, 64};
    // 60 x 20 is drawn 30 x 10, 4 pixels from the left, centred vertically.
    const IntRect wide = FitGridPicture(60, 20, cell);
    EXPECT_EQ(wide.Width(), 30);
    EXPECT_EQ(wide.Height(), 10);
    EXPECT_EQ(wide.left, cell.left + 4);
    // The centre lies 19 below the cell's top, half the cell's width of 38 and not half its height
    // of 44: 34 + 5 = 20 + 19.
    EXPECT_EQ(wide.top + wide.Height() / 2, cell.top + 19);
    const IntRect tall = FitGridPicture(20, 60, cell);
    EXPECT_EQ(tall.top, cell.top + 4);
    EXPECT_EQ(tall.Width(), 10);
    const IntRect small = FitGridPicture(16, 16, cell);
    EXPECT_EQ(small, (IntRect{19, 31, 35, 47}));
}

TEST(FacePickerGeometry, CellsAndPreview)
{
    EXPECT_EQ(BuiltInFaceRect(0), (IntRect{2, 2, 34, 35}));
    // Twelve faces to a row, 32 apart and 33 down, put face 13 in column 1 of row 1, at 2 + 32 and
    // 2 + 33.
    EXPECT_EQ(BuiltInFaceRect(13), (IntRect{34, 35, 66, 68}));
    EXPECT_EQ(CustomFaceRect(12), (IntRect{1, 199, 33, 232}));
    EXPECT_EQ(MailFaceRect(11, 3, 4), (IntRect{36, 38, 63, 64}));
    EXPECT_EQ(MailFaceRect(59, 3, 4).right, 6 + 9 * 30 + 27);
    EXPECT_EQ(CustomStripPictureRect(0, 60, 30), (IntRect{-1, 7, 29, 22}));
    EXPECT_EQ(CustomStripPictureRect(1, 10, 10), (IntRect{41, 10, 51, 20}));

    EXPECT_EQ(PreviewPosition(100, true), (IntPoint{290, 2}));
    EXPECT_EQ(PreviewPosition(300, true), (IntPoint{3, 2}));
    EXPECT_EQ(PreviewPosition(200, false), (IntPoint{3, 2}));
    EXPECT_FALSE(PreviewPosition(129, true).has_value());
    EXPECT_FALSE(PreviewPosition(240, true).has_value());
}

TEST(TrackerGeometry, NormaliseHandlesAndHits)
{
    EXPECT_EQ(NormaliseRect({50, 60, 10, 20}), (IntRect{10, 20, 50, 60}));

    // Small rectangle: corners only; wide enough: side handles too.
    EXPECT_EQ(HandleMask({0, 0, 16, 16}, 4), 0x0Fu);
    EXPECT_EQ(HandleMask({0, 0, 17, 16}, 4), 0x0Fu | 0xA0u);
    EXPECT_EQ(HandleMask({0, 0, 16, 17}, 4), 0x0Fu | 0x50u);
    EXPECT_EQ(HandleMask({100, 100, 0, 0}, 4), 0xFFu);

    const IntRect r{100, 100, 200, 180};
    EXPECT_EQ(HandleRect(r, 4, 0), (IntRect{97, 97, 101, 101}));
    EXPECT_EQ(HandleRect(r, 4, 2), (IntRect{199, 179, 203, 183}));
    // Handles 0 to 3 are the corners clockwise from the top left, 4 to 7 the sides clockwise from
    // the top, 8 is the inside and -1 a miss.
    struct Case {
        IntPoint p;
        int handle;
    } cases[] = {
        {{98, 98}, 0}, {{201, 98}, 1}, {{201, 181}, 2}, {{98, 181}, 3}, {{150, 98}, 4},
        {{201, 140}, 5}, {{150, 181}, 6}, {{98, 140}, 7}, {{150, 140}, 8}, {{10, 10}, -1}, {{205, 140}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HitTestHandles(r, 4, c.p), c.handle) << c.p.x << "," << c.p.y;
        // An inverted rectangle hits the same handles.
        EXPECT_EQ(HitTestHandles({200, 180, 100, 100}, 4, c.p), c.handle);
    }
}

TEST(TrackerGeometry, DragsKeepTheMinimumSize)
{
    const IntRect r{100, 100, 200, 180};
    EXPECT_EQ(TrackRect(r, 2, {200, 180}, {250, 230}, 8, 8), (IntRect{100, 100, 250, 230}));
    EXPECT_EQ(TrackRect(r, 8, {150, 150}, {160, 140}, 8, 8), (IntRect{110, 90, 210, 170}));
    // The right edge is dragged towards 20 but stops at 100 + 8 = 108; below, the left edge stops
    // at 200 - 8 = 192. The opposite edge stays put.
    EXPECT_EQ(TrackRect(r, 5, {200, 140}, {20, 140}, 8, 8), (IntRect{100, 100, 108, 180}));   // pushed out
    EXPECT_EQ(TrackRect(r, 0, {100, 100}, {300, 100}, 8, 8), (IntRect{192, 100, 200, 180}));
    EXPECT_EQ(TrackRect(r, -1, {0, 0}, {5, 5}, 8, 8), r);
}

TEST(TrackerGeometry, CaptureRectanglesAndNames)
{
    EXPECT_EQ(CaptureRect({50, 40, 10, 20}, 800, 600), (IntRect{10, 20, 50, 40}));
    EXPECT_EQ(CaptureRect({-10, -5, 900, 700}, 800, 600), (IntRect{0, 0, 800, 600}));
    EXPECT_FALSE(CaptureRect({10, 10, 10, 50}, 800, 600).has_value());
    EXPECT_FALSE(CaptureRect({900, 700, 950, 750}, 800, 600).has_value());

    // A last argument of 0 adds no suffix. Without padding, the two times compared below would
    // both read 2026111111.
    EXPECT_EQ(CaptureFileName(2026, 1, 2, 3, 4, 5, 0), "20260102030405.bmp");
    EXPECT_EQ(CaptureFileName(2026, 11, 12, 13, 14, 15, 2), "20261112131415-2.bmp");
    // Unpadded names of different times could collide; padded ones cannot.
    EXPECT_NE(CaptureFileName(2026, 1, 11, 1, 1, 1, 0), CaptureFileName(2026, 11, 1, 1, 1, 1, 0));
}

TEST(FaceGridGeometry, EveryPageStartsAtTheFirstRow)
{
    // Height with room for a fifth row position but a page of four rows.
    const int width = 16 + 9 * 40, height = 32 + 4 * 46 + 40;
    ASSERT_EQ(FaceGridRows(height), 4);
    // Four rows of nine make 36 a page. A fifth row would span 25 + 4 * 46 = 209 to 253 and still
    // fit the height of 256, so cell 36 has to wrap by page size, not by the room left.
    const auto cells = FaceGridLayout(37, width, height, 25);
    EXPECT_EQ(cells[36], cells[0]);
}
