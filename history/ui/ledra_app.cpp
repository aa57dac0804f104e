/*
 * Applies process-wide settings through objects whose destructors undo the event filter and signal
 * handling, and offers helpers to show the main window and modal messages. A quit signal travels
 * from the handler through a pipe to a socket notifier, which ends the event loop. Both classes
 * need the application object to exist first.
 */
#include "ledra_app.h"

#include "controls/qt_translations.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QString>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ledra {

AppSetup::AppSetup()
{
    qttext::InstallQtTranslations();
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QCoreApplication::instance()->installEventFilter(&m_placer);
}

AppSetup::~AppSetup()
{
    // Null once the application is gone, when no filter is left to remove.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(&m_placer);
}

namespace {

// The pipe's write end, for the handler.
volatile sig_atomic_t g_signalPipe = -1;
constexpr int kQuitSignals[] = {SIGTERM, SIGINT};

extern "C" void OnQuitSignal(int number)
{
    // write() may change errno under the code the signal interrupted.
    const int saved = errno;
    const char byte = static_cast<char>(number);
    if (g_signalPipe >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(g_signalPipe, &byte, 1);
    }
    errno = saved;
}

} // namespace

QuitOnSignals::QuitOnSignals()
{
    // Non-blocking, so a full pipe cannot stall the handler and the draining read below ends once
    // empty.
    if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Marks failure for the destructor; both signals keep their previous action.
        m_fds[0] = m_fds[1] = -1;
        return;
    }
    g_signalPipe = m_fds[1];
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] {
        char bytes[16];
        while (::read(m_fds[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int number : kQuitSignals)
        ::sigaction(number, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals()
{
    if (m_fds[0] < 0)
        return;
    // Handlers go before the pipe closes, lest a later signal write to a closed or reused
    // descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : kQuitSignals)
        ::sigaction(number, &action, nullptr);
    g_signalPipe = -1;
    delete m_notifier;
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void ShowMainWindow(QWidget& window)
{
    // Not a dialog: placed when shown only when asked.
    windowplace::PlaceWhenShown(window);
    window.show();
}

void Tell(QWidget* owner, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    box.exec();
}

} // namespace ledra
