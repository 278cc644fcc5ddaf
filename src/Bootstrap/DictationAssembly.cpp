// The dictation feature of the composition root: what it builds and how it
// is wired.
#include "Bootstrap/DictationAssembly.h"

#include "AudioStack/AudioRecorder.h"
#include "AudioStack/NeuralVoiceActivityEstimator.h"
#include "AudioStack/VoiceActivityGate.h"
#include "Bootstrap/FeedbackAssembly.h"
#include "Bootstrap/LegacyBoot.h"
#include "Desktop/FrontmostApplication.h"
#include "Desktop/InputAccess.h"
#include "Desktop/KeySourceChoice.h"
#include "Desktop/WaylandClipboard.h"
#include "Dictation/DesktopDelivery.h"
#include "Dictation/DictationLayerStages.h"
#include "Dictation/DictationRunContext.h"
#include "Dictation/DictationRunFinisher.h"
#include "Dictation/FirstUseCaption.h"
#include "Dictation/FocusedFieldInspector.h"
#include "Dictation/Layer3Smoothing.h"
#include "Dictation/ResultFallbackBus.h"
#include "Foundation/MainThread.h"
#include "Foundation/Paths.h"
#include "Foundation/SerialQueue.h"
#include "History/HistoryStore.h"
#include "History/LexiconSnapshotStore.h"
#include "Hotkey/LinuxKeyCodes.h"
#include "Hotkey/SystemHotkeyEventTap.h"
#include "Layer3/SmoothingPrompts.h"
#include "Lexicon/LexiconStore.h"
#include "Logging/AppLog.h"
#include "Models/ModelInventoryStore.h"
#include "Platform/AppNapGuard.h"
#include "Settings/AppSettings.h"
#include "Settings/Setting.h"
#include "Storage/UserDefaults.h"
#include "Transcription/STTRuntimeStatusTracker.h"
#include "UI/MainWindow/MainWindowPresenter.h"
#include "UI/Menu/TrayModel.h"
#include "UI/Overlay/OverlayWindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include <unistd.h>

namespace wf {

namespace {

// How long the pill says that the clipboard could not be put back as it was.
constexpr std::chrono::milliseconds kClipboardNoticeDuration{8000};
// How long it says that a press was refused for other held modifiers.
constexpr std::chrono::milliseconds kRefusedPressNoticeDuration{3000};

void lifecycleInfo(const QString& message) {
    AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::info, message);
}

// The prompt builder's adaptive plan, as the history entry records it.
std::optional<AdaptivePromptPlan> promptBuilderPlan(SmoothingPromptStyle style, const Layer2Signals& signals,
                                                    const std::vector<QString>& lexicon,
                                                    const std::vector<QString>& protectedTerms) {
    auto diagnostics = SmoothingPrompts::computeAdaptiveDiagnostics(style, signals, lexicon, protectedTerms);
    if (!diagnostics) {
        return std::nullopt;
    }
    return AdaptivePromptPlan{std::move(diagnostics->activeModules), std::move(diagnostics->relevantLexicon)};
}

// The remote-desktop session's restore token in the secret store: it lets
// this application type into every window without asking again.
PortalTokenStore restoreTokenStore(const std::shared_ptr<KeychainStore>& keychain) {
    if (!keychain) {
        return {};
    }
    static const QString service = QStringLiteral("de.talvik.wortfunk.remote-desktop");
    static const QString account = QStringLiteral("restore-token");
    std::weak_ptr<KeychainStore> weak = keychain;
    PortalTokenStore store;
    store.load = [weak]() -> std::optional<QString> {
        auto keychain = weak.lock();
        if (!keychain) {
            return std::nullopt;
        }
        auto loaded = keychain->load(service, account);
        return loaded ? *loaded : std::nullopt;
    };
    // The token comes on the portal's opener thread, which the next paste
    // waits for, and the GUI thread never waits for the keyring: it is kept
    // on a worker of its own.
    store.save = [weak](const QString& token) {
        SerialQueue::runOnce("de.talvik.wortfunk.keyring.portal", [weak, token] {
            if (auto keychain = weak.lock(); keychain && !keychain->save(service, account, token)) {
                lifecycleInfo(
                    QStringLiteral("remote desktop: the restore token could not be kept in the keyring"));
            }
        });
    };
    return store;
}

} // namespace

