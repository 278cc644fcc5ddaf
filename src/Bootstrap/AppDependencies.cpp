#include "Bootstrap/AppDependencies.h"
#include "Bootstrap/PageSettingHandles.h"
#include "Settings/AppSettings.h"

#include "Bootstrap/AppBootSequence.h"
#include "Bootstrap/AppBootstrap.h"
#include "Bootstrap/AppDelegate.h"
#include "Bootstrap/AppShutdownManager.h"
#include "Bootstrap/CpuKernelStartup.h"
#include "Bootstrap/EmergencyQuit.h"
#include "Bootstrap/HistoryCryptoInstaller.h"
#include "Bootstrap/KeyringNotices.h"
#include "Bootstrap/LegacyBoot.h"
#include "Bootstrap/Relaunch.h"
#include "Bootstrap/SideFiles.h"
#include "Crypto/ObservedKeychain.h"
#include "Crypto/SecretServiceKeychain.h"
#include "Dictation/DictationQuitReport.h"
#include "Foundation/Paths.h"
#include "History/HistoryRecordsPort.h"
#include "Layer2/Layer2Log.h"
#include "Layer3/LlamaCppBackend.h"
#include "Layer3/LlamaServerProcess.h"
#include "Lexicon/AliasSuggestionDecisionSource.h"
#include "Lexicon/HunspellSpellChecker.h"
#include "Lexicon/LexiconAliasWorker.h"
#include "Lexicon/LexiconLibrariesPort.h"
#include "Logging/AppLog.h"
#include "Platform/OrphanHelperKiller.h"
#include "Storage/ConfigFileIO.h"
#include "Storage/JSONFileUserDefaults.h"
#include "Transcription/AppleSpeechStreamingEngine.h"
#include "UI/Components/ContinuousClockScheduler.h"
#include "Updates/AppUpdateControlling.h"

#include <QApplication>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

#include <cstdio>
#include <thread>

#include <fmt/format.h>

namespace wf {

namespace {

void lifecycle(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::lifecycle, level, message);
}

void lifecycleInfo(const QString& message) {
    lifecycle(AppLog::Level::info, message);
}

// The root whose dictation in flight quit waits for: the one booted last.
std::weak_ptr<AppDependencies> gQuitRoot; // main

AppShutdownManager::HelperCleanup helperCleanup() {
    return {[] { TextInjector::beginShutdown(); },
            [] {
                LlamaCppBackend::stopAllAtExit();
                LlamaServerProcess::stopAllAtExit();
            },
            Paths::llamaServerExecutable(),
            [] {
                if (auto deps = gQuitRoot.lock()) {
                    deps->finishRunInFlight(AppDependencies::quitWaitForRunInFlight);
                }
            },
            [] {
                if (auto deps = gQuitRoot.lock()) {
                    deps->settleHistoryAtQuit(AppDependencies::quitWaitForHistory);
                }
            }};
}

} // namespace

AppDependencies::~AppDependencies() = default;

std::shared_ptr<AppDependencies> AppDependencies::finished(const std::weak_ptr<AppDependencies>& weak) {
    auto deps = weak.lock();
    return deps && deps->booted_ ? deps : nullptr;
}

std::shared_ptr<AppDependencies> AppDependencies::boot(AppDelegate* appDelegate, BootOptions options) {
    using Phase = AppBootSequence::Phase;
    std::shared_ptr<AppDependencies> deps(new AppDependencies());
    deps->appDelegate_ = appDelegate;
    deps->showWindows_ = options.showWindows;
    deps->trustEnvironmentFactory_ = options.trustEnvironment;

    AppBootSequence::mark(Phase::loadSettings);
    deps->buildSettings(options);

    AppBootSequence::mark(Phase::loadInventory);
    deps->buildInventory();

    AppBootSequence::mark(Phase::buildEngines);
    deps->buildEngines(options);

    AppBootSequence::mark(Phase::warmUp);
    deps->warmUp();

    AppBootSequence::mark(Phase::installCrypto);
    deps->installCrypto(options);

    AppBootSequence::mark(Phase::wireDownloads);
    deps->wireDownloads(options);

    AppBootSequence::mark(Phase::installHealth);
    deps->installHealth();

    AppBootSequence::mark(Phase::buildPipeline);
    deps->buildPipeline(options);

    AppBootSequence::mark(Phase::buildBenchmark);
    deps->buildBenchmark();

    AppBootSequence::mark(Phase::buildMainWindow);
    deps->buildMainWindow(options);

    AppBootSequence::mark(Phase::buildOrchestrator);
    deps->buildOrchestrator();

    AppBootSequence::mark(Phase::startOrchestrator);
    deps->booted_ = true;
    gQuitRoot = deps;
    deps->wireUp();
    deps->dictation_->orchestrator().install();
    return deps;
}

