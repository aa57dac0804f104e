/*
 * Checks the buttons in two ways: functions that compute a state word, a strip cell or a layout
 * are compared with tables, and real widgets inside an Owner window are clicked, hovered and
 * grabbed as images. Pressed, hot, disabled and focused come together in one state word, which
 * picks the strip cell and moves the caption. Messages to the owner collect in its received list.
 * The owner is shown and activated before a test moves the mouse or relies on the focus. The
 * send-key option and the program path are shared by the whole program, so the tests that set them
 * tidy up at their end.
 */
#include "controls_support.h"

#include "controls/buttons.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "platform/folders.h"
#include <QTest>

using namespace controlstest;

namespace {

// Pressed is 1, hot 2, focused 8 and disabled 32. The first three rivals exclude each other,
// pressed before hot before disabled, and the focus is added to whichever wins: disabled and
// focused is 32 + 8 = 40.
TEST(VisButtonState, WordFromPressedHotDisabledFocus)
{
    struct Row {
        const char* what;
        bool pressed, hot, disabled, focused;
        unsigned word;
    } rows[] = {
        {"normal", false, false, false, false, 0},
        {"pressed", true, false, false, false, 1},
        {"pressed while hot stays pressed", true, true, false, false, 1},
        {"hot", false, true, false, false, 2},
        {"hot and disabled is hot", false, true, true, false, 2},
        {"disabled", false, false, true, false, 32},
        {"disabled and focused", false, false, true, true, 40},
        {"focused", false, false, false, true, 8},
        {"pressed and focused", true, false, false, true, 9},
    };
    for (const Row& r : rows)
        EXPECT_EQ(VisButtonStateWord(r.pressed, r.hot, r.disabled, r.focused), r.word) << r.what;
}

TEST(VisButton, DoubleClickIsTwoPressesAndTwoClicks)
{
    Owner owner;
    CTextButton button(&owner);
    button.setText(QStringLiteral("发送"));
    button.setGeometry(0, 0, 60, 24);
    ShowAndActivate(&owner);
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    QSignalSpy presses(&button, &QAbstractButton::pressed);
    // Qt delivers the second press of a fast pair as a double-click event. It has to count as a
    // full press and click, or quick clicking would lose every second one.
    DoubleClick(&button, QPoint(30, 12));
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_EQ(presses.count(), 2);
}

TEST(VisButton, TabMovesTheFocusUnlessTheOwnerAskedForTheNotice)
{
    for (bool notify : {false, true}) {
        Owner owner;
        CTextButton first(&owner), second(&owner);
        first.setFocusPolicy(Qt::StrongFocus);
        second.setFocusPolicy(Qt::StrongFocus);
        first.setGeometry(0, 0, 50, 20);
        second.setGeometry(60, 0, 50, 20);
        // With the flag set the Tab key is turned into a message to the owner, which then decides
        // about the focus itself; without it Qt's usual tab order applies.
        first.tabNotifiesParent = notify;
        ShowAndActivate(&owner);
                first.setFocus();
        ASSERT_TRUE(first.hasFocus());
        QTest::keyClick(&first, Qt::Key_Tab);
        if (notify) {
            EXPECT_TRUE(first.hasFocus()) << "the focus stays";
            EXPECT_EQ(owner.received, (std::vector<Received>{{WM_CTRL_TAB_PRESSED, 0, 0}}));
        } else {
            EXPECT_TRUE(second.hasFocus()) << "the focus moves on";
            EXPECT_TRUE(owner.received.empty());
        }
    }
}

TEST(VisButton, TooltipFollowsTheSendKeyOptionOnceApplied)
{
    Owner owner;
    CTextButton button(&owner);
    button.setGeometry(0, 0, 60, 24);
    button.CreateToolTip(QStringLiteral("发送消息"));
    ShowAndActivate(&owner);
    MoveTo(&button, QPoint(5, 5));
    EXPECT_EQ(button.toolTip(), QStringLiteral("发送消息")) << "before the settings page was applied";

    // The text is chosen when the mouse moves over the button, not when the option changes, so
    // each change below is followed by a move to a new point. While this flag is 0, the tooltip
    // given at creation stays.
    SendOptionChanged = 1;
    SendByCtrlEnter = 1;
    MoveTo(&button, QPoint(6, 6));
    EXPECT_EQ(button.toolTip(), QStringLiteral("按Ctrl+Enter键发送消息，按Enter键换行"));
    SendByCtrlEnter = 0;
    MoveTo(&button, QPoint(7, 7));
    EXPECT_EQ(button.toolTip(), QStringLiteral("按Enter键发送消息，按Ctrl+Enter键换行"));

    CTextButton plain(&owner);   // no tooltip: nothing to change
    MoveTo(&plain, QPoint(1, 1));
    EXPECT_TRUE(plain.toolTip().isEmpty());
    // Later tests in the same program read this flag too, so it must not stay set.
    SendOptionChanged = 0;
}

TEST(VisButton, ToggleAndNotifyFlipsOnlyCheckableButtons)
{
    Owner owner;
    CTextButton push(&owner), check(&owner);
    check.setCheckable(true);
    check.controlId = 1207;
    // A button that is not checkable neither changes nor tells the owner. A checkable one flips
    // first and then reports its control id together with its handle.
    push.ToggleAndNotify();
    EXPECT_TRUE(owner.received.empty());
    check.ToggleAndNotify();
    EXPECT_TRUE(check.isChecked());
    EXPECT_EQ(owner.received,
              (std::vector<Received>{{ctl::WM_COMMAND, 1207, ControlHandle(&check)}}));
}

TEST(VisButton, HoverMakesHotAndLeavingClearsIt)
{
    Owner owner;
    owner.resize(200, 100);
    CTextButton button(&owner);
    button.setGeometry(10, 10, 60, 24);
    ShowAndActivate(&owner);
    // Starts from a known place outside the button, which covers x 10 to 69 and y 10 to 33, so
    // that the next move really enters it.
    MoveTo(&owner, QPoint(150, 80));
    EXPECT_FALSE(button.IsHot());
    MoveTo(&owner, QPoint(20, 20));
    EXPECT_TRUE(button.IsHot());
    // The focus bit is masked out because activating the window may have given the button the
    // focus.
    EXPECT_EQ(button.StateWord() & ~VISBTN_FOCUS, VISBTN_HOT);
    MoveTo(&owner, QPoint(150, 80));
    EXPECT_FALSE(button.IsHot());
}

// Hot is looked at before pressed, so a word with both bits gives cell 1. VisButtonStateWord does
// not produce that word, as it reports pressed alone. The focus bit has no influence on the cell.
TEST(ImageStrip, CellForEachState)
{
    struct Row {
        unsigned state;
        int cell;
    } rows[] = {{0, 0}, {VISBTN_HOT, 1}, {VISBTN_PRESSED, 2}, {VISBTN_DISABLED, 3},
                {VISBTN_FOCUS, 0}, {VISBTN_HOT | VISBTN_FOCUS, 1}, {VISBTN_DISABLED | VISBTN_FOCUS, 3},
                {VISBTN_HOT | VISBTN_PRESSED, 1}};
    for (const Row& r : rows)
        EXPECT_EQ(ImageStripCell(r.state), r.cell) << r.state;
}

// Paints the cells in strip order, so a sampled colour tells the state: red normal, green hot,
// blue pressed, grey disabled.
QPixmap FourCellStrip(int w, int h)
{
    QPixmap strip(4 * w, h);
    QPainter p(&strip);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::gray};
    for (int i = 0; i < 4; ++i)
        p.fillRect(i * w, 0, w, h, colours[i]);
    return strip;
}

