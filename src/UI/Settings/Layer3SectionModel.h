#pragma once

#include "Settings/Setting.h"
#include "Supervision/LLMBackendController.h"
#include "UI/Settings/Layer3SectionSettings.h"
#include "UI/Settings/Layer3SectionTexts.h"

#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class FMAvailability;
class FMAvailabilityProbe;
class FileManagerRevealing;
class KeychainStore;
class LLMBackendController;
class LLMModelDownloadController;
class LlamaServerMemoryProbe;
class RemoteAPIBackendController;
class SmoothingHealthMonitor;

// The "LLM-Glättung (Layer 3)" section's state and actions: the banners of
// the two local models and the health monitor, the five backend rows with
// their model actions, the remote endpoint and model, the memory, shadow,
// adaptive and voice-command switches, the style cards and the expert mode.
// Reads the stored values through their handles and the controllers' states;
// writes one value per action (`Layer3SectionSettings`). Its texts are
// `Layer3SectionTexts`.
// GUI thread.
class Layer3SectionModel : public QObject {
    Q_OBJECT

public:
    using LocalModel = Layer3SectionTexts::LocalModel;
    using Banner = Layer3SectionTexts::Banner;
    using BackendRow = Layer3SectionTexts::BackendRow;
    using ActionIcons = Layer3SectionTexts::ActionIcons;
    using StyleCard = Layer3SectionTexts::StyleCard;
    using ExpertPickerRow = Layer3SectionTexts::ExpertPickerRow;

    struct Inputs {
        // The section's stored values.
        Layer3SectionSettings settings;
        // The remote endpoint's key and its connection test.
        std::unique_ptr<LLMBackendController> remote;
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

    explicit Layer3SectionModel(Inputs inputs, QObject* parent = nullptr);
    ~Layer3SectionModel() override;

    // The section came into view: the models' files are looked at again, the
    // on-device model probed (the first time) and the stored key looked up.
    void appeared();

    // ---- Banners ----
    struct ShownBanner {
        Banner banner;
        // The model whose download the banner's button drives; none: no button.
        std::optional<LocalModel> model;

        bool operator==(const ShownBanner&) const = default;
    };
    std::vector<ShownBanner> banners() const;
    // A banner's button: pause stops the download, the others start it.
    void bannerAction(LocalModel model, Banner::Action action);

    // ---- Backend rows and model actions ----
    SmoothingBackendChoice chosen() const;
    std::vector<BackendRow> rows() const;
    bool showsRemoteFields() const;
    // A click on a row (ignored on a disabled one).
    void select(const BackendRow& row);
    // None while the model has no controller.
    std::optional<ActionIcons> actionIcons(LocalModel model) const;
    void revealModel(LocalModel model);
    void deleteModel(LocalModel model);
    void downloadModel(LocalModel model);

    // ---- Remote endpoint ----
    // Holds the key being typed, the stored-key state and the connection test.
    RemoteAPIBackendController& remoteController() const;
    QString endpointText() const;
    std::optional<QUrl> endpointURL() const;
    QString remoteModel() const;
    void commitEndpoint(const QString& text);
    void setRemoteModel(const QString& model);

    // ---- Switches ----
    struct MemorySwitch {
        bool on = false;
        bool available = false;
        QString footer;
        std::optional<Layer3SectionTexts::MemoryWarning> warning;
    };
    // None: the switch is hidden.
    std::optional<MemorySwitch> memorySwitch() const;
    void setMemoryPriority(bool on);
    bool shadow() const;
    bool shadowEditable() const;
    bool showsCostBanner() const;
    void setShadow(bool on);
    void reactivateShadow();
    bool adaptive() const;
    bool adaptiveEditable() const;
    std::optional<QString> adaptiveHint() const;
    void setAdaptive(bool on);
    bool voiceCommands() const;
    void setVoiceCommands(bool on);

    // ---- Styles ----
    struct Fixmodus {
        QString text;
        QString help;
    };
    // None while the on-device model does not serve.
    std::optional<Fixmodus> fixmodus() const;
    const std::vector<StyleCard>& styleCards() const { return cards_; }
    struct CardState {
        // The active backend honours the card's category.
        bool honoured = true;
        bool on = false;
        QString lockHint;
        int shownPreset = 0;
    };
    CardState cardState(std::size_t card) const;
    void setStyleOn(std::size_t card, bool on);
    void pickStylePreset(std::size_t card, int preset);

    // ---- Expert mode ----
    bool expertPromptStyles() const;
    void setExpertPromptStyles(bool on);
    const std::vector<ExpertPickerRow>& expertPickerRows() const { return pickers_; }
    // The index of the row's stored style; -1 for one the row does not offer.
    int pickedStyle(std::size_t row) const;
    void pickStyle(std::size_t row, int index);

Q_SIGNALS:
    // A stored value or a model's or the health's state changed: everything
    // may show differently.
    void changed();
    // Only the banners (the helper started or stopped booting).
    void bannersChanged();
    // Only the switches (voice commands, the on-device probe's answer).
    void switchesChanged();

private:
    LLMModelDownloadController* controller(LocalModel model) const;
    std::optional<SmoothingBackendKind> activeKind() const;

    Inputs in_;
    JointSettingObserver sectionObserver_;
    SettingObserver voiceCommandsObserver_;
    std::uint64_t memoryBytes_;
    FMAvailability* fm_;
    std::vector<StyleCard> cards_;
    std::vector<ExpertPickerRow> pickers_;
    bool appeared_ = false;
};

} // namespace wf
