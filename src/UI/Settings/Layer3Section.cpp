/*
 * Builds the settings section as one column of blocks and keeps them in step with the model. The
 * blocks share the column, the model and one overlays object, which holds the help popup and the
 * confirm dialog. A general change in the model refreshes all blocks, while the two narrower
 * signals redo just the banners or just the switches. The remaining methods pass through to the
 * block that owns the widget asked for.
 */
#include "UI/Settings/Layer3Section.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControls.h"
#include "UI/Settings/Layer3BackendBlock.h"
#include "UI/Settings/Layer3SectionParts.h"
#include "UI/Settings/Layer3StylesBlock.h"
#include "UI/Settings/Layer3SwitchesBlock.h"
#include "UI/Settings/SpeechEngineBannersParts.h"

#include <QVBoxLayout>

namespace wf {

Layer3Section::Layer3Section(Layer3SectionModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , overlays_(std::make_unique<Layer3Overlays>(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);
    column->addWidget(SpeechEngineBannersParts::footnoteLabel(Layer3SectionTexts::introText(),
                                                              ControlColors::secondary, this));
    // The backend block lays its widgets into the column as it is built, so the construction order
    // matters: it has to follow the intro label and precede the other blocks to keep its place.
    backends_ = std::make_unique<Layer3BackendBlock>(model_, *overlays_, this, column);
    switches_ = std::make_unique<Layer3SwitchesBlock>(model_, *overlays_, this, column);
    // The callback uses expert_, which is still null here and is set by the next statement; it
    // must not run while the styles block is being constructed.
    styles_ =
        std::make_unique<Layer3StylesBlock>(model_, *overlays_, this, column, [this] { openExpertMode(); });
    expert_ = std::make_unique<Layer3ExpertBlock>(model_, *overlays_, this, column);

    // The endpoint text is not part of refreshAll(), so it is brought up to date separately here
    // and in showEvent().
    connect(&model_, &Layer3SectionModel::changed, this, [this] {
        backends_->syncEndpointText();
        refreshAll();
    });
    connect(&model_, &Layer3SectionModel::bannersChanged, this, [this] { backends_->rebuildBanners(); });
    connect(&model_, &Layer3SectionModel::switchesChanged, this, [this] { switches_->refresh(); });
    refreshAll();
}

// Qt would cut these connections only in the QObject base destructor, after the unique_ptr members
// are gone. A model signal in between would run a lambda on a destroyed block, so they are cut
// first.
Layer3Section::~Layer3Section() {
    // The blocks go before the section's children; nothing may reach them now.
    disconnect(&model_, nullptr, this, nullptr);
}

// Runs each time the section is shown, not just the first time; the model itself limits the part
// that may happen once.
void Layer3Section::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.appeared();
    backends_->syncEndpointText();
}

void Layer3Section::refreshAll() {
    backends_->rebuildBanners();
    backends_->rebuildRows();
    switches_->refresh();
    styles_->refresh();
    expert_->refresh();
}

void Layer3Section::openExpertMode() {
    expert_->open();
}

BackendChoiceRow* Layer3Section::row(SmoothingBackendChoice choice) const {
    return backends_->row(choice);
}
QToolButton* Layer3Section::actionIcon(Layer3SectionModel::LocalModel model, const QString& symbol) const {
    return backends_->actionIcon(model, symbol);
}
QToolButton* Layer3Section::infoButton(SmoothingBackendChoice choice) const {
    return backends_->infoButton(choice);
}
QWidget* Layer3Section::openPopup() const {
    return overlays_->popup();
}
QWidget* Layer3Section::banners() const {
    return backends_->banners();
}
RemoteAPIFieldsBlock* Layer3Section::remoteFields() const {
    return backends_->remoteFields();
}
QCheckBox* Layer3Section::memorySwitch() const {
    return switches_->memorySwitch();
}
QLabel* Layer3Section::memoryFooter() const {
    return switches_->memoryFooter();
}
QWidget* Layer3Section::memoryWarning() const {
    return switches_->memoryWarning();
}
QCheckBox* Layer3Section::shadowSwitch() const {
    return switches_->shadowSwitch();
}
QWidget* Layer3Section::costBanner() const {
    return switches_->costBanner();
}
QMessageBox* Layer3Section::dialog() const {
    return overlays_->dialog();
}
QCheckBox* Layer3Section::adaptiveSwitch() const {
    return switches_->adaptiveSwitch();
}
QWidget* Layer3Section::adaptiveHint() const {
    return switches_->adaptiveHint();
}
QCheckBox* Layer3Section::voiceCommandsSwitch() const {
    return switches_->voiceCommandsSwitch();
}
QWidget* Layer3Section::fixmodusBanner() const {
    return styles_->fixmodusBanner();
}
QWidget* Layer3Section::styleCard(int index) const {
    return styles_->card(index);
}
QToolButton* Layer3Section::expertDisclosureButton() const {
    return expert_->disclosureButton();
}
QWidget* Layer3Section::expertContent() const {
    return expert_->content();
}
QCheckBox* Layer3Section::expertSwitch() const {
    return expert_->expertSwitch();
}
QWidget* Layer3Section::expertPickers() const {
    return expert_->pickers();
}
bool Layer3Section::expertExpanded() const {
    return expert_->expanded();
}
QPropertyAnimation* Layer3Section::expertAnimation() const {
    return expert_->animation();
}

} // namespace wf
