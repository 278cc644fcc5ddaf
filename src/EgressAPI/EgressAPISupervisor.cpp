/*
 * Keeps the API server in step with the settings. A settings change goes to apply(), whose slow
 * part (stopping the server, asking the keyring, probing the port) runs on a single worker thread;
 * the result returns to the GUI thread, where continueApply() starts the server, waits for the
 * keyring or switches the API off. A listener that fails later comes in through
 * handleServerState(), which restarts it a few times with growing delays. In the plaintext LAN
 * mode a further thread watches the network interfaces. The supervisor's own state is touched on
 * the GUI thread only, and switching off goes through the settings, so it comes back as another
 * apply().
 */
#include "EgressAPI/EgressAPISupervisor.h"

#include "Crypto/KeychainStore.h"
#include "EgressAPI/EgressTokenStore.h"
#include "Logging/AppLog.h"
#include "Settings/AppSettings.h"
#include "Settings/Setting.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <ifaddrs.h>
#include <net/if.h>
#include <random>

namespace wf {

namespace {

constexpr double kProbeTimeout = 0.2;
// Used for the search and for the text that reports its failure, so the two name the same number
// of ports.
constexpr int kFreePortWindow = 16;
// Restarts within one series; the failure after the third restart, the fourth in all, switches the
// API off.
constexpr int kMaxAutoRestarts = 3;
// Measured from the previous failure, not from the first: failures at 0 s, 290 s and 580 s are
// still one series. A gap of exactly 300 s does not end it either.
constexpr auto kSeriesReset = std::chrono::seconds(300);

void log(AppLog::Level level, const QString& message, const QString& event, const LogMeta& meta = {},
         const std::optional<LogError>& error = std::nullopt) {
    // Unwraps the optional, so that callers can hand over an error field such as tokenLogError as
    // it is.
    if (error) {
        AppLog::emit(AppLog::Category::egressApi, level, message, event, meta, std::nullopt, *error);
    } else {
        AppLog::emit(AppLog::Category::egressApi, level, message, event, meta);
    }
}

QString port(std::uint16_t value) {
    return QString::number(value);
}

} // namespace

// ---------------------------------------------------------------------------

EgressAPISettings AppSettingsEgressAccess::read() const {
    return settings_ ? settings_->egressApi() : EgressAPISettings{};
}

// Each method here checks `settings_` first, since the settings object may be gone before this
// one; the call then does nothing.
void AppSettingsEgressAccess::switchOff() {
    if (settings_) {
        Setting<bool>(*settings_, u"egressApi.enabled").set(false);
    }
}

void AppSettingsEgressAccess::switchOnAt(std::uint16_t port) {
    if (settings_) {
        // The port goes first: the switch after it triggers an apply, which must already read the
        // new port. In the other order the API would first be tried on the port that was just
        // found busy.
        Setting<std::uint16_t>(*settings_, u"egressApi.port").set(port);
    }
    if (settings_) { // the change handler may have ended the settings object's life
        Setting<bool>(*settings_, u"egressApi.enabled").set(true);
    }
}

// The settings object can live longer than this one, and without the disconnect it would go on
// calling the handler.
AppSettingsEgressAccess::~AppSettingsEgressAccess() {
    if (settings_) {
        settings_->changes().egressApi.settings.disconnect(observer_);
    }
}

void AppSettingsEgressAccess::setChangeHandler(std::function<void(const EgressAPISettings&)> handler) {
    if (settings_) {
        auto& signal = settings_->changes().egressApi.settings;
        // Drops the earlier handler, so at most one is connected and a change is not applied
        // twice.
        signal.disconnect(observer_);
        observer_ = signal.connect(std::move(handler));
    }
}

bool AppSettingsEgressAccess::consumeTLSRemovalInfoPending() {
    return settings_ && settings_->consumeEgressTLSRemovalInfoPending();
}

// ---------------------------------------------------------------------------

// Reads the interface signature on its own thread and hands every new value
// to the GUI thread.
struct EgressAPISupervisor::LanWatch {
    std::mutex lock;
    std::condition_variable wake;
    // Guarded by `lock`; the destructor sets it and the thread's loop and wait read it.
    bool stopping = false;
    std::thread thread;

