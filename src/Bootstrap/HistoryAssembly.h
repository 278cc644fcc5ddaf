#pragma once

#include "Crypto/KeychainStore.h"
#include "Dictation/DiscardedAudioStore.h"
#include "History/HistoryDefaults.h"
#include "History/HistoryStore.h"
#include "History/LexiconSnapshotStore.h"

#include <expected>
#include <memory>

namespace wf {

class EngineFeedback;
class UserDefaults;

// The history feature of the composition root (boot phase "installCrypto"):
// the statistics, the history key from the keychain, the history store over
// the user defaults and the lexicon snapshots. Builds and owns them. Main
// thread.
class HistoryAssembly {
public:
    struct Input {
        KeychainStore& keychain;
        UserDefaults& defaults;
        std::shared_ptr<EngineFeedback> engineFeedback; // the per-launch-key notice
    };

    explicit HistoryAssembly(Input input);
    ~HistoryAssembly();

    // Fails only when neither the history file nor an in-memory database
    // opens; the caller ends the process with its alert.
    std::expected<void, HistoryStoreFatalFailure> build();

    DictationStats& stats() const { return *stats_; }
    HistoryStore& store() const { return *store_; }
    LexiconSnapshotStore& lexiconSnapshots() const { return *lexiconSnapshots_; }

private:
    Input in_;
    std::unique_ptr<DictationStats> stats_;
    std::unique_ptr<HistoryDefaults> defaults_;
    std::unique_ptr<HistoryStore> store_;
    std::unique_ptr<LexiconSnapshotStore> lexiconSnapshots_;
};

} // namespace wf
