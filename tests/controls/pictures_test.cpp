/*
 * Painted controls are compared with exact colours at chosen pixels: separators, a list of
 * pictures with names, a picture preview and a text button. The layout and colour rules are also
 * called directly, which separates a wrong rule from wrong painting. Expected positions in the
 * list follow from its 38-pixel rows and the text start at x 40.
 */
#include "controls_support.h"

#include "controls/picture_controls.h"

using namespace controlstest;

namespace {

TEST(Separator, LinesFor2And3PixelHighSeparators)
{
    // The expected rows put the grey line at (height - 1) / 2 in whole numbers, with the white
    // line right below: row 0 for height 2, row 1 for height 3 and row 2 for height 6. The
    // remaining rows keep the background.
    struct Row {
        int height;
        std::vector<QRgb> rows;   // column 5, top to bottom
    } rows[] = {
        {2, {qRgb(160, 160, 160), qRgb(255, 255, 255)}},
        {3, {qRgb(240, 240, 240), qRgb(160, 160, 160), qRgb(255, 255, 255)}},
        {6, {qRgb(240, 240, 240), qRgb(240, 240, 240), qRgb(160, 160, 160), qRgb(255, 255, 255),
             qRgb(240, 240, 240), qRgb(240, 240, 240)}},
    };
    Owner owner;
    ShowAndActivate(&owner);
    for (const Row& row : rows) {
        CSeparater line(&owner);
        line.setGeometry(0, 0, 80, row.height);
        // The owner is already visible, and a child created after that stays hidden until it is
        // shown itself.
        line.show();
        const QImage image = line.grab().toImage();
        std::vector<QRgb> seen;
        for (int y = 0; y < row.height; ++y)
            seen.push_back(image.pixel(5, y));
        EXPECT_EQ(seen, row.rows) << row.height << " pixels high";
    }
}

TEST(ListBoxEx, EntryLayoutAndSelectionReach)
{
    // The picture is a square as high as the row, starting at x 2, so the text starts at 2 + 38 =
    // 40 and takes the remaining 160 pixels. The selection spans picture and name: 38 + 50 = 88.
    const auto layout = LayoutListEntry(QRect(0, 38, 200, 38), 50);
    EXPECT_EQ(layout.picture, QRect(2, 38, 38, 38));
    EXPECT_EQ(layout.text, QRect(40, 38, 160, 38));
    EXPECT_EQ(layout.selection, QRect(2, 38, 88, 38));
    EXPECT_EQ(LayoutListEntry(QRect(0, 0, 200, 38), 0).selection, QRect(2, 0, 38, 38)) << "empty name";
}

TEST(ListBoxEx, RowsOfPicturesWithNamesCutByAnEllipsis)
{
    Owner owner;
    owner.resize(200, 200);
    CListBoxEx list(&owner);
    list.setGeometry(0, 0, 150, 160);
    QImage red(60, 60, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage empty;
    EXPECT_EQ(list.AddEntry(QStringLiteral("头像一"), &red), 0);
    EXPECT_EQ(list.AddEntry(QString(), &red), 1);
    EXPECT_EQ(list.AddEntry(QStringLiteral("一个非常非常非常非常非常非常长的图片名字.jpg"), &red), 2);
    list.AddEntry(QStringLiteral("无图"), nullptr);   // logged, not drawn
    list.AddEntry(QStringLiteral("坏图"), &empty);
    // The entry hands back the caller's own pointer, not a copy of the image, so the image has to
    // outlive its use by the list.
    EXPECT_EQ(CListBoxEx::EntryPicture(list.item(0)), &red);
    ShowAndActivate(&owner);
    EXPECT_EQ(list.visualItemRect(list.item(0)).height(), 38);

    list.setCurrentRow(0);
    QImage view = list.viewport()->grab().toImage();
    // Measured in the list's own font, because the highlight must end at 40 plus this width; the
    // two samples 2 pixels either side of that point pin the edge down.
    const int nameWidth = QFontMetrics(list.font()).horizontalAdvance(list.item(0)->text());
    EXPECT_EQ(view.pixel(20, 19), QColor(Qt::red).rgb()) << "picture from x 2 to 40";
    EXPECT_EQ(view.pixel(1, 19), qRgb(255, 255, 255));
    EXPECT_EQ(view.pixel(42, 1), qRgb(49, 106, 197)) << "selection behind the name";
    EXPECT_EQ(view.pixel(40 + nameWidth - 2, 1), qRgb(49, 106, 197));
    EXPECT_EQ(view.pixel(40 + nameWidth + 2, 1), qRgb(255, 255, 255)) << "and no further";

    list.setCurrentRow(1);
    view = list.viewport()->grab().toImage();
    // Row 1 starts at y 38, so this samples its vertical middle, at the first column after the
    // picture.
    EXPECT_EQ(view.pixel(40, 38 + 19), qRgb(255, 255, 255)) << "empty name: the selection ends at 40";
    EXPECT_EQ(view.pixel(42, 1), qRgb(255, 255, 255)) << "the first row is no longer selected";

    // The long name is cut with an ellipsis that ends just inside the row;
    // a short name ends far from the edge.
    const auto rightmostInk = [&](int row) {
        // Finds the last dark column right of the picture, or -1 if there is none. The selection
        // blue has a grey value of about 100 and would count as ink, so this works only for
        // unselected rows. The lambda reads the latest grab, in which row 1 is selected and rows 0
        // and 2 are not.
        int right = -1;
        for (int y = row * 38 + 8; y < row * 38 + 30; ++y)
            for (int x = 41; x < view.width(); ++x)
                if (qGray(view.pixel(x, y)) < 128)
                    right = std::max(right, x);
        return right;
    };
    const int width = list.viewport()->width();
    EXPECT_GT(rightmostInk(2), width - 20) << "the ellipsis reaches the edge";
    EXPECT_LT(rightmostInk(2), width);
    EXPECT_LT(rightmostInk(0), width - 40);
    // The text starts at x 40, so the name has width - 40 pixels to fit in. The check confirms
    // that the name really is too long, without which the ink test would prove little.
    const QString shown = QFontMetrics(list.font()).elidedText(list.item(2)->text(), Qt::ElideRight, width - 40);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
}

TEST(ShowHeadStatic, PreviewLeavesTheOwnersPictureAt100By100)
{
    Owner owner;
    owner.resize(150, 150);
    CShowHeadStatic preview(&owner);
    preview.setGeometry(10, 10, 120, 120);
    ShowAndActivate(&owner);
    EXPECT_EQ(preview.grab().toImage().size(), QSize(120, 120)) << "no picture: nothing drawn, no crash";
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    // The control works on the caller's image through this pointer. Painting replaces the 400 x
    // 300 picture by a 100 x 100 one, so its original size and proportions are lost to the owner.
    preview.picture = &picture;
    const QImage shown = preview.grab().toImage();
    EXPECT_EQ(picture.size(), QSize(100, 100));
    EXPECT_EQ(shown.pixel(50, 50), QColor(Qt::darkCyan).rgb());
    EXPECT_NE(shown.pixel(110, 110), QColor(Qt::darkCyan).rgb()) << "only 100 x 100 is drawn";
}

TEST(HyperButton, ColourRules)
{
    EXPECT_EQ(HyperButtonTextColour(false, false), QColor(0, 73, 148));
    EXPECT_EQ(HyperButtonTextColour(false, true), QColor(255, 0, 0));
    // Both flags are set here to prove that the disabled state wins over hovering.
    EXPECT_EQ(HyperButtonTextColour(true, true), QColor(137, 137, 137)) << "disabled stays grey while hovered";
}

TEST(HyperButton, TakesThePanelColourOnceOrKeepsTheGivenOne)
{
    Owner owner;
    owner.resize(300, 120);
    QWidget panel(&owner);
    panel.setGeometry(0, 0, 300, 60);
    // Without this the panel would not paint its own Window colour, the one the first button is
    // meant to pick up.
    panel.setAutoFillBackground(true);
    QPalette colours = panel.palette();
    colours.setColor(QPalette::Window, QColor(220, 235, 250));
    panel.setPalette(colours);
    CHyperButton sampled(&panel);
    sampled.setText(QStringLiteral("下一页"));
    sampled.setGeometry(10, 10, 80, 20);
    CHyperButton given(&owner);
    given.setText(QStringLiteral("全部已读"));
    given.setGeometry(10, 80, 80, 20);
    given.backgroundColour = QColor(255, 255, 255);
    // The flag goes with the colour set above it and makes the button use that colour instead of
    // sampling its parent.
    given.backgroundGiven = true;
    given.handCursor = true;
    ShowAndActivate(&owner);

    EXPECT_EQ(sampled.grab().toImage().pixel(1, 1), qRgb(220, 235, 250));
    // The first paint samples the panel and sets this flag. Later paints reuse the stored colour,
    // which is why the palette change below has no effect on the button.
    EXPECT_TRUE(sampled.backgroundResolved);
    colours.setColor(QPalette::Window, QColor(250, 200, 200));
    panel.setPalette(colours);
    EXPECT_EQ(sampled.grab().toImage().pixel(1, 1), qRgb(220, 235, 250)) << "kept after the panel changed";
    EXPECT_EQ(given.grab().toImage().pixel(1, 1), qRgb(255, 255, 255));

    MoveTo(&given, QPoint(40, 10));
    EXPECT_TRUE(given.hover);
    EXPECT_EQ(given.cursor().shape(), Qt::PointingHandCursor);
    // This point lies outside both the button and the panel, so the pointer has truly left the
    // button.
    MoveTo(&owner, QPoint(290, 110));
    EXPECT_FALSE(given.hover) << "leaving returns to blue at once";
}

} // namespace
