#pragma once

// What the in-process root tests boot with: keys that never arrive, a keyring
// in memory, no paste shortcut, a trusted input access, no windows.
#include "Bootstrap/AppDependencies.h"
#include "Foundation/Paths.h"
#include "Models/ModelInventoryStore.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace wf::test {

// The root reads the keyring on its own workers (history key, API keys)
// while the main thread writes it: every access takes the lock.
class MemoryKeychain final : public KeychainStore {
public:
    std::expected<void, KeychainError> save(const QString& s, const QString& a, const QString& v) override {
        std::lock_guard guard(mutex_);
        items_[s + '/' + a] = v;
        return {};
    }
    std::expected<std::optional<QString>, KeychainError> load(const QString& s, const QString& a) override {
        std::lock_guard guard(mutex_);
        const auto it = items_.find(s + '/' + a);
        return it == items_.end() ? std::optional<QString>() : std::optional<QString>(it->second);
    }
    std::expected<void, KeychainError> remove(const QString& s, const QString& a) override {
        std::lock_guard guard(mutex_);
        items_.erase(s + '/' + a);
        return {};
    }

private:
    std::mutex mutex_;
    std::map<QString, QString> items_;
};

// A keyboard that starts and delivers nothing.
class QuietKeySource final : public KeyEventSource {
public:
    std::expected<void, QString> start(EventHandler, LostHandler) override {
        running_ = true;
        return {};
    }
    void stop() override { running_ = false; }
    bool isRunning() const override { return running_; }
    bool isEnabled() const override { return running_; }
    void setEnabled(bool) override {}
    bool isKeyDown(std::uint16_t) const override { return false; }
    bool isCapsLockOn() const override { return false; }

private:
    bool running_ = false;
};

inline AppBootOptions quietBootOptions(UserDefaults* defaults) {
    AppBootOptions options;
    options.defaults = defaults;
    options.makeKeychain = [] { return std::make_shared<MemoryKeychain>(); };
    options.makeKeySource = [] { return std::make_shared<QuietKeySource>(); };
    options.makePasteKeystroke = [] { return std::shared_ptr<PasteKeystroke>(); };
    options.trustEnvironment = [] {
        AccessibilityTrust::Environment env;
        env.isTrusted = [] { return true; };
        env.runAlert = [](const TrustAlert&) { return -1; };
        env.openHelp = [] {};
        env.relaunch = [] {};
        env.exitProcess = [](int status) { FAIL() << "exit " << status; };
        env.now = [] { return AccessibilityTrust::Clock::now(); };
        env.schedule = [](std::chrono::milliseconds, AccessibilityTrust::Action) {};
        return env;
    };
    options.showWindows = false;
    return options;
}

// A local engine that answers with its kind's name.
class NamedLocalEngine final : public TranscriptionEngine {
public:
    explicit NamedLocalEngine(LocalSTTEngine kind)
        : kind_(kind) {}
    QString displayName() const override { return wf::displayName(kind_); }
    TranscriptionExpected<TranscriptionResult>
    transcribe(std::span<const float>, const std::optional<QString>&, std::stop_token) override {
        return TranscriptionResult{displayName(), displayName(), false};
    }

private:
    LocalSTTEngine kind_;
};

inline void setVerified(LocalSTTEngine engine, bool verified) {
    ModelInventoryStore(ModelInventoryStore::defaultFile())
        .updateEntry(engine, [verified](ModelInventoryEntry& entry) { entry.verified = verified; });
}

// Both local models count as installed and their engines are stand-ins, so
// the record gate lets a press through. Call inside the private data folder.
inline void installStandInLocalEngines(AppBootOptions& options) {
    setVerified(LocalSTTEngine::parakeetTdtV3, true);
    setVerified(LocalSTTEngine::whisperLargeV3, true);
    options.buildLocalEngine = [](LocalSTTEngine kind, const QString&) {
        return TranscriptionExpected<TranscriptionEnginePtr>(std::make_shared<NamedLocalEngine>(kind));
    };
}

} // namespace wf::test
