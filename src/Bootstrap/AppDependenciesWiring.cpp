// The composition root's wiring across features (settings callbacks, the
// shell's wiring in its place), its run phase and the hotkey installation.
#include "Bootstrap/AppDependencies.h"

#include "Bootstrap/AppBootSequence.h"
#include "Bootstrap/AppBootstrap.h"
#include "Bootstrap/AppDelegate.h"
#include "Bootstrap/AppShutdownManager.h"
#include "Bootstrap/EmergencyQuit.h"
#include "Bootstrap/LegacyBoot.h"
#include "Bootstrap/Relaunch.h"
#include "Bootstrap/ToggleShortcutHelp.h"
#include "Desktop/InputAccess.h"
#include "Dictation/DictationStateMachine.h"
#include "Hotkey/LinuxKeyCodes.h"
#include "Logging/AppLog.h"
#include "Supervision/SmoothingHealthMonitor.h"
#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/MainWindow.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace wf {

namespace {

void lifecycleInfo(const QString& message) {
    AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::info, message);
}

} // namespace

// Wiring

void AppDependencies::wireUp() {
    wireSettingsCallbacks();
    wireStatusBarHealth();
    shell_->wire();
}

void AppDependencies::wireSettingsCallbacks() {
    std::weak_ptr<AppDependencies> weak = weak_from_this();

    // A changed speech engine is rebuilt and swapped in at once.
    speechHealth_->attachSwapSupervisor();
    // The Layer-3 backend supervisor.
    layer3Backends_->attachSupervisor();
    // The in-process model is loaded and its prompt decoded now, in the
    // background, not by the first dictation.
    layer3Backends_->warmInProcessModel();
    // The activation policy follows "hide Dock icon".
    taskbarActivationSupervisor().attach(*hideDockIcon_);
    // Overlay, chord and held keys reach the dictation at once.
    dictation_->wireSettings();
    // Tap health, always on the main thread; the task keeps the root.
    dictation_->hotkey()->onTapHealthChange = [weak](bool healthy) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, healthy] { self->showHotkeyTapHealth(healthy); },
            Qt::QueuedConnection);
    };
    // While the settings page records a chord, the chord starts nothing.
    shell_->mainWindow().onRecorderActiveChange = [weak](bool active) {
        if (auto self = weak.lock()) {
            self->dictation_->hotkey()->setPaused(active); // under the monitor's matcher lock
        }
    };
    // The transcript API.
    egress_->attach(liveStreamingSupervisor());
    // Live streaming.
    LiveStreamingSupervisor& live = liveStreamingSupervisor();
    DictationOrchestrator::connectLivePreview(liveStreamingSupervisor_, dictation_->recorder(),
                                              appSettings_.get());
    live.onPillPartial = [weak](const QString& tail, bool) {
        if (auto self = weak.lock()) {
            self->dictation_->overlay()->setPartial(tail);
        }
    };
    live.onPillSessionEnd = [weak] {
        if (auto self = weak.lock()) {
            self->dictation_->overlay()->setPartial(std::nullopt);
        }
    };
    // A recording starts and ends the live session.
    dictation_->orchestrator().bindLiveStreaming(liveStreamingSupervisor_);
    // While the user speaks, an in-process model unloaded meanwhile loads
    // again (a loaded, warm one is left as it is).
    dictation_->orchestrator().alsoOnRecordingStarted([weak] {
        if (auto self = weak.lock()) {
            self->layer3Backends_->warmInProcessModel(Layer3BackendAssembly::Warm::whenUnloaded);
        }
    });
}

void AppDependencies::wireStatusBarHealth() {
    if (TaskbarIconReflector* reflector = shell_->taskbarIconReflector()) {
        speechHealth_->wireStatusBar(shell_->trayModel(), *reflector,
                                     layer3Backends_->healthMonitor()->channel());
    }
}

// Run phase

namespace {

// The key source behind what a Wayland session's hotkey hears.
KeySourceKind waylandKeySourceOf(KeyboardAccess access) {
    switch (access) {
    case KeyboardAccess::full:
        return KeySourceKind::evdev;
    case KeyboardAccess::globalShortcuts:
        return KeySourceKind::portalShortcut;
    case KeyboardAccess::x11WindowsOnly:
        return KeySourceKind::xinput2;
    case KeyboardAccess::none:
        return KeySourceKind::none;
    }
    return KeySourceKind::none;
}

} // namespace

