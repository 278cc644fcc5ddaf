/*
 * Wires backend selection to the settings, the lexicon, the keyring and the GUI. Changes on the
 * GUI thread are copied into a mutex-guarded snapshot, which the callbacks of the selector and the
 * smoother read from whatever thread they run on. build() comes first, for it creates the selector
 * that the smoother's hooks, the supervisor and the health monitor take over; buildHealth() comes
 * before attachQwenDownload(), which uses the monitor. Warm-ups and prompt previews run on one-off
 * queues and hold the selector weakly, so they do nothing once it is gone.
 */
#include "Bootstrap/Layer3BackendAssembly.h"

#include "Foundation/SerialQueue.h"
#include "Models/LLMModelDownloadController.h"

#include "Crypto/KeychainStore.h"
#include "Crypto/ObservedKeychain.h"
#include "Layer3/LlamaCppBackend.h"
#include "Layer3/LlamaServerMemoryProbe.h"
#include "Layer3/SystemFMAvailabilityProbe.h"
#include "Lexicon/LexiconStore.h"
#include "Logging/AppLog.h"
#include "Settings/AppSettings.h"
#include "Settings/Setting.h"
#include "Supervision/LLMBackendController.h"
#include "Supervision/SmoothingBackendSupervisor.h"
#include "Supervision/SmoothingHealthMonitor.h"
#include "WortfunkLlama/LlamaPromptStateFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>

