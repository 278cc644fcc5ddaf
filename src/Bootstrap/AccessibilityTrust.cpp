/*
 * Decides at start how far the hotkey can reach, installs it where possible and tells the user
 * about limits. enforce queries the access and either settles the matter at once, waits for the
 * key source to report through keySourceSettled, or polls for a grant after showing the help.
 * decided marks the end of this phase and announces it once; later reports then change only the
 * tray line, the log and the announced access. The alerts are plain data, and all contact with the
 * system goes through the functions in env_, partly optional.
 */
#include "Bootstrap/AccessibilityTrust.h"

#include "Desktop/InputAccess.h"
#include "Foundation/Paths.h"
#include "Logging/AppLog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <fmt/format.h>

namespace wf {

namespace TrustAlerts {

// The position of a button is its meaning: callers act on the index, with 0 for the help, 1 for
// the relaunch and anything else for quitting. Reordering the titles changes what they do.
TrustAlert trustMissing() {
    return {
        QStringLiteral("Wortfunk braucht Tastatur-Zugriff"),
        QStringLiteral(
            "Wortfunk kann den Push-to-Talk-Hotkey ohne diese Berechtigung nicht abhören.\n\n"
            "1. Öffne die Anleitung mit dem Button unten: Wortfunk braucht Lesezugriff auf die "
            "Tastatur-Geräte unter /dev/input.\n"
            "2. Am einfachsten ist eine udev-Regel mit TAG+=\"uaccess\" für die Tastatur-Geräte — sie wirkt "
            "sofort, ohne neue Anmeldung.\n"
            "3. Alternativ: füge dein Benutzerkonto der Gruppe „input“ hinzu (sudo usermod -aG input $USER). "
            "Das wirkt erst nach einer neuen Anmeldung.\n"
            "4. Komm zurück zu Wortfunk — die App versucht den Grant automatisch zu erkennen. Falls der "
            "Hotkey "
            "trotzdem nicht reagiert, App über den Button unten neu starten."),
        {QStringLiteral("Anleitung öffnen"), QStringLiteral("Wortfunk neu starten"),
         QStringLiteral("Beenden")},
        TrustAlert::Style::warning,
    };
}

// Same positions as in trustMissing, but the third button continues instead of quitting; callers
// pass quitOtherwise as false for it. With portalAskedAgain, the title and an extra opening
// paragraph present the limit as temporary.
TrustAlert trustLimitedToX11Windows(bool portalAskedAgain) {
    return {
        portalAskedAgain ? QStringLiteral("Hotkey vorerst nur in X11-Fenstern")
                         : QStringLiteral("Hotkey nur in X11-Fenstern"),
        (portalAskedAgain
             ? QStringLiteral(
                   "Das Tastenkürzel-Portal des Desktops hat beim Start nicht rechtzeitig geantwortet. "
                   "Wortfunk fragt es in den nächsten Minuten noch einige Male; sobald es den Hotkey "
                   "anmeldet, reagiert er in allen Fenstern. Bis dahin gilt:\n\n")
             : QString()) +
            QStringLiteral(
                "Dies ist eine Wayland-Sitzung. Ohne Lesezugriff auf die Tastatur-Geräte hört Wortfunk den "
                "Push-to-Talk-Hotkey nur, solange ein X11-Fenster (Xwayland) den Fokus hat. In "
                "Wayland-Fenstern "
                "— "
                "die meisten GTK-4- und Qt-Apps, Firefox, viele Terminals — reagiert er nicht.\n\n"
                "1. Für den Hotkey in allen Fenstern: eine udev-Regel mit TAG+=\"uaccess\" für die "
                "Tastatur-Geräte (wirkt sofort) oder die Gruppe „input“ (sudo usermod -aG input $USER, wirkt "
                "nach einer neuen Anmeldung). Die Anleitung zeigt beides.\n"
                "2. Desktops mit Tastenkürzel-Portal (KDE Plasma, GNOME ab Version 48) melden den Hotkey "
                "auch "
                "ohne diesen Zugriff.\n"
                "3. Nach einer neuen Regel oder Gruppe Wortfunk über den Button unten neu starten.\n\n"
                "Einfügen geht auch ohne diesen Zugriff in allen Fenstern: in X11-Fenster direkt, in "
                "Wayland-Fenster über die Schnittstellen des Desktops (Portal). KDE Plasma und sway fragen "
                "nicht "
                "nach; GNOME fragt beim ersten Einfügen in ein Wayland-Fenster im Dialog „Entfernter "
                "Bildschirm“ "
                "— "
                "dort „Fernzugriff zulassen“ einschalten und „Freigeben“ wählen. Schreibzugriff auf "
                "/dev/uinput "
                "(die Anleitung zeigt die Regel) braucht "
                "es dafür nicht; mit ihm fügt Wortfunk ohne diese Rückfrage ein."),
        {QStringLiteral("Anleitung öffnen"), QStringLiteral("Wortfunk neu starten"),
         QStringLiteral("Weiter")},
        TrustAlert::Style::warning,
    };
}

// Absent means there is no limit to show. The portal's state matters only for x11WindowsOnly, the
// one case that leaves the first switch; the other cases return there and ignore `wait`.
std::optional<QString> hotkeyLimitLine(KeyboardAccess access, PortalShortcutWait wait) {
    switch (access) {
    case KeyboardAccess::full:
    case KeyboardAccess::globalShortcuts:
        return std::nullopt;
    case KeyboardAccess::none:
        return QStringLiteral("Hotkey ohne Tastatur-Zugriff – er reagiert nicht");
    case KeyboardAccess::x11WindowsOnly:
        break;
    }
    switch (wait) {
    case PortalShortcutWait::askedAgain:
        return QStringLiteral(
            "Hotkey vorerst nur in X11-Fenstern – das Tastenkürzel-Portal wird erneut gefragt");
    case PortalShortcutWait::userAsked:
        return QStringLiteral("Hotkey vorerst nur in X11-Fenstern – bestätige das Tastenkürzel im Dialog des "
                              "Desktops");
    case PortalShortcutWait::unproven:
        return QStringLiteral("Hotkey vorerst nur in X11-Fenstern – das Tastenkürzel ist angemeldet, der "
                              "Desktop hat es noch nicht gemeldet");
    case PortalShortcutWait::gaveUp:
        return QStringLiteral("Hotkey nur in X11-Fenstern – das Tastenkürzel-Portal hat nicht geantwortet "
                              "(bis zum nächsten Start)");
    case PortalShortcutWait::notDelivered:
        return QStringLiteral("Hotkey nur in X11-Fenstern – der Desktop meldet das angemeldete Tastenkürzel "
                              "nicht");
    case PortalShortcutWait::none:
        break;
    }
    return QStringLiteral("Hotkey nur in X11-Fenstern");
}

TrustAlert grantDetected() {
    return {
        QStringLiteral("Tastatur-Zugriff erteilt"),
        QStringLiteral("Wortfunk ist jetzt einsatzbereit. Halte den Hotkey zum Diktieren."),
        {QStringLiteral("OK")},
        TrustAlert::Style::informational,
    };
}

// This alert has no help button, so index 0 is the relaunch here. pollOnce therefore evaluates the
// answer itself and does not share the switch of the other alerts.
TrustAlert grantNotDetected() {
    return {
        QStringLiteral("Tastatur-Zugriff nicht erkannt"),
        QStringLiteral("Wortfunk hat 15 Minuten auf den Grant gewartet. Starte die App neu, damit der Grant "
                       "wirksam wird."),
        {QStringLiteral("Wortfunk neu starten"), QStringLiteral("Beenden")},
        TrustAlert::Style::warning,
    };
}

// The description is placed inside a sentence and the period is added here, so it is expected
// without one.
TrustAlert tapFailed(const QString& errorDescription) {
    return {
        QStringLiteral("Unerwarteter Hotkey-Fehler"),
        QStringLiteral("Konnte trotz gültiger Tastatur-Berechtigung keinen Event-Tap anlegen: ") +
            errorDescription + QStringLiteral("."),
        {QStringLiteral("Beenden")},
        TrustAlert::Style::critical,
    };
}

QString tapHealthBannerMessage() {
    return QStringLiteral("Hotkey ausgefallen");
}

QString tapHealthBannerDetail() {
    return QStringLiteral(
        "Wortfunk versucht es weiter. Prüfe die Tastatur-Berechtigung, falls das so bleibt.");
}

} // namespace TrustAlerts

namespace {

void logLifecycle(AppLog::Level level, const std::string& message) {
    AppLog::systemLog(AppLog::Category::lifecycle, level, QString::fromStdString(message));
}

// Shows the alert and blocks until it is closed. The result is the index of the clicked title in
// alert.buttons, or -1 when none of them was clicked; callers handle -1 like their last choice.
int runMessageBox(const TrustAlert& alert) {
    QMessageBox box;
    switch (alert.style) {
    case TrustAlert::Style::informational:
        box.setIcon(QMessageBox::Information);
        break;
    case TrustAlert::Style::warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case TrustAlert::Style::critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    box.setWindowTitle(QStringLiteral("Wortfunk"));
    box.setText(alert.messageText);
    box.setInformativeText(alert.informativeText);
    // Kept in the order of the titles, so that a position in this list is the index to return.
    std::vector<QAbstractButton*> buttons;
    for (const QString& title : alert.buttons) {
        buttons.push_back(box.addButton(title, QMessageBox::ActionRole));
    }
    if (!buttons.empty()) {
        // The first title becomes the default that Enter triggers. The cast is valid because
        // addButton with a text returns a QPushButton.
        box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    }
    // Bring the alert to the front, whatever window is active.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The help page on input access, beside the reference data (help/ in the
// shipped data folder); empty when the program has no data folder.
QString helpPagePath() {
    const QString data = Paths::shippedDataDir();
    return data.isEmpty() ? QString() : data + QStringLiteral("/help/input-access.html");
}

} // namespace

// Binds the decision logic to the real system. The relaunch and the exit come from the caller;
// watchKeySource and showHotkeyLimit are not filled in here, and the code tests both before using
// them.
AccessibilityTrust::Environment AccessibilityTrust::systemEnvironment(Action relaunch,
                                                                      std::function<void(int)> exitProcess) {
    Environment env;
    env.isTrusted = [] { return isInputAccessTrusted(); };
    env.keyboardAccess = [] { return currentKeyboardAccess(); };
    env.portalWait = [] { return portalShortcutWait(); };
    env.runAlert = runMessageBox;
    env.openHelp = [] {
        // Looked up at each click. If the page does not exist, the button has no visible effect,
        // but the flow behind it, such as the polling, goes on.
        const QString path = helpPagePath();
        if (QFileInfo::exists(path)) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(path)); // best effort; a failure is not reported
        }
    };
    env.relaunch = std::move(relaunch);
    env.exitProcess = std::move(exitProcess);
    env.now = [] { return Clock::now(); };
    env.schedule = [](std::chrono::milliseconds delay, Action fire) {
        // The application object is the timer's context: the function runs in that object's thread
        // and is dropped once the object is gone.
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(fire));
    };
    return env;
}