void AppDependencies::buildSettings(BootOptions& options) {
    ConfigFileIO::removeStaleTemporaries(sideFiles());
    defaults_ = options.defaults != nullptr ? options.defaults : &JSONFileUserDefaults::standard();
    appSettings_ = AppSettings::loadOrSeed(*defaults_);

    fileLogging_ = std::make_unique<AppSettingsFileLogging>(*appSettings_);
    AppBootstrap::configureFileLogging(*fileLogging_);

    activationPolicy_.setActivationPolicy(activationPolicy(appSettings_->ui().hideDockIcon));
    hideDockIcon_ = std::make_unique<AppSettingsHideDockIcon>(*appSettings_);

    // Layer 2 has no logger of its own: its lines go to "postprocess".
    static std::once_flag layer2LogOnce;
    std::call_once(layer2LogOnce, [] {
        Layer2Log::install([](std::string_view m) {
            AppLog::systemLog(AppLog::Category::postprocess, AppLog::Level::notice,
                              QString::fromUtf8(m.data(), static_cast<qsizetype>(m.size())));
        });
        Layer2Log::installErrorSink([](std::string_view m) {
            AppLog::systemLog(AppLog::Category::postprocess, AppLog::Level::error,
                              QString::fromUtf8(m.data(), static_cast<qsizetype>(m.size())));
        });
    });
    Layer3Assembly::installLlamaLogSink();
}

void AppDependencies::buildInventory() {
    lexiconStore_ = LexiconStore::loadOrSeed(LexiconStore::defaultFile());
    modelInventoryStore_ = std::make_unique<ModelInventoryStore>(ModelInventoryStore::defaultFile());
    llamaServerHelper_ = std::make_unique<LlamaServerHelperAssembly>(*appSettings_);
}

void AppDependencies::buildEngines(BootOptions& options) {
    loadCpuKernelsAtStart();
    layer3_ = std::make_unique<Layer3Assembly>(
        Layer3Assembly::Input{PromptModuleActivationStore::defaultFile(), appSettings_->layer3()});
    layer3_->build();
    lifecycleInfo(QString::fromStdString(fmt::format("lexicon: {} terms", lexiconStore_->entries().size())));

    // Everyone gets the keyring through the one observed store, so a key saved
    // or deleted anywhere reaches the statuses that show it.
    keychain_ = std::make_shared<ObservedKeychain>(
        options.makeKeychain ? options.makeKeychain() : std::make_shared<SecretServiceKeychain>());
    layer3Backends_ = std::make_unique<Layer3BackendAssembly>(Layer3BackendAssembly::Input{
        *appSettings_, *lexiconStore_, keychain_, layer3_->activations(), llamaServerHelper_->memoryProbe(),
        Paths::modelsDir(), Paths::llamaServerExecutable(), keychain_.get()});
    layer3Backends_->build();
    // The banners' delays keep counting while the machine sleeps; the rest of
    // their timing is the application's scheduler.
    engineFeedback_ =
        std::make_shared<EngineFeedback>(std::make_shared<ContinuousClockScheduler>(scheduler_));
    resultFallbackBus_ = std::make_unique<ResultFallbackBus>();
    discardedAudio_ = std::make_unique<DiscardedAudioStore>();
    sttRuntimeStatusTracker_ = std::make_unique<STTRuntimeStatusTracker>();

    engines_ = std::make_unique<SpeechEngineAssembly>(SpeechEngineAssembly::Input{
        appSettings_->stt().backend, QString::fromLatin1(language), keychain_, engineFeedback_,
        *sttRuntimeStatusTracker_,
        options.buildLocalEngine ? options.buildLocalEngine
                                 : AppBootstrap::inventoryEngineBuilder(*modelInventoryStore_)});
    engines_->build();
    // The live preview's engine: the shell and the dictation ask it whether it
    // runs, the wiring attaches the transcript API and the pill to it.
    liveStreamingSupervisor_ =
        LiveStreamingSupervisor::create(std::make_shared<AppleSpeechStreamingEngine>(QStringLiteral("de-DE")),
                                        std::chrono::milliseconds(110), 8, scheduler_);
}

void AppDependencies::warmUp() {
    engines_->queueWarmUp();
}