void AppDependencies::offerToggleShortcutWhereHoldCannotWork(KeyboardAccess access) {
    if (!isWaylandSession()) {
        return;
    }
    const InputCapabilities capabilities = inputCapabilities(waylandKeySourceOf(access));
    lifecycleInfo(QStringLiteral("input on Wayland: key source %1, hold works everywhere: %2, paste routes: "
                                 "uinput %3, xtest %4, virtual-keyboard %5, remote-desktop %6")
                      .arg(keySourceKindName(capabilities.keySource))
                      .arg(int(capabilities.holdWorksEverywhere))
                      .arg(int(capabilities.paste.uinputWritable))
                      .arg(int(capabilities.paste.xtest))
                      .arg(int(capabilities.paste.virtualKeyboard))
                      .arg(int(capabilities.paste.remoteDesktop)));
    // Without any key source the access alert has spoken already; while the
    // desktop asks its user about the shortcut's binding, its dialog is the
    // way (the tray's line says so).
    if (capabilities.holdWorksEverywhere || capabilities.keySource == KeySourceKind::none ||
        portalShortcutWait() == PortalShortcutWait::userAsked) {
        return;
    }
    trustEnvironment().runAlert(ToggleShortcutHelp::alert(ToggleShortcutHelp::command()));
}

void AppDependencies::announceInputAccess(KeyboardAccess access, bool atStart) {
    // Later changes open no alert of their own while the application runs
    // (it would take the keyboard from the user's window): the tray's line
    // and its banner say them (showHotkeyLimit).
    if (atStart) {
        offerToggleShortcutWhereHoldCannotWork(access);
        lifecycleInfo(readyMessage(appSettings_->hotkey().config, access));
        readyLogged_ = true;
    }
}

void AppDependencies::showHotkeyLimit(const std::optional<QString>& line) {
    shell_->trayModel().setHotkeyLimit(line);
    // Said once more, in the banner, where it became final after the start:
    // the last try of the shortcut portal ended, or its binding does not
    // deliver the chord.
    const PortalShortcutWait wait = portalShortcutWait();
    const bool final = wait == PortalShortcutWait::gaveUp || wait == PortalShortcutWait::notDelivered;
    if (!line || !readyLogged_ || !final) {
        return;
    }
    EngineBanner banner;
    banner.message = *line;
    banner.kind = EngineBanner::Kind::info;
    banner.detail = QStringLiteral("Für Wayland-Fenster lege in den Tastatur-Einstellungen des Desktops ein "
                                   "eigenes Tastenkürzel mit dem Befehl „%1“ an: Es startet und beendet das "
                                   "Diktat. X11-Fenster hören den Hotkey weiter.")
                        .arg(ToggleShortcutHelp::command());
    engineFeedback_->setBanner(banner, std::nullopt);
}

void AppDependencies::run() {
    AppBootSequence::mark(AppBootSequence::Phase::enforceTrust);

    std::weak_ptr<AppDependencies> weak = weak_from_this();
    AccessibilityTrust::Environment trustEnv = trustEnvironment();
    if (!trustEnv.watchKeySource && dictation_->reportsKeySourceSettling()) {
        // The key source settles after its start where the desktop's shortcut
        // portal is asked: the decision follows its answer.
        trustEnv.watchKeySource = [weak](std::function<void(KeyboardAccess)> settled) {
            if (auto self = weak.lock()) {
                self->dictation_->watchKeySource(
                    [settled = std::move(settled), wayland = isWaylandSession()](KeySourceKind kind) {
                        settled(keyboardAccessOf(kind, wayland));
                    });
            }
        };
    }
    if (!trustEnv.showHotkeyLimit) {
        trustEnv.showHotkeyLimit = [weak](const std::optional<QString>& line) {
            if (auto self = weak.lock()) {
                self->showHotkeyLimit(line);
            }
        };
    }
    trust_ = AccessibilityTrust::create(std::move(trustEnv));
    trust_->enforce([weak] {
        if (auto self = weak.lock()) {
            self->installHotkeyTapOrDie();
        }
    });

    std::weak_ptr<HotkeyMonitor> hotkey = dictation_->hotkey();
    EmergencyQuit::install([hotkey] {
        if (auto monitor = hotkey.lock()) {
            monitor->stop();
        }
    });
    editingShortcutMonitor().install();

    // The ready line follows the decision: at once, or once the key source
    // has settled. A later change for the worse is said again.
    trust_->onDecided([weak](KeyboardAccess access, bool atStart) {
        if (auto self = weak.lock()) {
            self->announceInputAccess(access, atStart);
        }
    });
    // The history is read on its worker once the run phase is through; its
    // views show "lädt" until then.
    historyStore().beginLoading();

    const bool show = appSettings_->ui().hideDockIcon == false || LegacyBoot::isRelaunch();
    if (appDelegate_ != nullptr) {
        appDelegate_->onDidFinishLaunching = [weak, show] {
            if (!show) {
                return;
            }
            QTimer::singleShot(presentationDelay, QCoreApplication::instance(), [weak] {
                if (auto self = weak.lock(); self && self->showWindows_) {
                    self->shell_->mainWindow().show(AppSection::home);
                }
            });
        };
    }
}

