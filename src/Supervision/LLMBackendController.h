#pragma once

#include "Settings/RemoteAPIBackendController.h"

#include <QString>
#include <memory>

namespace wf {

class AppSettings;
class KeychainStore;

// The settings-side controller of the remote smoothing backend: keeps its API
// key in the keyring (item "de.talvik.wortfunk.rest.llm" / "api-key") and
// tests the configured endpoint with one short request. Endpoint and model are
// edited in the settings' Layer-3 group; this controller only reads them.
//
// GUI thread only; the keyring is asked on workers (the connection test reads
// the key on its own). The key is never logged or shown, only its mask. Who
// shows whether a key is stored follows the item in the keyring the
// application hands out (`ObservedKeychain`).
class LLMBackendController final : public RemoteAPIBackendController {
    Q_OBJECT

public:
    static constexpr const char* kKeychainService = "de.talvik.wortfunk.rest.llm";
    static constexpr const char* kKeychainAccount = "api-key";
    // What the connection test sends and how long it waits.
    static constexpr const char* kTestSystemPrompt = "Antworte mit dem einzelnen Wort 'pong'.";
    static constexpr const char* kTestText = "ping";
    static constexpr double kTestTimeoutSeconds = 10;

    // Does not read the keyring: the view calls refreshStoredAPIKeyState()
    // when it is shown.
    LLMBackendController(AppSettings& appSettings, std::shared_ptr<KeychainStore> keychain,
                         QObject* parent = nullptr);

    // The choice is `remote`, an endpoint is set, the model is not blank
    // (blanks and tabs) and no test runs. A stored key plays no part.
    bool canRunConnectionTest() const override;

    // Sends "ping" with the fixed system prompt to the configured endpoint and
    // model (10 s). Any answer is a success with its latency; a failure carries
    // the error's text form. A test in flight is never cancelled: it writes its
    // result when it ends, unless the controller is gone or an edit or a
    // newer test came in between.
    void runConnectionTest() override;

private:
    AppSettings& appSettings_;
    std::shared_ptr<KeychainStore> keychain_;
};

} // namespace wf
