#pragma once

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <QTimer>
#include <QCoro/QCoroTask>

// Waiting for an asynchronous operation with a time limit. The operation itself is not
// cancelled when the limit passes: it runs on and its result is dropped.
namespace deadline_detail {

template <class T>
struct RaceState {
    std::optional<T> value;
    std::exception_ptr error;
    bool settled = false;
    std::coroutine_handle<> waiter;
    QTimer timer;

    void settle()
    {
        if (settled)
            return;
        settled = true;
        timer.stop();
        if (waiter)
            std::exchange(waiter, {}).resume();
    }
};

template <class T>
QCoro::Task<void> runInner(std::shared_ptr<RaceState<T>> state, QCoro::Task<T> task)
{
    try {
        T value = co_await task;
        if (!state->settled)
            state->value.emplace(std::move(value));
    } catch (...) {
        if (!state->settled)
            state->error = std::current_exception();
    }
    state->settle();
}

template <class T>
struct RaceAwaiter {
    std::shared_ptr<RaceState<T>> state;
    bool await_ready() const noexcept { return state->settled; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    void await_resume() const noexcept {}
};

} // namespace deadline_detail

// Completes with the task's value, or with none when `limit` passes first. A failure of
// the task within the limit is passed on.
template <class T>
QCoro::Task<std::optional<T>> withDeadline(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    auto state = std::make_shared<deadline_detail::RaceState<T>>();
    state->timer.setSingleShot(true);
    QObject::connect(&state->timer, &QTimer::timeout, [raw = state.get()] { raw->settle(); });
    state->timer.start(limit);
    deadline_detail::runInner<T>(state, std::move(task));
    // Named, not a braced temporary: GCC 12 mis-handles braced temporaries in co_await.
    deadline_detail::RaceAwaiter<T> settled{state};
    co_await settled;
    if (state->error)
        std::rethrow_exception(state->error);
    std::optional<T> result = std::move(state->value);
    co_return result;
}