    LanWatch(const QPointer<EgressAPISupervisor>& owner, std::function<QString()> signature,
             std::chrono::milliseconds interval) {
        // Started in the constructor body, when the lock, the condition and the flag already
        // exist, because the thread uses them at once.
        thread = std::thread([this, owner, signature = std::move(signature), interval] {
            // Empty before the first round, so the first signature is handed over even when it is
            // an empty string. The supervisor takes it as its baseline.
            std::optional<QString> last;
            std::unique_lock guard(lock);
            while (!stopping) {
                // The lock is released while the interfaces are read, so that the destructor can
                // set `stopping` meanwhile. The flag is tested again before the wait, so a stop
                // set during the read ends the thread without a further interval.
                guard.unlock();
                const QString current = signature();
                if (current != last) {
                    last = current;
                    // `owner` is only looked at in the queued call: a QPointer may be tested and
                    // used only on the thread on which its object is destroyed. Posting to qApp
                    // also works when the supervisor is gone by then.
                    QMetaObject::invokeMethod(
                        qApp,
                        [owner, current] {
                            if (owner) {
                                owner->handleLanChange(current);
                            }
                        },
                        Qt::QueuedConnection);
                }
                guard.lock();
                wake.wait_for(guard, interval, [this] { return stopping; });
            }
        });
    }
    // Ends the wait early, but a signature read in progress has to finish before join() returns.
    ~LanWatch() {
        {
            std::lock_guard guard(lock);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
};

// What the worker found out for one apply, filled there and read by continueApply(). `keyring` and
// `tokenError` are kept apart because they lead to opposite ends: with the first the API stays on
// and waits, with the second it is switched off.
struct EgressAPISupervisor::Prepared {
    bool tokenGenerated = false;
    std::optional<QString> tokenError; // the description for the banner
    std::optional<LogError> tokenLogError;
    // The keyring could not be asked about the token (read, or store of a new one).
    std::optional<KeychainError> keyring;
    // Keeps this value when the work returns before the probe; continueApply() leaves before
    // reading it in those cases.
    EgressPortProbe::Result probe = EgressPortProbe::Free{};
};

EgressAPISupervisor::EgressAPISupervisor(EgressServerControl& server,
                                         std::shared_ptr<EgressTokenStore> tokenStore,
                                         std::function<void(const EgressBanner&)> showBanner, Options options,
                                         QObject* parent)
    : QObject(parent)
    , server_(server)
    , tokenStore_(std::move(tokenStore))
    , showBanner_(std::move(showBanner))
    , options_(std::move(options)) {
    // One thread makes the works run in the order they were started. With two, the stop() of a
    // later apply could overlap the token or port check of an earlier one.
    worker_.setMaxThreadCount(1);
    worker_.setExpiryTimeout(-1);
    // The functions the caller left empty get their real implementation here, so the rest of the
    // class calls them without a check.
    if (!options_.probe) {
        options_.probe = [](std::uint16_t p) { return EgressPortProbe::probe(p, kProbeTimeout); };
    }
    if (!options_.firstFreePort) {
        options_.firstFreePort = [](std::uint16_t start) {
            return EgressPortProbe::firstFreePort(start, kFreePortWindow, kProbeTimeout);
        };
    }
    if (!options_.jitter) {
        // The engine is held by pointer, so the lambda can stay non-mutable and copies of the
        // function continue one sequence instead of repeating it.
        options_.jitter = [engine = std::make_shared<std::mt19937>(std::random_device{}())] {
            // Closed interval: nextafter lets 1.2 itself be drawn.
            return std::uniform_real_distribution<double>(0.8, std::nextafter(1.2, 2.0))(*engine);
        };
    }
    if (!options_.now) {
        options_.now = [] { return std::chrono::steady_clock::now(); };
    }
    if (!options_.interfaceSignature) {
        options_.interfaceSignature = &EgressAPISupervisor::currentInterfaceSignature;
    }
    restartTimer_.setSingleShot(true);
    keyringRetryTimer_.setSingleShot(true);
    // Connected once for the object's life, unlike the restart timer, which is connected anew for
    // each restart.
    connect(&keyringRetryTimer_, &QTimer::timeout, this, &EgressAPISupervisor::retryKeyring);
}

EgressAPISupervisor::EgressAPISupervisor(EgressServerControl& server,
                                         std::shared_ptr<EgressTokenStore> tokenStore,
                                         std::function<void(const EgressBanner&)> showBanner)
    : EgressAPISupervisor(server, std::move(tokenStore), std::move(showBanner), Options{}) {}

// The works hold a plain pointer to the server, so they must be done before this object goes, and
// the server has to live at least that long. Results still queued afterwards find their QPointer
// null and do nothing. The server itself is not stopped here.
EgressAPISupervisor::~EgressAPISupervisor() {
    lanWatch_.reset();
    worker_.waitForDone();
}

// Until this is called there are no settings, and failures, LAN changes and switchOff() are
// ignored. The handler is set before the first apply, so that an apply which ends in switchOff()
// is followed by the one for the disabled state.
void EgressAPISupervisor::attach(std::shared_ptr<EgressSettingsAccess> settings) {
    settings_ = std::move(settings);
    settings_->setChangeHandler([self = QPointer(this)](const EgressAPISettings& value) {
        if (self) {
            self->apply(value, false);
        }
    });
    if (settings_->consumeTLSRemovalInfoPending()) {
        log(AppLog::Level::notice, QStringLiteral("tls toggle removed — informing user once"),
            QStringLiteral("egressApi.tls.removalInfo"));
        banner(
            QStringLiteral("Der frühere TLS-Schalter der externen API ist entfallen — er war ohne Wirkung. "
                           "Der Transport ist jetzt modusabhängig: im lokalen Netzwerk ausdrücklich "
                           "unverschlüsselt."),
            EgressBanner::Kind::info, 14);
    }
    // Queued, also from this thread: a start that fails publishes `failed`
    // inside start(), and it must arrive after apply has switched the API off.
    connect(&server_, &EgressServerControl::stateChanged, this, &EgressAPISupervisor::handleServerState,
            Qt::QueuedConnection);
    const auto initial = settings_->read();
    // Must be set before apply(), which copies it: a token missing now counts as lost and the user
    // is told, while on a first activation it is simply made.
    apiWasOn_ = initial.enabled; // on at start: a token was made when it was switched on
    apply(initial, false);
}

// Applies as an automatic restart, which leaves `keyringRetries_` alone; otherwise each retry
// would begin again with the shortest entry of the delay list.
void EgressAPISupervisor::retryKeyring() {
    if (!waitingForKeyring_ || !settings_) {
        return;
    }
    const auto settings = settings_->read();
    if (settings.enabled) {
        apply(settings, true);
    }
}

double EgressAPISupervisor::autoRestartDelay(int attempt, double jitter) {
    return std::pow(2.0, std::max(attempt, 1) - 1) * jitter;
}

// The names of the interfaces that are up, without loopback. Entries wlan0, eth0, eth0 and lo give
// "eth0,wlan0". Only names count, so a new address on the same interface does not change the
// result. It is empty when the list cannot be read, as it is when no such interface is up.
QString EgressAPISupervisor::currentInterfaceSignature() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    QStringList names;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK) && entry->ifa_name) {
            names.append(QString::fromLocal8Bit(entry->ifa_name));
        }
    }
    ::freeifaddrs(list);
    // The system lists an interface once per address, and in no promised order. Without these two
    // steps an additional address or another order would look like a change of network.
    names.removeDuplicates();
    std::sort(names.begin(), names.end());
    return names.join(u',');
}

