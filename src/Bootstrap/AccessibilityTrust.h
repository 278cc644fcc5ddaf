#pragma once

#include "Desktop/InputAccess.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace wf {

// One modal alert of the trust handling: buttons in the order shown, the
// first being the default.
struct TrustAlert {
    enum class Style { informational, warning, critical };

    QString messageText;
    QString informativeText;
    QStringList buttons;
    Style style = Style::warning;

    bool operator==(const TrustAlert&) const = default;
};

// The alerts' texts.
namespace TrustAlerts {
TrustAlert trustMissing();
// A Wayland session where the hotkey is heard in X11 windows only;
// `portalAskedAgain`: for now, while the desktop's shortcut portal, which did
// not answer in time, is asked again.
TrustAlert trustLimitedToX11Windows(bool portalAskedAgain = false);
// The tray's line on what the hotkey hears where that is less than every
// window, and why while the desktop's shortcut portal is in play; absent
// where it hears every window.
std::optional<QString> hotkeyLimitLine(KeyboardAccess access, PortalShortcutWait wait);
TrustAlert grantDetected();
TrustAlert grantNotDetected();
// "Unerwarteter Hotkey-Fehler" with the error's description.
TrustAlert tapFailed(const QString& errorDescription);
// The tap-health banner's message and detail.
QString tapHealthBannerMessage();
QString tapHealthBannerDetail();
} // namespace TrustAlerts

// Input-access trust for the push-to-talk hotkey, decided once per launch:
// with access the key reader is installed at once; without it a modal alert
// explains the grant, and after "Systemeinstellungen öffnen" the access is
// polled every 0.5 s for up to 900 s, installing the key reader as soon as it
// is there. Main thread; the polling never blocks it except while one of its
// alerts is open.
class AccessibilityTrust : public std::enable_shared_from_this<AccessibilityTrust> {
public:
    using Clock = std::chrono::steady_clock;
    using Action = std::function<void()>;

    static constexpr std::chrono::milliseconds pollInterval{500};
    static constexpr std::chrono::seconds pollDeadline{900};

    // Everything it reaches outside itself; the defaults are the system's.
    struct Environment {
        std::function<bool()> isTrusted; // the input-access probe: the hotkey in every window
        // What the hotkey can hear at start; absent: isTrusted() decides
        // between full access and none.
        std::function<KeyboardAccess()> keyboardAccess;
        // Where the key source settles after its start (a desktop's shortcut
        // portal answers later): subscribes `settled` to what the hotkey hears
        // after each start, told on the main thread. Absent: the start-up
        // probe is the answer.
        std::function<void(std::function<void(KeyboardAccess)> settled)> watchKeySource;
        // Why the hotkey is limited to X11 windows while the desktop's
        // shortcut portal is in play (asked again, waiting for its user …).
        // Absent: no portal.
        std::function<PortalShortcutWait()> portalWait;
        // Shows the tray's line on what the hotkey hears (absent: every
        // window). Absent: shown nowhere.
        std::function<void(const std::optional<QString>&)> showHotkeyLimit;
        std::function<int(const TrustAlert&)> runAlert; // index of the button pressed, -1 for none
        Action openHelp;                                // the help page on the grant
        Action relaunch;                                // a new copy; returns when it cannot be spawned
        std::function<void(int)> exitProcess;           // ends the process at once
        std::function<Clock::time_point()> now;
        // Calls `fire` on the main thread after `delay`.
        std::function<void(std::chrono::milliseconds delay, Action fire)> schedule;
    };
    // The system's environment; `relaunch` and `exitProcess` must be given.
    static Environment systemEnvironment(Action relaunch, std::function<void(int)> exitProcess);

    static std::shared_ptr<AccessibilityTrust> create(Environment environment);

    // Told what the hotkey hears once the check has decided, and whether
    // that is the start-up decision or a later change for the worse.
    using Announcement = std::function<void(KeyboardAccess access, bool atStart)>;

    // The trust check. Returns after it (with access: after `installHotkey`),
    // or once the trust-missing alert was answered; may end the process.
    // With access to X11 windows only (a Wayland session), the key reader is
    // installed at once; where its start settles later (the desktop's
    // shortcut portal may bind the chord for every window), the decision
    // waits for that without blocking: the portal bound is full access,
    // anything else leaves the X11 windows, and an alert names the ways to
    // the hotkey in every window (none while the desktop asks its own user
    // about the binding: the tray's line says the limit meanwhile). Later
    // answers never open an alert while the application runs: they go to
    // the tray's line and the log, and one for the worse to `onDecided`.
    void enforce(Action installHotkey);
    // Runs `announce` once the check has decided (at once when it has), and
    // again after each later change for the worse. Main thread.
    void onDecided(Announcement announce);
    bool isDecided() const { return decided_; }
    // What the check found (none before it ran), or what the key source
    // settled on since.
    KeyboardAccess access() const { return access_; }
    // Notes the start time and starts polling; returns at once. At most one
    // polling period per launch.
    void startGrantPolling(Action installHotkey);

    bool isPolling() const { return polling_; }
    int queryCount() const { return queryCount_; }

private:
    explicit AccessibilityTrust(Environment environment);
    void logAccess() const;
    // An access alert once the key reader runs: its first button opens the
    // help, the second relaunches; any other answer ends the process when
    // `quitOtherwise` (then false) and goes on otherwise.
    bool runAccessAlert(const TrustAlert& alert, bool quitOtherwise);
    void keySourceSettled(KeyboardAccess settled);
    PortalShortcutWait portalWait() const;
    // Shows the tray's line for the access now; logs a changed limit.
    void showLimit();
    void decided();
    void pollOnce(Action installHotkey);

    Environment env_;
    Clock::time_point pollStart_{};
    bool polling_ = false;
    bool pollingStarted_ = false;
    int queryCount_ = 0;
    KeyboardAccess access_ = KeyboardAccess::none;
    bool awaitingKeySource_ = false;
    bool decided_ = false;
    bool alertOpen_ = false;
    // The line shown last (shown once at least when set).
    std::optional<std::optional<QString>> shownLimit_;
    Announcement announce_;
};

} // namespace wf