DictationAssembly::DictationAssembly(Input input)
    : in_(std::move(input)) {}

DictationAssembly::~DictationAssembly() {
    if (kwinTracking_) {
        stopKWinActiveWindowTracking();
    }
}

void DictationAssembly::buildCapture() {
    UserDefaults* defaults = &in_.defaults;
    overlay_ =
        std::shared_ptr<RecordingOverlay>(OverlayWindow::makeOverlay([defaults]() -> std::optional<double> {
            return defaults->doubleValue(QStringLiteral("helper.lastBootDurationSec"));
        }));
    overlay_->setPosition(in_.settings.ui().waveformPosition);
    overlay_->setStyle(in_.settings.ui().waveformStyle);

    sounds_ = FeedbackAssembly::makeSounds(in_.feedback.makeSoundPlayer);

    std::shared_ptr<PasteKeystroke> keystroke =
        in_.makePasteKeystroke
            ? in_.makePasteKeystroke()
            : std::shared_ptr<PasteKeystroke>(makeSystemPasteKeystroke(
                  [] { return x11FrontmostApplication().has_value(); }, restoreTokenStore(in_.keychain)));
    // Each step of a paste asks the session's focus once, sway's tree read once.
    injector_ = std::make_shared<TextInjector>(QGuiApplication::clipboard(), keystroke, sessionFocus);
    // While a paste waits for the desktop to ask its user (GNOME's dialog for
    // the keyboard session), the pill stays on screen and says which dialog
    // and what to answer, through the end of the dictation and any other one
    // meanwhile, until the answer came or the wait ran out.
    std::weak_ptr<RecordingOverlay> noticeOverlay = overlay_;
    injector_->setOpeningNotice([noticeOverlay](const QString& notice) {
        if (auto overlay = noticeOverlay.lock()) {
            overlay->setStandingNotice(notice);
        }
    });
    // A clipboard the paste could not put back as it was (its owner did not
    // answer in time): the pill says what it holds now, for a few seconds,
    // once no dictation's pill is on screen.
    injector_->setClipboardNotice([noticeOverlay](const QString& notice) {
        if (auto overlay = noticeOverlay.lock()) {
            overlay->showPassingNotice(notice, kClipboardNoticeDuration);
        }
    });
    // KWin names its active window only to a script of its own: a native
    // terminal is told from other windows through it.
    if (isWaylandSession()) {
        kwinTracking_ = startKWinActiveWindowTracking();
    }
    // On wlroots compositors and KWin an X11 window's clipboard does not reach
    // a focused native window; there the paste goes through the compositor's
    // clipboard, where the focused window's process tells the target's reads
    // from a clipboard manager's.
    if (auto wayland =
            isWaylandSession() ? makeWaylandClipboard([] { return sessionFocus().process; }) : nullptr) {
        injector_->useWaylandClipboard(std::move(wayland));
    }

    AudioRecorder::Config recorderConfig;
    recorderConfig.makeEngine = in_.feedback.makeCaptureEngine;
    recorderConfig.healthCheckInterval = std::chrono::milliseconds(1000);
    recorderConfig.stallTimeout = std::chrono::milliseconds(3000);
    recorderConfig.tailDrain = std::chrono::milliseconds(300);
    recorderConfig.earlyClaimTimeout = std::chrono::milliseconds(30000);
    auto recorder = AudioRecorder::create(std::move(recorderConfig));
    QPointer<AppSettings> settings(&in_.settings);
    recorder->setPreferredDeviceUID(
        [settings, device = Setting<std::optional<QString>>(in_.settings, u"inputDeviceUID")]()
            -> std::optional<QString> { return settings ? device.get() : std::nullopt; });
    recorder->seedEarlyDevice();
    recorder_ = recorder;

    AppNapGuard::shared().hold();

    QPointer<AppSettings> chordSettings(&in_.settings);
    std::shared_ptr<KeyEventSource> source;
    if (in_.makeKeySource) {
        source = in_.makeKeySource();
    } else {
        keySourceSettled_ = std::make_shared<KeySourceSettledHandler>();
        std::weak_ptr<KeySourceSettledHandler> settled = keySourceSettled_;
        source = makeLateBoundSystemKeySource(
            [chordSettings]() -> std::optional<PortalShortcutChord> {
                if (!chordSettings) {
                    return std::nullopt;
                }
                return LinuxKeyCodes::portalShortcutChord(chordSettings->hotkey().config);
            },
            [settled](KeySourceKind kind) {
                if (auto handler = settled.lock(); handler && *handler) {
                    (*handler)(kind);
                }
            });
    }
    keySource_ = source;
    hotkey_ =
        HotkeyMonitor::create(in_.settings.hotkey().config, std::make_shared<SystemHotkeyEventTap>(source),
                              std::make_shared<SystemHotkeyKeyState>(source));
    std::weak_ptr<AudioRecorder> weakRecorder = recorder;
    hotkey_->onPressEarly = [weakRecorder] {
        if (auto r = weakRecorder.lock()) {
            r->startEarly();
        }
    };
    hotkey_->onReleaseEarly = [weakRecorder] {
        if (auto r = weakRecorder.lock()) {
            r->markRelease();
        }
    };
    // A press refused because other modifiers were held too is said on the
    // pill, naming them, not only in the log.
    hotkey_->onPressRejected = [noticeOverlay](const ModifierSet& others) {
        if (auto overlay = noticeOverlay.lock(); overlay && !others.empty()) {
            overlay->showPassingNotice(LinuxKeyCodes::refusedPressNotice(others),
                                       kRefusedPressNoticeDuration);
        }
    };

    // Layer 3 resolves through the backend selector; without one every
    // dictation takes the "unavailable" path and inserts the Layer-2 text.
    LLMSmoother::Config smootherConfig;
    smootherConfig.resolve = [](SmoothingBackendChoice, const std::stop_token&) {
        return BackendResolution::none();
    };
    if (in_.configureSmoother) {
        in_.configureSmoother(smootherConfig);
    }
    smootherConfig.timeout = std::chrono::milliseconds(8000);
    smootherConfig.isHelperBooting = in_.isHelperBooting ? in_.isHelperBooting : [] { return false; };
    std::weak_ptr<EngineFeedback> feedback = in_.engineFeedback;
    smootherConfig.onHelperBooting = [feedback] {
        MainThread::post([feedback] {
            if (auto banner = feedback.lock()) {
                banner->show(Layer3Smoothing::helperBootingNotice(), EngineBanner::Kind::info, std::nullopt,
                             std::chrono::seconds(8), false, std::nullopt);
            }
        });
    };
    llmSmoother_ = std::make_shared<LLMSmoother>(std::move(smootherConfig));
    lifecycleInfo(in_.configureSmoother
                      ? QStringLiteral("Layer-3 backends: resolved per dictation by the backend selector")
                      : QStringLiteral("Layer-3 backends: none; Layer 2 is built per dictation"));
}