// Runs `work` on the worker and then `then` on the GUI thread, but only if no later onWorker()
// call was made meanwhile. If two quick changes get generations 5 and 6, both works run in turn,
// and the result of 5 is dropped because `generation_` is 6. What the dropped work did, such as
// stopping the server or storing a token, remains. `work` must not touch the supervisor, as it
// runs on the other thread.
template <class Work, class Then> void EgressAPISupervisor::onWorker(Work work, Then then) {
    const std::uint64_t generation = ++generation_;
    ++pending_;
    QPointer self(this);
    worker_.start([self, generation, work = std::move(work), then = std::move(then)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, then = std::move(then), result = std::move(result)]() mutable {
                if (!self) {
                    return;
                }
                // Counted down for superseded results too, or `pending_` would never return to
                // zero and handleServerState() would ignore later failures. It happens before
                // `then`, which may start the next work.
                --self->pending_;
                if (generation == self->generation_) {
                    then(result);
                }
            },
            Qt::QueuedConnection);
    });
}

// `isAutoRestart` is true for the restart timer and the keyring retry, which continue a running
// series. A change of the settings passes false: it starts the counters afresh and cancels a
// scheduled restart.
void EgressAPISupervisor::apply(const EgressAPISettings& settings, bool isAutoRestart) {
    if (!isAutoRestart) {
        autoRestartAttempt_ = 0;
        restartTimer_.stop();
        keyringRetries_ = 0;
    }
    keyringRetryTimer_.stop(); // this apply reads the token anew
    // Taken before the flag is cleared and carried to the result, where it tells a lost token from
    // one that was not made yet.
    const bool wasOn = apiWasOn_;
    if (!settings.enabled) {
        apiWasOn_ = false;
    }
    // Switching off ends the wait for the keyring, and the notice that promises a later start has
    // to go with it.
    if (!settings.enabled && waitingForKeyring_) {
        waitingForKeyring_ = false;
        setKeyringNotice(std::nullopt);
    }
    updateLanWatch(settings);
    EgressServerControl* server = &server_;
    auto tokens = tokenStore_;
    auto probe = options_.probe;
    onWorker(
        [server, tokens, probe, settings] {
            Prepared prepared;
            // Stopped in every case, also when only the port or mode changed. It has to come
            // before the probe, which would otherwise find this server's own listener and report
            // the port as occupied.
            server->stop();
            if (!settings.enabled) {
                return prepared;
            }
            // A keyring that could not be asked is no missing token: the
            // token clients hold must not be replaced because of it, and the
            // API is not switched off for it.
            const auto current = tokens->current();
            if (!current) {
                prepared.keyring = current.error();
                return prepared;
            }
            if (!current->has_value()) {
                const auto created = tokens->regenerate();
                if (!created) {
                    const auto& error = created.error();
                    // Storing the new token can fail at the keyring as well; that is treated like
                    // a failed read, so the API waits and tries again.
                    if (error.kind == EgressTokenError::Kind::keychain) {
                        prepared.keyring = error.keychain;
                        return prepared;
                    }
                    prepared.tokenError = error.logText();
                    prepared.tokenLogError = LogError{QStringLiteral("EgressTokenError"), error.logText()};
                    return prepared;
                }
                prepared.tokenGenerated = true;
            }
            prepared.probe = probe(settings.port);
            return prepared;
        },
        [this, settings, wasOn](const Prepared& prepared) {
            if (settings.enabled && prepared.tokenGenerated && wasOn) {
                // The API was on, so a token had been made: the keyring lost it.
                log(AppLog::Level::warning,
                    QStringLiteral("token missing from the keyring — a new one was made"),
                    QStringLiteral("egressApi.token.replaced"));
                banner(
                    QStringLiteral("Das Token der externen API fehlte im Schlüsselbund (zurückgesetzt oder "
                                   "Datenordner kopiert). Ein neues Token wurde erzeugt; Programme mit dem "
                                   "alten Token werden abgewiesen, bis sie das neue aus den Einstellungen "
                                   "erhalten."),
                    EgressBanner::Kind::error, 14);
            }
            continueApply(settings, prepared);
        });
}

