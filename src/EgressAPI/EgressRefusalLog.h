#pragma once

#include "Logging/AppLog.h"

#include <QHash>
#include <QString>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace wf {

// The log of refusals an outside client can cause at will (connection caps,
// rate limit, missing or wrong token, foreign host, full subscriber lists,
// slow or broken connections). Each kind of refusal (event and message) of
// one client address is written at most twice per window: its first one at
// once with "count" "1", and, when more followed within the window, one
// record with the window's total in "count" once the window has ended. So a
// flood of refusals costs a bounded number of log lines whatever its rate.
//
// Thread-safe; the time is passed in. flush() writes the totals of the
// windows that have ended; the owner calls it at the time `windowOpened`
// reported (and flushAll() when it stops).
class EgressRefusalLog {
public:
    using Clock = std::chrono::steady_clock;

    struct Refusal {
        AppLog::Level level = AppLog::Level::warning;
        QString message;
        QString event;
        LogMeta meta;
    };
    // Where records go; the default writes them through AppLog in "egress-api".
    using Sink = std::function<void(const Refusal&)>;
    // Told (without the lock held) when a window opens, with the time it ends.
    using WindowOpened = std::function<void(Clock::time_point ends)>;

    // At most this many addresses and kinds are told apart per window; the
    // refusals of any further ones are counted under the address "other".
    static constexpr int kMaxTracked = 1024;

    explicit EgressRefusalLog(std::chrono::duration<double> window = std::chrono::duration<double>(10.0),
                              Sink sink = {});

    void setWindowOpened(WindowOpened windowOpened);

    // One refusal by `remoteHost` at `now`.
    void note(const QString& remoteHost, const Refusal& refusal, Clock::time_point now);
    // Writes the total of every window that has ended by `now` and counted
    // more than its first refusal, and forgets the ended windows. Returns
    // when the earliest window still open ends.
    std::optional<Clock::time_point> flush(Clock::time_point now);
    // Writes the total of every window with more than one refusal, ended or
    // not, and forgets them all.
    void flushAll();

private:
    struct Window {
        Clock::time_point ends;
        qint64 count = 0;
        Refusal first;
    };

    static Refusal withCount(Refusal refusal, qint64 count);

    const Clock::duration window_;
    Sink sink_;
    std::mutex lock_; // guards the fields below; never held while writing
    WindowOpened windowOpened_;
    QHash<QString, Window> windows_;
};

} // namespace wf