TEST(ImageButton, ShowsTheStateCellAndLeavesTheRestUndrawn)
{
    Owner owner;
    owner.resize(200, 60);
    owner.setAutoFillBackground(true);
    QPalette palette = owner.palette();
    palette.setColor(QPalette::Window, Qt::magenta);
    owner.setPalette(palette);
    const QPixmap strip = FourCellStrip(48, 19);
    CImageButton button(&owner);
    // The button is given a pointer to the strip, so the strip is declared before it and outlives
    // it.
    button.bitmap = &strip;
    button.cellWidth = 48;
    button.cellHeight = 19;
    button.setGeometry(10, 10, 60, 25);   // larger than a cell
    ShowAndActivate(&owner);

    // Grabs the owner and not the button, so that places the button leaves undrawn show the
    // magenta behind it. The 48 by 19 cell keeps its size in the 60 by 25 button, which leaves x =
    // 55 and y = 22 outside.
    auto at = [&](QPoint p) { return owner.grab().toImage().pixel(button.mapTo(&owner, p)); };
    EXPECT_EQ(at({5, 5}), QColor(Qt::red).rgb()) << "normal cell";
    EXPECT_EQ(at({55, 5}), QColor(Qt::magenta).rgb()) << "right of the cell: the owner shows through";
    EXPECT_EQ(at({5, 22}), QColor(Qt::magenta).rgb()) << "below the cell";
    MoveTo(&owner, QPoint(20, 20));
    EXPECT_EQ(at({5, 5}), QColor(Qt::green).rgb()) << "hot cell";
    button.setDown(true);
    EXPECT_EQ(at({5, 5}), QColor(Qt::blue).rgb()) << "pressed while hot: the state word says pressed";
    MoveTo(&owner, QPoint(150, 50));
    EXPECT_EQ(at({5, 5}), QColor(Qt::blue).rgb()) << "pressed cell";
    button.setDown(false);
    button.setEnabled(false);
    EXPECT_EQ(at({5, 5}), QColor(Qt::gray).rgb()) << "disabled cell";
    // Hot goes before disabled in the state word, so moving back over the disabled button changes
    // grey to green.
    MoveTo(&owner, QPoint(20, 20));
    EXPECT_EQ(at({5, 5}), QColor(Qt::green).rgb()) << "hot and disabled: the hot cell";
}