// Second half of an apply, on the GUI thread and only for the newest one. The checks go from the
// keyring over the token to the port, since a later field of `prepared` means something only if
// the earlier ones raised no objection.
void EgressAPISupervisor::continueApply(const EgressAPISettings& settings, const Prepared& prepared) {
    if (!settings.enabled) {
        return;
    }
    if (prepared.keyring) {
        waitForKeyring(settings, prepared);
        return;
    }
    // First answer after a wait: clears the notice and the retry count, so a later wait begins
    // again with the first delay.
    if (waitingForKeyring_) {
        waitingForKeyring_ = false;
        keyringRetries_ = 0;
        setKeyringNotice(std::nullopt);
        log(AppLog::Level::notice, QStringLiteral("token read after the keyring answered — starting"),
            QStringLiteral("egressApi.token.keyringBack"));
        Q_EMIT keyringAnswered();
    }
    if (!prepared.tokenError) {
        apiWasOn_ = true; // its token exists from now on
    }
    if (prepared.tokenError) {
        log(AppLog::Level::error, QStringLiteral("token generation failed"),
            QStringLiteral("egressApi.token.error"), {}, prepared.tokenLogError);
        // Before the banner, and followed by a return: the change handler applies the disabled
        // state, so nothing after this point may still start the server.
        switchOff();
        banner(QStringLiteral("Externe API konnte nicht aktiviert werden: Token-Generierung schlug fehl (") +
                   *prepared.tokenError + QStringLiteral(")."),
               EgressBanner::Kind::error, 10);
        return;
    }
    if (prepared.tokenGenerated) {
        log(AppLog::Level::notice, QStringLiteral("token generated on first activation"),
            QStringLiteral("egressApi.token.generate"));
    }
    if (const auto* occupied = std::get_if<EgressPortProbe::Occupied>(&prepared.probe)) {
        log(AppLog::Level::error, QStringLiteral("pre-bind probe: port occupied"),
            QStringLiteral("egressApi.portProbe.occupied"),
            {{QStringLiteral("port"), port(settings.port)},
             {QStringLiteral("holder"), occupied->holder.value_or(QStringLiteral("unknown"))}});
        switchOff();
        const QString holder =
            occupied->holder ? QStringLiteral(" (belegt von ") + *occupied->holder + u')' : QString();
        banner(QStringLiteral("Port ") + port(settings.port) + QStringLiteral(" ist bereits belegt") +
                   holder + QStringLiteral(". Externe API wurde nicht gestartet."),
               EgressBanner::Kind::error, 14, QStringLiteral("Freien Port suchen"),
               [self = QPointer(this), settings] {
                   if (self) {
                       self->suggestFreePort(settings);
                   }
               });
        return;
    }
    // The work of this apply has stopped the server, and no newer apply exists, or this result
    // would have been dropped. Another process can still have taken the port since the probe, so a
    // refusal has to be handled here too.
    const auto started = server_.start(settings.port, settings.accessMode, settings.authMode);
    if (!started) {
        log(AppLog::Level::error, QStringLiteral("server start failed"),
            QStringLiteral("egressApi.server.startError"),
            {{QStringLiteral("port"), port(settings.port)},
             {QStringLiteral("accessMode"), rawValue(settings.accessMode)},
             {QStringLiteral("authMode"), rawValue(settings.authMode)}},
            LogError{QStringLiteral("EgressServerError"), started.error().description()});
        // A refused start is not retried; automatic restarts are for listeners that fail later.
        // The `failed` state published by this start arrives queued, finds the API switched off
        // and is ignored.
        switchOff();
        banner(QStringLiteral("Externe API auf Port ") + port(settings.port) +
                   QStringLiteral(" konnte nicht starten: ") + started.error().description() +
                   QStringLiteral(". Bitte anderen Port wählen."),
               EgressBanner::Kind::error, 12);
    }
}