void AppDependencies::installCrypto(BootOptions& /*options*/) {
    keyringNotices_ = std::make_unique<KeyringNotices>(engineFeedback_);
    history_ = std::make_unique<HistoryAssembly>(
        HistoryAssembly::Input{keychain_, *defaults_, engineFeedback_, keyringNotices_.get()});
    if (auto built = history_->build(); !built) {
        const HistoryStoreFatalFailure& failure = built.error();
        TrustAlert alert{
            failure.title(), failure.informativeText(), {failure.buttonTitle()}, TrustAlert::Style::critical};
        showCriticalAndExit(alert, 1);
    }

    shell_ = std::make_unique<ShellAssembly>(ShellAssembly::Input{
        *appSettings_, *lexiconStore_, *modelInventoryStore_, history_->store(), *engineFeedback_,
        *resultFallbackBus_, activationPolicy_, appDelegate_, showWindows_,
        [] { AppDependencies::quitNow(); }, [] { relaunchWortfunk([] { AppDependencies::quitNow(); }); },
        [live = std::weak_ptr(liveStreamingSupervisor_)] {
            const auto supervisor = live.lock();
            return supervisor && supervisor->isEngineAvailable();
        }});
    shell_->buildStatus();
    engines_->showLoadingIn(shell_->trayModel());

    egress_ = std::make_unique<EgressAssembly>(
        EgressAssembly::Input{keychain_, history_->store(), *appSettings_, engineFeedback_,
                              shell_->trayModel(), keyringNotices_.get()});
    egress_->build();
    // Whichever of the two gets an answer from the keyring first tells the
    // other to ask again at once.
    QObject::connect(&history_->keyInstaller(), &HistoryKeyInstaller::installedLate, &egress_->supervisor(),
                     [supervisor = &egress_->supervisor()] { supervisor->retryKeyring(); });
    QObject::connect(&egress_->supervisor(), &EgressAPISupervisor::keyringAnswered, &history_->keyInstaller(),
                     &HistoryKeyInstaller::retryNow);
}

void AppDependencies::wireDownloads(BootOptions& options) {
    // The swapper holds the root weakly: a download never completes before
    // boot has ended, and none is swapped in once the root is gone.
    auto swapper = [self = weak_from_this()](LocalSTTEngine engine) {
        if (auto deps = finished(self)) {
            deps->swapEngineAfterDownload(engine);
        }
    };
    downloads_ = std::make_unique<DownloadsAssembly>(
        DownloadsAssembly::Input{Paths::modelsDir(), *modelInventoryStore_, std::move(swapper),
                                 std::move(options.speechModelDownloads)});
    downloads_->build();
    if (const auto helper = Paths::llamaServerExecutable()) {
        OrphanHelperKiller::killOrphans(*helper);
    }
    // The injector's shutdown flag must be set on every termination signal,
    // with or without a helper executable.
    AppShutdownManager::installHelperCleanup(helperCleanup());
}

void AppDependencies::installHealth() {
    speechHealth_ = std::make_unique<SpeechHealthAssembly>(SpeechHealthAssembly::Input{
        *appSettings_, *modelInventoryStore_, keychain_, *sttRuntimeStatusTracker_, *engines_,
        QString::fromLatin1(language), &downloads_->speechModels(), keychain_.get()});
    speechHealth_->build();
    layer3Backends_->buildHealth();
    layer3Backends_->attachQwenDownload(downloads_->qwen());
    shell_->scene().setSmoothingHealth(layer3Backends_->healthMonitor());
}

void AppDependencies::buildPipeline(BootOptions& options) {
    DictationAssembly::Input input{*appSettings_,
                                   *defaults_,
                                   *lexiconStore_,
                                   history_->store(),
                                   history_->lexiconSnapshots(),
                                   *discardedAudio_,
                                   history_->stats(),
                                   engineFeedback_,
                                   *resultFallbackBus_,
                                   engines_->transcriber(),
                                   *sttRuntimeStatusTracker_,
                                   shell_->statusBridge(),
                                   shell_->hotkeyLiveState(),
                                   options.makeKeySource,
                                   options.makePasteKeystroke,
                                   llamaServerHelper_->isHelperBooting(),
                                   options.feedback};
    input.activeModelDownloads = downloads_->activeSpeechDownloads();
    input.inventory = modelInventoryStore_.get();
    input.scheduler = scheduler_;
    input.keychain = keychain_;
    input.configureSmoother = [this](LLMSmoother::Config& config) {
        layer3Backends_->configureSmoother(config);
    };
    history_->store().setCompareUserPromptResolver(layer3Backends_->compareUserPromptResolver());
    dictation_ = std::make_unique<DictationAssembly>(std::move(input));
    QPointer<STTHealthMonitor> health(&speechHealth_->monitor());
    dictation_->setRecordGate([health] { return !health || health->canRecord(); },
                              [health] {
                                  return TrayHealthMapper::preCheckBlockedMessage(
                                      health ? health->health() : STTHealth::probing());
                              });
    dictation_->buildCapture();
}

