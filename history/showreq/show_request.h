// How a second start reaches the running history manager: the running copy
// holds a single-instance lock and listens on a Unix socket in the runtime
// folder; a second start finds the lock held, sends one "show" request over
// the socket and ends. The request stands for window message 3037.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace platform {
class SingleInstanceLock;
}

// The socket's path: "<runtime folder>/ovik-ledra-<uid>.sock".
std::string ShowRequestSocketPath();

// Sends the show request to a running copy; false when none answers.
bool SendShowRequest();

// UI thread only: owns the lock and the listening socket.
class CShowRequestServer : public QObject {
public:
    CShowRequestServer();
    ~CShowRequestServer() override;

    // Takes the lock and listens; false when another copy holds the lock
    // (the caller then uses SendShowRequest) or the socket cannot be made.
    bool Start(std::function<void()> onShow);

private:
    void OnReadable();

    std::unique_ptr<platform::SingleInstanceLock> m_lock;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::function<void()> m_onShow;
};