// Shared ownership is required: the timers and the key source's callback hold weak_from_this,
// which is empty for an object that no shared_ptr owns.
std::shared_ptr<AccessibilityTrust> AccessibilityTrust::create(Environment environment) {
    return std::shared_ptr<AccessibilityTrust>(new AccessibilityTrust(std::move(environment)));
}

AccessibilityTrust::AccessibilityTrust(Environment environment)
    : env_(std::move(environment)) {}

namespace {

// Whether the chord is heard in every window.
bool everywhere(KeyboardAccess access) {
    return access == KeyboardAccess::full || access == KeyboardAccess::globalShortcuts;
}

// full and global shortcuts alike, then X11 windows, then nothing.
int reach(KeyboardAccess access) {
    // The numbers serve only for comparison. Going from full to globalShortcuts is 2 to 2 and no
    // loss; going from x11WindowsOnly to none is 1 to 0 and counts as worse.
    switch (access) {
    case KeyboardAccess::full:
    case KeyboardAccess::globalShortcuts:
        return 2;
    case KeyboardAccess::x11WindowsOnly:
        return 1;
    case KeyboardAccess::none:
        return 0;
    }
    return 0;
}

} // namespace

// The first line reports access in every window only, so x11WindowsOnly is logged as 0 there; the
// second line names the exact level.
void AccessibilityTrust::logAccess() const {
    logLifecycle(AppLog::Level::info, fmt::format("accessibility trusted: {}", everywhere(access_) ? 1 : 0));
    logLifecycle(AppLog::Level::info, fmt::format("keyboard access: {}", keyboardAccessName(access_)));
}