void AppDependencies::buildBenchmark() {
    maintenance_ = std::make_unique<MaintenanceAssembly>(
        MaintenanceAssembly::Input{*appSettings_, *defaults_, dictation_->llmSmoother()});
    maintenance_->buildBenchmark();
}

void AppDependencies::buildMainWindow(const BootOptions& /*options*/) {
    auto aliasWorker = std::make_shared<LexiconAliasWorker>(std::make_shared<HunspellSpellChecker>());
    // Read once, on a worker: the views that mine wait for it.
    auto aliasDecisions =
        std::make_shared<AliasSuggestionDecisionSource>(AliasSuggestionDecisionStore::defaultFile());
    settingsUpdates_ = std::make_unique<SettingsUpdatePortAdapter>(
        [this]() -> AppUpdateControlling& { return maintenance_->updates(); });
    DiagnosticsBundle::Environment diagnostics;
    diagnostics.logsDir = Paths::logsDir();
    SmoothingHealthMonitor* smoothingHealth = layer3Backends_->healthMonitor();
    LlamaServerMemoryProbe* memoryProbe = &llamaServerHelper_->memoryProbe();

    ShellAssembly::Pages pages;
    pages.mainView = mainViewHandles(*appSettings_);
    pages.mainView.lexicon = lexiconLibrariesPort(*lexiconStore_);
    pages.mainView.history = historyRecordsPort(history_->store());
    pages.mainView.aliasWorker = aliasWorker;
    pages.mainView.aliasDecisions = aliasDecisions;
    pages.mainView.scheduler = scheduler_;
    SettingsPageAssembly::Inputs& settingsPage = pages.settings; // the shell adds its own two
    settingsPage.settings = appSettings_.get();
    settingsPage.keychain = keychain_;
    settingsPage.modelInventory = modelInventoryStore_.get();
    settingsPage.downloads = {.speechModel = &downloads_->speechModels(),
                              .qwen = &downloads_->qwen(),
                              .gemma4 = &downloads_->gemma4(),
                              .engineSwapper = downloads_->engineSwapper()};
    settingsPage.smoothingHealth = smoothingHealth;
    settingsPage.sttHealth = &speechHealth_->monitor();
    settingsPage.llamaServerMemoryProbe = memoryProbe;
    settingsPage.egress = {
        .tokens = egress_->tokenStore().get(), .events = egress_->hub().get(), .server = &egress_->server()};
    settingsPage.updates = settingsUpdates_.get();
    settingsPage.diagnosticsExport = makeDiagnosticsExportPort(*appSettings_, diagnostics);
    pages.dashboard = {.settings = appSettings_.get(),
                       .stats = &history_->stats(),
                       .history = &history_->store(),
                       .sttHealth = &speechHealth_->monitor(),
                       .smoothingHealth = smoothingHealth,
                       .llamaServerMemoryProbe = memoryProbe,
                       .modelInventory = modelInventoryStore_.get(),
                       .qwenDownload = &downloads_->qwen(),
                       .gemma4Download = &downloads_->gemma4(),
                       .scheduler = scheduler_};
    pages.lexicon = {.lexicon = lexiconStore_.get(),
                     .history = &history_->store(),
                     .settings = appSettings_.get(),
                     .smoothingHealth = smoothingHealth,
                     .aliasWorker = aliasWorker,
                     .aliasDecisions = aliasDecisions,
                     .scheduler = scheduler_};
    pages.history = {.history = &history_->store(),
                     .discardedAudio = discardedAudio_.get(),
                     .engineFeedback = engineFeedback_.get(),
                     .lexicon = lexiconStore_.get(),
                     .aliasWorker = aliasWorker,
                     .aliasDecisions = aliasDecisions,
                     .scheduler = scheduler_};
    pages.firstLaunch = {.settings = appSettings_.get(),
                         .qwenDownload = &downloads_->qwen(),
                         .coordinatorFactory = downloads_->coordinatorFactory(),
                         .engineSwapper = downloads_->engineSwapper()};
    shell_->buildWindows(std::move(pages), *defaults_);
}

