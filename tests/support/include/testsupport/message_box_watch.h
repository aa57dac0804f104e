// Watches for message boxes while a test drives a window: each box that
// becomes the active modal window is recorded once (title, text, icon,
// buttons) with its parent, and answered, so the code that asked gets its
// answer: with the chosen button, or, when the box has no such button, by
// ending it with that answer, so that no box stays open and hangs the test.
#pragma once

#include "testsupport/waits.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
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
        m_started.start();
    }

    // The boxes seen so far, in the order they were shown.
    const std::vector<Box>& Seen() const { return m_seen; }
    // The button later boxes are answered with.
    void Answer(QMessageBox::StandardButton answer) { m_answer = answer; }
    // From now on, a modal window that is not a message box and is still
    // open once the safety wait has passed since the watch began is closed,
    // so a test that meets an unexpected dialog fails instead of hanging.
    void CloseOtherModalsAfterSafetyWait() { m_closeOthers = true; }
    // Stops watching; boxes shown from now on stay open.
    void Stop() { m_poll.stop(); }

private:
    void Check()
    {
        QWidget* modal = QApplication::activeModalWidget();
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            if (modal && m_closeOthers && m_started.elapsed() >= std::chrono::milliseconds(kSafetyWait).count())
                modal->close();
            return;
        }
        if (!box->isVisible())
            return;
        if (box == m_last) {
            // Answered already but still open: end it with the answer.
            box->done(m_answer);
            return;
        }
        m_last = box;
        m_seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->parentWidget()});
        if (QAbstractButton* button = box->button(m_answer))
            button->click();
        else
            box->done(m_answer);
        if (m_last && !m_last->isVisible())
            m_last = nullptr;   // closed: a box shown again later is a new showing
    }

    QMessageBox::StandardButton m_answer;
    std::vector<Box> m_seen;
    QPointer<QMessageBox> m_last;   // the box recorded last, while it lives
    QElapsedTimer m_started;
    bool m_closeOthers = false;
    QTimer m_poll;
};

} // namespace testsupport
