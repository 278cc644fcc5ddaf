#include "Supervision/LLMBackendKeychainNotifier.h"

namespace wf {

LLMBackendKeychainNotifier& LLMBackendKeychainNotifier::instance() {
    static auto* notifier = new LLMBackendKeychainNotifier; // never destroyed: safe at exit
    return *notifier;
}

void LLMBackendKeychainNotifier::post() {
    Q_EMIT instance().didChange();
}

} // namespace wf
