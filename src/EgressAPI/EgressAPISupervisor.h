#pragma once

#include "EgressAPI/EgressAPIServerState.h"
#include "EgressAPI/EgressPortProbe.h"
#include "Settings/AppSettings.h"
#include "Settings/Domains/EgressAPISettings.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace wf {

class EgressTokenStore;

// How the supervisor reads the transcript-API settings and changes the two
// values it changes itself. A write that changes a value calls the change
// handler synchronously, before it returns (so an apply can re-enter
// itself); one that changes nothing calls nothing.
class EgressSettingsAccess {
public:
    virtual ~EgressSettingsAccess() = default;
    virtual EgressAPISettings read() const = 0;
    virtual void switchOff() = 0;
    // Moves the API to `port` and switches it on: the port first, so a
    // switched-off API is never started on the old one.
    virtual void switchOnAt(std::uint16_t port) = 0;
    virtual void setChangeHandler(std::function<void(const EgressAPISettings&)> handler) = 0;
    // True at most once: the former TLS switch was on when settings were migrated.
    virtual bool consumeTLSRemovalInfoPending() = 0;
};

// The application's settings object as the supervisor's settings.
class AppSettingsEgressAccess final : public EgressSettingsAccess {
public:
    explicit AppSettingsEgressAccess(AppSettings& settings)
        : settings_(&settings) {}
    ~AppSettingsEgressAccess() override;
    AppSettingsEgressAccess(const AppSettingsEgressAccess&) = delete;
    AppSettingsEgressAccess& operator=(const AppSettingsEgressAccess&) = delete;

    EgressAPISettings read() const override;
    void switchOff() override;
    void switchOnAt(std::uint16_t port) override;
    // One observer of the settings' change signal; replaces the handler set before.
    void setChangeHandler(std::function<void(const EgressAPISettings&)> handler) override;
    bool consumeTLSRemovalInfoPending() override;

private:
    QPointer<AppSettings> settings_;
    ChangeSignal<EgressAPISettings>::Id observer_ = ChangeSignal<EgressAPISettings>::noId;
};

// A notice for the app-wide banner model (info or error kind, shown for
// `duration`, optionally with one button).
struct EgressBanner {
    enum class Kind { info, error };
    QString message;
    Kind kind = Kind::info;
    std::chrono::seconds duration{6};
    std::optional<QString> actionLabel;
    std::function<void()> action; // GUI thread
};

// What the keyring's state means for the API while its token cannot be read.
struct EgressKeyringNotice {
    QString headline; // "Schlüsselbund gesperrt"
    QString text;
};

// Keeps the API server in step with the settings group: stops and (when
// enabled) starts it on every change, creates the token on first use, checks
// the port before binding (naming the process that holds it and offering
// the next free port), restarts the server after a listener failure (three
// times per series, growing jittered delays), warns when the interface set
// changes while the API is open on the LAN, and shows the one-time notice
// that the TLS switch is gone. GUI thread; the slow steps (stopping, port
// probes, the keyring, lsof) run on a worker and continue on the GUI thread;
// a newer apply supersedes one still on the worker.
//
// A keyring that cannot be asked (locked, not answering, not there) is no
// missing token and no reason to switch the API off: the setting stays on,
// the server waits, the keyring notice says why, and the token is read again
// after growing delays, whenever `retryKeyring` is called, and with every
// change of the settings. A token that had to be made anew while the API was
// already on (the keyring lost it) is said, as clients holding the old one
// are refused from now on.
class EgressAPISupervisor final : public QObject {
    Q_OBJECT
public:
    // What tests change; the application uses the defaults.
    struct Options {
        std::function<EgressPortProbe::Result(std::uint16_t port)> probe; // 0.2 s probe
        std::function<std::optional<std::uint16_t>(std::uint16_t start)>
            firstFreePort;              // 16 ports, 0.2 s each
        std::function<double()> jitter; // uniform in [0.8, 1.2]
        std::function<std::chrono::steady_clock::time_point()> now;
        double delayScale = 1.0; // restart delays are multiplied by it
        // The LAN watch's interface signature and how often it is read.
        std::function<QString()> interfaceSignature;
        std::chrono::milliseconds lanPollInterval{2000};
        // Delays between token reads while the keyring cannot be asked; the last repeats.
        std::vector<std::chrono::milliseconds> keyringRetryDelays{
            std::chrono::seconds(5), std::chrono::seconds(10), std::chrono::seconds(20),
            std::chrono::seconds(30)};
    };