// Every path that installs the hotkey here does so before decided, so whoever is told of the
// decision finds the installation already attempted. With no access at all, the installation is
// left to the polling.
void AccessibilityTrust::enforce(Action installHotkey) {
    if (env_.keyboardAccess) {
        access_ = env_.keyboardAccess();
    } else {
        // Without the finer query there is only yes or no, so the X11 level cannot arise on this
        // path.
        access_ = env_.isTrusted() ? KeyboardAccess::full : KeyboardAccess::none;
    }
    ++queryCount_;
    if (access_ == KeyboardAccess::x11WindowsOnly && env_.watchKeySource) {
        // The key source says what it settled on once the desktop answered.
        logLifecycle(AppLog::Level::info, "keyboard access pending: the key source settles after its start");
        // Set before the subscription, because keySourceSettled ignores reports while it is false,
        // and a report could arrive during the call below.
        awaitingKeySource_ = true;
        // The key source may outlive this object; a weak pointer lets a late report end quietly
        // and does not keep the object alive.
        std::weak_ptr<AccessibilityTrust> weak = weak_from_this();
        env_.watchKeySource([weak](KeyboardAccess settled) {
            if (auto self = weak.lock()) {
                self->keySourceSettled(settled);
            }
        });
        // Starting the hotkey is what makes the key source settle, so it must follow the
        // subscription. Alert, tray line and decided are left to keySourceSettled.
        installHotkey();
        return;
    }
    logAccess();
    showLimit();
    if (everywhere(access_)) {
        installHotkey();
        decided();
        return;
    }
    if (access_ == KeyboardAccess::x11WindowsOnly) {
        // What works is used at once; the alert names the ways to the rest.
        installHotkey();
        // The result needs no check: with quitOtherwise false it is true for every answer.
        runAccessAlert(TrustAlerts::trustLimitedToX11Windows(), false);
        decided();
        return;
    }
    // Shown directly and not through runAccessAlert, because the help button must also start the
    // polling here.
    const int answer = env_.runAlert(TrustAlerts::trustMissing());
    switch (answer) {
    case 0:
        env_.openHelp();
        // The decision is announced while the polling still runs, so the application carries on
        // without a hotkey until pollOnce finds the grant.
        startGrantPolling(std::move(installHotkey));
        decided();
        return;
    case 1:
        env_.relaunch(); // returns only when the new copy could not be spawned
        decided();
        return;
    default:
        // Any other answer quits, including -1 from an alert closed without a choice. decided is
        // not called on this path.
        env_.exitProcess(0);
        return;
    }
}

