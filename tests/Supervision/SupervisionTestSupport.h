#pragma once

// What the health monitor, swap supervisor and settings controller tests share:
// a settings object and a model inventory in a private data folder, a keyring
// in memory, scripted downloads and a scripted asset probe.
#include "Crypto/KeychainStore.h"
#include "Models/ModelDownloadStatus.h"
#include "Models/ModelInventoryStore.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "Transcription/TranscriptionEngine.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace wf::test {
// The classes here are defined in this header; other test helpers define
// classes of the same names (MemoryKeychain) and the tests of a folder share
// one program, so these get names of their own while `test::` still finds them.
inline namespace supervision {

inline void ensureSupervisionApp() {
    static int argc = 1;
    static char name[] = "transcription_supervision_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// The product reads the keyring on its own workers while a test changes it:
// every access takes the lock, and tests change items only through it.
class MemoryKeychain final : public KeychainStore {
public:
    std::expected<void, KeychainError> save(const QString& s, const QString& a, const QString& v) override {
        if (refuse) {
            return std::unexpected(KeychainError{KeychainError::Kind::unavailable, QStringLiteral("locked")});
        }
        set(s + '/' + a, v);
        return {};
    }
    std::expected<std::optional<QString>, KeychainError> load(const QString& s, const QString& a) override {
        ++loads;
        return item(s + '/' + a);
    }
    std::expected<void, KeychainError> remove(const QString& s, const QString& a) override {
        std::lock_guard guard(mutex_);
        items_.erase(s + '/' + a);
        return {};
    }

    void set(const QString& key, const QString& value) {
        std::lock_guard guard(mutex_);
        items_[key] = value;
    }
    std::optional<QString> item(const QString& key) const {
        std::lock_guard guard(mutex_);
        const auto it = items_.find(key);
        return it == items_.end() ? std::optional<QString>() : std::optional<QString>(it->second);
    }
    bool empty() const {
        std::lock_guard guard(mutex_);
        return items_.empty();
    }
    void clear() {
        std::lock_guard guard(mutex_);
        items_.clear();
    }

    std::atomic<int> loads = 0;
    std::atomic<bool> refuse = false;

private:
    mutable std::mutex mutex_;
    std::map<QString, QString> items_;
};

class ScriptedDownloads final : public SpeechModelDownloadStatus {
public:
    STTModelDownloadState state(LocalSTTEngine engine) const override {
        const auto it = states.find(engine);
        return it == states.end() ? STTModelDownloadState{} : it->second;
    }
    std::set<LocalSTTEngine> activeEngines() const override { return active; }

    std::map<LocalSTTEngine, STTModelDownloadState> states;
    std::set<LocalSTTEngine> active;
};

// Answers the asset probe with `installed`, counting the questions.
class ScriptedAssetProbe final : public StreamingCapableEngine {
public:
    QString streamingDisplayName() const override { return QStringLiteral("probe"); }
    bool isAvailable() override {
        ++asked;
        return installed.load();
    }
    TranscriptionExpected<void> ensureAvailable() override { return {}; }
    TranscriptionExpected<std::shared_ptr<StreamingSession>> makeSession() override {
        return std::unexpected(TranscriptionError::cancelled());
    }

    std::atomic<bool> installed = true;
    std::atomic<int> asked = 0;
};

// The settings object and the inventory of a fresh data folder.
struct SupervisionWorld {
    ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> settings = AppSettings::loadOrSeed(defaults);
    ModelInventoryStore inventory{home.root().file(QStringLiteral("models-inventory.json"))};

    void setBackend(const STTBackendConfig& backend) {
        STTSettings stt = settings->stt();
        stt.backend = backend;
        settings->setStt(stt);
    }
    void setVerified(LocalSTTEngine engine, bool verified) {
        inventory.updateEntry(engine, [verified](ModelInventoryEntry& entry) { entry.verified = verified; });
    }
};

} // namespace supervision
} // namespace wf::test
