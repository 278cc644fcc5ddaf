/*
 * Pastes through a keyboard session of the desktop's RemoteDesktop portal. `open` starts a thread
 * that runs CreateSession, SelectDevices and Start in this order, since each needs the result of
 * the one before; `finish` then publishes the outcome. A `post` before that is kept as the one
 * pending paste and sent by the opener thread, unless it has become too old. `mutex_` guards the
 * flags, the session path and the pending paste and is not held during portal calls.
 */
#include "Logging/AppLog.h"
#include "Platform/PasteKeystroke.h"
#include "Platform/PortalClient.h"

#include <QDBusObjectPath>
#include <mutex>
#include <thread>

namespace wf {

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
// A bit in the device mask: requested in SelectDevices and looked for in Start's answer.
constexpr unsigned kKeyboardDevice = 1;
// Until the user revokes it (persist_mode 2); RemoteDesktop version 2 on.
constexpr unsigned kPersistUntilRevoked = 2;
// With a lower version neither persist_mode nor a restore token is sent, and none is saved.
constexpr unsigned kFirstPersistingVersion = 2;
constexpr std::chrono::milliseconds kStepWait{10'000};
// Start may show the desktop's consent dialog.
constexpr std::chrono::milliseconds kConsentWait{180'000};

void logInject(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::inject, level, message);
}

// Runs at most one opener thread at a time. Once `ready_` is set it stays set for the object's
// life; after a failed attempt the next `open` or `post` tries again.
class PortalRemoteDesktopKeystroke final : public RemoteDesktopPasteKeystroke {
public:
    PortalRemoteDesktopKeystroke(const QDBusConnection& bus, PortalTokenStore tokens,
                                 std::chrono::milliseconds staleLimit)
        : client_(std::make_unique<PortalClient>(bus))
        , tokens_(std::move(tokens))
        , staleLimit_(staleLimit) {}

    ~PortalRemoteDesktopKeystroke() override {
        // The order matters: aborting the waits keeps the join from lasting as long as the consent
        // dialog, and the session path is read only after the join because the opener may have set
        // it just before.
        client_->abortWaits();
        if (opener_.joinable()) {
            opener_.join();
        }
        client_->closeSession(session());
    }

    QString backendName() const override { return QStringLiteral("remote-desktop"); }

    void open() override {
        std::lock_guard guard(mutex_);
        if (ready_ || opening_) {
            return;
        }
        if (opener_.joinable()) {
            // Assigning to a thread that is still joinable would terminate the program. Joining
            // with `mutex_` held cannot deadlock: only a failed attempt gets here, and after
            // clearing `opening_` it does not take the mutex again.
            opener_.join(); // a finished earlier attempt
        }
        opening_ = true;
        opener_ = std::thread([this] { openSession(); });
    }

    bool isReady() const override {
        std::lock_guard guard(mutex_);
        return ready_;
    }

    void post(PasteShortcut shortcut) override {
        bool ready = false;
        {
            std::lock_guard guard(mutex_);
            ready = ready_;
            if (!ready) {
                // Stored under the same lock as the test of `ready_`, so `finish` cannot slip in
                // between and miss it. A second paste replaces the first; only the latest waits.
                pending_ = Pending{shortcut, std::chrono::steady_clock::now()};
            }
        }
        if (ready) {
            send(shortcut);
        } else {
            // Called after the lock is released, as `open` takes the same mutex. Does nothing if
            // an attempt is under way or has just succeeded.
            open();
        }
    }

private:
    struct Pending {
        PasteShortcut shortcut;
        std::chrono::steady_clock::time_point at;
    };

    QString session() const {
        std::lock_guard guard(mutex_);
        return session_;
    }

    // Makes one portal call per key step, so Ctrl+V takes four. Takes `mutex_` through
    // `session()`, so callers must not hold it.
    void send(PasteShortcut shortcut) {
        const QVariant session = QVariant::fromValue(QDBusObjectPath(this->session()));
        for (const PasteKeyStep& step : pasteKeySteps(shortcut)) {
            const auto sent =
                client_->call(kInterface, QStringLiteral("NotifyKeyboardKeycode"),
                              {session, QVariantMap{}, int(step.code), unsigned(step.down ? 1 : 0)});
            if (!sent) {
                logInject(AppLog::Level::error,
                          QStringLiteral("remote desktop: key not sent: %1").arg(sent.error()));
                return;
            }
        }
    }

    // Opener thread.
    void openSession() {
        // Ends an attempt. The flags, the path and the pending paste change hands in one locked
        // step; sending comes after it because `send` locks again.
        const auto finish = [this](bool ready, const QString& session) {
            std::optional<Pending> pending;
            {
                std::lock_guard guard(mutex_);
                opening_ = false;
                ready_ = ready;
                session_ = session;
                pending.swap(pending_);
            }
            // Age counts from the key press. With a limit of 5 s, a paste made 3 s before the
            // session opened is sent and one made 20 s before is dropped, so that it does not land
            // in a window focused much later.
            if (ready && pending && std::chrono::steady_clock::now() - pending->at <= staleLimit_) {
                send(pending->shortcut);
            } else if (pending) {
                logInject(AppLog::Level::notice,
                          QStringLiteral("remote desktop: the paste waiting for the session was dropped"));
            }
        };
        const auto fail = [&finish](const QString& reason) {
            logInject(AppLog::Level::notice, QStringLiteral("remote desktop: no session: %1").arg(reason));
            finish(false, {});
        };
        const unsigned version = client_->interfaceVersion(kInterface).value_or(0);
        if (version == 0) {
            fail(QStringLiteral("the desktop portal offers no RemoteDesktop"));
            return;
        }
        const auto created = client_->request(
            kInterface, QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), PortalClient::newToken("wortfunk_session")}},
            kStepWait);
        // Two kinds of failure: no answer at all, with an error text, or an answer whose code is
        // not 0. The later steps are tested in the same way.
        if (!created || created->code != 0) {
            fail(created ? QStringLiteral("CreateSession answered %1").arg(created->code) : created.error());
            return;
        }
        const QString session = portalPathString(created->results.value(QStringLiteral("session_handle")));
        if (session.isEmpty()) {
            fail(QStringLiteral("no session handle"));
            return;
        }
        const QVariant sessionPath = QVariant::fromValue(QDBusObjectPath(session));
        QVariantMap select{{QStringLiteral("types"), kKeyboardDevice}};
        const bool persists = version >= kFirstPersistingVersion;
        if (persists) {
            select.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
            if (tokens_.load) {
                if (const auto token = tokens_.load(); token && !token->isEmpty()) {
                    select.insert(QStringLiteral("restore_token"), *token);
                }
            }
        }
        const auto selected =
            client_->request(kInterface, QStringLiteral("SelectDevices"), {sessionPath}, select, kStepWait);
        if (!selected || selected->code != 0) {
            // `session_` is set only by a successful `finish`, so the destructor does not know
            // this session yet; each failure from here on has to close it itself.
            client_->closeSession(session);
            fail(selected ? QStringLiteral("SelectDevices answered %1").arg(selected->code)
                          : selected.error());
            return;
        }
        const auto started =
            client_->request(kInterface, QStringLiteral("Start"), {sessionPath, QString()}, {}, kConsentWait);
        if (!started || started->code != 0) {
            client_->closeSession(session);
            fail(started ? QStringLiteral("Start answered %1 (the user declined or the dialog was closed)")
                               .arg(started->code)
                         : started.error());
            return;
        }
        const unsigned devices = started->results.value(QStringLiteral("devices")).toUInt();
        // Start can succeed without granting the keyboard: a mask of 3 contains bit 1 and passes,
        // a mask of 2 does not.
        if ((devices & kKeyboardDevice) == 0) {
            client_->closeSession(session);
            fail(QStringLiteral("the keyboard was not granted"));
            return;
        }
        const QString restoreToken = started->results.value(QStringLiteral("restore_token")).toString();
        if (persists && !restoreToken.isEmpty() && tokens_.save) {
            // Stores the token from this answer, so a later opening can load it and offer it to
            // the portal.
            tokens_.save(restoreToken);
        }
        logInject(AppLog::Level::info,
                  QStringLiteral("remote desktop: keyboard session open (portal version %1%2)")
                      .arg(version)
                      .arg(persists ? QStringLiteral(", persistent") : QString()));
        // Comes last, because from this moment other threads may send keys through the session.
        finish(true, session);
    }

    std::unique_ptr<PortalClient> client_;
    PortalTokenStore tokens_;
    std::chrono::milliseconds staleLimit_;
    mutable std::mutex mutex_;
    bool ready_ = false;
    bool opening_ = false;
    QString session_;
    std::optional<Pending> pending_;
    std::thread opener_;
};

} // namespace

std::unique_ptr<RemoteDesktopPasteKeystroke>
makeRemoteDesktopPasteKeystroke(const QDBusConnection& bus, PortalTokenStore tokens,
                                std::chrono::milliseconds staleLimit) {
    // Opens no session yet; that begins with `open` or the first `post`.
    return std::make_unique<PortalRemoteDesktopKeystroke>(bus, std::move(tokens), staleLimit);
}

bool hasRemoteDesktopPortal() {
    return PortalClient(QDBusConnection::sessionBus()).interfaceVersion(kInterface).has_value();
}

} // namespace wf
