#pragma once

#include <chrono>
#include <optional>

#include <QObject>
#include <QCoro/QCoroTask>

#include "platform/timed_wait.h"

// A one-shot outcome that a coroutine can wait for with a time limit. The first fire()
// counts; an outcome that comes before anyone waits is remembered.
class SignalLatch : public QObject {
    Q_OBJECT
public:
    void fire(bool ok)
    {
        if (m_value)
            return;
        m_value = ok;
        emit fired(ok);
    }
    std::optional<bool> value() const { return m_value; }

signals:
    void fired(bool ok);

private:
    std::optional<bool> m_value;
};

// Completes with the latch's outcome, or none when `limit` passes first (a negative
// limit waits without one). The latch must outlive the wait.
inline QCoro::Task<std::optional<bool>> waitForLatch(SignalLatch &latch, std::chrono::milliseconds limit)
{
    if (latch.value())
        co_return latch.value();
    const std::optional<bool> outcome = co_await waitForSignal(&latch, &SignalLatch::fired, limit);
    co_return outcome;
}
