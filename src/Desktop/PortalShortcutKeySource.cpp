#include "Desktop/PortalShortcutKeySource.h"

#include "Desktop/PortalClient.h"
#include "Logging/AppLog.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <algorithm>
#include <atomic>
#include <linux/input-event-codes.h>
#include <mutex>
#include <set>
#include <xkbcommon/xkbcommon.h>

namespace wf {

// One entry of BindShortcuts' a(sa{sv}).
struct PortalShortcutEntry {
    QString id;
    QVariantMap properties;
};
using PortalShortcutEntries = QList<PortalShortcutEntry>;

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcutEntry& entry) {
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcutEntry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

} // namespace wf

Q_DECLARE_METATYPE(wf::PortalShortcutEntry)

namespace wf {

namespace {

void logHotkey(const QString& message) {
    AppLog::systemLog(AppLog::Category::hotkey, AppLog::Level::info, message);
}

const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kShortcutId = QStringLiteral("push-to-talk");

std::optional<QString> modifierName(std::uint16_t code) {
    switch (code) {
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
        return QStringLiteral("CTRL");
    case KEY_LEFTALT:
    case KEY_RIGHTALT:
        return QStringLiteral("ALT");
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
        return QStringLiteral("SHIFT");
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA:
        return QStringLiteral("LOGO");
    default:
        return std::nullopt;
    }
}

// The keysym a modifier key sends when it is the whole shortcut.
std::optional<QString> loneModifierKeysym(std::uint16_t code) {
    switch (code) {
    case KEY_LEFTCTRL:
        return QStringLiteral("Control_L");
    case KEY_RIGHTCTRL:
        return QStringLiteral("Control_R");
    case KEY_LEFTALT:
        return QStringLiteral("Alt_L");
    case KEY_RIGHTALT:
        return QStringLiteral("ISO_Level3_Shift");
    case KEY_LEFTSHIFT:
        return QStringLiteral("Shift_L");
    case KEY_RIGHTSHIFT:
        return QStringLiteral("Shift_R");
    case KEY_LEFTMETA:
        return QStringLiteral("Super_L");
    case KEY_RIGHTMETA:
        return QStringLiteral("Super_R");
    case KEY_CAPSLOCK:
        return QStringLiteral("Caps_Lock");
    default:
        return std::nullopt;
    }
}

// The keysym name of a key's first level on the XKB_DEFAULT_* layout.
std::optional<QString> keysymName(std::uint16_t code) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) {
        return std::nullopt;
    }
    std::optional<QString> name;
    xkb_rule_names names{};
    if (xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, code + 8U, 0, 0, &syms) > 0) {
            char buffer[64] = {};
            if (xkb_keysym_get_name(syms[0], buffer, sizeof buffer) > 0) {
                name = QString::fromLatin1(buffer);
            }
        }
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return name;
}

// Whether BindShortcuts' "shortcuts" result names the shortcut `id`.
bool listsShortcut(const QVariant& value, const QString& id) {
    PortalShortcutEntries entries;
    if (value.canConvert<QDBusArgument>()) {
        qvariant_cast<QDBusArgument>(value) >> entries;
    } else {
        entries = value.value<PortalShortcutEntries>();
    }
    return std::ranges::any_of(entries, [&id](const PortalShortcutEntry& entry) { return entry.id == id; });
}