TEST(TextButton, CaptionMovesOnePixelWhilePressed)
{
    EXPECT_EQ(TextCaptionRect(QRect(0, 0, 60, 20), VISBTN_PRESSED), QRect(1, 1, 60, 20));
    EXPECT_EQ(TextCaptionRect(QRect(0, 0, 60, 20), VISBTN_HOT | VISBTN_FOCUS), QRect(0, 0, 60, 20));

    Owner owner;
    CTextButton button(&owner);
    button.setText(QStringLiteral("I"));
    button.setGeometry(0, 0, 40, 20);
    ShowAndActivate(&owner);
    const QImage normal = button.grab().toImage();
    button.setDown(true);
    const QImage pressed = button.grab().toImage();
    // Shifting the pressed picture back by one pixel must give the normal one; the copies are 39
    // by 19 because one column and one row fall off the edge. The check after it guards against a
    // caption that was never drawn, which would make both pictures equal.
    EXPECT_EQ(pressed.copy(1, 1, 39, 19), normal.copy(0, 0, 39, 19));
    EXPECT_NE(pressed, normal);
}

TEST(MailTextButton, FramedGreyRamp)
{
    Owner owner;
    CMailTextButton button(&owner);
    button.setGeometry(0, 0, 40, 24);
    ShowAndActivate(&owner);
    const QImage face = button.grab().toImage();
    // Column 0 and the bottom right corner belong to the grey frame, column 1 to a white line
    // inside it.
    EXPECT_EQ(face.pixel(0, 10), ColorRefRgb(0x707070));
    EXPECT_EQ(face.pixel(39, 23), ColorRefRgb(0x707070));
    EXPECT_EQ(face.pixel(1, 10), ColorRefRgb(0xFFFFFF));
    const QRgb expected[] = {0xEFEFEF, 0xEDEDED, 0xEDEDED, 0xECECEC, 0xECECEC, 0xEBEBEB, 0xEBEBEB,
                             0xE3E3E3, 0xDDDDDD, 0xDBDBDB, 0xDBDBDB, 0xDBDBDB, 0xD8D8D8};
    // The ramp starts at row 2 below frame and white line. Its 13 colours reach row 14, and the
    // last one goes on down to the bottom edge.
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(face.pixel(20, 2 + i), ColorRefRgb(expected[i])) << "row " << 2 + i;
    EXPECT_EQ(face.pixel(20, 21), ColorRefRgb(0xD8D8D8)) << "down to the bottom";
}

