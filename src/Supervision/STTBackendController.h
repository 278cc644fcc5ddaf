#pragma once

#include "Models/LocalSTTEngine.h"
#include "Settings/RemoteAPIBackendController.h"
#include "Settings/Setting.h"
#include "Transcription/STTBackendConfig.h"
#include "Transcription/STTRuntimeStatusTracker.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace wf {

class KeychainStore;

class AppSettings;
class FileManagerRevealing;
class ModelInventoryStore;
class STTModelDownloadController;

// The model behind the speech-engine section of the settings page: the one
// engine choice the user sees (written back into the engine configuration),
// the status badges and sizes of the local models, the remote engine's API
// key in the keyring, a connection test against the remote endpoint with one
// second of silence, and deleting, downloading and revealing local models.
//
// The section creates one when it is built and keeps it for its lifetime.
// GUI thread; the connection test's request and every keyring call run on
// workers and report back here.
class STTBackendController final : public RemoteAPIBackendController {
    Q_OBJECT

public:
    enum class EffectiveSTTChoice { whisper, parakeet, apple, remote };

    // Asks for the local engine to be rebuilt (the swap supervisor's
    // post-download swap).
    using EngineSwapper = std::function<void(LocalSTTEngine)>;

    static constexpr const char* kKeyService = "de.talvik.wortfunk.rest.stt";
    static constexpr const char* kKeyAccount = "api-key";
    // The connection test's request limit.
    static constexpr double kConnectionTestTimeoutSeconds = 10.0;

    struct InstalledModelInfo {
        bool isVerified = false;
        std::int64_t diskBytes = 0;
        std::optional<QDateTime> installedAt;
    };

    // Stores its collaborators and reads nothing. `downloads` may be null (no
    // downloads can start); `reveal` shows folders in the file manager; a
    // successful connection test clears the failure `runtimeStatus` records
    // (none: nothing is told).
    STTBackendController(AppSettings& appSettings, std::shared_ptr<KeychainStore> keychain,
                         ModelInventoryStore& modelInventoryStore, STTModelDownloadController* downloads,
                         EngineSwapper engineSwapper, std::shared_ptr<FileManagerRevealing> reveal,
                         STTRuntimeStatusTracker* runtimeStatus = nullptr, QObject* parent = nullptr);
    ~STTBackendController() override;

    // The local engine whose model the user asked to delete while the
    // confirmation shows; set by the section, cleared by deleteSTTModel().
    const std::optional<LocalSTTEngine>& pendingSTTDelete() const { return pendingSTTDelete_; }
    void setPendingSTTDelete(std::optional<LocalSTTEngine> engine);

    EffectiveSTTChoice effectiveSTTChoice() const;
    // Mode and local engine, one field per write: choosing a local engine in
    // another mode saves and announces two configurations in turn.
    void setEffectiveSTTChoice(EffectiveSTTChoice choice);
    // A local engine whose model is not verified.
    bool isChoiceBroken(EffectiveSTTChoice choice) const;

    // `base` followed by "geladen" and the size, or "nicht geladen" (red when
    // `isActive`).
    QList<BackendStatusBadge> badges(LocalSTTEngine engine, bool isActive,
                                     QList<BackendStatusBadge> base = {}) const;
    // The inventory's facts and the measured folder (also when not verified).
    InstalledModelInfo installedModelInfo(LocalSTTEngine engine) const;
    // Bytes of all verified local models.
    std::int64_t totalDiskBytes() const;

    void requestDownload(LocalSTTEngine engine);
    // Deletes the model folder and the inventory entry; rebuilds the engine
    // when it is the configured local one (in every mode, also when deleting
    // failed).
    void deleteSTTModel(LocalSTTEngine engine);
    // Shows the model folder, or the models folder when it has none.
    void revealSTTModelInFileManager(LocalSTTEngine engine);

    // RemoteAPIBackendController
    bool canRunConnectionTest() const override;
    void runConnectionTest() override;

Q_SIGNALS:
    void pendingSTTDeleteChanged();

private:
    AppSettings& appSettings_;
    Setting<STTBackendConfig> backend_;
    SettingObserver backendObserver_;
    std::shared_ptr<KeychainStore> keychain_;
    ModelInventoryStore& modelInventoryStore_;
    STTModelDownloadController* downloads_;
    EngineSwapper engineSwapper_;
    std::shared_ptr<FileManagerRevealing> reveal_;
    QPointer<STTRuntimeStatusTracker> runtimeStatus_;
    std::optional<LocalSTTEngine> pendingSTTDelete_;
};

} // namespace wf