class PortalShortcutKeySource final : public KeyEventSource {
public:
    PortalShortcutKeySource(PortalShortcutChordProvider chord, QDBusConnection bus,
                            std::chrono::milliseconds repeatWindow, PortalShortcutSettled onSettled,
                            std::chrono::milliseconds settleBound)
        : chord_(std::move(chord))
        , bus_(std::move(bus))
        , repeatWindow_(repeatWindow)
        , settleBound_(settleBound)
        , onSettled_(std::move(onSettled)) {
        qDBusRegisterMetaType<PortalShortcutEntry>();
        qDBusRegisterMetaType<PortalShortcutEntries>();
    }
    std::expected<void, QString> start(EventHandler onEvent, LostHandler onLost) override {
        stop();
        const auto chord = chord_ ? chord_() : std::nullopt;
        if (!chord || chord->codes.empty() || chord->trigger.isEmpty()) {
            return std::unexpected(QStringLiteral("no chord the shortcut portal can bind"));
        }
        // A portal without the interface (or none at all) answers the session
        // request with an error, which settles the start as a refusal: the
        // start itself never waits for the bus.
        auto client = std::make_unique<PortalClient>(bus_);
        auto state = std::make_shared<State>(repeatWindow_);
        state->codes = chord->codes;
        state->trigger = chord->trigger;
        state->sessionToken = acquireSessionToken(portalShortcutSessionToken(chord->trigger));
        state->onEvent = std::move(onEvent);
        state->onLost = std::move(onLost);
        state->onSettled = onSettled_;
        state->entries = {{kShortcutId,
                           {{QStringLiteral("description"), chord->description},
                            {QStringLiteral("preferred_trigger"), chord->trigger}}}};
        PortalClient* raw = client.get();
        client->subscribe(kInterface, QStringLiteral("Activated"),
                          [state, raw](const QDBusMessage& message) { state->notice(*raw, message, true); });
        client->subscribe(kInterface, QStringLiteral("Deactivated"),
                          [state, raw](const QDBusMessage& message) { state->notice(*raw, message, false); });
        // Each try asks under a session name no open session has (see acquireSessionToken):
        // a session an earlier try was given too late is closed once the
        // portal names it (see stop()), never by a guessed name.
        const QString token = state->sessionToken;
        // The shortcut goes along with the session as well: some desktops
        // register it only from there and answer a later BindShortcuts by
        // opening their shortcut settings instead. A portal the bus starts
        // for this call may take its time on a busy machine: the request has
        // no limit of its own, the settle bound below is the only one.
        client->requestAsync(kInterface, QStringLiteral("CreateSession"), {},
                             {{QStringLiteral("session_handle_token"), token},
                              {QStringLiteral("shortcuts"), QVariant::fromValue(state->entries)}},
                             std::chrono::milliseconds{0},
                             [state, raw](std::expected<PortalClient::Response, QString> created) {
                                 state->sessionCreated(*raw, std::move(created));
                             });
        // A portal that has not opened the session by then counts as not
        // answering; once it has, the binding may wait on its user's answer
        // in a dialog of the desktop's, which is waited for as long as it takes.
        std::weak_ptr<State> weak = state;
        client->schedule(settleBound_, [weak, raw, bound = settleBound_] {
            if (auto self = weak.lock()) {
                self->settleBoundPassed(*raw, bound);
            }
        });
        std::lock_guard guard(mutex_);
        client_ = std::move(client);
        state_ = std::move(state);
        return {};
    }

    ~PortalShortcutKeySource() override { stop(); } // joins the portal threads kept for late sessions

    void stop() override {
        std::unique_ptr<PortalClient> client;
        std::shared_ptr<State> state;
        {
            std::lock_guard guard(mutex_);
            client = std::move(client_);
            state = std::move(state_);
        }
        reapLateSessions();
        if (!client) {
            return;
        }
        QString session;
        bool unanswered = false;
        auto closedLate = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard guard(state->mutex);
            session = state->session;
            unanswered = !state->createAnswered;
            if (unanswered) {
                state->onLateSessionDone = [closedLate] { closedLate->store(true); };
            }
            state->stopped = true;
        }
        if (unanswered) {
            // The portal has not named the session yet: its connection stays
            // until it does, and the session is closed then.
            std::lock_guard guard(mutex_);
            lateSessions_.push_back({std::move(client), std::move(closedLate)});
            return;
        }
        if (session.isEmpty() || client->closeSession(session)) {
            releaseSessionToken(state->sessionToken); // nothing open under it any more
        }
        client.reset(); // joins the portal thread: no handler runs after this
    }

    bool isRunning() const override {
        std::lock_guard guard(mutex_);
        return client_ != nullptr;
    }
    bool isEnabled() const override {
        auto state = current();
        if (!state) {
            return false;
        }
        std::lock_guard guard(state->mutex);
        return state->enabled && !state->lost;
    }
    void setEnabled(bool enabled) override {
        if (auto state = current()) {
            std::lock_guard guard(state->mutex);
            state->enabled = enabled;
        }
    }
    bool isKeyDown(std::uint16_t code) const override {
        auto state = current();
        if (!state) {
            return false;
        }
        std::lock_guard guard(state->mutex);
        return state->filter.isHeld() && std::ranges::find(state->codes, code) != state->codes.end();
    }
    bool isCapsLockOn() const override { return false; }
    bool bindsChord() const override { return true; }

