#pragma once

#include "EgressAPI/EgressAPIServerState.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <optional>

namespace wf {

// Tells the settings view whether the running API really answers: while the
// server runs it asks http://127.0.0.1:<port>/api/v1/health every 5 seconds
// (1 s time-outs, "User-Agent: wort-funk-self-probe") and records the result.
// GUI thread; the request itself runs on a worker thread and its result comes
// back to the GUI thread. Changes neither the server nor the settings. While
// nothing shows the result (setWatched(false)) the loop rests.
class EgressHealthProbe final : public QObject {
    Q_OBJECT
public:
    enum class Reachability { unknown, reachable, refused, timeout };

    explicit EgressHealthProbe(std::chrono::milliseconds interval = std::chrono::seconds(5),
                               QObject* parent = nullptr);
    ~EgressHealthProbe() override;

    // Follows the server's state from now on (its present state at once);
    // replaces an earlier binding.
    void bind(EgressServerControl* server);
    // One probe at once against the running server; nothing when no server
    // is known to run or a probeNow() is still in progress.
    void probeNow();
    // Whether a view shows the result (the default). Unwatched, the loop
    // rests: no probe runs and the timer is off. Watched again while the
    // server runs, one probe runs at once and the loop goes on.
    void setWatched(bool watched);
    bool isLooping() const { return timer_.isActive(); }

    Reachability reachability() const { return reachability_; }
    std::optional<QDateTime> lastCheckAt() const { return lastCheckAt_; }
    std::optional<int> lastHTTPStatus() const { return lastHTTPStatus_; } // 0: no HTTP answer
    bool isProbingNow() const { return probingNow_; }

    struct Outcome {
        Reachability reachability = Reachability::refused;
        int status = 0;
    };
    // One blocking GET with the probe's client settings; any thread.
    static Outcome request(const QString& url);

Q_SIGNALS:
    // Sent when one of the three values changed.
    void changed();

private:
    void apply(const EgressAPIServerState& state);
    void runOneProbe(bool fromProbeNow);
    void record(Outcome outcome, std::uint64_t generation, bool fromProbeNow);

    std::chrono::milliseconds interval_;
    QTimer timer_;
    QPointer<EgressServerControl> server_;
    QMetaObject::Connection connection_;
    std::optional<QString> lastKnownURL_;
    std::uint64_t generation_ = 0; // results of an ended loop are dropped
    bool probingNow_ = false;
    bool watched_ = true;

    Reachability reachability_ = Reachability::unknown;
    std::optional<QDateTime> lastCheckAt_;
    std::optional<int> lastHTTPStatus_;
};

} // namespace wf
