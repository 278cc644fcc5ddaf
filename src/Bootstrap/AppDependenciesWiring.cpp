// The composition root's wiring (settings, status bar, panel, scenes), its
// run phase and the hotkey installation.
#include "Bootstrap/AppDependencies.h"

#include "Bootstrap/AppBootSequence.h"
#include "Bootstrap/AppBootstrap.h"
#include "Bootstrap/AppDelegate.h"
#include "Bootstrap/AppShutdownManager.h"
#include "Bootstrap/EmergencyQuit.h"
#include "Bootstrap/LegacyBoot.h"
#include "Bootstrap/Relaunch.h"
#include "Diagnostics/SystemInfo.h"
#include "Dictation/DictationStateMachine.h"
#include "Hotkey/LinuxKeyCodes.h"
#include "Logging/AppLog.h"
#include "Transcription/AppleSpeechAvailability.h"
#include "Transcription/AppleSpeechStreamingEngine.h"
#include "UI/Menu/AppSceneModel.h"
#include "UI/Menu/TrayStatusLines.h"
#include "UI/Menu/QuickSettingsAvailability.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <unistd.h>

namespace wf {

namespace {

void lifecycleInfo(const QString& message) {
    AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::info, message);
}

std::uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
}

} // namespace

// MARK: - Wiring

void AppDependencies::wireUp() {
    wireSettingsCallbacks();
    wireStatusBarHealth();
    wireUIBindings();
    wireFirstLaunchOnboarding();
}

void AppDependencies::wireSettingsCallbacks() {
    std::weak_ptr<AppDependencies> weak = weak_from_this();

    // 1, 2: the speech-engine swap and the Layer-3 backend supervisors.
    lifecycleInfo(QStringLiteral("settings wiring: speech-engine swap and Layer-3 backend supervisors are not part of "
                                 "this build — a changed engine or backend takes effect after a restart"));
    // 3: the activation policy follows "hide Dock icon".
    dockActivationSupervisor().attach(*hideDockIcon_);
    // 4 to 7: overlay, chord and held keys reach the dictation at once.
    dictation_->wireSettings();
    // 8: tap health, always on the main thread; the task keeps the root.
    dictation_->hotkey()->onTapHealthChange = [weak](bool healthy) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, healthy] { self->showHotkeyTapHealth(healthy); },
            Qt::QueuedConnection);
    };
    // 9: while the settings page records a chord, the chord starts nothing.
    mainWindowPresenter_->onRecorderActiveChange = [weak](bool active) {
        if (auto self = weak.lock()) {
            self->dictation_->hotkey()->setPaused(active); // under the monitor's matcher lock
        }
    };
    // 10: the transcript API.
    lifecycleInfo(QStringLiteral("settings wiring: transcript API supervisor is not part of this build"));
    // 11 to 14: live streaming.
    LiveStreamingSupervisor& live = liveStreamingSupervisor();
    live.attach(appSettings_.get(), dictation_->recorder());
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
    // 15: a recording starts and ends the live session.
    dictation_->orchestrator().bindLiveStreaming(liveStreamingSupervisor_);
}

void AppDependencies::wireStatusBarHealth() {
    lifecycleInfo(QStringLiteral("status-bar health: no health monitors in this build"));
}

void AppDependencies::wireUIBindings() {
    wirePanelActions();
    wireConnectivityStatus();
    wireLivePillToggle();
    wirePanelStatus();
    menuBarModel_->refresh();
    publishSceneModel();
}

void AppDependencies::wirePanelActions() {
    QPointer<MainWindowPresenter> presenter(mainWindowPresenter_.get());
    auto showHome = [presenter] {
        if (presenter) {
            presenter->show(MainWindowSection::home);
        }
    };
    menuBarModel_->onShowDashboard = showHome;
    menuBarModel_->onShowSettings = [presenter] {
        if (presenter) {
            presenter->show(MainWindowSection::settings);
        }
    };
    menuBarModel_->onRelaunch = [] { relaunchWortfunk([] { AppDependencies::quitNow(); }); };
    if (appDelegate_ != nullptr) {
        appDelegate_->onReopen = showHome;
    }
}

void AppDependencies::wireConnectivityStatus() {
    std::weak_ptr<AppDependencies> weak = weak_from_this();
    QPointer<TrayModel> model(menuBarModel_.get());
    // No transcript API in this build: its line stays absent.
    menuBarModel_->liveStreamStatusProvider = [weak, model]() -> std::optional<QString> {
        auto self = weak.lock();
        if (!self) {
            return std::nullopt;
        }
        const bool available = self->liveStreamingSupervisor().isEngineAvailable();
        if (model) {
            model->setLiveStreamIsHealthy(available);
        }
        return TrayStatusLines::liveStream(self->appSettings_->egressApi().enabled,
                                              self->appSettings_->liveStreaming().egressEnabled, available);
    };
}

void AppDependencies::wireLivePillToggle() {
    std::weak_ptr<AppDependencies> weak = weak_from_this();
    menuBarModel_->livePillVisibilityProvider = [weak] {
        auto self = weak.lock();
        return self ? self->liveStreamingSupervisor().isEngineAvailable() : false;
    };
    menuBarModel_->livePillStateProvider = [weak] {
        auto self = weak.lock();
        return self ? self->appSettings_->liveStreaming().pillEnabled : false;
    };
    menuBarModel_->onToggleLivePill = [weak](bool enabled) {
        if (auto self = weak.lock()) {
            LiveStreamingSettings live = self->appSettings_->liveStreaming();
            live.pillEnabled = enabled;
            self->appSettings_->setLiveStreaming(live);
        }
    };
}

