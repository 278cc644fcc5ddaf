#pragma once

#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"
#include "Settings/Setting.h"
#include "UI/Settings/Layer3SectionModel.h"

#include <QFrame>
#include <QMessageBox>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace wf {

class AppSettings;
class BackendChoiceRow;
class FMAvailability;
class FMAvailabilityProbe;
class FileManagerRevealing;
class KeychainStore;
class LLMBackendController;
class LLMModelDownloadController;
class Layer3SectionSettings;
class LlamaServerMemoryProbe;
class RemoteAPIFieldsBlock;
class SmoothingHealthMonitor;

// The "LLM-Glättung (Layer 3)" section: banners, the five backend rows with
// their model actions and help popups, the remote fields under "Externe API",
// the memory, shadow and adaptive switches, the voice-commands card, the style
// cards with the Fixmodus notice, and the expert mode. Reads and writes the
// settings' layer3 and layer2 groups; follows the controllers' states. GUI
// thread only.
class Layer3Section : public QWidget {
    Q_OBJECT

public:
    struct Input {
        AppSettings& settings;
        std::shared_ptr<KeychainStore> keychain{};
        LLMModelDownloadController* qwen = nullptr;
        LLMModelDownloadController* gemma4 = nullptr;
        SmoothingHealthMonitor* health = nullptr;
        LlamaServerMemoryProbe* memoryProbe = nullptr;
        // The "models" folder the two model folders lie in.
        QString modelsFolder{};
        std::shared_ptr<FileManagerRevealing> reveal{};
        // 0: the machine's own.
        std::uint64_t physicalMemoryBytes = 0;
        // None: the system probe.
        std::shared_ptr<FMAvailabilityProbe> fmProbe{};
    };

    explicit Layer3Section(Input input, QWidget* parent = nullptr);
    ~Layer3Section() override;

    BackendChoiceRow* row(SmoothingBackendChoice choice) const;
    QToolButton* actionIcon(Layer3SectionModel::LocalModel model, const QString& symbol) const;
    QToolButton* infoButton(SmoothingBackendChoice choice) const;
    QWidget* openPopup() const { return popup_; }
    QWidget* banners() const { return banners_; }
    RemoteAPIFieldsBlock* remoteFields() const { return remote_; }
    QCheckBox* memorySwitch() const { return memory_; }
    QLabel* memoryFooter() const { return memoryFooter_; }
    QWidget* memoryWarning() const { return memoryWarning_; }
    QCheckBox* shadowSwitch() const { return shadow_; }
    QWidget* costBanner() const { return costBanner_; }
    QMessageBox* dialog() const { return dialog_; }
    QCheckBox* adaptiveSwitch() const { return adaptive_; }
    QWidget* adaptiveHint() const { return adaptiveHint_; }
    QCheckBox* voiceCommandsSwitch() const { return voice_; }
    QWidget* fixmodusBanner() const { return fixmodus_; }
    // The three style cards, tone, domain, emoji.
    QWidget* styleCard(int index) const;
    QToolButton* expertDisclosureButton() const { return disclosure_; }
    QWidget* expertContent() const { return expertContent_; }
    QCheckBox* expertSwitch() const { return expertSwitch_; }
    QWidget* expertPickers() const { return pickers_; }
    bool expertExpanded() const { return expertExpanded_; }
    // Opens the expert section, growing it into place; running while it opens.
    void openExpertMode();
    QPropertyAnimation* expertAnimation() const { return expertAnimation_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Controls;

    void buildSwitches(QVBoxLayout* column);
    void buildStyles(QVBoxLayout* column);
    void buildExpert(QVBoxLayout* column);
    void rebuildBanners();
    void rebuildRows();
    QWidget* trailing(SmoothingBackendChoice choice, QWidget* parent);
    QWidget* actionIcons(Layer3SectionModel::LocalModel model, QWidget* parent);
    void showHelp(QToolButton* anchor, const Layer3SectionModel::HelpPopup& help);
    void refreshSwitches();
    void refreshStyles();
    void refreshExpert();
    void refreshAll();
    void select(SmoothingBackendChoice choice);
    void commitEndpoint(const QString& text);
    void setRemoteModel(const QString& text);
    void syncEndpointTextFromConfig();
    void confirm(const QString& title, const QString& message, const QString& confirmText,
                 QMessageBox::ButtonRole role, const std::function<void()>& onConfirm);
    void askShadowReactivation();
    void askExpertActivation();

    Input input_;
    std::unique_ptr<Layer3SectionSettings> writes_;
    SettingObserver voiceCommandsObserver_;
    std::uint64_t memoryBytes_;
    FMAvailability* fm_;
    std::unique_ptr<LLMBackendController> llm_;
    bool expertExpanded_ = false;
    bool appeared_ = false;

    QWidget* banners_ = nullptr;
    QVBoxLayout* rowsHost_ = nullptr;
    QWidget* rows_ = nullptr;
    RemoteAPIFieldsBlock* remote_ = nullptr;
    QWidget* remoteHolder_ = nullptr;
    std::map<SmoothingBackendChoice, QPointer<BackendChoiceRow>> rowWidgets_;
    std::map<std::pair<Layer3SectionModel::LocalModel, QString>, QPointer<QToolButton>> icons_;
    std::map<SmoothingBackendChoice, QPointer<QToolButton>> infoButtons_;
    QPointer<QFrame> popup_;

    QWidget* memoryBox_ = nullptr;
    QCheckBox* memory_ = nullptr;
    QLabel* memoryFooter_ = nullptr;
    QWidget* memoryWarning_ = nullptr;
    QLabel* memoryWarningText_ = nullptr;
    QCheckBox* shadow_ = nullptr;
    QWidget* costBanner_ = nullptr;
    QCheckBox* adaptive_ = nullptr;
    QWidget* adaptiveHint_ = nullptr;
    QLabel* adaptiveHintText_ = nullptr;
    QCheckBox* voice_ = nullptr;
    QPointer<QMessageBox> dialog_;

    QWidget* fixmodus_ = nullptr;
    QLabel* fixmodusText_ = nullptr;
    std::unique_ptr<Controls> cards_;

    QToolButton* disclosure_ = nullptr;
    QWidget* expertContent_ = nullptr;
    QCheckBox* expertSwitch_ = nullptr;
    QWidget* pickers_ = nullptr;
    QPointer<QPropertyAnimation> expertAnimation_;
};

} // namespace wf