namespace wf {

Layer3BackendAssembly::Layer3BackendAssembly(Input input)
    : in_(std::move(input)) {}

Layer3BackendAssembly::~Layer3BackendAssembly() = default;

void Layer3BackendAssembly::republish() {
    // The terms are collected before the lock is taken, so a worker reading the snapshot waits for
    // the two assignments below but not for the walk through the lexicon. An entry without IPA
    // gets an empty string.
    std::vector<BackendSelector::LexiconTerm> terms;
    for (const LexiconEntry& entry : in_.lexicon.entries())
        terms.push_back(
            {.term = entry.term, .ipa = entry.ipa.value_or(QString()), .isProtected = entry.isProtected});
    std::lock_guard lock(snapshot_->mutex);
    snapshot_->settings = in_.settings.layer3();
    snapshot_->lexicon = std::move(terms);
}

void Layer3BackendAssembly::build() {
    // The first snapshot is filled directly, because the signals connected next report only later
    // changes.
    republish();
    connect(&in_.settings, &AppSettings::layer3Changed, this, &Layer3BackendAssembly::republish);
    connect(&in_.lexicon, &LexiconStore::librariesChanged, this, &Layer3BackendAssembly::republish);
    // What the system prompt is made of; each change is seen after the
    // republish above (connection order).
    promptSettle_ = new QTimer(this);
    promptSettle_->setSingleShot(true);
    promptSettle_->setInterval(std::chrono::seconds(1));
    connect(promptSettle_, &QTimer::timeout, this, &Layer3BackendAssembly::systemPromptMayHaveChanged);
    // Starting a running single-shot timer restarts it, so a burst of changes leads to one
    // warm-up: changes at 0 s, 0.4 s and 0.9 s give a single timeout at about 1.9 s.
    const auto settle = [timer = promptSettle_] { timer->start(); };
    connect(&in_.settings, &AppSettings::layer3Changed, promptSettle_, settle);
    connect(&in_.lexicon, &LexiconStore::librariesChanged, promptSettle_, settle);
    // An activation store that was not yet open when the input was made leaves this pointer empty
    // for good, and its changes then start no timer. Layer3Assembly::build() therefore has to run
    // before its activations() goes into the input.
    if (auto activations = in_.activations.lock())
        connect(activations.get(), &PromptModuleActivationStore::stateChanged, promptSettle_, settle);

    // Beside the models folder, in the application's data folder.
    promptStateDir_ = in_.modelsDir.isEmpty()
                          ? QString()
                          : QDir::cleanPath(in_.modelsDir + QStringLiteral("/../llama-prompt-state"));
    // With "/data/models" as the models folder, the path cleaned above is
    // "/data/llama-prompt-state". Without a models folder it is empty and the sweep returns at
    // once.
    removeStalePromptStates();

    // The selector's callbacks capture these weak pointers and not `this`. When the owner is gone
    // they answer with default settings, no key or an empty lexicon. The memory probe, in
    // contrast, is passed by address and must live as long as the selector uses it.
    std::weak_ptr<Snapshot> snapshot = snapshot_;
    std::weak_ptr<KeychainStore> keychain = in_.keychain;
    const std::optional<QString> helper = in_.helperExecutable;
    selector_ = std::make_shared<BackendSelector>(BackendSelector::Config{
        .settings =
            [snapshot] {
                auto held = snapshot.lock();
                if (!held)
                    return Layer3Settings{};
                std::lock_guard lock(held->mutex);
                return held->settings;
            },
        .remoteAPIKey = [keychain]() -> std::optional<QString> {
            auto store = keychain.lock();
            if (!store)
                return std::nullopt;
            auto loaded = store->load(QString::fromLatin1(LLMBackendController::kKeychainService),
                                      QString::fromLatin1(LLMBackendController::kKeychainAccount));
            // A keyring failure and a missing item both become "no key" here; the selector cannot
            // tell them apart.
            return loaded ? *loaded : std::nullopt;
        },
        .activeLexicon =
            [snapshot] {
                auto held = snapshot.lock();
                if (!held)
                    return std::vector<BackendSelector::LexiconTerm>{};
                std::lock_guard lock(held->mutex);
                return held->lexicon;
            },
        .activationState = [activations = in_.activations]() -> std::optional<PromptModuleActivationState> {
            if (auto store = activations.lock())
                return store->state();
            return std::nullopt;
        },
        .modelsDir = in_.modelsDir,
        .promptStateDir = promptStateDir_,
        .helperExecutable = [helper] { return std::optional<QString>(helper); },
        .helperMemoryProbe = &in_.memoryProbe,
        .fmProbe = std::make_shared<SystemFMAvailabilityProbe>(),
        .qwenProbe = nullptr,
        .ramProbe = nullptr,
        .backendFactory = nullptr,
        .gemmaCrashLoop = nullptr,
        .qwenLoadStatus = nullptr,
        .memory = in_.memory,
    });
}

void Layer3BackendAssembly::removeStalePromptStates() const {
    if (promptStateDir_.isEmpty()) {
        return;
    }
    // A few file headers and stats, but never on the GUI thread.
    SerialQueue::runOnce("de.talvik.wortfunk.prompt-state-sweep", [folder = promptStateDir_.toStdString()] {
        // The job owns a copy of the folder path and touches no member, so it may still be running
        // when this object is destroyed.
        for (const std::string& path : LlamaPromptStateFile::removeStale(folder)) {
            AppLog::systemLog(AppLog::Category::postprocess, AppLog::Level::info,
                              QStringLiteral("prompt state of a removed model deleted: %1")
                                  .arg(QString::fromStdString(path)));
        }
    });
}

void Layer3BackendAssembly::systemPromptMayHaveChanged() {
    // The choice is read on the GUI thread and captured by value, so the worker never reads the
    // settings object itself.
    const SmoothingBackendChoice choice = in_.settings.layer3().smoothingBackendChoice;
    if (choice == SmoothingBackendChoice::off)
        return;
    // A resolution may start or tear down a helper: never on the GUI thread.
    // The warm-up itself runs in the backend at low priority; a newer one
    // stops an older one.
    SerialQueue::runOnce(
        "de.talvik.wortfunk.prompt-warm-up",
        [weakSelector = std::weak_ptr<BackendSelector>(selector_), warmed = warmedPrompt_, choice] {
            const auto selector = weakSelector.lock();
            if (!selector)
                return;
            const BackendResolution resolution = selector->resolve(choice);
            if (!resolution.backend)
                return;
            const std::optional<QString> prompt = resolution.backend->previewSystemPrompt();
            {
                // Comparing and recording happen under one lock, so of two overlapping jobs with
                // the same new prompt only the first goes on to prepare(). The lock is released
                // before prepare() is called. Only the latest prompt is remembered: going from A
                // to B and back to A warms three times.
                std::lock_guard lock(warmed->first);
                if (!prompt || warmed->second == prompt)
                    return;
                warmed->second = prompt;
            }
            (void)resolution.backend->prepare({});
        });
}

void Layer3BackendAssembly::warmInProcessModel(Warm when) {
    const SmoothingBackendChoice choice = in_.settings.layer3().smoothingBackendChoice;
    // The helper's choice is prepared by the supervisor (its stand-in too);
    // "off" and the remote endpoint have no model here.
    if (choice == SmoothingBackendChoice::off || choice == SmoothingBackendChoice::remote ||
        choice == SmoothingBackendChoice::llamaCppHighQuality)
        return;
    // A resolution is never made on the GUI thread; loading and the warm-up
    // run on the backend's queues.
    SerialQueue::runOnce(
        "de.talvik.wortfunk.prompt-warm-up",
        [weakSelector = std::weak_ptr<BackendSelector>(selector_), choice, when] {
            const auto selector = weakSelector.lock();
            if (!selector)
                return;
            const BackendResolution resolution = selector->resolve(choice);
            // The choice says what was asked for, actualKind what the resolution gave. A fallback
            // of another kind is not the in-process model and is left alone.
            if (!resolution.backend || resolution.actualKind != SmoothingBackendKind::llamaCppQwen34B())
                return;
            // With whenUnloaded, a loaded model ends the job here. With always, prepare() is
            // called even then, since the system prompt may still need decoding. A backend that is
            // not a LlamaCppBackend gives null, so its load state is unknown and it is prepared in
            // both cases.
            const auto* inProcess = dynamic_cast<const LlamaCppBackend*>(resolution.backend.get());
            if (when == Warm::whenUnloaded && inProcess != nullptr && inProcess->hasModel())
                return;
            (void)resolution.backend->prepare({});
        });
}

void Layer3BackendAssembly::configureSmoother(LLMSmoother::Config& config) const {
    // Unlike the queued jobs, these hooks hold the selector strongly: a smoother with this config
    // keeps it alive. Calling this before build() would capture a null selector, which the hooks
    // dereference without a check.
    std::shared_ptr<BackendSelector> selector = selector_;
    // The stop token is not passed on, so a stop request does not cut a resolution short.
    config.resolve = [selector](SmoothingBackendChoice choice, const std::stop_token&) {
        return selector->resolve(choice);
    };
    config.resolveAnchor = [selector](const std::stop_token&) { return selector->resolveAnchor(); };
    config.onBackendSucceeded = [selector](const SmoothingBackendKind& kind) {
        selector->releaseAnchor(kind);
    };
    std::weak_ptr<Snapshot> snapshot = snapshot_;
    config.settings = [snapshot] {
        auto held = snapshot.lock();
        if (!held)
            return LLMSmoother::RunSettings{};
        // All three values are read under one lock, so a run cannot mix the choice of one snapshot
        // with the token limit of another.
        std::lock_guard lock(held->mutex);
        const Layer3Settings& l3 = held->settings;
        return LLMSmoother::RunSettings{l3.smoothingBackendChoice, l3.layer3MinTokens,
                                        l3.layer3AdaptiveEnabled};
    };
}

void Layer3BackendAssembly::attachSupervisor() {
    supervisor_ = std::make_unique<SmoothingBackendSupervisor>(selector_);
    supervisor_->attach(in_.settings);
}

namespace {

// The Qwen model's download controller as the health monitor reads it.
class QwenControllerDownloadStatus final : public QwenDownloadStatus {
public:
    explicit QwenControllerDownloadStatus(const LLMModelDownloadController& controller)
        : controller_(controller) {}

