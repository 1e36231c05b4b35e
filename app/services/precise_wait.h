#pragma once

#include <chrono>

#include <QTimer>
#include <QCoro/QCoroTimer>
#include <QCoro/QCoroTask>

// Waits the full duration: a precise timer, not a coarse one that may fire up to 5 %
// early. A zero duration still yields to the event loop once.
inline QCoro::Task<void> preciseWait(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(timer).waitForTimeout();
}
