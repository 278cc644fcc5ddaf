/*
 * Assembles the application's objects in one fixed sequence and brings them to rest again at quit.
 * boot() runs the sequence on a new root, and later steps take references and pointers to what
 * earlier ones stored there, so moving a step can hand out something not yet built. The download
 * callback and the quit hooks reach the root through weak pointers and do nothing before boot has
 * ended or after the root is gone. quitNow() runs a clean-up whose hooks call finishRunInFlight()
 * and settleHistoryAtQuit(); both report through the one QuitNotices object. Helpers needed only
 * now and then, the quit objects among them, are created on first use.
 */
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
#include "Desktop/SwayNoFocusRules.h"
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

// Bundles what the shutdown manager needs at the end of the process. The fields are filled by
// position, so their order here must match the struct. The last two hooks lock gQuitRoot when they
// run, not when the bundle is made; the same bundle therefore works when it is installed in the
// middle of boot and when quitNow() makes a fresh one.
AppShutdownManager::HelperCleanup helperCleanup() {
    return {[] { TextInjector::beginShutdown(); },
            [] {
                LlamaCppBackend::stopAllAtExit();
                LlamaServerProcess::stopAllAtExit();
            },
            Paths::llamaServerExecutable(),
            [] {
                // No root to lock means that no boot has completed or that the root is already
                // destroyed; there is then no run to wait for and the hook returns at once.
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

// Defaulted here and not in the class, because destroying a unique_ptr member needs the complete
// type it points to.
AppDependencies::~AppDependencies() = default;

// Gives the root only between the end of boot() and its destruction, otherwise null. The returned
// pointer shares ownership, so the root cannot disappear while the caller works with it.
std::shared_ptr<AppDependencies> AppDependencies::finished(const std::weak_ptr<AppDependencies>& weak) {
    auto deps = weak.lock();
    return deps && deps->booted_ ? deps : nullptr;
}

// Takes the options by value because the steps may move parts out of them: wireDownloads() takes
// the speech model downloads away, so no later step can read that field.
std::shared_ptr<AppDependencies> AppDependencies::boot(AppDelegate* appDelegate, BootOptions options) {
    using Phase = AppBootSequence::Phase;
    // The root belongs to a shared_ptr from its first moment; weak_from_this() in wireDownloads()
    // would otherwise give an empty pointer and no download would ever be swapped in.
    std::shared_ptr<AppDependencies> deps(new AppDependencies());
    deps->appDelegate_ = appDelegate;
    deps->showWindows_ = options.showWindows;
    // Stored before the first step, since a failing history in installCrypto() already needs it to
    // show its alert and exit.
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
    // From here on finished() hands out the root. This and gQuitRoot come after the last build
    // step, so neither a download nor a quit hook meets a half-built root, and before wireUp() and
    // install(), so whatever those two set off already finds a complete one.
    deps->booted_ = true;
    // A weak reference, so the quit hooks do not keep the root alive. A second boot in the same
    // process replaces the first root here, and quit then waits only for the newer one.
    gQuitRoot = deps;
    deps->wireUp();
    deps->dictation_->orchestrator().install();
    return deps;
}

void AppDependencies::buildSettings(BootOptions& options) {
    // Leftover temporary files go before the settings, and in the next step the lexicon and the
    // inventory, are loaded.
    ConfigFileIO::removeStaleTemporaries(sideFiles());
    // Only a pointer is kept: a store passed in through the options must outlive the root, because
    // history, dictation, maintenance and the windows get it by reference later.
    defaults_ = options.defaults != nullptr ? options.defaults : &JSONFileUserDefaults::standard();
    appSettings_ = AppSettings::loadOrSeed(*defaults_);

    fileLogging_ = std::make_unique<AppSettingsFileLogging>(*appSettings_);
    AppBootstrap::configureFileLogging(*fileLogging_);

    // Applied as soon as the settings are loaded, long before buildMainWindow(), so the first
    // window already appears under the chosen policy.
    activationPolicy_.setActivationPolicy(activationPolicy(appSettings_->ui().hideDockIcon));
    hideDockIcon_ = std::make_unique<AppSettingsHideDockIcon>(*appSettings_);

    // Layer 2 has no logger of its own: its lines go to "postprocess".
    static std::once_flag layer2LogOnce;
    // The sinks belong to the process and not to a root; the static flag keeps a second boot from
    // installing them again.
    std::call_once(layer2LogOnce, [] {
        Layer2Log::install([](std::string_view m) {
            // The view need not end in a null character, so its size is passed along with the
            // pointer.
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
    // The lexicon and the model inventory are loaded before the engines because buildEngines()
    // hands both out by reference and builds its local engine from the inventory.
    lexiconStore_ = LexiconStore::loadOrSeed(LexiconStore::defaultFile());
    modelInventoryStore_ = std::make_unique<ModelInventoryStore>(ModelInventoryStore::defaultFile());
    llamaServerHelper_ = std::make_unique<LlamaServerHelperAssembly>(*appSettings_);
}

void AppDependencies::buildEngines(BootOptions& options) {
    loadCpuKernelsAtStart();
    // The Layer 3 assembly is built before the backends, which take its activations as an input
    // further down.
    layer3_ = std::make_unique<Layer3Assembly>(
        Layer3Assembly::Input{PromptModuleActivationStore::defaultFile(), appSettings_->layer3()});
    layer3_->build();
    lifecycleInfo(QString::fromStdString(fmt::format("lexicon: {} terms", lexiconStore_->entries().size())));

    // Everyone gets the keyring through the one observed store, so a key saved
    // or deleted anywhere reaches the statuses that show it.
    keychain_ = std::make_shared<ObservedKeychain>(
        options.makeKeychain ? options.makeKeychain() : std::make_shared<SecretServiceKeychain>());
    // The keychain goes in twice: as a shared owner and, last, as a plain pointer to the same
    // ObservedKeychain. The backend assembly refers to the settings, the lexicon and the memory
    // probe, so those must stay in place for as long as it does.
    layer3Backends_ = std::make_unique<Layer3BackendAssembly>(Layer3BackendAssembly::Input{
        *appSettings_, *lexiconStore_, keychain_, layer3_->activations(), llamaServerHelper_->memoryProbe(),
        Paths::modelsDir(), Paths::llamaServerExecutable(), keychain_.get()});
    layer3Backends_->build();
    // The banners' delays keep counting while the machine sleeps; the rest of
    // their timing is the application's scheduler.
    engineFeedback_ =
        std::make_shared<EngineFeedback>(std::make_shared<ContinuousClockScheduler>(scheduler_));
    // These three are created before the parts that receive them by reference: the speech engines
    // take the status tracker just below, the shell takes the bus, and the dictation takes all
    // three.
    resultFallbackBus_ = std::make_unique<ResultFallbackBus>();
    discardedAudio_ = std::make_unique<DiscardedAudioStore>();
    sttRuntimeStatusTracker_ = std::make_unique<STTRuntimeStatusTracker>();

    // A builder from the options takes the place of the one over the model inventory. The
    // inventory builder refers to the store, so the store must outlive every engine build.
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
    // Runs before there is a tray model; installCrypto() connects the loading state to the tray
    // afterwards with showLoadingIn().
    engines_->queueWarmUp();
}

void AppDependencies::installCrypto(BootOptions& /*options*/) {
    keyringNotices_ = std::make_unique<KeyringNotices>(engineFeedback_);
    history_ = std::make_unique<HistoryAssembly>(
        HistoryAssembly::Input{keychain_, *defaults_, engineFeedback_, keyringNotices_.get()});
    // History is the one step whose failure ends the start. The code below calls history_->store()
    // without a check, which holds only because showCriticalAndExit() does not come back.
    if (auto built = history_->build(); !built) {
        const HistoryStoreFatalFailure& failure = built.error();
        TrustAlert alert{
            failure.title(), failure.informativeText(), {failure.buttonTitle()}, TrustAlert::Style::critical};
        // Ends the process with status 1, in contrast to the 0 of a normal quit.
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
    // The shell is built in two parts. Its status side is needed now, as the engines and the
    // egress assembly take the tray model; its windows wait for buildMainWindow(), when the
    // downloads, health monitors and dictation that the pages refer to exist.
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
    // The receiver object is given in both connections, so Qt drops each of them when either end
    // is destroyed.
    QObject::connect(&egress_->supervisor(), &EgressAPISupervisor::keyringAnswered, &history_->keyInstaller(),
                     &HistoryKeyInstaller::retryNow);
}

void AppDependencies::wireDownloads(BootOptions& options) {
    // The swapper holds the root weakly: a download never completes before
    // boot has ended, and none is swapped in once the root is gone.
    auto swapper = [self = weak_from_this()](LocalSTTEngine engine) {
        // The lock is held for the whole swap, so the root cannot be destroyed halfway through it.
        if (auto deps = finished(self)) {
            deps->swapEngineAfterDownload(engine);
        }
    };
    downloads_ = std::make_unique<DownloadsAssembly>(
        DownloadsAssembly::Input{Paths::modelsDir(), *modelInventoryStore_, std::move(swapper),
                                 std::move(options.speechModelDownloads)});
    downloads_->build();
    // Skipped when no helper executable is found, as there is then no program path to look for.
    if (const auto helper = Paths::llamaServerExecutable()) {
        OrphanHelperKiller::killOrphans(*helper);
    }
    // The injector's shutdown flag must be set on every termination signal,
    // with or without a helper executable.
    AppShutdownManager::installHelperCleanup(helperCleanup());
}

void AppDependencies::installHealth() {
    // Needs the engines and the downloads, which is why health comes after both. The plain
    // pointers into downloads_ and keychain_ require those two to outlive the health assembly.
    speechHealth_ = std::make_unique<SpeechHealthAssembly>(SpeechHealthAssembly::Input{
        *appSettings_, *modelInventoryStore_, keychain_, *sttRuntimeStatusTracker_, *engines_,
        QString::fromLatin1(language), &downloads_->speechModels(), keychain_.get()});
    speechHealth_->build();
    // The monitor must exist before the Qwen download is attached to it and before it is passed
    // on; buildMainWindow() fetches the same monitor for several pages.
    layer3Backends_->buildHealth();
    layer3Backends_->attachQwenDownload(downloads_->qwen());
    // Handed over afterwards because the shell was built two steps earlier, before there was a
    // monitor to give it.
    shell_->scene().setSmoothingHealth(layer3Backends_->healthMonitor());
}

void AppDependencies::buildPipeline(BootOptions& options) {
    // The first fields are filled by position and must follow the order of the struct; the named
    // assignments below add the rest.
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
    // Captures the root by plain pointer and reads layer3Backends_ at the time of the call, so the
    // smoother must not be configured after the root is gone.
    input.configureSmoother = [this](LLMSmoother::Config& config) {
        layer3Backends_->configureSmoother(config);
    };
    history_->store().setCompareUserPromptResolver(layer3Backends_->compareUserPromptResolver());
    dictation_ = std::make_unique<DictationAssembly>(std::move(input));
    // A QPointer turns null when the monitor is destroyed. The gate then lets recording through,
    // since no monitor is left to object, and the message falls back to the probing state.
    QPointer<STTHealthMonitor> health(&speechHealth_->monitor());
    dictation_->setRecordGate([health] { return !health || health->canRecord(); },
                              [health] {
                                  return TrayHealthMapper::preCheckBlockedMessage(
                                      health ? health->health() : STTHealth::probing());
                              });
    // Capture is built after the record gate is set, so no recording can start without being
    // checked against it.
    dictation_->buildCapture();
}

void AppDependencies::buildBenchmark() {
    // Takes the smoother from the dictation, so buildPipeline() has to come first.
    maintenance_ = std::make_unique<MaintenanceAssembly>(
        MaintenanceAssembly::Input{*appSettings_, *defaults_, dictation_->llmSmoother()});
    maintenance_->buildBenchmark();
}

void AppDependencies::buildMainWindow(const BootOptions& /*options*/) {
    // One worker and one decision source serve the main view, the lexicon page and the history
    // page, so a decision taken on one of them is known to the others.
    auto aliasWorker = std::make_shared<LexiconAliasWorker>(std::make_shared<HunspellSpellChecker>());
    // Read once, on a worker: the views that mine wait for it.
    auto aliasDecisions =
        std::make_shared<AliasSuggestionDecisionSource>(AliasSuggestionDecisionStore::defaultFile());
    // Looks up the update controller on each call instead of storing a reference to it, so
    // maintenance_ only has to exist when the adapter is used.
    settingsUpdates_ = std::make_unique<SettingsUpdatePortAdapter>(
        [this]() -> AppUpdateControlling& { return maintenance_->updates(); });
    DiagnosticsBundle::Environment diagnostics;
    diagnostics.logsDir = Paths::logsDir();
    SmoothingHealthMonitor* smoothingHealth = layer3Backends_->healthMonitor();
    LlamaServerMemoryProbe* memoryProbe = &llamaServerHelper_->memoryProbe();

    // The pages are filled mostly with plain pointers and references into the root's members. They
    // own none of these, so the members must outlive the windows.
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
        .tokens = egress_->tokenStore(), .events = egress_->hub().get(), .server = &egress_->server()};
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
    // Needs the main window, hence the place after buildMainWindow(). The supervisor is held
    // weakly; once it is gone the answer is false, meaning that no pill sink is active.
    dictation_->buildRun(shell_->mainWindow(), [live = std::weak_ptr(liveStreamingSupervisor_)] {
        const auto supervisor = live.lock();
        return supervisor && supervisor->pillSinkActive();
    });
    // Kept recordings sealed with the history key open only once it is in
    // place, and those sealed with the standby key are sealed again with it.
    QObject::connect(&history_->keyInstaller(), &HistoryKeyInstaller::installedLate,
                     dictation_->connectionContext(),
                     [dictation = dictation_.get()] { dictation->restoreKeptAudio(); });
    // What the last quit cut short or lost, said again.
    QuitNotices::presentSaved(*engineFeedback_);
    // What was set aside of the application's files, now and later.
    presentFileNotices(engineFeedback_);
}

// Created on first use

EditingShortcutMonitor& AppDependencies::editingShortcutMonitor() {
    // Later calls return this same instance. The check takes no lock, so the calls belong on one
    // thread.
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

DictationQuit& AppDependencies::dictationQuit() {
    // Precondition: dictation_, its pipeline and its state machine exist. finishRunInFlight()
    // checks all three before it calls this.
    if (!quit_) {
        // The callbacks share ownership of the state machine, so it lives at least as long as
        // quit_. The dictation itself is captured only as a plain pointer.
        const std::shared_ptr<DictationStateMachine> machine = dictation_->stateMachine();
        DictationQuit::Parts parts;
        parts.runs = &pipeline().inFlight();
        parts.releaseRecording = [machine] { return machine->releaseForQuit(); };
        parts.releasesPending = [machine] { return machine->hasPendingReleases(); };
        parts.chordKeysDown = [machine] { return machine->chordKeysDown(); };
        parts.pasting = [dictation = dictation_.get()] { return dictation->pasteInFlight(); };
        parts.displayLost = [] { return AppShutdownManager::displayLost(); };
        parts.stopPasting = [] { TextInjector::beginShutdown(); };
        // Reports progress while the quit is still waiting, with the time left, through the same
        // notices that later show the outcome.
        parts.waiting = [this](const DictationQuitReport& sofar, std::chrono::milliseconds left) {
            quitNotices().waiting(sofar.waitingText(left));
        };
        quit_ = std::make_unique<DictationQuit>(std::move(parts));
    }
    return *quit_;
}

QuitNotices& AppDependencies::quitNotices() {
    if (!quitNotices_) {
        QuitNotices::Options options;
        options.windows = showWindows_;
        options.displayLost = [] { return AppShutdownManager::displayLost(); };
        // It shows while the user may still work in another window, as the
        // result sheet does: the same rules keep it from taking the keyboard.
        options.unfocusedWindowRule = SwayNoFocusRules::forThisProcess();
        quitNotices_ = std::make_unique<QuitNotices>(std::move(options));
    }
    return *quitNotices_;
}

// Waits at most `bound` for the dictation in flight and returns whether it finished. With no
// dictation, pipeline or state machine there is nothing to wait for, which counts as finished.
bool AppDependencies::finishRunInFlight(std::chrono::milliseconds bound) {
    if (!dictation_ || !dictation_->pipeline() || !dictation_->stateMachine()) {
        return true;
    }
    const DictationQuit::Result result = dictationQuit().finish(bound);
    // Without a report there is nothing to tell, and the notices are left untouched.
    if (!result.report) {
        return result.finished;
    }
    // A report can exist and still have no text for the user. In that case nothingLeft() is
    // called, so the notices learn that the wait ended without a loss to tell.
    if (const QString told = result.report->userText(); !told.isEmpty()) {
        quitNotices().tell(DictationQuitReport::title(), told, result.report->nextStartText(),
                           result.report->losesDictations());
    } else {
        quitNotices().nothingLeft();
    }
    return result.finished;
}

// Gives the history up to `bound` to write what is waiting and returns how many entries are still
// unwritten. With three entries waiting and two written in time, one is left and the result is 1.
int AppDependencies::settleHistoryAtQuit(std::chrono::milliseconds bound) {
    if (!history_) {
        return 0;
    }
    // Logged before the wait, so the log explains a slow quit even if the process ends during it.
    if (!historyStore().writeBacklog().isEmpty()) {
        lifecycleInfo(QStringLiteral("quit: waiting up to %1 ms for %2 history record(s) not yet written")
                          .arg(bound.count())
                          .arg(historyStore().writeBacklog().waitingEntries));
    }
    const HistoryWriteBacklog left = history_->settleAtQuit(bound);
    // The recordings whose entries are now written go before the process does.
    if (dictation_ && dictation_->pipeline()) {
        // Must follow the history wait, because a recording can go only once its entry is written.
        // It has a time limit of its own, so the whole method can take longer than `bound`.
        pipeline().inFlight().settleKeptAudio(quitWaitForKeptAudio);
    }
    if (!left.isEmpty()) {
        // Passes two texts: one for now and one for the next start, which buildOrchestrator()
        // presents through presentSaved().
        quitNotices().tell(HistoryWriteBacklog::warningTitle(), left.unsavedAtQuitMessage(),
                           left.unsavedAtLastQuitMessage(), true);
    }
    // Called whether or not something was left, and last, since the warning above has to be handed
    // in before the notices are concluded.
    quitNotices().conclude();
    return left.waitingEntries;
}

void AppDependencies::quitNow() {
    // The clean-up has to come first, because nothing after exitNow() runs.
    AppShutdownManager::runCleanup(helperCleanup());
    AppShutdownManager::exitNow(0);
}

// Shows the alert and then ends the process. exitProcess may be an injected function that returns,
// so exitNow() follows it and callers can rely on never getting control back.
void AppDependencies::showCriticalAndExit(const TrustAlert& alert, int status) {
    AccessibilityTrust::Environment env = trustEnvironment();
    env.runAlert(alert);
    env.exitProcess(status);
    AppShutdownManager::exitNow(status); // an injected exit that returned
}

// An environment given in the boot options wins. In the default one a relaunch goes through
// quitNow() and so through the clean-up, while a plain exit goes straight to exitNow() with the
// given status.
AccessibilityTrust::Environment AppDependencies::trustEnvironment() const {
    if (trustEnvironmentFactory_) {
        return trustEnvironmentFactory_();
    }
    return AccessibilityTrust::systemEnvironment([] { relaunchWortfunk([] { AppDependencies::quitNow(); }); },
                                                 [](int status) { AppShutdownManager::exitNow(status); });
}

} // namespace wf
