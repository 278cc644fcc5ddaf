#include "Desktop/LateBoundKeySource.h"

#include "Desktop/DisplaySession.h"
#include "Desktop/InputAccess.h"
#include "Foundation/MainThread.h"
#include "Logging/AppLog.h"

#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace wf {

namespace {

std::atomic<PortalShortcutWait>& portalWait() {
    static std::atomic<PortalShortcutWait> wait{PortalShortcutWait::none};
    return wait;
}

void logInputAccess(const QString& message) {
    AppLog::systemLog(AppLog::Category::hotkey, AppLog::Level::notice, message);
}

// While a portal's binding is on its way, and after it until the desktop
// has delivered the chord once (a binding proves nothing by itself), XInput 2
// stands in for the X11 windows. Its events and the portal's reach the
// handler through one lock, merged: a key counts as down while either holds
// it, so a press in an X11 window that the desktop's shortcut reports as well
// counts once. Once the portal has delivered, the stand-in's events end here,
// before its source is stopped, and keys only it reported down are let go, so
// no hold stays open without its release.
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

    // The portal delivers the chord: the stand-in is heard no more. Any thread.
    void close() {
        std::lock_guard lock(mutex_);
        if (!open_) {
            return;
        }
        open_ = false;
        onChordHeard_ = {};
        for (auto code = standInDown_.rbegin(); code != standInDown_.rend(); ++code) {
            if (std::ranges::find(portalDown_, *code) == portalDown_.end()) {
                onEvent_({*code, 0});
            }
        }
        standInDown_.clear();
    }

    // Calls `heard` (on the stand-in's thread) each time the stand-in has
    // every key of `chord` down, until close(); for the check that the
    // portal delivers what the X11 windows hear.
    void watchChord(std::vector<std::uint16_t> chord, std::function<void()> heard) {
        std::lock_guard lock(mutex_);
        chord_ = std::move(chord);
        onChordHeard_ = std::move(heard);
    }

private:
    using Keys = std::vector<std::uint16_t>; // in the order pressed

    // Under the lock: `event` changes `own`; it is passed on unless `other`
    // holds the key (its press or release is then not news).
    void merge(const RawKeyEvent& event, Keys& own, const Keys& other) {
        const auto held = std::ranges::find(own, event.code);
        const bool otherHolds = std::ranges::find(other, event.code) != other.end();
        if (event.value == 0) {
            if (held == own.end()) {
                return;
            }
            own.erase(held);
        } else if (held == own.end()) {
            own.push_back(event.code);
        } else if (event.value == 1) {
            return; // already down
        }
        if (!otherHolds) {
            onEvent_(event);
        }
    }
    void fromStandIn(const RawKeyEvent& event) {
        std::lock_guard lock(mutex_);
        if (!open_) {
            return;
        }
        const bool wasChord = holdsChord();
        merge(event, standInDown_, portalDown_);
        if (!wasChord && holdsChord() && onChordHeard_) {
            onChordHeard_();
        }
    }
    void fromPortal(const RawKeyEvent& event) {
        std::lock_guard lock(mutex_);
        merge(event, portalDown_, standInDown_);
    }
    bool holdsChord() const {
        return !chord_.empty() && std::ranges::all_of(chord_, [this](std::uint16_t code) {
            return std::ranges::find(standInDown_, code) != standInDown_.end();
        });
    }

