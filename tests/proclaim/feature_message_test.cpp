// The message boxes of the announcement and SMS dialogs as the desktop shows
// them: without an icon, with only their own buttons, over their owner, but
// never under the main window, which stays on top and is often the owner's
// own window.
#include "proclaim/feature_context.h"

#include "controls/window_placer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

struct SeenBox {
    QRect frame;
    QRect area;
    QMessageBox::Icon icon = QMessageBox::Information;
    QMessageBox::StandardButtons buttons;
    bool found = false;
};

// Waits (on the event loop the box runs) for the modal box, notes where it
// lies and answers it with `answer`.
void AnswerWhenShown(SeenBox& seen, QMessageBox::StandardButton answer)
{
    auto* timer = new QTimer;
    const QDeadlineTimer deadline(60'000);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, &seen, answer, deadline] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            if (deadline.hasExpired())
                timer->deleteLater();  // the test then fails on found
            return;
        }
        seen.found = true;
        seen.frame = box->frameGeometry();
        seen.area = box->screen()->availableGeometry();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        if (QAbstractButton* button = box->button(answer))
            button->click();
        else
            box->reject();
        timer->deleteLater();
    });
    timer->start(10);
}

TEST(FeatureMessage, BoxOfAPaneInTheMainWindowOpensClearOfTheMainWindow)
{
    SetFeatureMessageBoxHook({});
    QWidget main;
    main.setWindowFlag(Qt::WindowStaysOnTopHint);
    main.setGeometry(10, 40, 262, 500);
    QWidget pane(&main);
    pane.setGeometry(0, 100, 262, 300);
    main.show();
    windowplace::SetMainWindow(&main);

    struct Case {
        const char* what;
        BoxButtons buttons;
        QMessageBox::StandardButton press;
        BoxAnswer expected;
        QMessageBox::StandardButtons shown;
    };
    const Case cases[] = {
        {"a notice", BoxButtons::Ok, QMessageBox::Ok, BoxAnswer::Ok, QMessageBox::Ok},
        {"a question answered yes", BoxButtons::YesNo, QMessageBox::Yes, BoxAnswer::Yes,
         QMessageBox::Yes | QMessageBox::No},
        {"a question answered no", BoxButtons::YesNo, QMessageBox::No, BoxAnswer::No,
         QMessageBox::Yes | QMessageBox::No},
    };
    for (const Case& c : cases) {
        SeenBox seen;
        AnswerWhenShown(seen, c.press);
        const BoxAnswer answer = ShowFeatureMessage(&pane, QStringLiteral("删除公告"), QStringLiteral("确定删除吗？"),
                                                    c.buttons);
        ASSERT_TRUE(seen.found) << c.what;
        EXPECT_EQ(answer, c.expected) << c.what;
        EXPECT_EQ(seen.icon, QMessageBox::NoIcon) << c.what << ": these boxes carry no icon";
        EXPECT_EQ(seen.buttons, c.shown) << c.what;
        EXPECT_FALSE(seen.frame.intersects(main.frameGeometry()))
            << c.what << ": the box lies under the main window";
        EXPECT_TRUE(seen.area.contains(seen.frame)) << c.what << ": the box leaves the available area";
    }
    windowplace::SetMainWindow(nullptr);
}

} // namespace