void AppDependencies::buildOrchestrator() {
    dictation_->buildRun(shell_->mainWindow(), [live = std::weak_ptr(liveStreamingSupervisor_)] {
        const auto supervisor = live.lock();
        return supervisor && supervisor->pillSinkActive();
    });
    // Kept recordings sealed with the history key open only once it is in
    // place, and those sealed with the standby key are sealed again with it.
    QObject::connect(&history_->keyInstaller(), &HistoryKeyInstaller::installedLate,
                     dictation_->connectionContext(),
                     [dictation = dictation_.get()] { dictation->restoreKeptAudio(); });
}

// Created on first use

EditingShortcutMonitor& AppDependencies::editingShortcutMonitor() {
    if (!editingShortcutMonitor_) {
        editingShortcutMonitor_ = std::make_unique<EditingShortcutMonitor>();
    }
    return *editingShortcutMonitor_;
}

TaskbarActivationSupervisor& AppDependencies::taskbarActivationSupervisor() {
    if (!taskbarActivationSupervisor_) {
        taskbarActivationSupervisor_ = std::make_shared<TaskbarActivationSupervisor>(activationPolicy_);
    }
    return *taskbarActivationSupervisor_;
}

// Quit

bool AppDependencies::finishRunInFlight(std::chrono::milliseconds bound) {
    if (!dictation_ || !dictation_->pipeline() || !dictation_->stateMachine()) {
        return true;
    }
    DictationStateMachine& machine = stateMachine();
    DictationResultPipeline& runs = pipeline();
    // Called again from inside its own wait (the display lost under it): the
    // first call's bound and report stand.
    const bool nested = quitWait_.has_value();
    if (!nested) {
        quitWait_ = QuitWait{std::chrono::steady_clock::now() + bound};
    }
    const auto endWait = qScopeGuard([this, nested] {
        if (!nested) {
            quitWait_.reset();
        }
    });
    if (quitWait_->reported) {
        return runs.runsInFlight() == 0 && !machine.hasPendingReleases();
    }
    const bool releasedChord = machine.releaseForQuit();
    if (releasedChord) {
        AppLog::emit(
            AppLog::Category::lifecycle, AppLog::Level::notice,
            QStringLiteral("quit: the chord was still held — the recording so far goes on as a dictation"),
            QStringLiteral("lifecycle.quit.heldRecordingReleased"));
    }
    // A release waiting for its tail, a run between its queue and its entry,
    // its recording still being written, a paste that has not put the
    // clipboard back yet (none without a display).
    const bool noDisplay = AppShutdownManager::displayLost();
    // With the chord's keys still down a paste would reach the target with
    // their modifiers held (another command): the run's finishing waits for
    // them to come up.
    bool waitForKeys = releasedChord && !noDisplay && machine.chordKeysDown();
    runs.holdFinishing(waitForKeys);
    runs.confirmKeptAudio();
    // Held after an earlier wait's report: this wait finishes them.
    if (!waitForKeys && runs.heldOutcomes() > 0) {
        runs.finishHeld();
    }
    const auto pasting = [&] { return !noDisplay && dictation_->pasteInFlight(); };
    const auto busy = [&] {
        return machine.hasPendingReleases() || runs.runsInFlight() > 0 || runs.keepsWriting() > 0 ||
               pasting();
    };
    DictationQuitReport report;
    if (busy()) {
        if (!nested) {
            lifecycleInfo(QStringLiteral("quit: waiting up to %1 ms for %2 dictation run(s) in flight")
                              .arg(bound.count())
                              .arg(runs.runsInFlight() + (machine.hasPendingReleases() ? 1 : 0)));
        }
        // The run's last step (history entry, delivery) is posted to this thread,
        // so the wait runs its events; the timer wakes it to look at the clock.
        // No nested QEventLoop: quit may already have told every loop to end.
        // Without a display only posted events run: processing the display's
        // events would end the process under the wait.
        const auto giveUp = quitWait_->giveUp;
        QTimer wake;
        wake.start(std::chrono::milliseconds(20));
        while (busy() && std::chrono::steady_clock::now() < giveUp) {
            if (waitForKeys && !machine.chordKeysDown()) {
                waitForKeys = false;
                runs.finishHeld();
                continue;
            }
            if (noDisplay) {
                QCoreApplication::sendPostedEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } else {
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            }
        }
    }
    if (runs.heldOutcomes() > 0) {
        // The keys stayed down: the text goes to the history, not to the target.
        TextInjector::beginShutdown();
        report.notPastedChordHeld = runs.heldOutcomesWithText();
        runs.finishHeld();
    }
    if (report.notPastedChordHeld > 0) {
        AppLog::emit(
            AppLog::Category::lifecycle, AppLog::Level::warning,
            QStringLiteral("quit: the chord's keys stayed down for %1 ms — the text is not pasted, it "
                           "is in the history")
                .arg(bound.count()),
            QStringLiteral("lifecycle.quit.notPastedChordHeld"));
    }
    // A run that ends after the report stays as the report said (its
    // recording kept for the next start): neither stored nor pasted while the
    // quit goes on.
    runs.holdFinishing(runs.runsInFlight() > 0);
    quitWait_->reported = true;
    const bool finished = !busy();
    if (runs.runsInFlight() > 0 || machine.hasPendingReleases()) {
        report.inFlight = runs.runsInFlight() + (machine.hasPendingReleases() ? 1 : 0);
        report.kept = runs.keptRunsInFlight();
        report.lost = runs.unkeptRunsInFlight();
        report.stillWriting = runs.keepsWriting();
        report.releaseUnqueued = machine.hasPendingReleases();
        AppLog::emit(AppLog::Category::lifecycle,
                     report.lostCount() > 0 ? AppLog::Level::error : AppLog::Level::warning,
                     report.logLine(bound), QStringLiteral("lifecycle.quit.runsKept"),
                     {{QStringLiteral("inFlight"), QString::number(report.inFlight)},
                      {QStringLiteral("kept"), QString::number(report.kept)},
                      {QStringLiteral("lost"), QString::number(report.lostCount())},
                      {QStringLiteral("boundMs"), QString::number(bound.count())}});
    }
    if (pasting()) {
        report.pasteUnfinished = true;
        AppLog::emit(
            AppLog::Category::lifecycle, AppLog::Level::warning,
            QStringLiteral("quit: a paste was still running after %1 ms — its text is in the history")
                .arg(bound.count()),
            QStringLiteral("lifecycle.quit.pasteUnfinished"));
    }
    if (const QString told = report.userText(); !told.isEmpty()) {
        tellAtQuit(DictationQuitReport::title(), told);
    }
    return finished;
}