// The icon is centred in height: (32 - 16) / 2 = 8. The caption starts at the icon's width, 4 less
// with the mark, and the mark sits 11 from the right, at 89. Pressing moves everything by 1 and
// the icon by one more to the right, so 6 becomes 8 and 89 becomes 90.
TEST(IconButton, MarginsForIconWidthsAndTheDropDownMark)
{
    struct Row {
        const char* what;
        int iconWidth;
        bool mark, pressed;
        int iconLeft, iconTop, captionLeft, markLeft;
    } rows[] = {
        {"32-pixel icon: 2 from the edge", 32, false, false, 2, 0, 32, 89},
        {"16-pixel icon: 6 from the edge", 16, false, false, 6, 8, 16, 89},
        {"24-pixel icon: no margin", 24, false, false, 0, 4, 24, 89},
        {"16 with the mark: caption 4 less", 16, true, false, 6, 8, 12, 89},
        {"pressed: face 1, icon 1 more right", 16, false, true, 8, 9, 17, 90},
    };
    for (const Row& r : rows) {
        const auto layout = LayoutIconButton(QRect(0, 0, 100, 32), r.iconWidth, r.iconWidth, r.mark, r.pressed);
        EXPECT_EQ(layout.iconTopLeft, QPoint(r.iconLeft, r.iconTop)) << r.what;
        EXPECT_EQ(layout.caption.left(), r.captionLeft) << r.what;
        EXPECT_EQ(layout.markTopLeft.x(), r.markLeft) << r.what;
    }
    // The mark is 4 rows high, so a height of 24 leaves 10 rows above and 10 below.
    EXPECT_EQ(LayoutIconButton(QRect(0, 0, 100, 24), 16, 16, true, false).markTopLeft.y(), 10);
}

TEST(IconButton, DrawsTheMarkAndLightsUpWhenHot)
{
    Owner owner;
    owner.resize(200, 60);
    CIconButton button(&owner);
    button.setGeometry(0, 0, 80, 24);
    QPixmap icon(16, 16);
    icon.fill(Qt::darkGreen);
    button.SetIcon(QIcon(icon), 16, 16, true);
    ShowAndActivate(&owner);
    QImage face = button.grab().toImage();
    EXPECT_EQ(face.pixel(2, 2), ColorRefRgb(0xEEEEEE));
    // The icon starts at (6, 4), as (24 - 16) / 2 = 4, and the sample lies 8 further in both
    // directions, at its middle.
    EXPECT_EQ(face.pixel(6 + 8, 4 + 8), QColor(Qt::darkGreen).rgb()) << "icon 6 from the left, centred";
    EXPECT_EQ(face.pixel(80 - 11, 10), qRgb(0, 0, 0)) << "mark's top row";
    // The mark starts at x = 69 and narrows to a single point 3 pixels in and 3 rows down.
    EXPECT_EQ(face.pixel(80 - 11 + 3, 13), qRgb(0, 0, 0)) << "mark's point";
    MoveTo(&owner, QPoint(3, 3));
    EXPECT_TRUE(button.IsHot());
    EXPECT_EQ(button.grab().toImage().pixel(2, 2), ColorRefRgb(0xEEEE00));
    MoveTo(&owner, QPoint(150, 50));
    EXPECT_FALSE(button.IsHot());
}

