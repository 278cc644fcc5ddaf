#include "Supervision/LLMBackendController.h"

#include "Crypto/KeychainStore.h"
#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"
#include "PostProcessing/Smoothing/RemoteSmoothingBackend.h"
#include "PostProcessing/Smoothing/SmoothingBackendKind.h"
#include "Settings/AppSettings.h"

#include <QPointer>
#include <chrono>

namespace wf {

namespace {

QString service() {
    return QString::fromLatin1(LLMBackendController::kKeychainService);
}

QString account() {
    return QString::fromLatin1(LLMBackendController::kKeychainAccount);
}

void logSettings(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::settings, level, message);
}

} // namespace

LLMBackendController::LLMBackendController(AppSettings& appSettings, std::shared_ptr<KeychainStore> keychain,
                                           QObject* parent)
    : RemoteAPIBackendController(parent)
    , appSettings_(appSettings)
    , keychain_(std::move(keychain)) {
    // Choice, endpoint and model decide whether the test may run.
    connect(&appSettings_, &AppSettings::layer3Changed, this,
            &LLMBackendController::canRunConnectionTestChanged);
}

bool LLMBackendController::canRunConnectionTest() const {
    const auto& layer3 = appSettings_.layer3();
    const auto& remote = layer3.smoothingRemote;
    return layer3.smoothingBackendChoice == SmoothingBackendChoice::remote && remote.endpoint.has_value() &&
           !SmoothingBackendKind::trimHorizontalWhitespace(remote.model).isEmpty() &&
           connectionTestStatus().state != RemoteAPIConnectionTestStatus::Case::running;
}

void LLMBackendController::refreshStoredAPIKeyState() {
    const auto stored = keychain_->load(service(), account());
    if (!stored) {
        // The keyring gave no answer: what is shown stays as it was.
        logSettings(AppLog::Level::warning,
                    QStringLiteral("LLM API-Key state unknown: %1").arg(stored.error().logText));
        return;
    }
    setStoredAPIKey(*stored);
}

void LLMBackendController::saveAPIKey() {
    const QString key = pendingAPIKey().trimmed();
    if (key.isEmpty()) {
        return;
    }
    if (const auto saved = keychain_->save(service(), account(), key); !saved) {
        logSettings(AppLog::Level::error,
                    QStringLiteral("LLM API-Key save failed: %1").arg(saved.error().logText));
        return;
    }
    setPendingAPIKey(QString());
    refreshStoredAPIKeyState();
    logSettings(AppLog::Level::notice, QStringLiteral("LLM API-Key in Keychain gespeichert"));
    AppLog::fileSink::settings(QStringLiteral("LLM API-Key gespeichert (Keychain)"));
}

void LLMBackendController::deleteAPIKey() {
    if (const auto removed = keychain_->remove(service(), account()); !removed) {
        logSettings(AppLog::Level::error,
                    QStringLiteral("LLM API-Key delete failed: %1").arg(removed.error().logText));
        return;
    }
    refreshStoredAPIKeyState();
    logSettings(AppLog::Level::notice, QStringLiteral("LLM API-Key aus Keychain gelöscht"));
    AppLog::fileSink::settings(QStringLiteral("LLM API-Key gelöscht (Keychain)"));
}

void LLMBackendController::runConnectionTest() {
    const SmoothingRemoteConfig remote = appSettings_.layer3().smoothingRemote;
    if (!remote.endpoint || remote.model.isEmpty()) {
        setConnectionTestStatus(
            RemoteAPIConnectionTestStatus::failure(QStringLiteral("Endpoint oder Modell fehlt.")));
        return;
    }
    const std::uint64_t token = startConnectionTest();

    const auto stored = keychain_->load(service(), account());
    if (!stored) {
        // Testing without the key the user saved would report a misleading
        // refusal by the endpoint.
        setConnectionTestStatus(RemoteAPIConnectionTestStatus::failure(stored.error().userText()));
        return;
    }
    const std::optional<QString> key = *stored;
    auto backend = std::make_shared<RemoteSmoothingBackend>(RemoteSmoothingBackend::Config{
        *remote.endpoint,
        remote.model,
        SystemPromptBuilders{[] { return QString::fromUtf8(kTestSystemPrompt); }, {}},
        [key] { return std::optional<QString>(key); },
        kTestTimeoutSeconds,
    });

    const auto start = std::chrono::steady_clock::now();
    QPointer<LLMBackendController> self(this);
    SerialQueue::runOnce("de.talvik.wortfunk.llm-connection-test", [backend, self, start, token] {
        const auto answer = backend->smooth(QString::fromLatin1(kTestText));
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        auto status = answer ? RemoteAPIConnectionTestStatus::success(static_cast<int>(elapsed))
                             : RemoteAPIConnectionTestStatus::failure(answer.error().textForm());
        MainThread::post([self, token, status = std::move(status)] {
            if (self) {
                self->finishConnectionTest(token, status);
            }
        });
    });
}

} // namespace wf
