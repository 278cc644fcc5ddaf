/*
 * Turns what the user does in the speech-engine settings into writes to the engine configuration,
 * the model folders and the inventory, and into one blocking request against the remote endpoint.
 * Choices, badges and sizes are worked out from the live settings, inventory and disk on each
 * call. Configuration writes go through backend_, whose observer announces that the test button
 * may have changed. The connection test takes copies and a token to a worker and returns through
 * the application object, where weak pointers decide who still hears the result. Deleting a model
 * ends with a request to rebuild the engine.
 */
#include "Supervision/STTBackendController.h"

#include "Crypto/KeychainStore.h"
#include "Models/ModelFolders.h"

#include "Foundation/Paths.h"
#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"
#include "Models/ModelCacheLocator.h"
#include "Models/ModelInventoryStore.h"
#include "Models/STTModelDownloadController.h"
#include "Platform/FileManagerReveal.h"
#include "Settings/AppSettings.h"
#include "Text/TextTrim.h"
#include "Transcription/RESTTranscriptionEngine.h"
#include "Transcription/STTRuntimeStatusTracker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <chrono>
#include <vector>

namespace wf {

namespace {

void settingsLog(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::settings, level, message);
}

QString keyService() {
    return QString::fromLatin1(STTBackendController::kKeyService);
}

QString keyAccount() {
    return QString::fromLatin1(STTBackendController::kKeyAccount);
}

} // namespace

STTBackendController::STTBackendController(AppSettings& appSettings, std::shared_ptr<KeychainStore> keychain,
                                           ModelInventoryStore& modelInventoryStore,
                                           STTModelDownloadController* downloads, EngineSwapper engineSwapper,
                                           std::shared_ptr<FileManagerRevealing> reveal,
                                           STTRuntimeStatusTracker* runtimeStatus, QObject* parent)
    : RemoteAPIBackendController(parent)
    , appSettings_(appSettings)
    , backend_(appSettings, u"stt-backend.json")
    , keychain_(std::move(keychain))
    , modelInventoryStore_(modelInventoryStore)
    , downloads_(downloads)
    , engineSwapper_(std::move(engineSwapper))
    , reveal_(std::move(reveal))
    , runtimeStatus_(runtimeStatus) {
    // The test button follows the engine configuration.
    backendObserver_ =
        SettingObserver(backend_, [this](const STTBackendConfig&) { Q_EMIT canRunConnectionTestChanged(); });
    // The connection test loads the key itself under this same service and account, so both places
    // must keep using keyService() and keyAccount().
    useKeychainItem(keychain_, keyService(), keyAccount(), QStringLiteral("STT"));
}

// Members are destroyed in reverse order of declaration, so backendObserver_ goes before the
// backend_ it observes.
STTBackendController::~STTBackendController() = default;

// Setting the same engine again, or clearing when nothing is pending, emits nothing.
void STTBackendController::setPendingSTTDelete(std::optional<LocalSTTEngine> engine) {
    if (engine == pendingSTTDelete_) {
        return;
    }
    // Stored before the signal, so a slot that reads pendingSTTDelete() sees the new value.
    pendingSTTDelete_ = engine;
    Q_EMIT pendingSTTDeleteChanged();
}

// The choice

STTBackendController::EffectiveSTTChoice STTBackendController::effectiveSTTChoice() const {
    const STTBackendConfig& backend = appSettings_.stt().backend;
    switch (backend.mode) {
    case STTEngineMode::remote:
        return EffectiveSTTChoice::remote;
    case STTEngineMode::appleSpeech:
        return EffectiveSTTChoice::apple;
    // Only this mode looks at localEngine; in the other modes the stored engine is the fallback
    // and does not show in the choice.
    case STTEngineMode::local:
        break;
    }
    // Every local engine other than parakeetTdtV3 shows as whisper, so a further LocalSTTEngine
    // value needs its own branch here.
    return backend.localEngine == LocalSTTEngine::parakeetTdtV3 ? EffectiveSTTChoice::parakeet
                                                                : EffectiveSTTChoice::whisper;
}