void EgressAPISupervisor::waitForKeyring(const EgressAPISettings& settings, const Prepared& prepared) {
    const KeychainError& error = *prepared.keyring;
    // Logged only when the wait begins, not on each retry.
    if (!waitingForKeyring_) {
        log(AppLog::Level::warning, QStringLiteral("token unreadable — the API waits for the keyring"),
            QStringLiteral("egressApi.token.keyringWait"), {{QStringLiteral("port"), port(settings.port)}},
            LogError{QStringLiteral("KeychainError"), error.logText});
    }
    waitingForKeyring_ = true;
    QString headline;
    switch (error.kind) {
    case KeychainError::Kind::locked:
        headline = QStringLiteral("Schlüsselbund gesperrt");
        break;
    case KeychainError::Kind::notResponding:
        headline = QStringLiteral("Schlüsselbund antwortet nicht");
        break;
    case KeychainError::Kind::invalidData:
    case KeychainError::Kind::invalidInput:
        headline = QStringLiteral("Token der externen API nicht lesbar");
        break;
    case KeychainError::Kind::unavailable:
        headline = QStringLiteral("Schlüsselbund nicht erreichbar");
        break;
    }
    setKeyringNotice(EgressKeyringNotice{
        headline, QStringLiteral("Die externe API bleibt eingeschaltet und startet auf Port ") +
                      port(settings.port) +
                      QStringLiteral(", sobald ihr Token aus dem Schlüsselbund gelesen werden kann.")});
    // The last delay repeats: with three entries the retries use indexes 0, 1, 2, 2 and so on.
    // With an empty list no timer runs, and the token is read again only by the next apply.
    const auto& delays = options_.keyringRetryDelays;
    if (!delays.empty()) {
        keyringRetryTimer_.start(delays[std::min(keyringRetries_, delays.size() - 1)]);
        ++keyringRetries_;
    }
}

