#pragma once

#include "Models/LocalSTTEngine.h"
#include "Models/ModelInventoryReads.h"
#include "Settings/Setting.h"
#include "Supervision/STTBackendController.h"
#include "UI/Components/ModelRows.h"
#include "UI/Settings/SpeechEngineBannersModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class FileManagerRevealing;
class KeychainStore;
class STTHealthMonitor;
class STTModelDownloadController;
class SpeechEngineSectionAppleAsset;
class StreamingCapableEngine;

// "Speech-to-Text-Backend": the status banners, the engine rows (Parakeet,
// Whisper, the speech analyser where this system has one, the remote API)
// with their badges and model actions, the remote endpoint while the remote
// engine is chosen, and the disk space of the verified local models. Every
// choice goes through the section's own STTBackendController. `changed`
// follows the configuration, the inventory and the speech-analyser asset;
// the other signals their own part. GUI thread; the texts are pure.
class SpeechEngineSectionModel : public QObject {
    Q_OBJECT

public:
    using Choice = STTBackendController::EffectiveSTTChoice;

    struct Inputs {
        Setting<STTBackendConfig> backend;
        std::unique_ptr<STTBackendController> controller;
        // Outlives the model.
        ModelInventoryReads inventory;
        // Each may be null: no downloads and no banners, no health banners.
        STTModelDownloadController* downloads = nullptr;
        STTHealthMonitor* health = nullptr;
        // A speech-analyser engine for "de-DE" of the section's own.
        std::shared_ptr<StreamingCapableEngine> appleEngine;
        // Told after the speech analyser's asset was installed here.
        std::function<void()> appleAssetInstalled;
    };
    explicit SpeechEngineSectionModel(Inputs inputs, QObject* parent = nullptr);
    ~SpeechEngineSectionModel() override;

    STTBackendController& controller() const { return *in_.controller; }
    SpeechEngineSectionAppleAsset& appleAsset() const { return *appleAsset_; }

    // One row of an engine as the section shows it.
    struct Row {
        Choice choice = Choice::parakeet;
        QString title;
        QList<BadgeSpec> badges;
        QString detail;
        bool selected = false;
        bool modelMissing = false;
        // A local engine: its model actions (reveal and delete when verified,
        // else download).
        std::optional<LocalSTTEngine> engine;
        bool modelVerified = false;
        // The speech analyser: its installation while it is missing.
        bool offersAppleInstall = false;
        bool appleInstalling = false;
        std::optional<QString> appleInstallError;
    };
    std::vector<Row> rows() const;
    Choice chosen() const { return in_.controller->effectiveSTTChoice(); }
    void choose(Choice choice);
    void revealModel(LocalSTTEngine engine);
    void askToDelete(LocalSTTEngine engine);
    void download(LocalSTTEngine engine);
    void installApple();

    std::vector<SpeechEngineBannersModel::Banner> banners() const;
    void cancelDownload(LocalSTTEngine engine);
    void retryDownload(LocalSTTEngine engine);

    bool showsRemote() const { return chosen() == Choice::remote; }
    QString endpoint() const;
    std::optional<QUrl> endpointURL() const { return in_.backend.get().endpoint; }
    QString modelName() const;
    // The endpoint of the field's text (none: no address) and the model.
    void commitEndpoint(const QString& text);
    void setModelName(const QString& text);

    QString footer() const;

    // The model whose deletion waits for the user's answer.
    std::optional<LocalSTTEngine> pendingDelete() const { return in_.controller->pendingSTTDelete(); }
    void confirmDelete(LocalSTTEngine engine);
    void cancelDelete();

    // The section came on screen: the key's state and the asset are asked again.
    void shown();

    static QString rowTitle(LocalSTTEngine engine);
    // "Schnell & sparsam · ~66 MB RAM" and Whisper's.
    static QString rowDetail(LocalSTTEngine engine);
    // The badges in front of a local engine's status badges.
    static QList<BadgeSpec> baseBadges(LocalSTTEngine engine);

    static QString appleTitle();
    static QString appleDetail();
    // By whether the asset is installed (not yet known: still probing); the
    // missing badge is red only while the analyser is the chosen engine.
    static QList<BadgeSpec> appleBadges(const std::optional<bool>& available, bool appleChosen);
    static QString appleInstallButton();

    static QString remoteTitle();
    static QString remoteDetail();
    static QList<BadgeSpec> remoteBadges();
    // The two notes under the remote fields.
    static QString remoteServersNote();
    static QString remoteFallbackNote();

    // The model action icons' tooltips (also their accessible names).
    static QString revealTooltip();
    static QString deleteTooltip();
    static QString downloadTooltip(LocalSTTEngine engine);
    // The delete confirmation.
    static QString deleteTitle(LocalSTTEngine engine);
    static QString deleteMessage(LocalSTTEngine engine);
    static QString deleteButton();
    static QString cancelButton();

    // "Modelle belegen insgesamt " and the total (a negative one shows as 0).
    static QString diskFooter(std::int64_t totalBytes);

    // The endpoint a field's text stands for: the absolute address of the
    // text trimmed of spaces and tabs; none for empty text or text that is no
    // address.
    static std::optional<QUrl> endpointFromText(const QString& text);
    // The field's text for a stored endpoint.
    static QString endpointText(const std::optional<QUrl>& endpoint);
    // The text a field should show for `stored` when it now holds `shown`:
    // none while the shown text already stands for the stored endpoint (what
    // the user typed stays as typed, "http://1" is never rewritten to its
    // parsed form), else the stored endpoint's text.
    static std::optional<QString> endpointTextToShow(const QString& shown, const std::optional<QUrl>& stored);

Q_SIGNALS:
    // The rows, the remote fields' visibility and the footer.
    void changed();
    void bannersChanged();
    // The stored endpoint changed (the field follows it).
    void endpointChanged();
    void pendingDeleteChanged();

private:
    Inputs in_;
    QPointer<STTModelDownloadController> downloads_;
    QPointer<STTHealthMonitor> health_;
    SpeechEngineSectionAppleAsset* appleAsset_;
    std::optional<QUrl> lastEndpoint_;
    std::vector<SettingObserver> observers_;
};

} // namespace wf
