/*
 * Turns SIGINT and SIGTERM into the requested() Qt signal. The handler writes the signal number as
 * one byte into a process-wide pipe, and a notifier on the read end emits requested for each
 * activation. If the pipe cannot be created, no handlers are installed.
 */
#include "platform/stop_signals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
int g_stopPipe[2] = {-1, -1};

void onStopSignal(int signal)
{
    // The handler does one write and nothing else, and leaves all Qt work to the event loop.
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_stopPipe[1], &byte, 1);
}
#endif

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_UNIX
    if (::pipe(g_stopPipe) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // Each activation drains one byte, so a second signal makes the notifier fire again.
        [[maybe_unused]] const ssize_t got = ::read(g_stopPipe[0], &byte, 1);
        emit requested();
    });
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#endif
}

StopSignals::~StopSignals() = default;
