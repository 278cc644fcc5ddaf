#pragma once

#include "Crypto/KeychainStore.h"
#include "Dictation/DiscardedAudioStore.h"
#include "History/HistoryDefaults.h"
#include "History/HistoryStore.h"
#include "History/LexiconSnapshotStore.h"

#include <QUuid>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>

namespace wf {

class EngineFeedback;
class HistoryKeyInstaller;
class HistoryWriteWarning;
class KeyringNotices;
class UserDefaults;

// The history feature of the composition root (boot phase "installCrypto"):
// the statistics, the history key from the keychain, the history store over
// the user defaults and the lexicon snapshots. Builds and owns them, and
// shows the store's failed writes as a warning banner that stands while
// records wait for the disk. A history key that comes only after the start
// (a keyring unlocked late) seals the texts written meanwhile again; what the
// keyring's state means for the history is said through `keyringNotices`.
// Main thread.
class HistoryAssembly {
public:
    struct Input {
        std::shared_ptr<KeychainStore> keychain;
        UserDefaults& defaults;
        std::shared_ptr<EngineFeedback> engineFeedback; // the store's warnings
        KeyringNotices* keyringNotices = nullptr;       // the history key's notice
    };

    explicit HistoryAssembly(Input input);
    ~HistoryAssembly();

    // Fails only when neither the history file nor an in-memory database
    // opens; the caller ends the process with its alert.
    std::expected<void, HistoryStoreFatalFailure> build();

    DictationStats& stats() const { return *stats_; }
    HistoryStore& store() const { return *store_; }
    LexiconSnapshotStore& lexiconSnapshots() const { return *lexiconSnapshots_; }
    HistoryKeyInstaller& keyInstaller() const { return *keyInstaller_; }

    // The quit's wait for records that could not be written yet: tries them
    // until `bound` has passed, then logs how many are lost and answers the
    // backlog left (empty when all went in).
    HistoryWriteBacklog settleAtQuit(std::chrono::milliseconds bound);

private:
    void bindKeyInstaller();
    void bindWriteWarning();
    // A history file that could not be opened: the store runs in memory.
    void showOpenFailure();

    Input in_;
    std::unique_ptr<HistoryWriteWarning> writeWarning_; // while the store's writes fail
    std::unique_ptr<HistoryKeyInstaller> keyInstaller_;
    std::unique_ptr<DictationStats> stats_;
    std::unique_ptr<HistoryDefaults> defaults_;
    std::unique_ptr<HistoryStore> store_;
    std::unique_ptr<LexiconSnapshotStore> lexiconSnapshots_;
};

} // namespace wf
