// Drives the conversation windows' font dialog as a user does: once the
// window under test opens it modally, the dialog is handed to a function
// that clicks and types in it and closes it.
#pragma once

#include "conversation/chat_font_dialog.h"

#include "testsupport/event_loop.h"
#include "testsupport/waits.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace fonttest {

// Watches for the font dialog to be open and modal, and runs `act` on it
// then. Call it just before the click that opens the dialog; the dialog's
// own closing returns that click. `seen` becomes true when it ran.
inline void WhenFontDialogOpens(std::function<void(CChatFontDialog&)> act, bool& seen)
{
    seen = false;
    auto* timer = new QTimer(qApp);
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kSafetyWait;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act), &seen, deadline] {
        auto* dialog = dynamic_cast<CChatFontDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            timer->deleteLater();
            timer->stop();
            seen = true;
            // The keyboard goes to the active window, as the user's would.
            dialog->activateWindow();
            QApplication::setActiveWindow(dialog);
            act(*dialog);
        } else if (std::chrono::steady_clock::now() > deadline) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(0);
}

// A left click on the row of `list` that shows `text`; false without one.
inline bool ClickRow(QListWidget& list, const QString& text)
{
    const QList<QListWidgetItem*> found = list.findItems(text, Qt::MatchExactly);
    if (found.isEmpty())
        return false;
    list.scrollToItem(found.first());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(found.first()).center());
    return true;
}

// A left click on a check box's box, where the box answers whatever the
// width the layout gave it.
inline void ClickBox(QCheckBox& box)
{
    QStyleOptionButton option;
    option.initFrom(&box);
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    QTest::mouseClick(&box, Qt::LeftButton, {}, indicator.center());
}

} // namespace fonttest
