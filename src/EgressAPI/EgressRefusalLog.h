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
// one client is written at most twice per window: its first one at once with
// "count" "1", and, when more followed within the window, one record with the
// window's total in "count" once the window has ended. Every loopback address
// counts as the one client "loopback" (any local process can pick any of
// 127.0.0.0/8). All clients share one budget of first records per window;
// refusals past it are counted per kind under the client "other" and written
// only as that total. So a flood of refusals costs a bounded number of log
// lines per window whatever its rate and however many addresses it uses.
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
    // Where records go; the default writes them to the system log and, as
    // records an outside peer caused, to the log file in "egress-api".
    using Sink = std::function<void(const Refusal&)>;
    // Told (without the lock held) when a window opens, with the time it ends.
    using WindowOpened = std::function<void(Clock::time_point ends)>;

    // First records written at once per window, across all clients and kinds.
    static constexpr int kFirstRecordsPerWindow = 16;

    explicit EgressRefusalLog(std::chrono::duration<double> window = std::chrono::duration<double>(10.0),
                              Sink sink = {});

    void setWindowOpened(WindowOpened windowOpened);

    // One refusal by `remoteHost` at `now`.
    void note(const QString& remoteHost, const Refusal& refusal, Clock::time_point now);
    // Writes the total of every window that has ended by `now` and counted
    // refusals not written yet, and forgets the ended windows. Returns when
    // the earliest window still open ends.
    std::optional<Clock::time_point> flush(Clock::time_point now);
    // Writes the total of every window with refusals not written yet, ended
    // or not, and forgets them all.
    void flushAll();

    // The client a refusal is counted for: "loopback" for every loopback
    // address, else the address as given.
    static QString clientOf(const QString& remoteHost);

private:
    struct Window {
        Clock::time_point ends;
        qint64 count = 0;
        Refusal first;
        bool firstWritten = true;
        bool mixedAddresses = false; // a loopback window saw more than one address

        bool hasUnwritten() const { return count > 1 || !firstWritten; }
    };

    static Refusal withCount(Refusal refusal, qint64 count);
    static Refusal totalOf(const Window& window);

    const Clock::duration window_;
    Sink sink_;
    std::mutex lock_; // guards the fields below; never held while writing
    WindowOpened windowOpened_;
    QHash<QString, Window> windows_;
    std::optional<Clock::time_point> budgetEnds_;
    int firstsLeft_ = 0;
};

} // namespace wf