TEST(PictelButton, LoadsPicturesAndShowsThreeRingsWhenEmpty)
{
    QTemporaryDir dir;
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    ASSERT_TRUE(picture.save(dir.filePath(QStringLiteral("me.jpg.png")), "PNG"));   // a misleading name
    QFile bad(dir.filePath(QStringLiteral("bad.png")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();

    Owner owner;
    CPictelButton button(&owner);
    button.setGeometry(0, 0, 30, 30);
    ShowAndActivate(&owner);
    // An empty path and a file that holds no picture both fail quietly, and the button keeps
    // drawing its rings around nothing.
    EXPECT_FALSE(button.LoadImageFile(QString()));
    EXPECT_FALSE(button.LoadImageFile(dir.filePath(QStringLiteral("bad.png"))));
    EXPECT_TRUE(button.Image().isNull());
    QImage face = button.grab().toImage();
    EXPECT_EQ(face.pixel(0, 15), ColorRefRgb(0xAE8360));
    EXPECT_EQ(face.pixel(1, 15), ColorRefRgb(0x5A3920));
    EXPECT_EQ(face.pixel(2, 15), ColorRefRgb(0x5A3920));

    EXPECT_TRUE(button.LoadImageFile(dir.filePath(QStringLiteral("me.jpg.png"))));
    face = button.grab().toImage();
    EXPECT_EQ(face.pixel(15, 15), QColor(Qt::yellow).rgb()) << "stretched inside the rings";
    EXPECT_EQ(face.pixel(0, 15), ColorRefRgb(0xAE8360));
    // Loading from a file drops the old picture even when it fails. Loading a resource, tested
    // next, keeps it, so the two must not be made alike without looking at their callers.
    EXPECT_FALSE(button.LoadImageFile(dir.filePath(QStringLiteral("bad.png"))));
    EXPECT_TRUE(button.Image().isNull()) << "a failed load leaves the button empty";
}

TEST(PictelButton, LoadsTheProgramsBitmapResourceById)
{
    QTemporaryDir program;
    // The path is global to the program and is put back at the end. It is set with a slash at its
    // end, and the resource files are laid out in res below it.
    const std::wstring before = platform::GetAppPath();
    platform::SetAppPath(program.path().toStdWString() + L"/");
    QDir(program.path()).mkpath(QStringLiteral("res"));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::cyan);
    // The build ships the pictures as PNG files.
    ASSERT_TRUE(picture.save(program.filePath(QStringLiteral("res/247.png")), "PNG"));
    ASSERT_TRUE(picture.save(program.filePath(QStringLiteral("res/248.bmp")), "BMP"));
    {
        // The block closes the file, and so writes its bytes out, before the button tries to read
        // it.
        QFile damaged(program.filePath(QStringLiteral("res/250.png")));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write("not a picture");
    }

    CPictelButton button;
    // The id becomes the file name, 247 to res/247.png. The three failing ids cover another
    // format, no file at all and damaged content, and none of them may touch the cyan picture.
    EXPECT_TRUE(button.LoadImageResource(247));
    EXPECT_EQ(button.Image().pixel(3, 3), QColor(Qt::cyan).rgb());
    EXPECT_FALSE(button.LoadImageResource(248)) << "only the PNG file is read";
    EXPECT_FALSE(button.LoadImageResource(249)) << "no such resource";
    EXPECT_FALSE(button.LoadImageResource(250)) << "a file that is no picture";
    EXPECT_EQ(button.Image().pixel(3, 3), QColor(Qt::cyan).rgb()) << "a failed load keeps the picture";
    platform::SetAppPath(before);
}

} // namespace
