#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace wf {

// Runs one-shot actions on the GUI thread after a delay. Views and their
// models take one injected so tests can drive time by hand. GUI thread only.
class MainScheduler {
public:
    using Token = std::uint64_t;
    using Action = std::function<void()>;

    virtual ~MainScheduler() = default;

    // Runs `action` once after `delay`; the token cancels it.
    virtual Token schedule(std::chrono::milliseconds delay, Action action) = 0;
    // Forgets a pending action; unknown or spent tokens are ignored.
    virtual void cancel(Token token) = 0;
};

// Single-shot QTimers on the monotonic clock (stops while the machine sleeps).
class QtMainScheduler final : public MainScheduler {
public:
    QtMainScheduler();
    ~QtMainScheduler() override;
    Token schedule(std::chrono::milliseconds delay, Action action) override;
    void cancel(Token token) override;

private:
    std::map<Token, std::unique_ptr<QTimer>> timers_;
    Token next_ = 1;
};

// Timers on CLOCK_BOOTTIME (a timerfd watched by the event loop): the delay
// keeps running while the machine sleeps, so a 12 s delay that spans a
// suspend ends at the first wake-up after it. Falls back to QtMainScheduler
// where a boot-time timerfd cannot be made.
class ContinuousClockScheduler final : public MainScheduler {
public:
    ContinuousClockScheduler();
    ~ContinuousClockScheduler() override;
    Token schedule(std::chrono::milliseconds delay, Action action) override;
    void cancel(Token token) override;

private:
    struct Entry {
        int fd = -1;
        std::unique_ptr<QSocketNotifier> notifier;
        Action action;
    };
    void fire(Token token);
    void release(Entry& entry);

    std::map<Token, Entry> entries_;
    QtMainScheduler fallback_;
    std::map<Token, Token> fallbackTokens_;
    Token next_ = 1;
};

} // namespace wf