    QwenDownloadState qwenDownloadState() const override {
        const LLMModelDownloadState state = controller_.state();
        switch (state.kind) {
        case LLMModelDownloadState::Kind::notInstalled:
            return {QwenDownloadState::Case::notInstalled};
        case LLMModelDownloadState::Kind::downloading:
            // Only a running download carries a fraction; the other states are returned without
            // one.
            return {QwenDownloadState::Case::downloading, state.fractionCompleted};
        case LLMModelDownloadState::Kind::verifying:
            return {QwenDownloadState::Case::verifying};
        case LLMModelDownloadState::Kind::installed:
            return {QwenDownloadState::Case::installed};
        case LLMModelDownloadState::Kind::failed:
            return {QwenDownloadState::Case::failed};
        }
        return {};
    }

private:
    // Held by reference: the controller must outlive this adapter.
    const LLMModelDownloadController& controller_;
};

} // namespace

void Layer3BackendAssembly::attachQwenDownload(LLMModelDownloadController& qwen) {
    // The monitor is given a bare pointer to the adapter, so this member is what keeps the adapter
    // alive.
    qwenDownload_ = std::make_unique<QwenControllerDownloadStatus>(qwen);
    SmoothingHealthMonitor* monitor = healthMonitor_.get();
    connect(&qwen, &LLMModelDownloadController::stateChanged, monitor,
            &SmoothingHealthMonitor::downloadStateChanged);
    monitor->attachDownloadStatus(&qwen, qwenDownload_.get());
    // A deleted model leaves no saved prompt state behind.
    connect(&qwen, &LLMModelDownloadController::stateChanged, this, [this, &qwen] {
        // Only "not installed" starts the sweep; downloading, verifying, installed and failed
        // leave the folder untouched.
        if (qwen.state().kind == LLMModelDownloadState::Kind::notInstalled) {
            removeStalePromptStates();
        }
    });
}

HistoryStore::CompareUserPromptResolver Layer3BackendAssembly::compareUserPromptResolver() const {
    std::weak_ptr<BackendSelector> weakSelector = selector_;
    return [weakSelector,
            backendChoice = Setting<SmoothingBackendChoice>(in_.settings, u"smoothingBackendChoice")](
               const HistoryStore::PromptReply& reply) {
        // Asked for at each call, so a resolver handed out once follows later changes of the
        // setting.
        const SmoothingBackendChoice choice = backendChoice.get();
        if (choice == SmoothingBackendChoice::appleFM || choice == SmoothingBackendChoice::off) {
            // This reply comes before the resolver returns, while the worker's reply comes later
            // through the event loop. Callers must cope with both orders.
            reply(std::nullopt);
            return;
        }
        // A resolution may start or tear down a helper: never on the GUI thread.
        SerialQueue::runOnce("de.talvik.wortfunk.compare-prompt", [weakSelector, choice, reply] {
            // Stays empty when the selector is gone or no backend resolves; the reply is posted
            // all the same, so the asker is not left waiting.
            std::optional<QString> prompt;
            if (const auto selector = weakSelector.lock()) {
                const BackendResolution resolution = selector->resolve(choice);
                if (resolution.backend) {
                    prompt = resolution.backend->previewSystemPrompt();
                }
            }
            // The application object serves as the context because it lives on the GUI thread; the
            // queued call runs the reply there and not on this worker.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [reply, prompt] { reply(prompt); }, Qt::QueuedConnection);
        });
    };
}

void Layer3BackendAssembly::buildHealth() {
    std::shared_ptr<BackendSelector> selector = selector_;
    healthMonitor_ = std::make_unique<SmoothingHealthMonitor>(
        in_.settings,
        SmoothingHealthMonitor::Config{
            .resolve = [selector](SmoothingBackendChoice choice) { return selector->resolve(choice); },
            .qwenProbe = std::make_shared<DiskQwenInstallationProbe>(in_.modelsDir),
            .runTask = nullptr,
            .helperBootFailed =
                [selector] { return selector->gemmaCrashLoop().lastBootSucceeded() == false; },
            .qwenLoadFailure = [selector] { return selector->qwenLoadStatus().failure(); },
        });
    SmoothingHealthMonitor* monitor = healthMonitor_.get();
    if (in_.keyringChanges != nullptr) {
        // Follows the same service and account that the selector's remoteAPIKey callback loads, so
        // the monitor hears of exactly the item in use. Both places must change together.
        in_.keyringChanges->followItem(QString::fromLatin1(LLMBackendController::kKeychainService),
                                       QString::fromLatin1(LLMBackendController::kKeychainAccount), monitor,
                                       [monitor] { monitor->apiKeyChanged(); });
    }
    // Without a QGuiApplication, as in a console run, the cast gives null and no refresh on
    // activation is wired.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, monitor,
                [monitor](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        monitor->applicationBecameActive();
                });
    }
    // Both observers are called on the helper's threads: they hop over.
    QPointer<SmoothingHealthMonitor> weak(monitor);
    // Turns a method of the monitor into an observer that merely posts. With crashLoopChanged, for
    // example, the helper's thread queues the call and returns, and the method runs later on the
    // monitor's own thread.
    const auto onGuiThread = [weak](void (SmoothingHealthMonitor::*trigger)()) {
        return [weak, trigger] {
            QObject* target = weak.data();
            if (!target)
                return;
            QMetaObject::invokeMethod(
                target,
                [weak, trigger] {
                    if (weak)
                        (weak.data()->*trigger)();
                },
                Qt::QueuedConnection);
        };
    };
    // The observers are not removed here, and the smoother's hooks can keep the selector alive
    // longer than the monitor. That is why they hold the monitor through a QPointer.
    selector_->gemmaCrashLoop().addObserver(onGuiThread(&SmoothingHealthMonitor::crashLoopChanged));
    selector_->gemmaCrashLoop().addBootObserver(onGuiThread(&SmoothingHealthMonitor::helperBootEnded));
    selector_->qwenLoadStatus().addObserver(onGuiThread(&SmoothingHealthMonitor::qwenLoadEnded));
}

} // namespace wf