// False means that the user chose to quit; the caller must then stop and not announce a decision.
// Help and relaunch both return true, the latter because the running copy has to go on if no new
// one started.
bool AccessibilityTrust::runAccessAlert(const TrustAlert& alert, bool quitOtherwise) {
    // A modal alert keeps processing events, so keySourceSettled can be entered again meanwhile.
    // The flag makes it store the new access and return, which prevents a second alert on top of
    // the first.
    alertOpen_ = true;
    const int answer = env_.runAlert(alert);
    alertOpen_ = false;
    switch (answer) {
    case 0:
        env_.openHelp();
        return true;
    case 1:
        env_.relaunch(); // returns only when the new copy could not be spawned
        return true;
    default:
        if (quitOtherwise) {
            env_.exitProcess(0);
            return false;
        }
        return true;
    }
}

// Receives each report of the key source. The first one completes the start that enforce left
// open, with log, tray line and possibly an alert; reports after decided pass without an alert.
void AccessibilityTrust::keySourceSettled(KeyboardAccess settled) {
    if (!awaitingKeySource_) {
        return;
    }
    const KeyboardAccess before = access_;
    // Stored before the checks below, so a report that arrives during an alert is not lost.
    access_ = settled;
    if (alertOpen_) {
        return; // what follows the open alert goes on with the latest answer
    }
    if (decided_) {
        // While the application runs no alert opens by itself (it would take
        // the keyboard from the user's window): the tray's line and the log
        // say what changed, and a change for the worse reaches the run phase.
        if (settled != before) {
            logAccess();
        }
        // Called even when the access is unchanged, since the portal's state may have moved on and
        // with it the wording of the line.
        showLimit();
        // Only a loss is announced, for example from globalShortcuts to x11WindowsOnly. The second
        // argument is false here and true for the first decision, which lets the receiver tell
        // them apart.
        if (reach(settled) < reach(before) && announce_) {
            announce_(access_, false);
        }
        return;
    }
    logAccess();
    showLimit();
    const PortalShortcutWait wait = portalWait();
    // While the desktop asks its own user about the binding, its dialog is
    // the way to every window: the tray's line says the limit meanwhile.
    if (settled == KeyboardAccess::x11WindowsOnly && wait != PortalShortcutWait::userAsked) {
        runAccessAlert(TrustAlerts::trustLimitedToX11Windows(wait == PortalShortcutWait::askedAgain), false);
    } else if (settled == KeyboardAccess::none && !runAccessAlert(TrustAlerts::trustMissing(), true)) {
        // The hotkey monitor keeps starting its key source, and each start
        // looks for a readable keyboard anew: no polling is needed for a
        // grant; only "Beenden" ends here.
        return;
    }
    // Announces access_ and not `settled`: if another report came in while the alert was open, the
    // newer value goes out.
    decided();
}