private:
    struct State : std::enable_shared_from_this<State> {
        explicit State(std::chrono::milliseconds window)
            : filter(window) {}

        // Portal thread: CreateSession answered. Where the session's answer
        // lists the shortcut already, it is bound; otherwise BindShortcuts
        // asks for it, without a time limit, since a desktop may ask the
        // user first (the shortcut then works from the user's consent on).
        void sessionCreated(PortalClient& client, std::expected<PortalClient::Response, QString> created) {
            const QString handle =
                created && created->code == 0
                    ? portalPathString(created->results.value(QStringLiteral("session_handle")))
                    : QString();
            bool stoppedMeanwhile = false;
            std::function<void()> lateDone;
            {
                std::lock_guard guard(mutex);
                createAnswered = true;
                session = handle;
                stoppedMeanwhile = stopped || lost;
                lateDone = std::move(onLateSessionDone);
            }
            if (stoppedMeanwhile) {
                // stop() or the settle bound came before the portal's answer:
                // the session it names now is closed, once it is named.
                closeLateSession(client, handle);
                if (handle.isEmpty()) {
                    releaseSessionToken(sessionToken); // the portal opened none
                }
                if (lateDone) {
                    lateDone();
                }
                return;
            }
            if (!created || created->code != 0) {
                fail(client,
                     created
                         ? QStringLiteral("the portal refused the shortcut session (%1)").arg(created->code)
                         : created.error());
                return;
            }
            if (handle.isEmpty()) {
                fail(client, QStringLiteral("the portal named no shortcut session"));
                return;
            }
            std::weak_ptr<State> weak = weak_from_this();
            PortalClient* raw = &client;
            client.watchSession(handle, [weak, raw](const QString& reason) {
                if (auto self = weak.lock()) {
                    self->fail(*raw, reason);
                }
            });
            if (listsShortcut(created->results.value(QStringLiteral("shortcuts")), kShortcutId)) {
                bound();
                return;
            }
            client.requestAsync(
                kInterface, QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(handle)), QVariant::fromValue(entries), QString()}, {},
                std::chrono::milliseconds::zero(),
                [weak, raw](std::expected<PortalClient::Response, QString> answer) {
                    if (auto self = weak.lock()) {
                        self->shortcutsBound(*raw, std::move(answer));
                    }
                });
        }

        // Portal thread: the session a try that ended meanwhile was given.
        void closeLateSession(PortalClient& client, const QString& handle) const {
            if (handle.isEmpty()) {
                return;
            }
            // Its name is free again only once the portal confirmed the close.
            const bool confirmed = client.closeSession(handle);
            if (confirmed) {
                releaseSessionToken(sessionToken);
            }
            logHotkey(QStringLiteral("shortcut portal: a session opened after its try had ended (%1) was "
                                     "closed%2")
                          .arg(handle, confirmed ? QString() : QStringLiteral(", unconfirmed")));
        }

        // Portal thread: BindShortcuts answered.
        void shortcutsBound(PortalClient& client, std::expected<PortalClient::Response, QString> answer) {
            if (!answer) {
                fail(client, answer.error());
            } else if (answer->code != 0) {
                fail(client, QStringLiteral("the portal did not bind the shortcut (%1)").arg(answer->code));
            } else if (answer->results.contains(QStringLiteral("shortcuts")) &&
                       !listsShortcut(answer->results.value(QStringLiteral("shortcuts")), kShortcutId)) {
                // "Done", but nothing bound: the shortcut would never fire.
                fail(client, QStringLiteral("the portal bound no shortcut for %1").arg(trigger));
            } else {
                bound();
            }
        }

        void bound() {
            {
                std::lock_guard guard(mutex);
                if (stopped || lost) {
                    return;
                }
                isBound = true;
            }
            logHotkey(QStringLiteral("shortcut portal: push-to-talk bound as %1").arg(trigger));
            if (onSettled) {
                onSettled(PortalShortcutSettlement::bound);
            }
        }

        // Portal thread: the time for the binding to settle has passed.
        void settleBoundPassed(PortalClient& client, std::chrono::milliseconds bound) {
            bool waitsForUser = false;
            {
                std::lock_guard guard(mutex);
                if (isBound || stopped || lost) {
                    return;
                }
                waitsForUser = !session.isEmpty();
            }
            if (waitsForUser) {
                // Closing the session now would close the dialog the user
                // may be reading, and asking again open a new one.
                logHotkey(QStringLiteral("shortcut portal: session open, the binding still waits "
                                         "for the desktop's answer"));
                if (onSettled) {
                    onSettled(PortalShortcutSettlement::awaitingUser);
                }
                return;
            }
            fail(client,
                 QStringLiteral("the portal did not answer within %1 s")
                     .arg(std::chrono::duration<double>(bound).count()),
                 PortalShortcutSettlement::unanswered);
        }

        // The shortcut cannot work (any more): a held chord is let go, the
        // session closed, and the owner hears of the loss. Once only. `why`
        // is what the settle handler hears when it was never bound.
        void fail(PortalClient& client, const QString& reason,
                  PortalShortcutSettlement why = PortalShortcutSettlement::refused) {
            std::vector<ShortcutRepeatFilter::Edge> edges;
            QString handle;
            bool wasBound = false;
            {
                std::lock_guard guard(mutex);
                if (stopped || lost) {
                    return;
                }
                lost = true;
                wasBound = isBound;
                handle = session;
                if (auto edge = filter.reset()) {
                    edges.push_back(*edge);
                }
            }
            logHotkey(QStringLiteral("shortcut portal: push-to-talk lost: %1").arg(reason));
            if (client.closeSession(handle)) {
                releaseSessionToken(sessionToken);
            }
            deliver(edges, true);
            if (!wasBound && onSettled) {
                onSettled(why);
            }
            if (onLost) {
                onLost(reason);
            }
        }

        // Portal thread.
        void notice(PortalClient& client, const QDBusMessage& message, bool activated) {
            const QVariantList args = message.arguments();
            if (args.size() < 2 || args.at(1).toString() != kShortcutId) {
                return;
            }
            std::vector<ShortcutRepeatFilter::Edge> edges;
            bool firstDelivery = false;
            {
                std::lock_guard guard(mutex);
                if (stopped || lost || portalPathString(args.at(0)) != session) {
                    return;
                }
                const auto now = ShortcutRepeatFilter::Clock::now();
                if (activated) {
                    edges = filter.activated(now);
                    firstDelivery = isBound && !delivered;
                    delivered = delivered || isBound;
                } else {
                    filter.deactivated(now);
                }
            }
            if (firstDelivery) {
                // The press first, then the news: whoever hears it may stop
                // listening elsewhere, and the chord is held by then.
                deliver(edges);
                logHotkey(
                    QStringLiteral("shortcut portal: the desktop delivered push-to-talk (%1)").arg(trigger));
                if (onSettled) {
                    onSettled(PortalShortcutSettlement::delivered);
                }
                return;
            }
            if (!activated) {
                std::weak_ptr<State> weak = weak_from_this();
                client.schedule(filter.repeatWindow(), [weak] {
                    if (auto self = weak.lock()) {
                        self->settle();
                    }
                });
            }
            deliver(edges);
        }

        void settle() {
            std::vector<ShortcutRepeatFilter::Edge> edges;
            {
                std::lock_guard guard(mutex);
                if (auto edge = filter.settle(ShortcutRepeatFilter::Clock::now())) {
                    edges.push_back(*edge);
                }
            }
            deliver(edges);
        }

        // `evenWhenLost`: the release that ends a hold at the loss itself.
        void deliver(const std::vector<ShortcutRepeatFilter::Edge>& edges, bool evenWhenLost = false) {
            bool deliverNow = false;
            {
                std::lock_guard guard(mutex);
                deliverNow = enabled && !stopped && (!lost || evenWhenLost);
            }
            if (!deliverNow) {
                return;
            }
            for (const auto edge : edges) {
                if (edge == ShortcutRepeatFilter::Edge::press) {
                    for (const auto code : codes) {
                        onEvent({code, 1});
                    }
                } else {
                    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
                        onEvent({*code, 0});
                    }
                }
            }
        }

        mutable std::mutex mutex;
        ShortcutRepeatFilter filter;
        std::vector<std::uint16_t> codes;
        QString trigger;
        QString sessionToken;
        PortalShortcutEntries entries;
        QString session;
        bool enabled = true;
        bool stopped = false;
        bool isBound = false;
        bool delivered = false;      // an activation of the bound shortcut came
        bool createAnswered = false; // the portal answered the session request
        bool lost = false;
        // Set by stop() before the portal answered the session request; run
        // once the session it names then is closed.
        std::function<void()> onLateSessionDone;
        EventHandler onEvent;
        LostHandler onLost;
        PortalShortcutSettled onSettled;
    };

    std::shared_ptr<State> current() const {
        std::lock_guard guard(mutex_);
        return state_;
    }

    // Ends the connections kept for late sessions that are closed by now.
    void reapLateSessions() {
        std::vector<LateSession> done;
        {
            std::lock_guard guard(mutex_);
            auto finished = std::ranges::partition(
                lateSessions_, [](const LateSession& late) { return !late.closed->load(); });
            std::move(finished.begin(), finished.end(), std::back_inserter(done));
            lateSessions_.erase(finished.begin(), finished.end());
        }
        // Joins their portal threads, outside the lock.
    }

    // A try's connection whose session request the portal has not answered
    // yet: when it does, the session it names is closed at once.
    struct LateSession {
        std::unique_ptr<PortalClient> client;
        std::shared_ptr<std::atomic<bool>> closed;
    };

    PortalShortcutChordProvider chord_;
    QDBusConnection bus_;
    std::chrono::milliseconds repeatWindow_;
    std::chrono::milliseconds settleBound_;
    PortalShortcutSettled onSettled_;
    mutable std::mutex mutex_;
    std::unique_ptr<PortalClient> client_;
    std::shared_ptr<State> state_;
    std::vector<LateSession> lateSessions_;
};

} // namespace

