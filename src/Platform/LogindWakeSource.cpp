/*
 * Tells of system sleep in two ways: a callback driven by logind's signal on the system bus, and a
 * figure computed from two kernel clocks that needs no bus. observe() hands back the receiver
 * object as the subscription, so the caller holds it for as long as it wants wake-ups and destroys
 * it to end them. A null result means no signal will come.
 */
#include "Platform/SystemWakeSource.h"

#include "Logging/AppLog.h"

#include <QDBusConnection>
#include <QDBusError>
#include <ctime>
#include <mutex>

namespace wf {

namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString prepareForSleep = QStringLiteral("PrepareForSleep");

// Receives logind's signal; `start == false` is the resume.
class SleepSignalReceiver final : public QObject {
    Q_OBJECT
public:
    explicit SleepSignalReceiver(std::function<void()> onWake)
        : onWake_(std::move(onWake)) {}
    // Uses the same match as the connect in observe(). It also runs for a receiver whose connect
    // failed; there is then nothing to remove.
    ~SleepSignalReceiver() override {
        QDBusConnection::systemBus().disconnect(login1Service, login1Path, login1Manager, prepareForSleep,
                                                this, SLOT(handlePrepareForSleep(bool)));
    }

public Q_SLOTS:
    void handlePrepareForSleep(bool start) {
        if (!start && onWake_) {
            onWake_();
        }
    }

private:
    std::function<void()> onWake_;
};

class LogindWakeSource final : public SystemWakeSource {
public:
    std::unique_ptr<QObject> observe(std::function<void()> onWake) override {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            // Logged once per process, however often observe() is retried.
            static std::once_flag logged;
            std::call_once(logged, [&bus] {
                AppLog::systemLog(
                    AppLog::Category::hotkey, AppLog::Level::notice,
                    QStringLiteral(
                        "wake: no system bus (%1); a sleep is told from the clocks at the next key event")
                        .arg(bus.lastError().message()));
            });
            return nullptr;
        }
        auto receiver = std::make_unique<SleepSignalReceiver>(std::move(onWake));
        if (!bus.connect(login1Service, login1Path, login1Manager, prepareForSleep, receiver.get(),
                         SLOT(handlePrepareForSleep(bool)))) {
            static std::once_flag logged;
            std::call_once(logged, [] {
                AppLog::systemLog(AppLog::Category::hotkey, AppLog::Level::notice,
                                  QStringLiteral("wake: cannot subscribe to logind; a sleep is told from the "
                                                 "clocks at the next key event"));
            });
            return nullptr;
        }
        return receiver;
    }
};

} // namespace

std::shared_ptr<SystemWakeSource> makeLogindWakeSource() {
    return std::make_shared<LogindWakeSource>();
}

// The boot clock counts time in suspend and the monotonic clock does not, so the difference is the
// total slept since boot; one sleep shows as the growth between two calls. The nanosecond part may
// be negative: 100.2 s and 90.7 s give 10 s minus 0.5 s, which is 9.5 s.
std::chrono::nanoseconds timeSpentAsleep() {
    timespec boot{};
    timespec monotonic{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    return std::chrono::seconds(boot.tv_sec - monotonic.tv_sec) +
           std::chrono::nanoseconds(boot.tv_nsec - monotonic.tv_nsec);
}

} // namespace wf

#include "LogindWakeSource.moc"
