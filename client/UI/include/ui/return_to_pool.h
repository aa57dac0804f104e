// Gives a pooled window back to its pool from the event loop rather than at
// once: a close event or a click handler must not delete the window it runs
// in. Nothing happens when the window is gone by the time the call comes.
#pragma once

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace ui {

template <class Window>
void ReturnToPoolLater(Window* window)
{
    QPointer<QWidget> self(window);
    QMetaObject::invokeMethod(
        qApp,
        [self]() {
            if (self)
                static_cast<Window*>(self.data())->ReturnToPool();
        },
        Qt::QueuedConnection);
}

} // namespace ui