void STTBackendController::setEffectiveSTTChoice(EffectiveSTTChoice choice) {
    // Both writers start from the stored configuration and change one field, so the endpoint and
    // the remote model name are carried over.
    const auto writeMode = [this](STTEngineMode mode) {
        STTBackendConfig backend = backend_.get();
        backend.mode = mode;
        backend_.set(backend);
    };
    const auto writeLocalEngine = [this](LocalSTTEngine engine) {
        STTBackendConfig backend = backend_.get();
        backend.localEngine = engine;
        backend_.set(backend);
    };
    switch (choice) {
    case EffectiveSTTChoice::whisper:
        // Example: with remote mode and Parakeet stored, choosing Whisper first saves local mode
        // with Parakeet, then local mode with Whisper. Observers must cope with the state in
        // between.
        writeMode(STTEngineMode::local);
        writeLocalEngine(LocalSTTEngine::whisperLargeV3);
        break;
    case EffectiveSTTChoice::parakeet:
        writeMode(STTEngineMode::local);
        writeLocalEngine(LocalSTTEngine::parakeetTdtV3);
        break;
    // This choice and remote leave localEngine as it is, because it still names the fallback
    // engine.
    case EffectiveSTTChoice::apple:
        writeMode(STTEngineMode::appleSpeech);
        break;
    case EffectiveSTTChoice::remote:
        writeMode(STTEngineMode::remote);
        break;
    }
}

bool STTBackendController::isChoiceBroken(EffectiveSTTChoice choice) const {
    const ModelInventory inventory = modelInventoryStore_.inventory();
    switch (choice) {
    case EffectiveSTTChoice::whisper:
        return !inventory.entry(LocalSTTEngine::whisperLargeV3).verified;
    case EffectiveSTTChoice::parakeet:
        return !inventory.entry(LocalSTTEngine::parakeetTdtV3).verified;
    // The inventory is asked about local engines only, so these two are never reported as broken
    // here, even when the remote endpoint is missing.
    case EffectiveSTTChoice::apple:
    case EffectiveSTTChoice::remote:
        break;
    }
    return false;
}

// Badges and sizes

QList<BackendStatusBadge> STTBackendController::badges(LocalSTTEngine engine, bool isActive,
                                                       QList<BackendStatusBadge> base) const {
    // The verified entry decides, not the folder: bytes on disk without a verified entry still
    // show as missing.
    if (modelInventoryStore_.inventory().entry(engine).verified) {
        base << BackendStatusBadges::loaded(ModelCacheLocator().diskBytes(engine));
    } else {
        base << BackendStatusBadges::missing(QStringLiteral("nicht geladen"), isActive);
    }
    return base;
}

STTBackendController::InstalledModelInfo
STTBackendController::installedModelInfo(LocalSTTEngine engine) const {
    const ModelInventoryEntry entry = modelInventoryStore_.inventory().entry(engine);
    return {entry.verified, ModelCacheLocator().diskBytes(engine), entry.installedAt};
}

std::int64_t STTBackendController::totalDiskBytes() const {
    const ModelInventory inventory = modelInventoryStore_.inventory();
    const ModelCacheLocator locator;
    std::int64_t total = 0;
    for (LocalSTTEngine engine : kAllLocalSTTEngines) {
        // Unverified folders add nothing: with 3 GB verified and 1 GB unverified the total is 3
        // GB, although installedModelInfo() measures both.
        if (inventory.entry(engine).verified) {
            total += locator.diskBytes(engine);
        }
    }
    return total;
}

// Model folders

void STTBackendController::requestDownload(LocalSTTEngine engine) {
    if (downloads_ != nullptr) {
        downloads_->startDownload(engine);
    }
}

void STTBackendController::deleteSTTModel(LocalSTTEngine engine) {
    const ModelCacheLocator locator;
    // When deletion fails, the verified flag and the inventory entry stay, so the model keeps its
    // loaded badge.
    if (auto deleted = locator.deleteCache(engine); !deleted) {
        settingsLog(AppLog::Level::error, QStringLiteral("delete model failed: %1").arg(deleted.error()));
    } else {
        // Flag and entry go only after the folder. The other way round, a failed deletion would
        // leave a model on disk that the inventory calls missing.
        locator.clearVerifiedFlag(engine);
        modelInventoryStore_.updateEntry(
            engine, [](ModelInventoryEntry& entry) { entry = ModelInventoryEntry::empty(); });
        settingsLog(AppLog::Level::info, QStringLiteral("model removed: %1").arg(rawValue(engine)));
        AppLog::fileSink::settings(QStringLiteral("model removed: ") + rawValue(engine));
    }
    // The configured engine is rebuilt whatever the mode: it is the fallback
    // of the other modes.
    if (engine == appSettings_.stt().backend.localEngine && engineSwapper_) {
        // Calling an empty std::function throws, hence the engineSwapper_ test in the condition.
        engineSwapper_(engine);
    }
    // Cleared after a failure too, so the confirmation does not stay pending; the error itself
    // goes to the log.
    setPendingSTTDelete(std::nullopt);
}