    EgressAPISupervisor(EgressServerControl& server, std::shared_ptr<EgressTokenStore> tokenStore,
                        std::function<void(const EgressBanner&)> showBanner, Options options,
                        QObject* parent = nullptr);
    EgressAPISupervisor(EgressServerControl& server, std::shared_ptr<EgressTokenStore> tokenStore,
                        std::function<void(const EgressBanner&)> showBanner);
    ~EgressAPISupervisor() override;

    // Binds to the settings (once): installs the change handler, shows the
    // TLS notice if pending, follows the server's state, applies the settings.
    void attach(std::shared_ptr<EgressSettingsAccess> settings);

    // Where the keyring notice goes (none: the keyring answered again).
    void setKeyringNoticeHandler(std::function<void(const std::optional<EgressKeyringNotice>&)> handler) {
        keyringNotice_ = std::move(handler);
    }
    // Reads the token again now when the API waits for the keyring.
    void retryKeyring();
    bool waitsForKeyring() const { return waitingForKeyring_; }

    static double autoRestartDelay(int attempt, double jitter);
    // Sorted names of the up, non-loopback interfaces, joined with ",".
    static QString currentInterfaceSignature();

    // For tests: no apply is pending on the worker.
    bool isIdle() const { return pending_ == 0; }
    bool hasPendingRestart() const { return restartTimer_.isActive(); }

Q_SIGNALS:
    // The keyring answered about the token after it could not be asked.
    void keyringAnswered();

private:
    struct Prepared;

    void apply(const EgressAPISettings& settings, bool isAutoRestart);
    void continueApply(const EgressAPISettings& settings, const Prepared& prepared);
    void switchOff();
    void waitForKeyring(const EgressAPISettings& settings, const Prepared& prepared);
    void setKeyringNotice(const std::optional<EgressKeyringNotice>& notice);
    void handleServerState(EgressAPIServerState state); // a copy: the sender may change its own
    void suggestFreePort(const EgressAPISettings& settings);
    void updateLanWatch(const EgressAPISettings& settings);
    void handleLanChange(const QString& signature);
    void banner(const QString& message, EgressBanner::Kind kind, int seconds,
                std::optional<QString> actionLabel = std::nullopt, std::function<void()> action = {});
    // Runs `work` on the worker, then `then` on the GUI thread unless superseded.
    template <class Work, class Then> void onWorker(Work work, Then then);

    EgressServerControl& server_;
    std::shared_ptr<EgressTokenStore> tokenStore_;
    std::function<void(const EgressBanner&)> showBanner_;
    Options options_;
    std::shared_ptr<EgressSettingsAccess> settings_;
    QThreadPool worker_; // one thread: stops and probes keep their order
    std::uint64_t generation_ = 0;
    int pending_ = 0;

    int autoRestartAttempt_ = 0;
    QTimer restartTimer_;
    std::optional<std::chrono::steady_clock::time_point> lastAsyncFailureAt_;

    // The token could not be read: the API waits for the keyring.
    bool waitingForKeyring_ = false;
    std::size_t keyringRetries_ = 0;
    QTimer keyringRetryTimer_;
    std::function<void(const std::optional<EgressKeyringNotice>&)> keyringNotice_;
    // Whether the API was on with its token before the apply now running (at
    // start: whether it is on): a token missing then was lost, not yet to be made.
    bool apiWasOn_ = false;

    struct LanWatch;
    std::unique_ptr<LanWatch> lanWatch_;
    std::optional<QString> lastLanSignature_;
};

} // namespace wf