    std::mutex mutex_;
    bool open_ = true;
    Keys standInDown_;
    Keys portalDown_;
    Keys chord_;
    std::function<void()> onChordHeard_;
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
        shared_->retire(std::move(trial));
        if (standIn) {
            standIn->stop();
        }
        if (inner && inner->bindsChord()) {
            shared_->retire(std::move(inner));
        } else if (inner) {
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
        // Portals that ended, kept so that a session the portal opens for
        // them late is still closed (the portal names it only then).
        std::vector<std::shared_ptr<KeyEventSource>> spent;
        // The binding of the current portal did not deliver a press XInput 2
        // heard within the proof wait; said once.
        bool proofMissed = false;

        // Stops a portal and keeps it for its late session, the oldest kept
        // one going once more than a start's tries are kept. Any thread but
        // the portal's own.
        void retire(std::shared_ptr<KeyEventSource> portal) {
            if (!portal) {
                return;
            }
            portal->stop();
            std::shared_ptr<KeyEventSource> oldest;
            {
                std::lock_guard lock(mutex);
                spent.push_back(std::move(portal));
                if (spent.size() > retry.delays.size() + 2) {
                    oldest = std::move(spent.front());
                    spent.erase(spent.begin());
                }
            }
        }

        // From `start` (any thread), first: what an earlier start still runs
        // beside its source (a portal asked again, a stand-in) ends.
        void beginStart() {
            std::shared_ptr<KeyEventSource> ended;
            std::shared_ptr<KeyEventSource> standInEnded;
            {
                std::lock_guard lock(mutex);
                ++start;
                retriesDone = 0;
                proofMissed = false;
                ended = std::exchange(trial, nullptr);
                standInEnded = std::exchange(standIn, nullptr);
                gate.reset();
            }
            portalWait().store(PortalShortcutWait::none);
            retire(std::move(ended));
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
            retire(portal);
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
                    auto self = shared.lock();
                    if (settlement == PortalShortcutSettlement::awaitingUser ||
                        settlement == PortalShortcutSettlement::delivered) {
                        if (auto portal = source->lock(); self && portal) {
                            self->portalProgress(portal, settlement);
                        }
                        return;
                    }
                    const bool bound = settlement == PortalShortcutSettlement::bound;
                    setGlobalShortcutsAvailable(bound);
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

        // Any thread (the portal's): `portal` bound the chord. XInput 2
        // stays beside it until the portal has delivered the chord once (see
        // watchDelivery). The start's own portal settles the start; a portal
        // asked again takes over.
        void portalBound(const std::shared_ptr<KeyEventSource>& portal) {
            bool asked = false;
            {
                std::lock_guard lock(mutex);
                asked = trial == portal;
            }
            watchDelivery(portal);
            if (!asked) {
                portalWait().store(PortalShortcutWait::none); // the user may have been asked
                report(portal, KeySourceKind::portalShortcut);
                return;
            }
            onMain(portal, [](Shared& self, const std::shared_ptr<KeyEventSource>& bound) {
                self.adoptTrial(bound);
            });
        }

        // Runs `task` on the main thread with `portal`, unless either is gone by then.
        template <class Task> void onMain(const std::shared_ptr<KeyEventSource>& portal, Task task) {
            std::weak_ptr<Shared> weak = shared_from_this();
            std::weak_ptr<KeyEventSource> which = portal;
            MainThread::post([weak, which, task = std::move(task)] {
                auto self = weak.lock();
                auto portal = which.lock();
                if (self && portal) {
                    task(*self, portal);
                }
            });
        }

        // Each time XInput 2 hears the whole chord while `portal` has not
        // delivered it yet, the portal has the proof wait to deliver it too.
        void watchDelivery(const std::shared_ptr<KeyEventSource>& portal) {
            std::shared_ptr<StandInGate> through;
            std::vector<std::uint16_t> codes;
            {
                std::lock_guard lock(mutex);
                through = gate;
            }
            const auto chord = portalChord ? portalChord() : std::nullopt;
            if (!through || !chord) {
                return;
            }
            std::weak_ptr<Shared> weak = shared_from_this();
            std::weak_ptr<KeyEventSource> which = portal;
            through->watchChord(chord->codes, [weak, which, wait = retry.proofWait] {
                MainThread::post([weak, which, wait] {
                    QTimer::singleShot(wait, QCoreApplication::instance(), [weak, which] {
                        auto self = weak.lock();
                        auto portal = which.lock();
                        if (self && portal) {
                            self->proofDue(portal);
                        }
                    });
                });
            });
        }

        // Portal thread: the binding waits for the desktop's user, or the
        // portal delivered the chord for the first time.
        void portalProgress(const std::shared_ptr<KeyEventSource>& portal, PortalShortcutSettlement what) {
            if (what == PortalShortcutSettlement::delivered) {
                onMain(portal, [](Shared& self, const std::shared_ptr<KeyEventSource>& delivering) {
                    self.portalDelivered(delivering);
                });
                return;
            }
            std::shared_ptr<KeyEventSource> current;
            {
                std::lock_guard lock(mutex);
                if (!active || (inner != portal && trial != portal)) {
                    return;
                }
                current = inner;
            }
            // The X11 windows meanwhile, said as a wait for the user.
            portalWait().store(PortalShortcutWait::userAsked);
            report(current, KeySourceKind::xinput2);
        }

        // Main thread (after adoptTrial, posted before it): `portal` delivered
        // the chord. From now on only the portal is heard.
        void portalDelivered(const std::shared_ptr<KeyEventSource>& portal) {
            std::shared_ptr<StandInGate> through;
            std::shared_ptr<KeyEventSource> beside;
            {
                std::lock_guard lock(mutex);
                if (!active || inner != portal) {
                    return;
                }
                through = gate;
                beside = std::exchange(standIn, nullptr);
                proofMissed = false;
            }
            if (through) {
                through->close();
            }
            if (beside) {
                beside->stop();
            }
            portalWait().store(PortalShortcutWait::none);
            logInputAccess(
                QStringLiteral("shortcut portal: the desktop bound push-to-talk and delivers it; the "
                               "hotkey is heard in every window now"));
            report(portal, KeySourceKind::portalShortcut);
        }

        // Main thread: the proof wait after a press XInput 2 heard ended.
        void proofDue(const std::shared_ptr<KeyEventSource>& portal) {
            {
                std::lock_guard lock(mutex);
                if (!active || inner != portal || !standIn || proofMissed) {
                    return; // delivered meanwhile, or said already
                }
                proofMissed = true;
            }
            portalWait().store(PortalShortcutWait::notDelivered);
            AppLog::systemLog(
                AppLog::Category::hotkey, AppLog::Level::warning,
                QStringLiteral("shortcut portal: the desktop bound push-to-talk but did not deliver "
                               "a press heard in an X11 window within %1 s; the hotkey is heard in "
                               "X11 windows only")
                    .arg(std::chrono::duration<double>(retry.proofWait).count()));
            report(portal, KeySourceKind::xinput2);
        }

        // Main thread: a portal asked again bound the chord. It becomes the
        // source; XInput 2 stays beside it until it delivers.
        void adoptTrial(const std::shared_ptr<KeyEventSource>& portal) {
            std::shared_ptr<KeyEventSource> before;
            {
                std::lock_guard lock(mutex);
                if (!active || trial != portal) {
                    return;
                }
                before = std::exchange(inner, portal);
                trial.reset();
                if (before && !before->bindsChord()) {
                    standIn = std::exchange(before, nullptr);
                }
            }
            portalWait().store(PortalShortcutWait::unproven);
            logInputAccess(
                QStringLiteral("shortcut portal: asked again, the desktop bound push-to-talk; XInput 2 "
                               "hears the X11 windows until the desktop delivers it"));
            retire(std::move(before));
            report(portal, KeySourceKind::xinput2);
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
                retire(portal);
                scheduleRetry(unanswered ? QStringLiteral("no answer in time")
                                         : QStringLiteral("the portal did not bind the shortcut"),
                              onEvent, owner);
                return;
            }
            fallBackFrom(portal, onEvent, owner);
            if (unanswered) {
                scheduleRetry(QStringLiteral("no answer in time"), onEvent, owner);
            } else {
                portalWait().store(PortalShortcutWait::none);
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
                portalWait().store(PortalShortcutWait::gaveUp);
                logInputAccess(QStringLiteral("shortcut portal: %1 after %2 more tries; the hotkey stays "
                                              "limited to X11 windows until the next start")
                                   .arg(why)
                                   .arg(retry.delays.size()));
                report(standing, KeySourceKind::xinput2);
                return;
            }
            portalWait().store(PortalShortcutWait::askedAgain);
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
    return portalWait().load() == PortalShortcutWait::askedAgain;
}

PortalShortcutWait portalShortcutWait() {
    return portalWait().load();
}

} // namespace wf