void EgressAPISupervisor::setKeyringNotice(const std::optional<EgressKeyringNotice>& notice) {
    if (keyringNotice_) {
        keyringNotice_(notice);
    }
}

void EgressAPISupervisor::switchOff() {
    if (!settings_) {
        return;
    }
    settings_->switchOff(); // re-enters apply() through the change handler
}

// Handles a listener that broke while the API was on. The first three failures of a series
// schedule a restart each, and the fourth switches the API off. The settings are read now and not
// taken from the signal, because it arrives queued and the user may have changed them since.
void EgressAPISupervisor::handleServerState(EgressAPIServerState state) {
    if (state.kind != EgressAPIServerState::Kind::failed || !settings_) {
        return;
    }
    const auto settings = settings_->read();
    // An active timer also means that several failure signals from one breakdown use up a single
    // attempt.
    if (!settings.enabled || restartTimer_.isActive() || pending_ > 0) {
        return; // off, a restart pending, or an apply on its way that decides anew
    }
    const auto now = options_.now();
    if (lastAsyncFailureAt_ && now - *lastAsyncFailureAt_ > kSeriesReset) {
        autoRestartAttempt_ = 0;
    }
    lastAsyncFailureAt_ = now;
    if (autoRestartAttempt_ >= kMaxAutoRestarts) {
        autoRestartAttempt_ = 0;
        log(AppLog::Level::error,
            QStringLiteral("supervisor reset after async listener failure (auto-restarts exhausted)"),
            QStringLiteral("egressApi.supervisor.asyncFailureReset"),
            {{QStringLiteral("port"), port(settings.port)},
             {QStringLiteral("message"), state.message},
             {QStringLiteral("attempts"), QString::number(kMaxAutoRestarts)}});
        switchOff();
        banner(QStringLiteral("Externe API auf Port ") + port(settings.port) +
                   QStringLiteral(" konnte nicht starten: ") + state.message +
                   QStringLiteral(
                       ". Bitte anderen Port wählen oder prüfen, ob ein anderer Prozess den Port belegt."),
               EgressBanner::Kind::error, 12);
        return;
    }
    const int previous = autoRestartAttempt_;
    autoRestartAttempt_ = previous + 1;
    // Computed after the increment, so the first failure uses attempt 1.
    const double delay = autoRestartDelay(autoRestartAttempt_, options_.jitter());
    log(AppLog::Level::warning, QStringLiteral("async listener failure — scheduling auto-restart"),
        QStringLiteral("egressApi.supervisor.autoRestart"),
        {{QStringLiteral("port"), port(settings.port)},
         {QStringLiteral("attempt"), QStringLiteral("%1/%2").arg(autoRestartAttempt_).arg(kMaxAutoRestarts)},
         {QStringLiteral("delaySec"), QString::asprintf("%.1f", delay)},
         {QStringLiteral("message"), state.message}});
    // Shown for the first failure of a series only; the next two restarts leave just their log
    // lines.
    if (previous == 0) {
        banner(QStringLiteral("Externe API auf Port ") + port(settings.port) +
                   QStringLiteral(" hat die Verbindung verloren — automatischer Neustart wird versucht."),
               EgressBanner::Kind::info, 6);
    }
    // Removes the connection made for the previous restart. Otherwise they would add up, and the
    // third timeout would call apply() three times.
    restartTimer_.disconnect();
    connect(&restartTimer_, &QTimer::timeout, this, [this] {
        // Read again when the timer fires, so the restart uses the settings of that moment.
        if (settings_ && settings_->read().enabled) {
            apply(settings_->read(), true);
        }
    });
    // Whole milliseconds: a delay of 2.2 s at a scale of 1 gives 2200.
    restartTimer_.start(std::chrono::milliseconds(std::llround(delay * options_.delayScale * 1000.0)));
}

