/*
 * Each control is built as a real widget and driven through its public calls or simulated input,
 * then judged by its state, by the messages its owner recorded or by grabbed pixels. Tests that
 * depend on layout or painting place the controls on an Owner and show it first. The menu and
 * toolbar tests need no visible window, since they look only at actions, icons and images.
 */
#include "controls_support.h"

#include "controls/panels.h"

#include <QAbstractItemView>
#include <QMenu>
#include <QTemporaryDir>

#include <set>

using namespace controlstest;

namespace {

TEST(ChildDialog, APressOnAnEmptySpotAsksTheCardToMove)
{
    Owner card;   // the card the panel sits on
    card.resize(228, 300);
    CVisChildDialog panel(&card);
    panel.setGeometry(0, 40, 228, 100);
    ShowAndActivate(&card);
    EXPECT_EQ(panel.grab().toImage().pixel(100, 50), qRgb(255, 255, 255)) << "white background";
    Press(&panel, QPoint(100, 50));
    Release(&panel, QPoint(100, 50));
    Deliver();
    // The whole record is compared, so the press must produce exactly one message and the release
    // must add none.
    EXPECT_EQ(card.received, (std::vector<Received>{{ctl::WM_SYSCOMMAND, ctl::SC_DRAGMOVE, 0}}));
    EXPECT_FALSE(DefaultSysCommand(&card, 0xF060)) << "only the drag command is handled";
}

// Stands in for a panel that handles commands 20, 30 and 41 and logs each id it is asked about.
// The return value says whether the command has a handler, which for a submenu decides whether its
// entry stays enabled.
class MenuPanel : public CVisChildDialog {
public:
    std::vector<int> updated;
    bool UpdateCommand(CommandUpdate& update) override
    {
        updated.push_back(update.id);
        if (update.id == 30) {   // a handler that removes every item of its command
            // The menu is found through the action's parent, so the test has to create its actions
            // as children of the menu.
            auto* menu = qobject_cast<QMenu*>(update.action->parent());
            // actions() returns a copy of the list, so removing entries from the menu does not
            // disturb this loop. removeAction() does not delete the action either, so
            // update.action stays valid.
            for (QAction* a : menu->actions())
                if (a->data().toInt() == 30)
                    menu->removeAction(a);
        }
        if (update.id == 20)
            update.action->setChecked(true);
        return update.id == 20 || update.id == 30 || update.id == 41;
    }
};

TEST(ChildDialog, MenuCommandsAreUpdatedOnceEach)
{
    MenuPanel panel;
    QMenu menu;
    auto add = [&](QMenu* m, int id) {
        QAction* a = m->addAction(QString::number(id));
        a->setData(id);
        // Without this, isChecked() would stay false even after the handler for 20 calls
        // setChecked(true).
        a->setCheckable(true);
        return a;
    };
    QAction* plain = add(&menu, 10);   // no handler: stays enabled
    add(&menu, 20);
    menu.addSeparator();
    // Two items share command 30. Updating the first removes both, so InitMenuPopup has to cope
    // with the menu shrinking under it and must not ask for 30 a second time.
    QAction* first30 = new QAction(QStringLiteral("30"), &menu);
    first30->setData(30);
    menu.addAction(first30);
    QAction* second30 = new QAction(QStringLiteral("30b"), &menu);
    second30->setData(30);
    menu.addAction(second30);
    QMenu* handledSub = menu.addMenu(QStringLiteral("sub handled"));
    add(handledSub, 41);
    QMenu* unhandledSub = menu.addMenu(QStringLiteral("sub unhandled"));
    add(unhandledSub, 51);
    QMenu* noCommandSub = menu.addMenu(QStringLiteral("sub without command"));
    add(noCommandSub, -1);
    menu.addAction(QStringLiteral("no command"));

    panel.InitMenuPopup(&menu);
    // A submenu is asked about through the command inside it, which is where 41 and 51 come from.
    // The separator, the item without data and the -1 entry cause no call.
    EXPECT_EQ(panel.updated, (std::vector<int>{10, 20, 30, 41, 51}));
    EXPECT_TRUE(plain->isEnabled());
    // Index 1 is still command 20, because the removed items stood after it.
    EXPECT_TRUE(menu.actions().at(1)->isChecked());
    EXPECT_TRUE(handledSub->menuAction()->isEnabled());
    // An unhandled submenu is disabled, whereas the unhandled plain item 10 above stays enabled.
    EXPECT_FALSE(unhandledSub->menuAction()->isEnabled());
    EXPECT_TRUE(noCommandSub->menuAction()->isEnabled()) << "skipped";
}

TEST(CardItemBar, PressingTheHotItem)
{
    QWidget owner;
    CCardItemBar bar(&owner);
    EXPECT_EQ(bar.hotIndex, -1);
    // The result is 1 with or without a hot item, so callers cannot use it to learn whether
    // something was pressed; pressedIndex tells that.
    EXPECT_EQ(bar.PressHotItem(), 1);
    EXPECT_EQ(bar.pressedIndex, -1) << "nothing hot: nothing pressed";
    bar.items.push_back(std::make_unique<CardItem>(CardItem{QRect(0, 0, 16, 16), QStringLiteral("邮件"), 0}));
    bar.items.push_back(std::make_unique<CardItem>(CardItem{QRect(20, 0, 16, 16), QStringLiteral("空间"), 0}));
    bar.hotIndex = 1;
    EXPECT_EQ(bar.PressHotItem(), 1);
    EXPECT_EQ(bar.pressedIndex, 1);
    EXPECT_EQ(bar.items[1]->state & CARD_ITEM_PRESSED, CARD_ITEM_PRESSED);
    EXPECT_EQ(bar.items[0]->state, 0u);
}

TEST(FontCombo, NamesInTheirOwnFontsAndAWideEnoughList)
{
    EXPECT_EQ(FontComboDropWidth(16, 0, 100), 151);
    Owner owner;
    owner.resize(300, 200);
    CFontPreviewCombo combo(&owner);
    combo.setGeometry(10, 10, 80, 22);
    const QString names[] = {QStringLiteral("宋体"), QStringLiteral("Arial"),
                             QStringLiteral("No Such Face At All Anywhere Long Name")};
    // AddFont returns the index of the new entry, so the names must keep the order in which they
    // were added.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(combo.AddFont(names[i]), i);
    EXPECT_EQ(combo.count(), 3) << "a missing face is still listed";
    EXPECT_EQ(combo.PreviewFont(names[1]).family(), QStringLiteral("Arial"));
    EXPECT_EQ(combo.ItemHeight(), 15);
    EXPECT_GT(combo.WidestName(), 150);
    combo.setCurrentIndex(1);
    ShowAndActivate(&owner);
    combo.showPopup();
    // The view may be up to 4 pixels narrower than the requested drop width, which leaves room for
    // the popup's frame.
    EXPECT_GE(combo.view()->width(), combo.DropDownWidth() - 4);
    EXPECT_GT(combo.view()->width(), combo.width()) << "wider than the box";
    combo.hidePopup();
}

TEST(ToolBarEx, ABitmapOf160PixelsGivesTenImagesWithTheFirstPixelTransparent)
{
    QTemporaryDir dir;
    QImage strip(160, 16, QImage::Format_RGB32);
    // Every 16-pixel cell is magenta in its left half and blue in its right half, so each cut-out
    // image must show the same two halves.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 160; ++x)
            strip.setPixel(x, y, (x % 16 < 8) ? qRgb(255, 0, 255) : qRgb(0, 0, 200));
    const QString bmp = dir.filePath(QStringLiteral("1216.bmp"));
    ASSERT_TRUE(strip.save(bmp, "BMP"));
    EXPECT_TRUE(IsBottomUpBitmap(bmp));
    // A bottom-up bitmap stores its lowest row first, so its first pixel is the bottom-left one of
    // the picture.
    EXPECT_EQ(BitmapMaskColour(strip, true), qRgb(255, 0, 255)) << "bottom-left";

    CToolBarEx bar;
    QAction* first = bar.addAction(QStringLiteral("粗体"));
    bar.addSeparator();
    QAction* second = bar.addAction(QStringLiteral("斜体"));
    EXPECT_FALSE(bar.LoadTrueColorBitmapFile(dir.filePath(QStringLiteral("missing.bmp"))));
    // The two buttons already exist at this point, so loading has to hand images to them as well
    // as to buttons added afterwards.
    ASSERT_TRUE(bar.LoadTrueColorBitmapFile(bmp));
    ASSERT_EQ(bar.Images().size(), 10u);
    // Image 3 covers x 48 to 63 of the strip: its pixel 2 comes from x 50, which is magenta, and
    // its pixel 12 from x 60, which is blue.
    const QImage cell = bar.Images()[3].toImage();
    EXPECT_EQ(qAlpha(cell.pixel(2, 5)), 0) << "mask colour transparent";
    EXPECT_EQ(cell.pixel(12, 5), qRgb(0, 0, 200));
    EXPECT_FALSE(first->icon().isNull());
    EXPECT_FALSE(second->icon().isNull());
    QAction* third = bar.addAction(QStringLiteral("下划线"));
    EXPECT_FALSE(third->icon().isNull()) << "a button added later gets the next image";

    // At 15 pixels the strip is narrower than a single 16-pixel image, so loading must report
    // failure.
    QImage narrow(15, 16, QImage::Format_RGB32);
    narrow.fill(Qt::red);
    ASSERT_TRUE(narrow.save(dir.filePath(QStringLiteral("narrow.bmp")), "BMP"));
    EXPECT_FALSE(bar.LoadTrueColorBitmapFile(dir.filePath(QStringLiteral("narrow.bmp"))));
}

TEST(ColorStatic, FramedShowsTheGradientAndOnlyTheRightEdge)
{
    // The outer frame starts left of and above the control and ends below it, at -6 + 24 = 18
    // against a height of 12. Only the right side falls inside, at -11 + 110 = 99, the column
    // sampled below.
    EXPECT_EQ(ColorStaticOuterRect(QRect(0, 0, 100, 12)), QRect(-11, -6, 110, 24));
    Owner owner;
    owner.resize(200, 100);
    CColorStatic framed(&owner);
    framed.setGeometry(10, 10, 100, 12);
    framed.framed = true;
    CColorStatic plain(&owner);
    plain.setGeometry(10, 40, 100, 20);
    plain.fillColour = QColor(255, 240, 200);
    plain.SetText(QStringLiteral("公告"));
    ShowAndActivate(&owner);

    const QImage face = framed.grab().toImage();
    EXPECT_EQ(face.pixel(99, 5), ColorRefRgb(0xA48F79)) << "right edge, one pixel inside";
    EXPECT_NE(face.pixel(0, 5), ColorRefRgb(0xA48F79)) << "left edge outside the client area";
    // The set keeps distinct colours only, so its size counts the different shades down one
    // column. Asking for 10 of 12 leaves room for neighbouring rows that round to the same colour.
    std::set<QRgb> rows;
    for (int y = 0; y < 12; ++y)
        rows.insert(face.pixel(50, y));
    EXPECT_GE(rows.size(), 10u) << "about a band per row";
    EXPECT_GT(qGray(face.pixel(50, 0)), qGray(face.pixel(50, 11))) << "lighter at the top";

    EXPECT_EQ(plain.grab().toImage().pixel(2, 18), qRgb(255, 240, 200));
    plain.SetText(QStringLiteral("已读"));
    EXPECT_EQ(plain.Text(), QStringLiteral("已读"));
}

} // namespace
