#pragma once

#include "Crypto/KeychainStore.h"
#include "Transcription/STTBackendConfig.h"
#include "Transcription/STTHealth.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

namespace wf {

class AppSettings;
class ModelInventoryStore;
class SpeechModelDownloadStatus;
class StreamingCapableEngine;
class STTRuntimeStatusTracker;

// Condenses everything that decides whether speech-to-text can work right now
// (engine configuration, model inventory, downloads, the last run-time failure,
// the speech-analyser assets, failed local builds) into one published value
// with a record gate.
//
// GUI thread. The composition root calls the trigger operations below when a
// source changes; the monitor listens only to the key-change notification
// itself. Nothing here blocks: the keychain is read on a worker (the Secret
// Service may wait for an unlock prompt) and the answer is cached, and the
// speech-analyser asset probe runs on a worker too.
class STTHealthMonitor : public QObject {
    Q_OBJECT

public:
    using Health = STTHealth;
    using RemoteUnconfiguredReason = STTHealth::RemoteUnconfiguredReason;

    // The facts the remote classification needs.
    struct RemoteContext {
        std::optional<QUrl> endpoint;
        QString model;
        bool hasAPIKey = false;
        std::optional<QString> lastFailureMessage;
        bool localFallbackVerified = false;

        bool operator==(const RemoteContext&) const = default;
    };

    // The public API host of the hosted speech service, and the domain that
    // holds it: endpoints there need a key.
    static constexpr const char* kHostedAPIHost = "api.openai.com";
    static constexpr const char* kHostedAPIDomain = "openai.com";

    // `keychain` may be null (no key is ever found). `appleEngine` answers the
    // asset probe in speech-analyser mode. Derives the value at once (in
    // speech-analyser mode it stays `probing` until the probe answers) and
    // starts the first keychain read.
    STTHealthMonitor(AppSettings& appSettings, ModelInventoryStore& modelInventoryStore,
                     std::shared_ptr<KeychainStore> keychain,
                     std::shared_ptr<StreamingCapableEngine> appleEngine, QObject* parent = nullptr);
    ~STTHealthMonitor() override;

    // The download state and the run-time tracker, held weakly; either may be
    // null. Does not refresh by itself.
    void attach(const SpeechModelDownloadStatus* downloadController, STTRuntimeStatusTracker* runtimeTracker);
    // The attached run-time tracker, or null: where a working engine is told.
    STTRuntimeStatusTracker* runtimeTracker() const;

    const STTHealth& health() const { return channel_.health(); }
    // The status views observe the value through this channel.
    STTHealthChannel& channel() { return channel_; }
    // The record gate of the current value.
    bool canRecord() const { return health().canRecord(); }

    const std::set<LocalSTTEngine>& failedBuildEngines() const { return failedBuildEngines_; }
    // Records or forgets that building a local engine failed (each logs once
    // and refreshes; a repeat changes nothing).
    void markBuildFailure(LocalSTTEngine engine);
    void clearBuildFailure(LocalSTTEngine engine);

    // Derives the value anew; publishes and logs it only when it changed.
    void refresh();

    // Triggers.
    // The engine configuration changed: the asset answer is dropped.
    void backendConfigChanged();
    // The inventory, a download or the run-time failure changed.
    void sourcesChanged() { refresh(); }
    // The application became active: the asset answer is dropped and the key
    // is read again.
    void applicationBecameActive();
    // The settings views report new speech-analyser assets.
    void appleAssetChanged();
    // The remote key was saved or deleted: it is read again.
    void apiKeyChanged();

    // Whether the endpoint's host is the hosted API's or a host in its domain
    // (any case). No host, or any other host, needs no key.
    static bool endpointRequiresAPIKey(const std::optional<QUrl>& endpoint);
    // The pure classification of one derivation.
    static STTHealth classify(STTEngineMode mode, LocalSTTEngine engine, bool verified,
                              std::optional<double> installingFraction, const RemoteContext& remote,
                              bool buildFailed, std::optional<bool> appleAssetInstalled);
    // The value as the change log line shows it.
    static QString describe(const STTHealth& health);

Q_SIGNALS:
    // After every published change.
    void healthChanged();

private:
    void ensureAppleProbe();
    void invalidateAppleProbe();
    void readAPIKey();
    void storeAPIKeyPresence(std::uint64_t generation, bool present);
    std::optional<double> installingFraction(LocalSTTEngine engine) const;
    void updateIfChanged(const STTHealth& health);

    AppSettings& appSettings_;
    ModelInventoryStore& modelInventoryStore_;
    std::shared_ptr<KeychainStore> keychain_;
    std::shared_ptr<StreamingCapableEngine> appleEngine_;
    const SpeechModelDownloadStatus* downloadController_ = nullptr;
    QPointer<STTRuntimeStatusTracker> runtimeTracker_;

    STTHealthChannel channel_;
    std::set<LocalSTTEngine> failedBuildEngines_;
    // The key's presence as last read; no read has answered yet counts as none.
    bool hasAPIKey_ = false;
    std::uint64_t keyReadGeneration_ = 0;
    std::optional<bool> appleAssetInstalled_;
    bool appleProbeRunning_ = false;
};

} // namespace wf