void DictationAssembly::watchKeySource(KeySourceSettledHandler settled) {
    if (keySourceSettled_) {
        *keySourceSettled_ = std::move(settled);
    }
}

void DictationAssembly::setRecordGate(std::function<bool()> canRecordCheck,
                                      std::function<QString()> preCheckBlockedMessage) {
    canRecordCheck_ = std::move(canRecordCheck);
    preCheckBlockedMessage_ = std::move(preCheckBlockedMessage);
}

void DictationAssembly::buildRun(MainWindowPresenter& presenterRef, std::function<bool()> livePreviewActive) {
    QPointer<AppSettings> settings(&in_.settings);
    QPointer<MainWindowPresenter> presenter(&presenterRef);

    DictationStateMachine::Collaborators machineParts;
    machineParts.hotkey = hotkey_;
    machineParts.recorder = recorder_;
    machineParts.statusBar = in_.statusBar;
    machineParts.overlay = overlay_;
    machineParts.sounds = sounds_;
    machineParts.appSettings = &in_.settings;
    machineParts.engineFeedback = in_.engineFeedback;
    machineParts.captureLoss = FeedbackAssembly::captureLoss(recorder_);

    auto inspector = std::make_shared<FocusedFieldInspector>();
    QPointer<LexiconStore> lexicon(&in_.lexicon);
    // One capture per run, at its release; the worker and the finisher read
    // nothing else.
    auto captureRunContext = [settings, lexicon, inspector] {
        return captureDictationRunContext(settings.data(), lexicon.data(), inspector.get());
    };

    DictationStateMachine::Providers providers;
    providers.captureRunContext = captureRunContext;
    providers.canRecordCheck = canRecordCheck_;
    providers.preCheckBlockedMessage = preCheckBlockedMessage_;
    providers.onOpenSettings = [presenter] {
        if (presenter) {
            presenter->openSettingsSTT();
        }
    };
    providers.firstUseCaption = [settings]() -> std::optional<QString> {
        if (!settings) {
            return std::nullopt;
        }
        return firstUseCaption(settings->stt().backend, settings->layer3().smoothingBackendChoice);
    };
    providers.livePreviewActive = std::move(livePreviewActive);
    providers.isHelperBooting = in_.isHelperBooting;
    DictationStateMachine::Options machineOptions;
    machineOptions.discardNoticeDuration = std::chrono::seconds(3);
    machineOptions.scheduler = in_.scheduler;
    stateMachine_ = DictationStateMachine::create(std::move(machineParts), std::move(providers),
                                                  std::move(machineOptions));

    auto estimator = std::make_shared<NeuralVoiceActivityEstimator>(Paths::vadModelDir());
    VoiceActivityGate gate(estimator, 0.85f);
    if (in_.settings.audioInject().vadEnabled) {
        SerialQueue::runOnce("de.talvik.wortfunk.vad.prewarm", [gate] { gate.prewarm(); });
    }
    followVoiceActivityModel(estimator);

    auto smoothing = std::make_shared<LLMSmootherLayer3>(llmSmoother_);

    DictationLayerStages::Config stagesConfig;
    stagesConfig.smoother = smoothing;
    stagesConfig.scheduler = in_.scheduler;
    stagesConfig.adaptivePlan = promptBuilderPlan;
    auto textStages = std::make_shared<DictationLayerStages>(std::move(stagesConfig));

    QPointer<STTRuntimeStatusTracker> tracker(&in_.statusTracker);

    DictationRunFinisher::Collaborators finishParts;
    finishParts.historyStore = &in_.history;
    finishParts.lexiconSnapshotStore = &in_.lexiconSnapshots;
    finishParts.discardedAudio = &in_.discardedAudio;
    finishParts.stats = &in_.stats;
    finishParts.engineFeedback = in_.engineFeedback;
    finishParts.sounds = sounds_;
    auto pendingAudio = std::make_shared<PendingAudioStore>();
    finishParts.pendingAudio = pendingAudio;
    finishParts.onTranscribeSuccess = [tracker] {
        if (tracker) {
            tracker->recordSuccess();
        }
    };

    DesktopDelivery::Parts desktop;
    desktop.injector = injector_;
    desktop.scheduler = in_.scheduler;
    desktop.focusedFieldInspector = inspector;
    desktop.resultFallbackBus = &in_.resultFallbackBus;
    desktop.clipboard = QGuiApplication::clipboard();
    desktop.historyStore = &in_.history;
    desktop.engineFeedback = in_.engineFeedback;
    desktop.strictInjectionMode = [settings, strict = Setting<bool>(in_.settings, u"strictInjectionMode")] {
        return settings && strict.get();
    };
    desktop.ownPid = static_cast<std::int64_t>(::getpid());
    desktop.smoother = smoothing;
    const Setting<bool> shadowEnabled(in_.settings, u"layer3ShadowEnabled");
    const Setting<int> minTokens(in_.settings, u"layer3MinTokens");
    const Setting<SmoothingBackendChoice> backendChoice(in_.settings, u"smoothingBackendChoice");
    const Setting<bool> adaptive(in_.settings, u"layer3AdaptiveEnabled");
    desktop.shadowEnabled = [settings, shadowEnabled] { return settings && shadowEnabled.get(); };
    desktop.minTokens = [settings, minTokens] {
        return settings ? minTokens.get() : Layer3Settings{}.layer3MinTokens;
    };
    desktop.shadowRunSettings = [settings, backendChoice, minTokens, adaptive] {
        if (!settings) {
            const Layer3Settings defaults;
            return LLMSmoother::RunSettings{defaults.smoothingBackendChoice, defaults.layer3MinTokens,
                                            defaults.layer3AdaptiveEnabled};
        }
        return LLMSmoother::RunSettings{backendChoice.get(), minTokens.get(), adaptive.get()};
    };

    DictationRunFinisher::Delivery delivery;
    delivery.scheduler = in_.scheduler;
    delivery.route = DesktopDelivery::create(std::move(desktop));
    QPointer<HistoryStore> historyStore(&in_.history);
    delivery.applyRetranscription = [historyStore](const QUuid& id,
                                                   const std::shared_ptr<HistoryEntry>& fresh) {
        if (historyStore && fresh) {
            historyStore->applyRetranscription(id, *fresh);
        }
    };
    auto finishing = std::make_shared<DictationRunFinisher>(std::move(finishParts), std::move(delivery));

    DictationResultPipeline::Collaborators pipelineParts;
    pipelineParts.transcriber = in_.transcriber;
    pipelineParts.scheduler = in_.scheduler;
    pipelineParts.textStages = textStages;
    pipelineParts.finishing = finishing;
    pipelineParts.signalDetector =
        AudioSignalDetector(static_cast<float>(in_.settings.audioInject().silenceRmsThreshold));
    pipelineParts.voiceActivityGate = gate;
    pipelineParts.discardedAudio = &in_.discardedAudio;
    pipelineParts.historyStore = &in_.history;
    pipelineParts.engineFeedback = in_.engineFeedback;
    pipelineParts.sounds = sounds_;
    pipelineParts.captureRunContext = captureRunContext;
    pipelineParts.activeModelDownloads = in_.activeModelDownloads;
    pipelineParts.sttDeadline = STTDeadlinePolicy{30, 0.5, 3};
    pipelineParts.pendingAudio = pendingAudio;
    pipeline_ = DictationResultPipeline::create(std::move(pipelineParts));
    // A re-transcription asked for by a banner runs in the pipeline; entries
    // that leave the history take their held audio with them.
    std::weak_ptr<DictationResultPipeline> weakPipeline = pipeline_;
    in_.discardedAudio.onRetranscribe = [weakPipeline](const QUuid& entryID) {
        if (auto pipeline = weakPipeline.lock()) {
            pipeline->retranscribe(entryID);
        }
    };
    QPointer<DiscardedAudioStore> held(&in_.discardedAudio);
    std::weak_ptr<DictationRunFinisher> weakFinisher = finishing;
    in_.history.setOnEntriesRefreshed([held, weakFinisher](const QSet<QUuid>& ids) {
        if (held) {
            held->keepOnly(ids);
        }
        if (auto finisher = weakFinisher.lock()) {
            finisher->keepOnlyKeptAudio(ids);
        }
    });
    finisher_ = finishing;
    // What a quit, a logout or a crash cut short last time: history rows
    // with their recordings, ready for "Erneut transkribieren". Once the
    // stored entries are in, so that a row made at an earlier start is not
    // made twice.
    if (in_.history.isLoaded()) {
        restoreKeptAudio();
    } else {
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(&in_.history, &HistoryStore::loadedChanged, &connectionContext_,
                                 [this, once, history = QPointer<HistoryStore>(&in_.history)] {
                                     if (!history || !history->isLoaded()) {
                                         return;
                                     }
                                     QObject::disconnect(*once);
                                     restoreKeptAudio();
                                 });
    }

    orchestrator_ = std::make_unique<DictationOrchestrator>(stateMachine_, pipeline_, in_.transcriber);
}

