// A click on a text of a text view, as the user makes one.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

namespace testsupport {

// Clicks the middle of the first `text` in the view, brought into sight
// first, and runs the events the click posted. A view without the text
// fails the test (fatally: callers wrap the call in
// ASSERT_NO_FATAL_FAILURE), so that a check that a text stays plain never
// passes without a click.
inline void ClickText(QTextEdit& view, const QString& text)
{
    const QTextCursor found = view.document()->find(text);
    ASSERT_FALSE(found.isNull()) << "no \"" << text.toStdString() << "\" in the view to click";
    QTextCursor cursor(view.document());
    cursor.setPosition((found.selectionStart() + found.selectionEnd()) / 2);
    view.setTextCursor(cursor);
    view.ensureCursorVisible();
    QWidget& viewport = *view.viewport();
    const QPointF at(view.cursorRect(cursor).center());
    const QPointF global = viewport.mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&viewport, &release);
    QCoreApplication::processEvents();
}

} // namespace testsupport
