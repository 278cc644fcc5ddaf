#include "Desktop/DisplaySession.h"
#include "Desktop/PasteKeystroke.h"
#include "Desktop/PortalClient.h"
#include "Logging/AppLog.h"

#include <QDBusObjectPath>
#include <mutex>
#include <optional>
#include <thread>

namespace wf {

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
constexpr unsigned kKeyboardDevice = 1;
// Until the user revokes it (persist_mode 2); RemoteDesktop version 2 on.
constexpr unsigned kPersistUntilRevoked = 2;
constexpr unsigned kFirstPersistingVersion = 2;
constexpr std::chrono::milliseconds kStepWait{10'000};
// The bus may start the portal (and the desktop's backend) for the first
// question; on a busy machine that takes a while.
constexpr std::chrono::milliseconds kPortalStartWait{30'000};
// The portal's answer when its user cancelled the request (said no, or closed the dialog).
constexpr unsigned kUserCancelled = 1;

void logInject(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::inject, level, message);
}

class PortalRemoteDesktopKeystroke final : public PasteKeystroke {
public:
    PortalRemoteDesktopKeystroke(const QDBusConnection& bus, PortalTokenStore tokens,
                                 std::chrono::milliseconds consentWait)
        : client_(std::make_unique<PortalClient>(bus))
        , tokens_(std::move(tokens))
        , consentWait_(consentWait) {}

    ~PortalRemoteDesktopKeystroke() override {
        client_->abortWaits();
        if (opener_.joinable()) {
            opener_.join();
        }
        client_->closeSession(session());
        // Its threads call back into this object: they end before the members go.
        client_.reset();
    }
    PortalRemoteDesktopKeystroke(const PortalRemoteDesktopKeystroke&) = delete;
    PortalRemoteDesktopKeystroke& operator=(const PortalRemoteDesktopKeystroke&) = delete;

    QString backendName() const override { return QStringLiteral("remote-desktop"); }

    void prepare() override { prepareFor(std::chrono::steady_clock::now()); }

    void prepareFor(std::chrono::steady_clock::time_point askedAt) override {
        std::unique_lock guard(mutex_);
        if (state_ != PasteKeystrokeState::closed) {
            return;
        }
        if (ranOutAt_ && askedAt < *ranOutAt_) {
            // It waited behind the dialog the user left unanswered: asking
            // again for it would bring a dialog back the user did not call for.
            guard.unlock();
            logInject(AppLog::Level::notice,
                      QStringLiteral("remote desktop: not asked again for a paste from before the last "
                                     "dialog ran out unanswered"));
            return;
        }
        if (opener_.joinable()) {
            opener_.join(); // a finished earlier attempt
        }
        state_ = PasteKeystrokeState::opening;
        // The paste that asked waits `openingLimit()` from now.
        const auto until = std::chrono::steady_clock::now() + consentWait_;
        opener_ = std::thread([this, until] { openSession(until); });
    }

    PasteKeystrokeState state() const override {
        std::lock_guard guard(mutex_);
        return state_;
    }

    std::chrono::milliseconds openingLimit() const override { return consentWait_; }

    QString openingNotice() const override {
        // GNOME's portal asks in a dialog whose German title this is; KDE's
        // opens the session without asking.
        if (currentDisplaySession().desktop != DisplaySession::Desktop::gnome) {
            return {};
        }
        std::lock_guard guard(mutex_);
        return consentCameLate_
                   ? QString::fromUtf8("Die letzte Freigabe kam zu spät – bitte im Dialog „Entfernter "
                                       "Bildschirm“ erneut erlauben")
                   : QString::fromUtf8("Bitte im Dialog „Entfernter Bildschirm“ erlauben");
    }

    bool reachesFocusedWindow() const override { return state() != PasteKeystrokeState::declined; }

    bool post(PasteShortcut shortcut) override {
        QString session;
        {
            std::lock_guard guard(mutex_);
            if (state_ != PasteKeystrokeState::ready) {
                logInject(AppLog::Level::notice,
                          QStringLiteral("remote desktop: paste not sent, the keyboard session is not open"));
                return false;
            }
            session = session_;
        }
        const QVariant sessionPath = QVariant::fromValue(QDBusObjectPath(session));
        for (const PasteKeyStep& step : pasteKeySteps(shortcut)) {
            const auto sent =
                client_->call(kInterface, QStringLiteral("NotifyKeyboardKeycode"),
                              {sessionPath, QVariantMap{}, int(step.code), unsigned(step.down ? 1 : 0)});
            if (!sent) {
                logInject(AppLog::Level::error,
                          QStringLiteral("remote desktop: key not sent: %1").arg(sent.error()));
                // A session that takes no keys is of no use; the next paste opens a new one.
                forget(session, true);
                return false;
            }
        }
        return true;
    }

private:
    QString session() const {
        std::lock_guard guard(mutex_);
        return session_;
    }

    // The session broke (`close`: it is closed here) or the portal ended it:
    // the next `prepare` opens another.
    void forget(const QString& session, bool close) {
        {
            std::lock_guard guard(mutex_);
            if (session_ != session || state_ != PasteKeystrokeState::ready) {
                return;
            }
            state_ = PasteKeystrokeState::closed;
            session_.clear();
        }
        if (close) {
            client_->closeSession(session);
        }
    }

    // Opener thread: the portal's steps to a keyboard session, each one's
    // failure ending the attempt. The dialog is left open no later than `until`.
    void openSession(std::chrono::steady_clock::time_point until) {
        const auto version = offeredVersion();
        if (!version) {
            return;
        }
        const QString session = createSession();
        if (session.isEmpty()) {
            return;
        }
        // Watched from here on, so that an end while the user is still
        // asked, or just as the session opens, is not missed.
        watchSessionEnd(session);
        const bool persists = *version >= kFirstPersistingVersion;
        if (!selectKeyboard(session, persists)) {
            return;
        }
        const auto granted = startSession(session, until, persists);
        if (!granted) {
            return;
        }
        const unsigned devices = granted->value(QStringLiteral("devices")).toUInt();
        if ((devices & kKeyboardDevice) == 0) {
            client_->closeSession(session);
            failOpening(QStringLiteral("the keyboard was not granted"));
            return;
        }
        const QString restoreToken = granted->value(QStringLiteral("restore_token")).toString();
        if (persists && !restoreToken.isEmpty() && tokens_.save) {
            tokens_.save(restoreToken);
        }
        logInject(AppLog::Level::info,
                  QStringLiteral("remote desktop: keyboard session open (portal version %1%2)")
                      .arg(*version)
                      .arg(persists ? QStringLiteral(", persistent") : QString()));
        finishOpening(true, session);
    }

    // The portal's RemoteDesktop version; none (the attempt failed) when the
    // portal does not answer or offers no RemoteDesktop.
    std::optional<unsigned> offeredVersion() {
        const auto offer = client_->interfaceOffer(kInterface, kPortalStartWait);
        if (!offer.answered) {
            failOpening(QStringLiteral("the desktop portal did not answer within %1 s")
                            .arg(std::chrono::duration_cast<std::chrono::seconds>(kPortalStartWait).count()));
            return std::nullopt;
        }
        const unsigned version = offer.version.value_or(0);
        if (version == 0) {
            failOpening(QStringLiteral("the desktop portal offers no RemoteDesktop"));
            return std::nullopt;
        }
        return version;
    }

    // The new session's path; empty when the portal made none.
    QString createSession() {
        const auto created = client_->request(
            kInterface, QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), PortalClient::newToken("wortfunk_session")}},
            kStepWait);
        if (!created || created->code != 0) {
            failOpening(created ? QStringLiteral("CreateSession answered %1").arg(created->code)
                                : created.error());
            return {};
        }
        QString session = portalPathString(created->results.value(QStringLiteral("session_handle")));
        if (session.isEmpty()) {
            failOpening(QStringLiteral("no session handle"));
        }
        return session;
    }

    // An end while the session still opens is kept for `finishOpening`; an
    // end of the open session lets the next paste open another.
    void watchSessionEnd(const QString& session) {
        client_->watchSession(session, [this, session](const QString& reason) {
            {
                std::lock_guard guard(mutex_);
                if (state_ == PasteKeystrokeState::opening) {
                    endedWhileOpening_ = session;
                    return;
                }
            }
            logInject(AppLog::Level::notice,
                      QStringLiteral("remote desktop: the keyboard session ended: %1").arg(reason));
            forget(session, false);
        });
    }

    // Asks for the keyboard, to be kept until the user revokes it where the
    // portal can (`persists`), with the grant saved last time.
    bool selectKeyboard(const QString& session, bool persists) {
        QVariantMap select{{QStringLiteral("types"), kKeyboardDevice}};
        if (persists) {
            select.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
            if (tokens_.load) {
                if (const auto token = tokens_.load(); token && !token->isEmpty()) {
                    select.insert(QStringLiteral("restore_token"), *token);
                }
            }
        }
        const auto selected =
            client_->request(kInterface, QStringLiteral("SelectDevices"),
                             {QVariant::fromValue(QDBusObjectPath(session))}, select, kStepWait);
        if (!selected || selected->code != 0) {
            client_->closeSession(session);
            failOpening(selected ? QStringLiteral("SelectDevices answered %1").arg(selected->code)
                                 : selected.error());
            return false;
        }
        return true;
    }

    // Start may show the desktop's dialog. The user gets as long to answer
    // as the paste still waits; then the dialog is closed (see
    // PortalClient::request) and the next paste asks again, rather than
    // waiting behind a dialog the user may never have seen. The results of a
    // granted start; none when the session was closed instead.
    std::optional<QVariantMap> startSession(const QString& session,
                                            std::chrono::steady_clock::time_point until, bool persists) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            client_->closeSession(session);
            failOpening(
                QStringLiteral("the paste stopped waiting before the desktop could ask; the next paste "
                               "asks again"));
            return std::nullopt;
        }
        const auto asked = std::chrono::steady_clock::now();
        const auto started =
            client_->request(kInterface, QStringLiteral("Start"),
                             {QVariant::fromValue(QDBusObjectPath(session)), QString()}, {}, left,
                             [this, client = client_.get(), session,
                              persists](std::expected<PortalClient::Response, QString> answer) {
                                 if (answer) {
                                     // Closed already; again in case the portal started it all the same.
                                     client->closeSessionUnwaited(session);
                                     answeredLate(*answer, persists);
                                 }
                             });
        if (started && started->code == kUserCancelled) {
            client_->closeSession(session);
            markDeclined();
            return std::nullopt;
        }
        if (!started && std::chrono::steady_clock::now() - asked >= left) {
            std::lock_guard guard(mutex_);
            ranOutAt_ = std::chrono::steady_clock::now();
        }
        if (!started || started->code != 0) {
            client_->closeSession(session);
            failOpening(started
                            ? QStringLiteral("Start answered %1 (the user declined or the dialog was closed)")
                                  .arg(started->code)
                            : started.error() + QStringLiteral("; the request was closed, the next paste "
                                                               "asks again"));
            return std::nullopt;
        }
        return started->results;
    }

    // Portal thread: the desktop's dialog was answered after the paste had
    // stopped waiting and closed its request and session (a desktop busy
    // elsewhere opened it only then). A "yes" is not lost: the grant it
    // hands over to keep is kept for the next paste, and the next paste, a
    // paste from before included, opens a session again, telling the user
    // why the dialog comes back where nothing could be kept. Any other
    // answer leaves the next paste to ask as usual.
    void answeredLate(const PortalClient::Response& answer, bool persists) {
        if (answer.code != 0) {
            logInject(
                AppLog::Level::notice,
                QStringLiteral("remote desktop: the dialog was answered (%1) after the paste had stopped "
                               "waiting; the next paste asks again")
                    .arg(answer.code));
            return;
        }
        const QString restoreToken = answer.results.value(QStringLiteral("restore_token")).toString();
        const bool kept = persists && !restoreToken.isEmpty() && tokens_.save;
        if (kept) {
            tokens_.save(restoreToken);
        }
        {
            std::lock_guard guard(mutex_);
            ranOutAt_.reset();
            consentCameLate_ = !kept;
        }
        logInject(AppLog::Level::notice,
                  kept
                      ? QStringLiteral("remote desktop: the user allowed the keyboard after the paste had "
                                       "stopped waiting; the grant is kept, the next paste opens the session "
                                       "with it")
                      : QStringLiteral("remote desktop: the user allowed the keyboard after the paste had "
                                       "stopped waiting and its session was closed; the next paste asks "
                                       "again and says why"));
    }

    void finishOpening(bool ready, const QString& session) {
        std::lock_guard guard(mutex_);
        // A session the portal ended while it was being opened is no use.
        const bool endedMeanwhile = ready && endedWhileOpening_ == session;
        state_ = ready && !endedMeanwhile ? PasteKeystrokeState::ready : PasteKeystrokeState::closed;
        session_ = endedMeanwhile ? QString() : session;
        if (state_ == PasteKeystrokeState::ready) {
            consentCameLate_ = false;
        }
        endedWhileOpening_.clear();
    }

    void failOpening(const QString& reason) {
        logInject(AppLog::Level::notice, QStringLiteral("remote desktop: no session: %1").arg(reason));
        finishOpening(false, {});
    }

    void markDeclined() {
        logInject(AppLog::Level::notice,
                  QStringLiteral("remote desktop: the user declined the keyboard session; not asked "
                                 "again until the next start"));
        std::lock_guard guard(mutex_);
        state_ = PasteKeystrokeState::declined;
        session_.clear();
    }

    std::unique_ptr<PortalClient> client_;
    PortalTokenStore tokens_;
    const std::chrono::milliseconds consentWait_;
    mutable std::mutex mutex_;
    // Until the first `prepare`, and after a failure or an end; `declined`
    // once the user said no, for good.
    PasteKeystrokeState state_ = PasteKeystrokeState::closed;
    QString session_;
    // The session the portal ended before it was open.
    QString endedWhileOpening_;
    // When the paste's wait for the desktop's last dialog ran out.
    std::optional<std::chrono::steady_clock::time_point> ranOutAt_;
    // The user allowed the keyboard only after the paste had stopped
    // waiting, and nothing of it could be kept: until a session opens, the
    // dialog's notice says why it comes again.
    bool consentCameLate_ = false;
    std::thread opener_;
};

} // namespace

std::unique_ptr<PasteKeystroke> makeRemoteDesktopPasteKeystroke(const QDBusConnection& bus,
                                                                PortalTokenStore tokens,
                                                                std::chrono::milliseconds consentWait) {
    return std::make_unique<PortalRemoteDesktopKeystroke>(bus, std::move(tokens), consentWait);
}

bool hasRemoteDesktopPortal() {
    const auto offer = PortalClient(QDBusConnection::sessionBus()).interfaceOffer(kInterface);
    if (!offer.answered) {
        logInject(AppLog::Level::notice,
                  QStringLiteral("remote desktop: the desktop portal did not answer within %1 ms; "
                                 "the keyboard session asks again when it opens")
                      .arg(PortalClient::quickWait.count()));
        return true;
    }
    return offer.version.has_value();
}

} // namespace wf
