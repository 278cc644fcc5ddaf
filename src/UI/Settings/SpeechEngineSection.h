#pragma once

#include "Supervision/STTBackendController.h"
#include "Transcription/TranscriptionEngine.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QWidget>
#include <map>
#include <memory>

class QVBoxLayout;

namespace wf {

class BackendChoiceRow;
class FileManagerRevealing;
class KeychainStore;
class ModelInventoryStore;
class RemoteAPIFieldsBlock;
class STTHealthMonitor;
class STTModelDownloadController;
class SpeechEngineBanners;
class SpeechEngineSectionAppleAsset;

// The body of the "Speech-to-Text-Backend" section: the status banners, the
// engine rows (Parakeet, Whisper, the speech analyser where this system has
// one, the remote API)
// with their badges and model actions, the remote endpoint fields while the
// remote engine is chosen, and the disk space of the verified local models.
// Every choice goes through the section's own STTBackendController.
class SpeechEngineSection : public QWidget {
    Q_OBJECT

public:
    using Choice = STTBackendController::EffectiveSTTChoice;

    // `sttHealth` and `sttModelDownload` may be null (no banners, no
    // downloads); `reveal` may be null. Without `appleEngine` the section
    // makes its own speech-analyser engine for "de-DE".
    SpeechEngineSection(AppSettings& appSettings, std::shared_ptr<KeychainStore> keychain,
                        ModelInventoryStore& modelInventoryStore,
                        STTBackendController::EngineSwapper engineSwapper, STTHealthMonitor* sttHealth,
                        STTModelDownloadController* sttModelDownload,
                        std::shared_ptr<FileManagerRevealing> reveal,
                        std::shared_ptr<StreamingCapableEngine> appleEngine = {}, QWidget* parent = nullptr);
    ~SpeechEngineSection() override;

    STTBackendController& controller() { return *controller_; }
    SpeechEngineSectionAppleAsset& appleAsset() { return *appleAsset_; }
    SpeechEngineBanners* banners() const { return banners_; }
    BackendChoiceRow* row(Choice choice) const;
    // A local engine's action icons ("folder", "trash" or "arrow.down.circle").
    QToolButton* actionIcon(LocalSTTEngine engine, const QString& symbol) const;
    QPushButton* appleInstallButton() const { return appleButton_; }
    QLabel* appleInstallError() const { return appleError_; }
    RemoteAPIFieldsBlock* remoteFields() const { return remote_; }
    QLabel* diskFooter() const { return footer_; }
    QMessageBox* deleteConfirmation() const { return confirmation_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildRows();
    QWidget* actionIcons(LocalSTTEngine engine);
    QWidget* appleTrailing();
    void refreshRemote();
    void refreshFooter();
    void syncEndpointTextFromConfig();
    void commitEndpoint(const QString& text);
    void setModel(const QString& text);
    void refreshConfirmation();

    AppSettings& appSettings_;
    ModelInventoryStore& inventory_;
    std::unique_ptr<STTBackendController> controller_;
    SpeechEngineSectionAppleAsset* appleAsset_;
    SpeechEngineBanners* banners_;
    QVBoxLayout* rowsHost_;
    QWidget* rows_ = nullptr;
    std::map<Choice, QPointer<BackendChoiceRow>> rowWidgets_;
    std::map<std::pair<LocalSTTEngine, QString>, QPointer<QToolButton>> icons_;
    QPointer<QPushButton> appleButton_;
    QPointer<QLabel> appleError_;
    RemoteAPIFieldsBlock* remote_;
    QLabel* footer_;
    QPointer<QMessageBox> confirmation_;
    std::optional<QUrl> lastEndpoint_;
};

} // namespace wf
