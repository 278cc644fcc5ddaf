/*
 * Tests the remote smoothing endpoint without blocking the GUI thread. runConnectionTest copies
 * the remote settings and takes a token, a one-off worker reads the key and sends the request, and
 * the outcome is posted back to the main thread with that token. The worker reaches the controller
 * only through a guarded pointer, so the controller may be destroyed while a test runs.
 */
#include "Supervision/LLMBackendController.h"

#include "Crypto/KeychainStore.h"
#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"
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

} // namespace

LLMBackendController::LLMBackendController(AppSettings& appSettings, std::shared_ptr<KeychainStore> keychain,
                                           QObject* parent)
    : RemoteAPIBackendController(parent)
    , appSettings_(appSettings)
    , keychain_(std::move(keychain)) {
    // Choice, endpoint and model decide whether the test may run.
    connect(&appSettings_, &AppSettings::layer3Changed, this,
            &LLMBackendController::canRunConnectionTestChanged);
    useKeychainItem(keychain_, service(), account(), QStringLiteral("LLM"));
}

bool LLMBackendController::canRunConnectionTest() const {
    const auto& layer3 = appSettings_.layer3();
    const auto& remote = layer3.smoothingRemote;
    return layer3.smoothingBackendChoice == SmoothingBackendChoice::remote && remote.endpoint.has_value() &&
           !SmoothingBackendKind::trimHorizontalWhitespace(remote.model).isEmpty() &&
           connectionTestStatus().state != RemoteAPIConnectionTestStatus::Case::running;
}

void LLMBackendController::runConnectionTest() {
    // A copy, so edits made during the test do not change what is sent and the worker never reads
    // the live settings.
    const SmoothingRemoteConfig remote = appSettings_.layer3().smoothingRemote;
    // Checked here as well because nothing forces a caller to ask canRunConnectionTest() first,
    // and the worker dereferences the endpoint.
    if (!remote.endpoint || remote.model.isEmpty()) {
        setConnectionTestStatus(
            RemoteAPIConnectionTestStatus::failure(QStringLiteral("Endpoint oder Modell fehlt.")));
        return;
    }
    const std::uint64_t token = startConnectionTest();

    // Taken before the worker starts, so the reported latency includes the keyring read: 300 ms
    // there and 200 ms for the request show as 500 ms.
    const auto start = std::chrono::steady_clock::now();
    QPointer<LLMBackendController> self(this);
    // The key is read on the test's worker too: the keyring may take seconds.
    SerialQueue::runOnce("de.talvik.wortfunk.llm-connection-test", [keychain = keychain_, remote, self, start,
                                                                    token] {
        const auto finish = [self, token](RemoteAPIConnectionTestStatus status) {
            // The pointer is tested on the main thread, where the controller lives, so it cannot
            // vanish between the test and the call.
            MainThread::post([self, token, status = std::move(status)] {
                if (self) {
                    self->finishConnectionTest(token, status);
                }
            });
        };
        const auto stored = keychain->load(service(), account());
        if (!stored) {
            // Testing without the key the user saved would report a misleading
            // refusal by the endpoint.
            finish(RemoteAPIConnectionTestStatus::failure(stored.error().userText()));
            return;
        }
        // Stays optional: a keyring read that succeeds without finding a key lets the test go on.
        const std::optional<QString> key = *stored;
        // A throwaway backend with a fixed prompt and no adaptive builder; the one serving
        // dictation is not involved.
        RemoteSmoothingBackend backend(RemoteSmoothingBackend::Config{
            *remote.endpoint,
            remote.model,
            SystemPromptBuilders{[] { return QString::fromUtf8(kTestSystemPrompt); }, {}},
            [key] { return std::optional<QString>(key); },
            kTestTimeoutSeconds,
        });
        const auto answer = backend.smooth(QString::fromLatin1(kTestText));
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        finish(answer ? RemoteAPIConnectionTestStatus::success(static_cast<int>(elapsed))
                      : RemoteAPIConnectionTestStatus::failure(answer.error().textForm()));
    });
}

} // namespace wf
