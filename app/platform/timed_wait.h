#pragma once

#include <chrono>
#include <concepts>
#include <coroutine>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <QObject>
#include <QPointer>
#include <QTimer>

// Waiting for a Qt signal with a time limit.
//
// The wait ends exactly once: with the signal's arguments, or with none when the limit
// passes or the sender is destroyed first. The first of these events disconnects the
// others and stops the timer in the same step, so a signal and a time-out handled in one
// event-loop pass can never both resume the waiting coroutine. The coroutine is resumed
// from a queued call, never inside the sender's signal handler, so it may release the
// sender (with deleteLater) when it continues. Destroying the waiting coroutine ends the
// wait silently: its connections and timer die with it.
//
//     if (const auto code = co_await waitForSignal(process, &QProcess::finished, 3s)) ...
//
// A signal without arguments gives std::optional<std::tuple<>>, one argument gives
// std::optional<Arg>, more give std::optional<std::tuple<Args...>>. A negative limit
// waits without one.

namespace timed_wait_detail {

template<typename... Args>
struct SignalResult {
    using type = std::tuple<std::remove_cvref_t<Args>...>;
};
template<typename Arg>
struct SignalResult<Arg> {
    using type = std::remove_cvref_t<Arg>;
};

// The wait's Qt side. It outlives the awaiter only until its deferred deletion, so a call
// that was queued before the awaiter went away finds `handle` empty and does nothing.
class WaitGuard final : public QObject {
public:
    std::coroutine_handle<> handle;
    bool done = false;
    QMetaObject::Connection signalConnection;
    QMetaObject::Connection destroyedConnection;
    QTimer timer{this};

    // Ends the wait (first caller only) and resumes the coroutine from a queued call.
    void finish()
    {
        if (done)
            return;
        done = true;
        cut();
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (auto h = std::exchange(handle, {}))
                    h.resume();
            },
            Qt::QueuedConnection);
    }

    void cut()
    {
        QObject::disconnect(signalConnection);
        QObject::disconnect(destroyedConnection);
        timer.stop();
    }
};

template<typename Sender, typename... Args>
class SignalAwaiter {
public:
    using Value = typename SignalResult<Args...>::type;
    using Signal = void (Sender::*)(Args...);

    SignalAwaiter(Sender *sender, Signal signal, std::chrono::milliseconds limit)
        : m_sender(sender), m_signal(signal), m_limit(limit)
    {
    }
    // Copied only before the wait begins (QCoro's await_transform takes a copy).
    SignalAwaiter(const SignalAwaiter &other)
        : m_sender(other.m_sender), m_signal(other.m_signal), m_limit(other.m_limit)
    {
        Q_ASSERT(!other.m_guard);
    }
    SignalAwaiter &operator=(const SignalAwaiter &) = delete;

    ~SignalAwaiter()
    {
        if (!m_guard)
            return;
        m_guard->done = true;
        m_guard->handle = {};
        m_guard->cut();
        m_guard->deleteLater();
    }

    bool await_ready() const noexcept { return m_sender.isNull(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_guard = new WaitGuard;
        WaitGuard *guard = m_guard;
        guard->handle = handle;
        guard->signalConnection = QObject::connect(m_sender.data(), m_signal, guard, [this, guard](Args... args) {
            if (guard->done)
                return;
            m_value.emplace(std::forward<Args>(args)...);
            guard->finish();
        });
        guard->destroyedConnection = QObject::connect(m_sender.data(), &QObject::destroyed, guard,
                                                      [guard] { guard->finish(); });
        if (m_limit.count() >= 0) {
            guard->timer.setSingleShot(true);
            guard->timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&guard->timer, &QTimer::timeout, guard, [guard] { guard->finish(); });
            guard->timer.start(m_limit);
        }
    }

    std::optional<Value> await_resume() { return std::move(m_value); }

private:
    QPointer<Sender> m_sender;
    Signal m_signal;
    std::chrono::milliseconds m_limit;
    WaitGuard *m_guard = nullptr;
    std::optional<Value> m_value;
};

} // namespace timed_wait_detail

// Waits for `signal` of `sender`, at most `limit` (see above). `sender` may be of a class
// derived from the one that declares the signal.
template<typename Object, typename Declaring, typename... Args>
    requires std::derived_from<Object, Declaring>
timed_wait_detail::SignalAwaiter<Declaring, Args...> waitForSignal(Object *sender, void (Declaring::*signal)(Args...),
                                                                  std::chrono::milliseconds limit)
{
    return {sender, signal, limit};
}