void DictationAssembly::restoreKeptAudio() {
    if (!finisher_ || !in_.history.isLoaded()) {
        return;
    }
    ++keptAudioRestoresAsked_;
    std::weak_ptr<DictationResultPipeline> weakPipeline = pipeline_;
    finisher_->restoreKeptAudioInBackground(
        HistoryStore::defaultRetentionDays,
        [weakPipeline] {
            auto pipeline = weakPipeline.lock();
            return pipeline ? pipeline->inFlight().keptRunIDs() : QSet<QUuid>{};
        },
        [done = keptAudioRestoresDone_](const DictationRunFinisher::KeptAudioRestored&) { ++*done; });
}

void DictationAssembly::followVoiceActivityModel(
    const std::shared_ptr<NeuralVoiceActivityEstimator>& estimator) {
    if (in_.inventory == nullptr) {
        return;
    }
    // A model downloaded, replaced or deleted while running is what the next
    // dictation's gate uses.
    std::weak_ptr<NeuralVoiceActivityEstimator> weak = estimator;
    QPointer<AppSettings> settings(&in_.settings);
    const Setting<bool> vadEnabled(in_.settings, u"vadEnabled");
    ModelInventoryStore* inventory = in_.inventory;
    QObject::connect(inventory, &ModelInventoryStore::inventoryChanged, inventory,
                     [weak, settings, vadEnabled, inventory, known = inventory->inventory().vad]() mutable {
                         const ModelInventoryEntry now = inventory->inventory().vad;
                         auto model = weak.lock();
                         if (now == known || !model) {
                             return;
                         }
                         known = now;
                         model->reloadModel();
                         if (settings && vadEnabled.get()) {
                             SerialQueue::runOnce("de.talvik.wortfunk.vad.prewarm",
                                                  [model] { VoiceActivityGate(model).prewarm(); });
                         }
                     });
}

