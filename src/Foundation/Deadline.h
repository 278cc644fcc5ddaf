#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>

namespace wf {

// Why raceDeadline returned without the operation's value.
enum class DeadlineFailure {
    expired,   // the limit passed first (also at once for a limit of zero or less)
    cancelled, // the caller's stop token was triggered first
    threw,     // the operation threw; `exception` holds it
};

struct DeadlineError {
    DeadlineFailure failure = DeadlineFailure::expired;
    std::exception_ptr exception;
};

namespace detail {

// Starts `body` on a new detached thread named "wf.deadline". Throws
// std::system_error when no thread can be created.
void startDeadlineThread(std::function<void()> body);

// One race, shared by the waiting caller and the operation's thread. The
// first outcome recorded wins; later ones are dropped.
template <class T> struct DeadlineRace {
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<std::expected<T, DeadlineError>> outcome;
    std::stop_source operationStop;

    void finish(std::expected<T, DeadlineError> result) {
        {
            std::lock_guard lock(mutex);
            if (outcome) {
                return;
            }
            outcome.emplace(std::move(result));
        }
        settled.notify_all();
    }
};

} // namespace detail

// Runs `operation(std::stop_token)` on a thread of its own and returns the
// first of: its value, its exception (DeadlineFailure::threw), the limit
// passing (expired) or `callerStop` being requested (cancelled).
//
// The caller is released the moment the limit passes; the operation is asked
// to stop through its token but is not waited for. It keeps running on its own
// thread (never a pool, so a hung operation cannot starve later ones) and owns
// everything it captured: capture by value or shared_ptr, never references
// into the caller's stack. A limit of zero or less returns `expired` without
// starting the operation; so does a caller already cancelled (`cancelled`).
// With a `grace`, the operation is asked to stop when the limit passes and
// has `grace` more to answer: an answer then is returned as if in time (the
// caller can tell by the clock), none is `expired`. Intervals are measured on
// the steady clock. Blocks the calling thread.
template <class Op>
auto raceDeadline(std::chrono::steady_clock::duration limit, Op operation, std::stop_token callerStop = {},
                  std::chrono::steady_clock::duration grace = {})
    -> std::expected<std::invoke_result_t<Op&, std::stop_token>, DeadlineError> {
    using T = std::invoke_result_t<Op&, std::stop_token>;
    static_assert(!std::is_void_v<T>, "the raced operation must return a value");
    using Outcome = std::expected<T, DeadlineError>;

    if (limit <= std::chrono::steady_clock::duration::zero()) {
        return Outcome(std::unexpect, DeadlineError{DeadlineFailure::expired, nullptr});
    }
    if (callerStop.stop_requested()) {
        return Outcome(std::unexpect, DeadlineError{DeadlineFailure::cancelled, nullptr});
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto race = std::make_shared<detail::DeadlineRace<T>>();
    try {
        detail::startDeadlineThread([race, op = std::move(operation)]() mutable {
            std::exception_ptr thrown;
            try {
                race->finish(Outcome(op(race->operationStop.get_token())));
            } catch (...) {
                thrown = std::current_exception();
            }
            // Published once the handler has let go of the exception: the
            // caller then holds the last reference and frees it after its
            // own reads. Published from inside the handler, the exception
            // could be freed on this thread after the caller had read it,
            // ordered only by libstdc++'s reference count, which the thread
            // sanitiser cannot see.
            if (thrown) {
                race->finish(
                    Outcome(std::unexpect, DeadlineError{DeadlineFailure::threw, std::move(thrown)}));
            }
        });
    } catch (...) {
        return Outcome(std::unexpect, DeadlineError{DeadlineFailure::threw, std::current_exception()});
    }

    std::stop_callback onCallerStop(callerStop, [race] {
        race->finish(Outcome(std::unexpect, DeadlineError{DeadlineFailure::cancelled, nullptr}));
    });
    std::optional<Outcome> result;
    {
        std::unique_lock lock(race->mutex);
        const auto settled = [&] { return race->outcome.has_value(); };
        if (!race->settled.wait_until(lock, deadline, settled) && grace > grace.zero()) {
            lock.unlock();
            race->operationStop.request_stop();
            lock.lock();
            race->settled.wait_until(lock, deadline + grace, settled);
        }
        if (!race->outcome) {
            race->outcome.emplace(std::unexpect, DeadlineError{DeadlineFailure::expired, nullptr});
        }
        result.emplace(std::move(*race->outcome));
    }
    // A finished operation ignores this; a running loser is asked to stop.
    race->operationStop.request_stop();
    return std::move(*result);
}

} // namespace wf