void EgressAPISupervisor::suggestFreePort(const EgressAPISettings& settings) {
    if (!settings_) {
        return;
    }
    auto search = options_.firstFreePort;
    const std::uint16_t busy = settings.port;
    // Counted like an apply, so a listener failure reported during the search schedules no
    // restart. onWorker() is not used, because it would raise the generation and drop the result
    // of an apply under way.
    ++pending_;
    QPointer self(this);
    // A search of its own: it supersedes no apply and no apply supersedes it.
    worker_.start([self, search, busy] {
        const auto free = search(busy);
        QMetaObject::invokeMethod(
            qApp,
            [self, busy, free] {
                if (!self) {
                    return;
                }
                --self->pending_;
                if (!self->settings_) {
                    return;
                }
                if (!free) {
                    self->banner(
                        QStringLiteral("Kein freier Port in den nächsten %1 Ports ab %2 gefunden. Bitte in "
                                       "den Einstellungen manuell einen anderen Port wählen.")
                            .arg(kFreePortWindow)
                            .arg(busy),
                        EgressBanner::Kind::error, 12);
                    return;
                }
                log(AppLog::Level::notice, QStringLiteral("auto-suggested free port after conflict"),
                    QStringLiteral("egressApi.portProbe.autoSwitch"),
                    {{QStringLiteral("from"), port(busy)}, {QStringLiteral("to"), port(*free)}});
                // Leads to an ordinary apply through the change handler, so the port found is
                // probed once more before the server starts on it.
                self->settings_->switchOnAt(*free);
                self->banner(QStringLiteral("Port %1 war belegt — externe API läuft jetzt auf Port %2.")
                                 .arg(busy)
                                 .arg(*free),
                             EgressBanner::Kind::info, 10);
            },
            Qt::QueuedConnection);
    });
}

void EgressAPISupervisor::updateLanWatch(const EgressAPISettings& settings) {
    if (settings.enabled && settings.accessMode == EgressAccessMode::lanPlaintext) {
        // A running watch is kept when, say, only the port changes, so its baseline stays and a
        // network change in that time is still noticed.
        if (!lanWatch_) {
            lastLanSignature_.reset();
            lanWatch_ = std::make_unique<LanWatch>(QPointer(this), options_.interfaceSignature,
                                                   options_.lanPollInterval);
        }
        return;
    }
    // Waits for the watch thread to end, which can take as long as one reading of the interfaces.
    lanWatch_.reset();
    lastLanSignature_.reset();
}

void EgressAPISupervisor::handleLanChange(const QString& signature) {
    // A signature queued before the watch was ended can still arrive and is dropped here.
    if (!settings_ || !lanWatch_) {
        return;
    }
    const auto settings = settings_->read();
    if (!settings.enabled || settings.accessMode != EgressAccessMode::lanPlaintext) {
        return;
    }
    // The first signature after the watch starts is only stored. If "eth0" is followed by
    // "eth0,wlan0", the user is warned once, and the new value becomes the one to compare with.
    // The API keeps running in either case.
    if (lastLanSignature_ && *lastLanSignature_ != signature) {
        log(AppLog::Level::notice, QStringLiteral("lan network changed while plaintext active"),
            QStringLiteral("egressApi.lan.networkChange"),
            {{QStringLiteral("from"), *lastLanSignature_}, {QStringLiteral("to"), signature}});
        banner(
            QStringLiteral("Das Netzwerk hat sich geändert, während die externe API im unverschlüsselten "
                           "LAN-Modus läuft. Prüfe, ob du diesem Netzwerk vertraust — die API bleibt aktiv."),
            EgressBanner::Kind::error, 12);
    }
    lastLanSignature_ = signature;
}

void EgressAPISupervisor::banner(const QString& message, EgressBanner::Kind kind, int seconds,
                                 std::optional<QString> actionLabel, std::function<void()> action) {
    if (showBanner_) {
        showBanner_(
            {message, kind, std::chrono::seconds(seconds), std::move(actionLabel), std::move(action)});
    }
}

} // namespace wf