void DictationAssembly::wireSettings() {
    std::weak_ptr<RecordingOverlay> overlay = overlay_;
    std::weak_ptr<HotkeyMonitor> hotkey = hotkey_;
    std::weak_ptr<DictationStateMachine> machine = stateMachine_;
    QPointer<HotkeyLiveState> liveState(&in_.hotkeyLiveState);
    // The overlay's place and look.
    AppSettings::Changes& changes = in_.settings.changes();
    changes.ui.waveformPosition.connect([overlay](WaveformPosition position) {
        if (auto o = overlay.lock()) {
            o->setPosition(position);
        }
    });
    changes.ui.waveformStyle.connect([overlay](WaveformStyle style) {
        if (auto o = overlay.lock()) {
            o->setStyle(style);
        }
    });
    // A new chord applies at once.
    std::weak_ptr<KeyEventSource> keySource = keySource_;
    changes.hotkey.config.connect([hotkey, keySource](const HotkeyConfig& config) {
        auto monitor = hotkey.lock();
        if (!monitor) {
            return;
        }
        auto result = monitor->reconfigure(config);
        // A desktop shortcut knows only the chord it was bound with.
        if (auto source = keySource.lock();
            result && source && source->bindsChord() && monitor->isRunning()) {
            monitor->stop();
            result = monitor->start();
        }
        if (!result) {
            AppLog::systemLog(
                AppLog::Category::hotkey, AppLog::Level::error,
                QStringLiteral("reconfigure failed: %1").arg(hotkeyErrorCaseName(result.error())));
        }
    });
    // "wortfunk --toggle" from a desktop shortcut.
    LegacyBoot::setToggleHandler([machine] {
        if (auto m = machine.lock()) {
            m->handleToggleCommand();
        }
    });
    // The held keys for the views, then the state machine.
    hotkey_->onStateChange = [liveState, machine](const HotkeyPressState& state) {
        if (liveState) {
            liveState->setState(state);
        }
        if (auto m = machine.lock()) {
            m->handleHotkeyState(state);
        }
    };
}

} // namespace wf