void STTBackendController::revealSTTModelInFileManager(LocalSTTEngine engine) {
    if (!reveal_) {
        return;
    }
    const QString folder = ModelFolders::modelDir(engine);
    // Only the engine's own folder is tested for existence; the fallback path is handed over as it
    // is.
    reveal_->reveal(QFileInfo::exists(folder) ? folder
                                              : QDir(Paths::appSupport()).filePath(QStringLiteral("models")));
}

// Connection test

bool STTBackendController::canRunConnectionTest() const {
    // A test in flight makes this false, so the button cannot start a second one beside it. A
    // model name of spaces and tabs counts as empty.
    const STTBackendConfig& backend = appSettings_.stt().backend;
    return backend.mode == STTEngineMode::remote && backend.endpoint.has_value() &&
           !trimSpacesAndTabs(backend.model).isEmpty() &&
           connectionTestStatus().state != RemoteAPIConnectionTestStatus::Case::running;
}

void STTBackendController::runConnectionTest() {
    // A copy, unlike the reference in canRunConnectionTest(): the worker reads it while the GUI
    // thread may change the settings.
    const STTBackendConfig backend = appSettings_.stt().backend;
    // Tested here as well because a caller need not have asked canRunConnectionTest(), and the
    // worker dereferences the endpoint without another check.
    if (!backend.endpoint || backend.model.isEmpty()) {
        setConnectionTestStatus(
            RemoteAPIConnectionTestStatus::failure(QStringLiteral("Endpoint oder Modell fehlt.")));
        return;
    }
    // The token travels with the request and returns in finishConnectionTest(), which ties the
    // result to this run.
    const std::uint64_t token = startConnectionTest();

    // The section may be closed while the request waits. The pointer is tested only on the GUI
    // thread, where the section is destroyed, so the test and the use cannot be split by its
    // destruction.
    QPointer<STTBackendController> self(this);
    // Results are posted to the application rather than to this object; a call posted to a
    // destroyed section would be lost, and the runtime status with it.
    auto* app = QCoreApplication::instance();
    // Taken before the worker starts, so the latency shown includes starting it and reading the
    // keyring, not just the request.
    const auto started = std::chrono::steady_clock::now();
    // The request blocks for up to the limit: it runs on a worker of its own.
    // The key is read there too: the keyring may take seconds.
    SerialQueue::runOnce("de.talvik.wortfunk.stt.conntest", [keychain = keychain_, backend, self,
                                                             runtimeStatus = runtimeStatus_, app, started,
                                                             token] {
        // Stays empty without a keychain, after a failed load and when no key is stored; the
        // request goes out in each case.
        std::optional<QString> key;
        if (keychain) {
            if (auto loaded = keychain->load(keyService(), keyAccount())) {
                key = *loaded;
            }
        }
        // A separate engine made for this one request, so the test leaves the engine used for
        // dictation alone.
        auto engine = std::make_shared<RESTTranscriptionEngine>(
            *backend.endpoint, backend.model, QStringLiteral("de"), [key] { return key; },
            QStringLiteral("Remote STT (") + backend.model + QLatin1Char(')'), kConnectionTestTimeoutSeconds);
        // One second of silence at 16000 samples per second. The returned text is not looked at;
        // only success or failure counts.
        const std::vector<float> silence(16000, 0.0F);
        auto result = engine->request(silence, std::nullopt, {});
        // The steady clock does not jump when the system time is set. The cast cuts off fractions:
        // 1234.9 ms becomes 1234.
        const auto latencyMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                .count());
        // Without an application object there is no event loop to deliver to, so the result is
        // dropped.
        if (app == nullptr) {
            return;
        }
        RemoteAPIConnectionTestStatus status =
            result ? RemoteAPIConnectionTestStatus::success(latencyMs)
                   : RemoteAPIConnectionTestStatus::failure(result.error().userText());
        QMetaObject::invokeMethod(
            app,
            [self, runtimeStatus, succeeded = result.has_value(), token, status = std::move(status)] {
                // Also when the settings section is gone: the engine works again.
                if (succeeded && runtimeStatus) {
                    // A failed test leaves the tracker untouched and so adds no runtime failure of
                    // its own.
                    runtimeStatus->recordSuccess();
                }
                if (self) {
                    self->finishConnectionTest(token, status);
                }
            },
            Qt::QueuedConnection);
    });
}

} // namespace wf
