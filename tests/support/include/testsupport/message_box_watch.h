// Watches for message boxes while a test drives a window: each box that
// becomes the active modal window is recorded (title, text, icon, buttons)
// with its parent, and answered with one button, so the code that asked gets its answer.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace testsupport {

class MessageBoxWatch {
public:
    struct Box {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::Information;
        QMessageBox::StandardButtons buttons;
        QWidget* owner = nullptr;   // the box's parent widget
    };

    // Starts watching at once; every box seen is answered with `answer`.
    explicit MessageBoxWatch(QMessageBox::StandardButton answer = QMessageBox::Ok) : m_answer(answer)
    {
        QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this] { Check(); });
        m_poll.start(10);
    }

    // The boxes seen so far, in the order they were shown.
    const std::vector<Box>& Seen() const { return m_seen; }
    // The button later boxes are answered with.
    void Answer(QMessageBox::StandardButton answer) { m_answer = answer; }
    // Stops watching; boxes shown from now on stay open.
    void Stop() { m_poll.stop(); }

private:
    void Check()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        m_seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->parentWidget()});
        if (QAbstractButton* button = box->button(m_answer))
            button->click();
    }

    QMessageBox::StandardButton m_answer;
    std::vector<Box> m_seen;
    QTimer m_poll;
};

} // namespace testsupport