namespace {

// The session names this process may have a session open under.
struct SessionNames {
    std::mutex mutex;
    std::set<QString> busy;
};
SessionNames& sessionNames() {
    static SessionNames names;
    return names;
}

} // namespace

QString acquireSessionToken(const QString& name) {
    SessionNames& names = sessionNames();
    std::lock_guard guard(names.mutex);
    QString token = name;
    for (int n = 2; names.busy.contains(token); ++n) {
        token = QStringLiteral("%1_%2").arg(name).arg(n);
    }
    names.busy.insert(token);
    return token;
}

void releaseSessionToken(const QString& token) {
    SessionNames& names = sessionNames();
    std::lock_guard guard(names.mutex);
    names.busy.erase(token);
}

QString portalShortcutSessionToken(const QString& trigger) {
    // Letters and digits stay; anything else becomes "_" and its code.
    QString token = QStringLiteral("wortfunk_ptt_");
    for (const QChar c : trigger) {
        if (c.unicode() < 128 && c.isLetterOrNumber()) {
            token.append(c);
        } else {
            token.append(QStringLiteral("_%1").arg(c.unicode(), 0, 16));
        }
    }
    return token;
}

QString portalShortcutTrigger(const std::vector<std::uint16_t>& modifiers, std::optional<std::uint16_t> key,
                              const KeysymNamer& keysymOf) {
    const auto sessionName = [&keysymOf](std::uint16_t code) -> std::optional<QString> {
        QString name = keysymOf ? keysymOf(code) : QString();
        return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    };
    QStringList parts;
    std::optional<QString> last;
    if (key) {
        last = sessionName(*key);
        if (!last) {
            last = keysymName(*key);
        }
        for (const auto code : modifiers) {
            const auto name = modifierName(code);
            if (!name) {
                return {};
            }
            if (!parts.contains(*name)) {
                parts.append(*name);
            }
        }
    } else if (!modifiers.empty()) {
        last = loneModifierKeysym(modifiers.back());
        if (last) {
            last = sessionName(modifiers.back()).value_or(*last);
        }
        for (std::size_t i = 0; i + 1 < modifiers.size(); ++i) {
            const auto name = modifierName(modifiers[i]);
            if (!name) {
                return {};
            }
            if (!parts.contains(*name)) {
                parts.append(*name);
            }
        }
    }
    if (!last) {
        return {};
    }
    parts.append(*last);
    return parts.join(QLatin1Char('+'));
}

std::unique_ptr<KeyEventSource> makePortalShortcutKeySource(PortalShortcutChordProvider chord,
                                                            QDBusConnection bus,
                                                            std::chrono::milliseconds repeatWindow,
                                                            PortalShortcutSettled onSettled,
                                                            std::chrono::milliseconds settleBound) {
    return std::make_unique<PortalShortcutKeySource>(std::move(chord), std::move(bus), repeatWindow,
                                                     std::move(onSettled), settleBound);
}

std::unique_ptr<KeyEventSource> makePortalShortcutKeySource(PortalShortcutChordProvider chord,
                                                            PortalShortcutSettled onSettled) {
    return makePortalShortcutKeySource(std::move(chord), QDBusConnection::sessionBus(),
                                       ShortcutRepeatFilter::defaultRepeatWindow, std::move(onSettled));
}

bool hasGlobalShortcutsPortal(const QDBusConnection& bus, std::chrono::milliseconds wait) {
    return PortalClient(bus).interfaceOffer(kInterface, wait).version.has_value();
}

bool hasGlobalShortcutsPortal() {
    return hasGlobalShortcutsPortal(QDBusConnection::sessionBus());
}

} // namespace wf
