#pragma once

#include "History/HistoryCrypto.h"

#include <QString>
#include <expected>
#include <memory>

namespace wf {

class HistoryCryptoKeyStore;

// The process-wide slot for the field cipher. Until a persistent key is
// installed (and for the whole run when none can be had) it holds a cipher
// with a random key that exists only in this process. Every code path that
// seals or opens a history text takes `current()` at its start and keeps no
// reference beyond that operation. Any thread.
struct HistoryCryptoProvider {
    static std::shared_ptr<const HistoryCrypto> current();
    // Makes `crypto` current for every later call; marks the slot persistent.
    static void install(const HistoryCrypto& crypto);
    // True while the slot holds the per-run key.
    static bool isEphemeral();

    // The start-up installation: loads (or, when the store has none, creates)
    // the field key and installs it. When the key cannot be had the per-run
    // key stays, the failure is logged, and the returned error carries the
    // notice to show the user once. Call on the start-up thread before the
    // history store opens.
    static std::expected<void, HistoryCryptoError> installFrom(HistoryCryptoKeyStore& store);

    // Tests: back to a fresh per-run key.
    static void resetToEphemeralForTesting();
};

} // namespace wf
