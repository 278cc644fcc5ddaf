#pragma once

#include <QObject>

namespace wf {

// The application-wide notice that the remote smoothing key was saved or
// deleted ("de.talvik.wortfunk.llmBackendKeychainDidChange"). Whoever shows
// whether the remote backend has a key connects to `didChange` of the one
// instance; connections made from another thread are queued there.
class LLMBackendKeychainNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kName = "de.talvik.wortfunk.llmBackendKeychainDidChange";

    static LLMBackendKeychainNotifier& instance();
    // Emits `didChange` on the caller's thread.
    static void post();

Q_SIGNALS:
    void didChange();

private:
    LLMBackendKeychainNotifier() = default;
};

} // namespace wf