PortalShortcutWait AccessibilityTrust::portalWait() const {
    return env_.portalWait ? env_.portalWait() : PortalShortcutWait::none;
}

namespace {

// English wording for the log; the user sees the texts of hotkeyLimitLine instead.
const char* waitName(PortalShortcutWait wait) {
    switch (wait) {
    case PortalShortcutWait::askedAgain:
        return "asked again";
    case PortalShortcutWait::userAsked:
        return "waiting for the desktop's user";
    case PortalShortcutWait::unproven:
        return "bound, not delivered yet";
    case PortalShortcutWait::gaveUp:
        return "no binding after the last try, until the next start";
    case PortalShortcutWait::notDelivered:
        return "bound, but presses are not delivered";
    case PortalShortcutWait::none:
        break;
    }
    return "none";
}

} // namespace

// Combines access and portal state into the tray's line. A line equal to the one shown last is
// neither logged nor passed on again, so repeated reports of the same state stay quiet. An absent
// line goes to the hook as well, which is how an earlier limit is cleared.
void AccessibilityTrust::showLimit() {
    const PortalShortcutWait wait = portalWait();
    std::optional<QString> line = TrustAlerts::hotkeyLimitLine(access_, wait);
    if (shownLimit_ && *shownLimit_ == line) {
        return;
    }
    if (line && access_ == KeyboardAccess::x11WindowsOnly) {
        logLifecycle(
            AppLog::Level::info,
            fmt::format("keyboard access limited to X11 windows (shortcut portal: {})", waitName(wait)));
    }
    // Remembered even without a hook, so the comparison above also keeps the log free of repeats.
    shownLimit_ = line;
    if (env_.showHotkeyLimit) {
        env_.showHotkeyLimit(line);
    }
}

// Takes effect once; further calls return at once. The flag is set before the announcement, so a
// report triggered from inside it is already treated as a later change.
void AccessibilityTrust::decided() {
    if (decided_) {
        return;
    }
    decided_ = true;
    if (announce_) {
        announce_(access_, true);
    }
}

// The receiver may register before or after the decision: if it has already been made, it is
// delivered at once with the current access. An empty function is accepted and switches the
// announcements off.
void AccessibilityTrust::onDecided(Announcement announce) {
    announce_ = std::move(announce);
    if (decided_ && announce_) {
        announce_(access_, true);
    }
}

// Polling can be started once per object: pollingStarted_ stays set when polling_ is cleared, so a
// second call does nothing.
void AccessibilityTrust::startGrantPolling(Action installHotkey) {
    if (pollingStarted_) {
        return;
    }
    pollingStarted_ = true;
    polling_ = true;
    pollStart_ = env_.now();
    std::weak_ptr<AccessibilityTrust> weak = weak_from_this();
    // The timers are one-shot, and each poll without a result schedules the next. The weak pointer
    // ends the chain when the object is gone. The first query happens one interval after the
    // start, not immediately.
    env_.schedule(pollInterval, [weak, installHotkey = std::move(installHotkey)] {
        if (auto self = weak.lock()) {
            self->pollOnce(installHotkey);
        }
    });
}

void AccessibilityTrust::pollOnce(Action installHotkey) {
    const bool trusted = env_.isTrusted();
    ++queryCount_;
    const auto now = env_.now();
    // Checked before the deadline, so a grant found by the last poll still counts even if the time
    // is already up.
    if (trusted) {
        polling_ = false;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - pollStart_).count();
        logLifecycle(AppLog::Level::info,
                     fmt::format("accessibility grant detected live after {}s — starting hotkey", seconds));
        // Installed before the alert, which tells the user that the hotkey is ready and blocks
        // until it is closed.
        installHotkey(); // may end the process
        env_.runAlert(TrustAlerts::grantDetected());
        return;
    }
    // Measured from pollStart_ and not by counting polls, so delayed timers do not lengthen the
    // wait by more than the last gap.
    if (now >= pollStart_ + pollDeadline) {
        polling_ = false;
        logLifecycle(AppLog::Level::error,
                     "accessibility grant not detected within 15 min — user should restart");
        const int answer = env_.runAlert(TrustAlerts::grantNotDetected());
        // Index 0 is the relaunch in this alert; every other answer, -1 included, quits.
        if (answer == 0) {
            env_.relaunch();
        } else {
            env_.exitProcess(0);
        }
        return;
    }
    std::weak_ptr<AccessibilityTrust> weak = weak_from_this();
    env_.schedule(pollInterval, [weak, installHotkey = std::move(installHotkey)] {
        if (auto self = weak.lock()) {
            self->pollOnce(installHotkey);
        }
    });
}

} // namespace wf
