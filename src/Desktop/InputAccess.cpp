#include "Desktop/InputAccess.h"

#include "Desktop/DisplaySession.h"
#include "Foundation/MainThread.h"
#include "Logging/AppLog.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QString>
#include <QTimer>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace wf {

bool hasUsableXInput2Display() {
    if (qgetenv("DISPLAY").isEmpty()) {
        return false;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    int opcode = 0;
    int event = 0;
    int error = 0;
    bool usable = XQueryExtension(display, "XInputExtension", &opcode, &event, &error) != 0;
    if (usable) {
        int major = 2;
        int minor = 0;
        usable = XIQueryVersion(display, &major, &minor) == Success && major >= 2;
    }
    XCloseDisplay(display);
    return usable;
}

namespace {

std::atomic<bool>& globalShortcutsFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& portalRetryPending() {
    static std::atomic<bool> flag{false};
    return flag;
}

void logInputAccess(const QString& message) {
    AppLog::systemLog(AppLog::Category::hotkey, AppLog::Level::notice, message);
}

} // namespace

KeyboardAccess keyboardAccessFrom(const KeyboardAccessProbe& probe) {
    if (probe.keyboardDevice) {
        return KeyboardAccess::full;
    }
    if (!probe.waylandSession) {
        return probe.xinput2 ? KeyboardAccess::full : KeyboardAccess::none;
    }
    if (probe.globalShortcuts) {
        return KeyboardAccess::globalShortcuts;
    }
    return probe.xinput2 ? KeyboardAccess::x11WindowsOnly : KeyboardAccess::none;
}

KeyboardAccess keyboardAccessOf(KeySourceKind keySource, bool waylandSession) {
    switch (keySource) {
    case KeySourceKind::evdev:
        return KeyboardAccess::full;
    case KeySourceKind::portalShortcut:
        return KeyboardAccess::globalShortcuts;
    case KeySourceKind::xinput2:
        return waylandSession ? KeyboardAccess::x11WindowsOnly : KeyboardAccess::full;
    case KeySourceKind::none:
        return KeyboardAccess::none;
    }
    return KeyboardAccess::none;
}

KeyboardAccess currentKeyboardAccess() {
    KeyboardAccessProbe probe;
    probe.keyboardDevice = hasReadableKeyboardDevice();
    probe.waylandSession = currentDisplaySession().isWayland();
    probe.globalShortcuts = globalShortcutsFlag().load();
    // The display is asked only when its answer matters.
    probe.xinput2 = !probe.keyboardDevice && !probe.globalShortcuts && hasUsableXInput2Display();
    return keyboardAccessFrom(probe);
}

void setGlobalShortcutsAvailable(bool available) {
    globalShortcutsFlag().store(available);
}

const char* keyboardAccessName(KeyboardAccess access) {
    switch (access) {
    case KeyboardAccess::full:
        return "full";
    case KeyboardAccess::globalShortcuts:
        return "global-shortcuts";
    case KeyboardAccess::x11WindowsOnly:
        return "x11-windows-only";
    case KeyboardAccess::none:
        return "none";
    }
    return "none";
}

bool isInputAccessTrusted() {
    const KeyboardAccess access = currentKeyboardAccess();
    return access == KeyboardAccess::full || access == KeyboardAccess::globalShortcuts;
}

InputCapabilities inputCapabilities(KeySourceKind keySource) {
    InputCapabilities capabilities;
    capabilities.keySource = keySource;
    capabilities.holdWorksEverywhere = holdsEverywhere(keySource, isWaylandSession());
    capabilities.paste = probePasteRoutes();
    return capabilities;
}

namespace {

// While a portal's binding is on its way, XInput 2 stands in for the X11
// windows. Its events and the portal's reach the handler through one lock, so
// never both at once. Once the portal holds the chord the stand-in's events
// end here, before its source is stopped: a press in an X11 window, which the
// desktop's shortcut reports as well, counts once. Keys the stand-in reported
// down are let go then, so no hold stays open without its release.
class StandInGate final : public std::enable_shared_from_this<StandInGate> {
public:
    explicit StandInGate(KeyEventSource::EventHandler onEvent)
        : onEvent_(std::move(onEvent)) {}

    KeyEventSource::EventHandler standInHandler() {
        return [self = shared_from_this()](const RawKeyEvent& event) { self->fromStandIn(event); };
    }
    KeyEventSource::EventHandler portalHandler() {
        return [self = shared_from_this()](const RawKeyEvent& event) { self->fromPortal(event); };
    }

    // The portal holds the chord: the stand-in is heard no more. Any thread.
    void close() {
        std::lock_guard lock(mutex_);
        if (!open_) {
            return;
        }
        open_ = false;
        for (auto code = down_.rbegin(); code != down_.rend(); ++code) {
            onEvent_({*code, 0});
        }
        down_.clear();
    }

private:
    void fromStandIn(const RawKeyEvent& event) {
        std::lock_guard lock(mutex_);
        if (!open_) {
            return;
        }
        const auto held = std::ranges::find(down_, event.code);
        if (event.value == 0) {
            if (held != down_.end()) {
                down_.erase(held);
            }
        } else if (held == down_.end()) {
            down_.push_back(event.code);
        }
        onEvent_(event);
    }
    void fromPortal(const RawKeyEvent& event) {
        std::lock_guard lock(mutex_);
        onEvent_(event);
    }

    std::mutex mutex_;
    bool open_ = true;
    std::vector<std::uint16_t> down_; // in the order pressed
    KeyEventSource::EventHandler onEvent_;
};

class LateBoundKeySource final : public KeyEventSource {
public:
    LateBoundKeySource(PortalShortcutChordProvider portalChord, KeySourceSettledHandler onSettled,
                       PortalShortcutRetry retry)
        : portalChord_(portalChord) {
        shared_->onSettled = std::move(onSettled);
        shared_->portalChord = std::move(portalChord);
        shared_->retry = std::move(retry);
    }

    std::expected<void, QString> start(EventHandler onEvent, LostHandler onLost) override {
        // What an earlier start still has running beside its source ends.
        shared_->beginStart();
        KeySourceProbe probe;
        probe.keyboardDeviceReadable = hasReadableKeyboardDevice();
        probe.waylandSession = isWaylandSession();
        // The portal is tried only when it would be chosen, and not again for
        // a chord it refused to bind. Whether it offers the interface at all
        // is part of its answer, which comes after the start.
        const auto chord = portalChord_ ? portalChord_() : std::nullopt;
        const QString trigger = chord ? chord->trigger : QString();
        probe.portalShortcuts = !probe.keyboardDeviceReadable && probe.waylandSession && portalChord_ &&
                                !shared_->refuses(trigger);
        // With the portal, XInput 2 is asked too: it hears the X11 windows
        // until the portal holds the chord (its binding may wait for the
        // desktop's user) or takes over where the portal does not bind it.
        probe.x11Display = !probe.keyboardDeviceReadable && hasUsableXInput2Display();
        std::shared_ptr<KeyEventSource> chosen;
        EventHandler events = onEvent;
        KeySourceKind kind = chooseKeySource(probe);
        switch (kind) {
        case KeySourceKind::evdev:
            chosen = makeEvdevKeySource();
            break;
        case KeySourceKind::portalShortcut: {
            auto gate = std::make_shared<StandInGate>(onEvent);
            events = gate->portalHandler();
            std::shared_ptr<KeyEventSource> standIn;
            if (probe.x11Display) {
                standIn = makeXInput2KeySource();
                if (!standIn->start(gate->standInHandler(), onLost)) {
                    standIn.reset();
                }
            }
            shared_->setStandIn(standIn, gate);
            chosen = shared_->makePortal(trigger, onEvent, onLost);
            break;
        }
        case KeySourceKind::xinput2:
            chosen = makeXInput2KeySource();
            break;
        case KeySourceKind::none:
            return std::unexpected(QStringLiteral("no keyboard input available"));
        }
        // Published before it starts: the portal's refusal may come first.
        publish(chosen, true);
        auto started = chosen->start(std::move(events), onLost);
        if (!started && kind == KeySourceKind::portalShortcut) {
            // No chord the portal could bind leaves the X11 windows.
            std::shared_ptr<KeyEventSource> x11 = shared_->takeStandIn();
            if (x11) {
                started = {};
            } else if (probe.x11Display) {
                x11 = makeXInput2KeySource();
                started = x11->start(std::move(onEvent), std::move(onLost));
            }
            if (x11) {
                chosen = std::move(x11);
                kind = KeySourceKind::xinput2;
                publish(chosen, true);
            }
        }
        if (!started) {
            publish(chosen, false);
            return started;
        }
        if (kind != KeySourceKind::portalShortcut) {
            shared_->report(chosen, kind); // settled with the start
        }
        return {};
    }
    void stop() override {
        std::shared_ptr<KeyEventSource> inner;
        std::shared_ptr<KeyEventSource> trial;
        std::shared_ptr<KeyEventSource> standIn;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->active = false;
            inner = shared_->inner;
            trial = std::exchange(shared_->trial, nullptr);
            standIn = std::exchange(shared_->standIn, nullptr);
        }
        if (trial) {
            trial->stop();
        }
        if (standIn) {
            standIn->stop();
        }
        if (inner) {
            inner->stop();
        }
    }
    bool isRunning() const override {
        auto inner = current();
        return inner && inner->isRunning();
    }
    bool isEnabled() const override {
        auto inner = current();
        return inner && inner->isEnabled();
    }
    void setEnabled(bool enabled) override {
        auto [inner, standIn] = sources();
        if (inner) {
            inner->setEnabled(enabled);
        }
        if (standIn) {
            standIn->setEnabled(enabled);
        }
    }
    // A key the stand-in reported down is down: the hotkey's key-state
    // repair must not end a hold it heard.
    bool isKeyDown(std::uint16_t code) const override {
        auto [inner, standIn] = sources();
        return (inner && inner->isKeyDown(code)) || (standIn && standIn->isKeyDown(code));
    }
    bool isCapsLockOn() const override {
        auto [inner, standIn] = sources();
        return (inner && inner->isCapsLockOn()) || (standIn && standIn->isCapsLockOn());
    }
    bool bindsChord() const override {
        auto inner = current();
        return inner && inner->bindsChord();
    }

private:
    // What the portal thread and the main thread's tasks share with the
    // source; they hold it weakly, so they end with it.
    struct Shared : std::enable_shared_from_this<Shared> {
        std::mutex mutex;
        std::shared_ptr<KeyEventSource> inner; // the backend of the latest start
        bool active = false;                   // started and not stopped since
        std::optional<QString> refused;        // the trigger the portal refused to bind
        KeySourceSettledHandler onSettled;     // set once, before the first start
        PortalShortcutChordProvider portalChord;
        PortalShortcutRetry retry;
        // XInput 2 beside the start's own portal while that has not bound
        // the chord; it becomes `inner` where the portal does not bind it.
        std::shared_ptr<KeyEventSource> standIn;
        // The lock XInput 2 and the portals of this start deliver through.
        std::shared_ptr<StandInGate> gate;
        // The portal asked again while XInput 2 stands in, until it settles.
        std::shared_ptr<KeyEventSource> trial;
        unsigned start = 0;          // counts the starts: a retry belongs to the one that scheduled it
        std::size_t retriesDone = 0; // of the current start

        // From `start` (any thread), first: what an earlier start still runs
        // beside its source (a portal asked again, a stand-in) ends.
        void beginStart() {
            std::shared_ptr<KeyEventSource> ended;
            std::shared_ptr<KeyEventSource> standInEnded;
            {
                std::lock_guard lock(mutex);
                ++start;
                retriesDone = 0;
                ended = std::exchange(trial, nullptr);
                standInEnded = std::exchange(standIn, nullptr);
                gate.reset();
            }
            portalRetryPending().store(false);
            if (ended) {
                ended->stop();
            }
            if (standInEnded) {
                standInEnded->stop();
            }
        }

        void setStandIn(std::shared_ptr<KeyEventSource> source, std::shared_ptr<StandInGate> through) {
            std::lock_guard lock(mutex);
            standIn = std::move(source);
            gate = std::move(through);
        }
        std::shared_ptr<KeyEventSource> takeStandIn() {
            std::lock_guard lock(mutex);
            return std::exchange(standIn, nullptr);
        }

        bool refuses(const QString& trigger) {
            std::lock_guard lock(mutex);
            return refused && *refused == trigger;
        }

        // Any thread: the start that made `backend` the current one settled
        // on `kind`. Told on the main thread, unless the source was stopped
        // or started anew by then (that start tells its own).
        void report(const std::shared_ptr<KeyEventSource>& backend, KeySourceKind kind) {
            if (!onSettled) {
                return;
            }
            std::weak_ptr<Shared> weak = shared_from_this();
            std::weak_ptr<KeyEventSource> settled = backend;
            MainThread::post([weak, settled, kind] {
                auto self = weak.lock();
                auto backend = settled.lock();
                if (!self || !backend) {
                    return;
                }
                {
                    std::lock_guard lock(self->mutex);
                    if (!self->active || self->inner != backend) {
                        return;
                    }
                }
                self->onSettled(kind);
            });
        }

        // Main thread: the portal did not bind the chord after `portal` was
        // started. Unless the source moved on meanwhile, XInput 2 takes over
        // (the X11 windows): the stand-in that has heard them since the
        // start, or one started now. Without a display the loss goes to the
        // owner, whose restart then finds no source.
        void fallBackFrom(const std::shared_ptr<KeyEventSource>& portal, const EventHandler& onEvent,
                          const LostHandler& onLost) {
            std::shared_ptr<KeyEventSource> x11;
            std::shared_ptr<StandInGate> through;
            {
                std::lock_guard lock(mutex);
                if (!active || inner != portal) {
                    return;
                }
                x11 = std::exchange(standIn, nullptr);
                through = gate;
            }
            if (!x11 && hasUsableXInput2Display()) {
                x11 = makeXInput2KeySource();
                if (!x11->start(through ? through->standInHandler() : onEvent, onLost)) {
                    x11.reset();
                }
            }
            if (!x11) {
                report(portal, KeySourceKind::none);
                if (onLost) {
                    onLost(QStringLiteral("the portal refused the shortcut and no X display is left"));
                }
                return;
            }
            portal->stop();
            bool tookOver = false;
            {
                std::lock_guard lock(mutex);
                if (active && inner == portal) {
                    inner = x11;
                    tookOver = true;
                }
            }
            if (tookOver) {
                report(x11, KeySourceKind::xinput2);
            } else {
                x11->stop(); // stopped or restarted while the display was opened
            }
        }

        // The portal's answer comes after the start. A refusal of the start's
        // own portal is remembered for the chord and handed to the main thread
        // (the portal thread cannot end its own source), which falls back to
        // XInput 2; only when that is impossible does the owner hear of a
        // loss. A loss after the binding (the session closed, the portal gone)
        // goes to the owner at once. A portal that did not answer in time is
        // no refusal, and a portal asked again is asked again whatever it
        // answered (see `portalUnbound`). `onLost` becomes the handler the
        // portal source is to be started with.
        std::shared_ptr<KeyEventSource> makePortal(const QString& trigger, const EventHandler& onEvent,
                                                   LostHandler& onLost) {
            auto source = std::make_shared<std::weak_ptr<KeyEventSource>>();
            auto refusedBeforeBinding = std::make_shared<std::atomic<bool>>(false);
            std::weak_ptr<Shared> shared = weak_from_this();
            LostHandler owner = onLost;
            std::shared_ptr<KeyEventSource> portal = makePortalShortcutKeySource(
                portalChord, QDBusConnection::sessionBus(), ShortcutRepeatFilter::defaultRepeatWindow,
                [shared, source, refusedBeforeBinding, trigger, onEvent,
                 owner](PortalShortcutSettlement settlement) {
                    const bool bound = settlement == PortalShortcutSettlement::bound;
                    setGlobalShortcutsAvailable(bound);
                    auto self = shared.lock();
                    if (bound) {
                        if (auto portal = source->lock(); self && portal) {
                            self->portalBound(portal);
                        }
                        return;
                    }
                    if (self && settlement == PortalShortcutSettlement::refused) {
                        const auto portal = source->lock();
                        std::lock_guard lock(self->mutex);
                        if (!portal || self->trial != portal) {
                            self->refused = trigger;
                        }
                    }
                    if (QCoreApplication::instance() == nullptr) {
                        return; // nothing could run the fallback: the loss goes to the owner
                    }
                    refusedBeforeBinding->store(true);
                    const bool unanswered = settlement == PortalShortcutSettlement::unanswered;
                    MainThread::post([shared, source, onEvent, owner, unanswered] {
                        auto self = shared.lock();
                        auto portal = source->lock();
                        if (self && portal) {
                            self->portalUnbound(portal, unanswered, onEvent, owner);
                        }
                    });
                },
                retry.settleBound);
            *source = portal;
            onLost = [owner, refusedBeforeBinding](const QString& reason) {
                setGlobalShortcutsAvailable(false);
                if (!refusedBeforeBinding->load() && owner) {
                    owner(reason);
                }
            };
            return portal;
        }

        // Any thread (the portal's): `portal` bound the chord. From now on
        // only the portal is heard; XInput 2 standing in ends. The start's
        // own portal settles the start; a portal asked again takes over.
        void portalBound(const std::shared_ptr<KeyEventSource>& portal) {
            bool asked = false;
            std::shared_ptr<StandInGate> through;
            std::shared_ptr<KeyEventSource> beside;
            {
                std::lock_guard lock(mutex);
                asked = trial == portal;
                const bool own = active && inner == portal;
                if (asked || own) {
                    through = gate;
                }
                if (own) {
                    beside = std::exchange(standIn, nullptr);
                }
            }
            if (through) {
                through->close();
            }
            if (beside) {
                beside->stop();
            }
            if (!asked) {
                report(portal, KeySourceKind::portalShortcut);
                return;
            }
            std::weak_ptr<Shared> weak = shared_from_this();
            std::weak_ptr<KeyEventSource> bound = portal;
            MainThread::post([weak, bound] {
                auto self = weak.lock();
                auto portal = bound.lock();
                if (self && portal) {
                    self->adoptTrial(portal);
                }
            });
        }

        // Main thread.
        void adoptTrial(const std::shared_ptr<KeyEventSource>& portal) {
            std::shared_ptr<KeyEventSource> before;
            {
                std::lock_guard lock(mutex);
                if (!active || trial != portal) {
                    return;
                }
                before = std::exchange(inner, portal);
                trial.reset();
            }
            portalRetryPending().store(false);
            logInputAccess(QStringLiteral("shortcut portal: asked again, the desktop bound push-to-talk; the "
                                          "hotkey is heard in every window now"));
            if (before) {
                before->stop();
            }
            report(portal, KeySourceKind::portalShortcut);
        }

        // Main thread: `portal` settled without binding. The start's own
        // portal falls back to XInput 2, and where it did not answer in
        // time it is asked again after the next of the retry waits. A
        // portal asked again that does not bind, silent or refusing, is
        // asked again the same way: a portal that was too late for the
        // start may still be busy with what that start left behind.
        void portalUnbound(const std::shared_ptr<KeyEventSource>& portal, bool unanswered,
                           const EventHandler& onEvent, const LostHandler& owner) {
            bool asked = false;
            {
                std::lock_guard lock(mutex);
                asked = trial == portal;
                if (asked) {
                    trial.reset();
                }
            }
            if (asked) {
                portal->stop();
                scheduleRetry(unanswered ? QStringLiteral("no answer in time")
                                         : QStringLiteral("the portal did not bind the shortcut"),
                              onEvent, owner);
                return;
            }
            fallBackFrom(portal, onEvent, owner);
            if (unanswered) {
                scheduleRetry(QStringLiteral("no answer in time"), onEvent, owner);
            } else {
                portalRetryPending().store(false);
            }
        }

        // Main thread. After the last wait the limit to the X11 windows is
        // reported again, now for the rest of the run.
        void scheduleRetry(const QString& why, const EventHandler& onEvent, const LostHandler& owner) {
            std::chrono::milliseconds wait{};
            unsigned of = 0;
            std::shared_ptr<KeyEventSource> standing;
            {
                std::lock_guard lock(mutex);
                // Only while XInput 2 stands in for this start's portal.
                if (!active || !inner || inner->bindsChord()) {
                    return;
                }
                if (retriesDone >= retry.delays.size()) {
                    standing = inner;
                } else {
                    wait = retry.delays[retriesDone++];
                    of = start;
                }
            }
            if (standing) {
                portalRetryPending().store(false);
                logInputAccess(QStringLiteral("shortcut portal: %1 after %2 more tries; the hotkey stays "
                                              "limited to X11 windows until the next start")
                                   .arg(why)
                                   .arg(retry.delays.size()));
                report(standing, KeySourceKind::xinput2);
                return;
            }
            portalRetryPending().store(true);
            logInputAccess(QStringLiteral("shortcut portal: %1; asked again in %2 s, the hotkey is heard in "
                                          "X11 windows only meanwhile")
                               .arg(why)
                               .arg(std::chrono::duration<double>(wait).count()));
            std::weak_ptr<Shared> weak = shared_from_this();
            QTimer::singleShot(wait, QCoreApplication::instance(), [weak, of, onEvent, owner] {
                if (auto self = weak.lock()) {
                    self->askPortalAgain(of, onEvent, owner);
                }
            });
        }

        // Main thread.
        void askPortalAgain(unsigned of, const EventHandler& onEvent, const LostHandler& owner) {
            std::shared_ptr<StandInGate> through;
            {
                std::lock_guard lock(mutex);
                if (!active || start != of || trial) {
                    return;
                }
                through = gate;
            }
            const auto chord = portalChord ? portalChord() : std::nullopt;
            if (!chord) {
                return;
            }
            LostHandler onLost = owner;
            std::shared_ptr<KeyEventSource> portal = makePortal(chord->trigger, onEvent, onLost);
            {
                std::lock_guard lock(mutex);
                if (!active || start != of) {
                    return;
                }
                trial = portal;
            }
            if (!portal->start(through ? through->portalHandler() : onEvent, onLost)) {
                std::lock_guard lock(mutex);
                if (trial == portal) {
                    trial.reset();
                }
            }
        }
    };

    std::shared_ptr<KeyEventSource> current() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->inner;
    }
    std::pair<std::shared_ptr<KeyEventSource>, std::shared_ptr<KeyEventSource>> sources() const {
        std::lock_guard lock(shared_->mutex);
        return {shared_->inner, shared_->standIn};
    }
    void publish(std::shared_ptr<KeyEventSource> inner, bool active) {
        std::lock_guard lock(shared_->mutex);
        shared_->inner = std::move(inner);
        shared_->active = active;
    }

    PortalShortcutChordProvider portalChord_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

} // namespace

std::unique_ptr<KeyEventSource> makeLateBoundSystemKeySource(PortalShortcutChordProvider portalChord,
                                                             KeySourceSettledHandler onSettled,
                                                             PortalShortcutRetry retry) {
    return std::make_unique<LateBoundKeySource>(std::move(portalChord), std::move(onSettled),
                                                std::move(retry));
}

bool portalShortcutAskedAgain() {
    return portalRetryPending().load();
}

} // namespace wf
