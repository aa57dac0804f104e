// When the client hands the heap's unused room back (HeapGiveBack): not on a
// period, but once the user has left the program alone after using it. The
// work that leaves much room unused (a search, a chat window and its
// pictures) follows the user's input and ends with it or with a window
// closed; each of those arms one deferred look, which runs when the user
// has been away long enough. While nothing happens no timer runs.
#pragma once

#include "utility/heap_give_back.h"

#include <QObject>
#include <QTimer>

#include <memory>

class QCoreApplication;
class QEvent;

class HeapGiveBackTimer : public QObject {
public:
    // Watches the application's events; the heap is the process's own.
    explicit HeapGiveBackTimer(QCoreApplication& application);
    HeapGiveBackTimer(QCoreApplication& application, HeapGiveBack::Hooks hooks);
    ~HeapGiveBackTimer() override;

    // A look is waiting to run.
    bool Armed() const { return m_look.isActive(); }
    // The armed look (tests call it instead of waiting): gives the heap back
    // when the user has been away long enough, else waits the rest.
    void Look();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Arm();

    HeapGiveBackTimer(QCoreApplication& application, std::unique_ptr<HeapGiveBack> heap);

    QCoreApplication& m_application;
    std::unique_ptr<HeapGiveBack> m_heap;
    QTimer m_look;
};
