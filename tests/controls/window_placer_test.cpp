// Dialogs and boxes of a window that stands on top beside other windows on
// top (a composer, the settings, the face manager set above for want of
// room): they stand over their owner, above with it, not at a free place
// far from it. Real windows under the offscreen platform, shown through the
// application's placer as the programs install it.
#include "controls/window_placer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<QWidget> OnTop(const QRect& frame)
{
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    window->setGeometry(frame);
    window->show();
    return window;
}

} // namespace

TEST(WindowPlacerTest, DialogsOfAWindowOnTopStandOverItAboveWithIt)
{
    windowplace::PlaceOnShowFilter filter;
    qApp->installEventFilter(&filter);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GE(area.width(), 600);
    ASSERT_GE(area.height(), 400);
    // Three windows on top side by side across the area's upper half; the
    // middle one owns the dialogs. Free room is left below them only.
    const int third = area.width() / 3;
    const int high = area.height() / 2;
    std::vector<std::unique_ptr<QWidget>> others;
    others.push_back(OnTop(QRect(area.left(), area.top(), third - 4, high)));
    others.push_back(OnTop(QRect(area.left() + 2 * third + 4, area.top(), third - 4, high)));
    auto owner = OnTop(QRect(area.left() + third, area.top(), third, high));
    QApplication::processEvents();

    const auto expectOverOwner = [&](QWidget& shown, const char* what) {
        const QRect frame = shown.frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << what;
        EXPECT_LE((frame.center() - owner->frameGeometry().center()).manhattanLength(), 2)
            << what << " at " << frame.x() << "," << frame.y() << ", not over its owner";
        EXPECT_TRUE(shown.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << what << " above with its owner";
    };

    // A dialog wider than its owner, which the windows beside would send
    // below them.
    QDialog dialog(owner.get());
    dialog.resize(third + third / 2, high / 3);
    dialog.show();
    QApplication::processEvents();
    expectOverOwner(dialog, "a dialog");
    dialog.hide();

    // A box the dialog's owner runs: over it too.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("请注意"), QStringLiteral("自动回复不能为空。"),
                    QMessageBox::Ok, owner.get());
    box.setMinimumWidth(third + third / 2);
    QTimer::singleShot(0, &box, [&] {
        expectOverOwner(box, "a box");
        box.accept();
    });
    box.exec();
    qApp->removeEventFilter(&filter);
}
