#pragma once

#include "UI/Settings/Layer3SectionModel.h"

#include <QMessageBox>
#include <QPropertyAnimation>
#include <QWidget>
#include <memory>

class QCheckBox;
class QLabel;
class QToolButton;

namespace wf {

class BackendChoiceRow;
class Layer3BackendBlock;
class Layer3ExpertBlock;
class Layer3Overlays;
class Layer3StylesBlock;
class Layer3SwitchesBlock;
class RemoteAPIFieldsBlock;

// The "LLM-Glättung (Layer 3)" section: banners, the five backend rows with
// their model actions and help popups, the remote fields under "Externe API"
// (Layer3BackendBlock), the memory, shadow and adaptive switches and the
// voice-commands card (Layer3SwitchesBlock), the style cards with the
// Fixmodus notice and the expert mode (Layer3StylesBlock,
// Layer3ExpertBlock). Lays them out and binds them to its model, which
// outlives it. GUI thread only.
class Layer3Section : public QWidget {
    Q_OBJECT

public:
    explicit Layer3Section(Layer3SectionModel& model, QWidget* parent = nullptr);
    ~Layer3Section() override;

    BackendChoiceRow* row(SmoothingBackendChoice choice) const;
    QToolButton* actionIcon(Layer3SectionModel::LocalModel model, const QString& symbol) const;
    QToolButton* infoButton(SmoothingBackendChoice choice) const;
    QWidget* openPopup() const;
    QWidget* banners() const;
    RemoteAPIFieldsBlock* remoteFields() const;
    QCheckBox* memorySwitch() const;
    QLabel* memoryFooter() const;
    QWidget* memoryWarning() const;
    QCheckBox* shadowSwitch() const;
    QWidget* costBanner() const;
    QMessageBox* dialog() const;
    QCheckBox* adaptiveSwitch() const;
    QWidget* adaptiveHint() const;
    QCheckBox* voiceCommandsSwitch() const;
    QWidget* fixmodusBanner() const;
    // The three style cards, tone, domain, emoji.
    QWidget* styleCard(int index) const;
    QToolButton* expertDisclosureButton() const;
    QWidget* expertContent() const;
    QCheckBox* expertSwitch() const;
    QWidget* expertPickers() const;
    bool expertExpanded() const;
    // Opens the expert section, growing it into place; running while it opens.
    void openExpertMode();
    QPropertyAnimation* expertAnimation() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshAll();

    Layer3SectionModel& model_;
    std::unique_ptr<Layer3Overlays> overlays_;
    std::unique_ptr<Layer3BackendBlock> backends_;
    std::unique_ptr<Layer3SwitchesBlock> switches_;
    std::unique_ptr<Layer3StylesBlock> styles_;
    std::unique_ptr<Layer3ExpertBlock> expert_;
};

} // namespace wf