void AppDependencies::tellAtQuit(const QString& title, const QString& message) {
    // The notification outlives the process; the windows do not.
    auto* trayController = shell_ && !AppShutdownManager::displayLost() ? shell_->tray() : nullptr;
    if (trayController != nullptr) {
        if (auto* icon = trayController->trayIcon(); icon != nullptr && icon->isVisible()) {
            icon->showMessage(title, message, QSystemTrayIcon::Warning);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        }
    }
    std::fprintf(stderr, "%s\n", qUtf8Printable(message));
}

int AppDependencies::settleHistoryAtQuit(std::chrono::milliseconds bound) {
    if (!history_) {
        return 0;
    }
    if (!historyStore().writeBacklog().isEmpty()) {
        lifecycleInfo(QStringLiteral("quit: waiting up to %1 ms for %2 history record(s) not yet written")
                          .arg(bound.count())
                          .arg(historyStore().writeBacklog().waitingEntries));
    }
    const HistoryWriteBacklog left = history_->settleAtQuit(bound);
    // The recordings whose entries are now written go before the process does.
    if (dictation_ && dictation_->pipeline()) {
        pipeline().settleKeptAudio(quitWaitForKeptAudio);
    }
    if (left.isEmpty()) {
        return 0;
    }
    tellAtQuit(HistoryWriteBacklog::warningTitle(), left.unsavedAtQuitMessage());
    return left.waitingEntries;
}

void AppDependencies::quitNow() {
    AppShutdownManager::runCleanup(helperCleanup());
    AppShutdownManager::exitNow(0);
}

void AppDependencies::showCriticalAndExit(const TrustAlert& alert, int status) {
    AccessibilityTrust::Environment env = trustEnvironment();
    env.runAlert(alert);
    env.exitProcess(status);
    AppShutdownManager::exitNow(status); // an injected exit that returned
}

AccessibilityTrust::Environment AppDependencies::trustEnvironment() const {
    if (trustEnvironmentFactory_) {
        return trustEnvironmentFactory_();
    }
    return AccessibilityTrust::systemEnvironment([] { relaunchWortfunk([] { AppDependencies::quitNow(); }); },
                                                 [](int status) { AppShutdownManager::exitNow(status); });
}

} // namespace wf