void AppDependencies::wirePanelStatus() {
    QPointer<HistoryStore> history(&history_->store());
    menuBarModel_->statusTextProvider = [history] {
        std::vector<std::pair<QDateTime, QString>> entries;
        if (history) {
            // An entry that cannot be opened counts with an empty text.
            for (const auto& entry : history->entries()) {
                entries.emplace_back(entry->timestamp(), entry->processedText());
            }
        }
        return TrayStatusLines::today(entries, QDateTime::currentDateTime());
    };
    // The memory line, read while the panel is open.
    QPointer<TrayModel> model(menuBarModel_.get());
    auto* ticker = new QTimer(menuBarModel_.get());
    ticker->setInterval(3000);
    auto read = [model] {
        if (!model) {
            return;
        }
        const std::int64_t bytes = SystemInfo::processMemoryBytes();
        model->setRamUsageLine(bytes > 0 ? std::optional<QString>(SystemInfo::formatMemory(bytes)) : std::nullopt);
    };
    QObject::connect(ticker, &QTimer::timeout, menuBarModel_.get(), read);
    menuBarModel_->onPanelVisibilityChange = [ticker, read](bool visible) {
        if (visible) {
            read();
            ticker->start();
        } else {
            ticker->stop();
        }
    };
}

void AppDependencies::publishSceneModel() {
    auto appleSpeech = std::make_shared<AppleSpeechAvailability>(
        std::make_shared<AppleSpeechStreamingEngine>(QStringLiteral("de-DE")));
    QuickSettingsAvailability::Probes probes;
    probes.qwenInstalled = [] { return false; };   // no language-model downloads in this build
    probes.gemma4Installed = [] { return false; };
    probes.fmProbedReady = []() -> std::optional<bool> { return false; }; // no on-device model on Linux
    probes.fmRefresh = [] {};
    probes.appleSpeechProbedReady = [appleSpeech] { return appleSpeech->probedReady(); };
    probes.appleSpeechRefresh = [appleSpeech] { appleSpeech->refresh(); };
    quickSettingsAvailability_ = std::make_unique<QuickSettingsAvailability>(
        *modelInventoryStore_, std::move(probes), *appSettings_, physicalMemoryBytes());

    AppSceneModel& scene = AppSceneModel::shared();
    scene.setTrayModel(menuBarModel_.get());
    scene.setAppSettings(appSettings_.get());
    scene.setLexiconStore(lexiconStore_.get());
    scene.setQuickSettingsAvailability(quickSettingsAvailability_.get());
    scene.setSmoothingHealth(nullptr);
}

void AppDependencies::wireFirstLaunchOnboarding() {
    std::weak_ptr<AppDependencies> weak = weak_from_this();
    AppBootstrap::maybeTriggerFirstLaunchParakeetDownload(*modelInventoryStore_, appSettings_->stt().backend,
                                                          [weak](LocalSTTEngine engine) {
                                                              if (auto self = weak.lock()) {
                                                                  self->mainWindowPresenter_->triggerFirstLaunchSheet(
                                                                      engine);
                                                              }
                                                          });
}

// MARK: - Run phase

void AppDependencies::run() {
    AppBootSequence::mark(AppBootSequence::Phase::enforceTrust);

    std::weak_ptr<AppDependencies> weak = weak_from_this();
    trust_ = AccessibilityTrust::create(trustEnvironment());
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

    lifecycleInfo(readyMessage(appSettings_->hotkey().config));
    readyLogged_ = true;

    const bool show = appSettings_->ui().hideDockIcon == false || LegacyBoot::isRelaunch();
    if (appDelegate_ != nullptr) {
        appDelegate_->onDidFinishLaunching = [weak, show] {
            if (!show) {
                return;
            }
            QTimer::singleShot(presentationDelay, QCoreApplication::instance(), [weak] {
                if (auto self = weak.lock(); self && self->showWindows_) {
                    self->mainWindowPresenter_->show(MainWindowSection::home);
                }
            });
        };
    }
}

void AppDependencies::installMainMenu() {
    lifecycleInfo(QStringLiteral("main menu: not part of this build (the main window has no menu bar yet)"));
}

void AppDependencies::installHotkeyTapOrDie() {
    const auto started = dictation_->hotkey()->start();
    if (started) {
        return;
    }
    const QString error = hotkeyErrorCaseName(started.error());
    AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::error,
                      QStringLiteral("CGEventTap konnte nicht angelegt werden trotz AX-Trust: %1").arg(error));
    showCriticalAndExit(TrustAlerts::tapFailed(error), 1);
}

void AppDependencies::showHotkeyTapHealth(bool healthy) {
    if (healthy) {
        menuBarStateBridge_->setState(TrayState::idle);
        engineFeedback_->notifySuccess();
        return;
    }
    menuBarStateBridge_->setState(TrayState::notReady);
    engineFeedback_->dismiss();
    EngineBanner banner;
    banner.message = TrustAlerts::tapHealthBannerMessage();
    banner.kind = EngineBanner::Kind::error;
    banner.detail = TrustAlerts::tapHealthBannerDetail();
    banner.dismissOnNextSuccess = true;
    engineFeedback_->setBanner(banner, std::nullopt);
}

// MARK: - Texts

QString AppDependencies::readyMessage(const HotkeyConfig& chord) {
    return QStringLiteral("Wortfunk v4 ready — halte ") + LinuxKeyCodes::chordName(chord) +
           QStringLiteral(" zum Diktieren. Tray-Symbol + Taskleiste. Dashboard via Taskleisten-Klick oder "
                          "Tray-Symbol.");
}

} // namespace wf