void AppDependencies::installMainMenu() {
    MaintenanceAssembly::MenuInput menu;
    menu.window = mainWindowWidget();
    menu.quit = [] { QCoreApplication::quit(); };
    if (MainWindow* window = mainWindowWidget()) {
        QPointer<MainWindow> shown(window);
        menu.toggleSidebar = [shown] {
            if (shown) {
                shown->bringToFront();
                shown->mainView()->toggleSidebar();
            }
        };
        for (const AppSection section : AppSections::allCases) {
            menu.pages.push_back(
                MainMenuPage{AppSections::title(section),
                             [presenter = &mainWindow(), section] { presenter->show(section); }});
        }
    }
    maintenance_->installMainMenu(menu);
}

void AppDependencies::installHotkeyTapOrDie() {
    const auto started = dictation_->hotkey()->start();
    if (started) {
        return;
    }
    const QString error = hotkeyErrorCaseName(started.error());
    AppLog::systemLog(
        AppLog::Category::lifecycle, AppLog::Level::error,
        QStringLiteral("CGEventTap konnte nicht angelegt werden trotz AX-Trust: %1").arg(error));
    showCriticalAndExit(TrustAlerts::tapFailed(error), 1);
}

void AppDependencies::showHotkeyTapHealth(bool healthy) {
    if (healthy) {
        shell_->statusBridge()->setState(TrayState::idle);
        engineFeedback_->notifySuccess();
        return;
    }
    shell_->statusBridge()->setState(TrayState::notReady);
    engineFeedback_->dismiss();
    EngineBanner banner;
    banner.message = TrustAlerts::tapHealthBannerMessage();
    banner.kind = EngineBanner::Kind::error;
    banner.detail = TrustAlerts::tapHealthBannerDetail();
    banner.dismissOnNextSuccess = true;
    engineFeedback_->setBanner(banner, std::nullopt);
}

// Texts

QString AppDependencies::readyMessage(const HotkeyConfig& chord, KeyboardAccess access) {
    QString hotkey;
    switch (access) {
    case KeyboardAccess::full:
    case KeyboardAccess::globalShortcuts:
        hotkey =
            QStringLiteral("halte ") + LinuxKeyCodes::chordName(chord) + QStringLiteral(" zum Diktieren.");
        break;
    case KeyboardAccess::x11WindowsOnly:
        hotkey = QStringLiteral("halte ") + LinuxKeyCodes::chordName(chord) +
                 QStringLiteral(" zum Diktieren, solange ein X11-Fenster den Fokus hat (Wayland-Sitzung ohne "
                                "Tastatur-Zugriff).");
        break;
    case KeyboardAccess::none:
        hotkey = QStringLiteral("ohne Tastatur-Zugriff reagiert ") + LinuxKeyCodes::chordName(chord) +
                 QStringLiteral(" nicht.");
        break;
    }
    return QStringLiteral("Wortfunk v4 ready — ") + hotkey +
           QStringLiteral(" Tray-Symbol + Taskleiste. Dashboard via Taskleisten-Klick oder Tray-Symbol.");
}

} // namespace wf
