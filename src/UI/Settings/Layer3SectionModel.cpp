/*
 * Works out what the section shows by feeding the stored settings, the download controllers'
 * states, the health monitor and the memory size into the rules in Layer3SectionTexts. Answers are
 * computed anew on each call, so a view that reads again after a signal gets the current state.
 * Setters write through the settings object and emit nothing themselves; the observers and
 * connections set up in the constructor raise the signals. The download controllers, health
 * monitor and memory probe may be null, but the remote controller is dereferenced without a check
 * and must be present.
 */
#include "UI/Settings/Layer3SectionModel.h"

#include "Layer3/FMAvailability.h"
#include "Layer3/LlamaServerMemoryProbe.h"
#include "Models/LLMModelDownloadController.h"
#include "Platform/FileManagerReveal.h"
#include "Supervision/SmoothingHealthMonitor.h"
#include "UI/Settings/SpeechEngineSectionModel.h"

#include <algorithm>

namespace wf {

namespace Texts = Layer3SectionTexts;

// The initialisers read in_, not inputs, because inputs has already been moved from. This relies
// on in_ being declared before the other members. Voice commands have their own observer, so a
// change there redoes the switches without rebuilding the rest.
Layer3SectionModel::Layer3SectionModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(std::move(inputs))
    , sectionObserver_(in_.settings.observeSection([this] { Q_EMIT changed(); }))
    , voiceCommandsObserver_(in_.settings.observeVoiceCommands([this] { Q_EMIT switchesChanged(); }))
    , memoryBytes_(in_.physicalMemoryBytes != 0 ? in_.physicalMemoryBytes : Texts::physicalMemoryBytes())
    , fm_(new FMAvailability(in_.fmProbe ? in_.fmProbe : FMAvailability::defaultProbe(), this))
    , cards_(Texts::styleCards())
    , pickers_(Texts::expertPickerRows()) {
    // Either controller may be absent; its model then simply never triggers a refresh.
    for (LLMModelDownloadController* model : {in_.qwen, in_.gemma4}) {
        if (model != nullptr) {
            connect(model, &LLMModelDownloadController::stateChanged, this, &Layer3SectionModel::changed);
        }
    }
    if (in_.health != nullptr) {
        connect(in_.health, &SmoothingHealthMonitor::healthChanged, this, &Layer3SectionModel::changed);
    }
    // The probe is read only in banners(), for the helper's boot banner, so the narrower signal is
    // enough.
    if (in_.memoryProbe != nullptr) {
        connect(in_.memoryProbe, &LlamaServerMemoryProbe::changed, this, &Layer3SectionModel::bannersChanged);
    }
    // The probe's answer matters only to memorySwitch(), hence the switches signal and not a full
    // refresh.
    connect(fm_, &FMAvailability::probedReadyChanged, this, &Layer3SectionModel::switchesChanged);
}

Layer3SectionModel::~Layer3SectionModel() = default;

// Can return null, so callers check before use.
LLMModelDownloadController* Layer3SectionModel::controller(LocalModel model) const {
    return model == LocalModel::qwen ? in_.qwen : in_.gemma4;
}

// An empty result means either that there is no health monitor or that the monitor reports no
// active backend.
std::optional<SmoothingBackendKind> Layer3SectionModel::activeKind() const {
    return in_.health != nullptr ? in_.health->activeKind() : std::nullopt;
}

void Layer3SectionModel::appeared() {
    for (LLMModelDownloadController* model : {in_.qwen, in_.gemma4}) {
        if (model != nullptr) {
            model->refreshInstalledState();
        }
    }
    // The on-device probe is started once per model object; later calls repeat just the file and
    // key checks around it.
    if (!appeared_) {
        appeared_ = true;
        fm_->refresh();
    }
    in_.remote->refreshStoredAPIKeyState();
}

// ---- Banners ---------------------------------------------------------------

std::vector<Layer3SectionModel::ShownBanner> Layer3SectionModel::banners() const {
    // The order is fixed: the qwen slot, the gemma4 slot, then the helper's boot banner. Slots
    // without a banner are skipped, so the list holds between zero and three entries.
    std::vector<ShownBanner> shown;
    auto add = [&](std::optional<Banner> banner, std::optional<LocalModel> model) {
        if (!banner) {
            return;
        }
        // A button needs an action, a model and a controller to drive. A pause banner for gemma4
        // with its controller keeps the model and gets a button; the boot banner is passed without
        // a model and gets none.
        const bool hasButton =
            banner->action != Banner::Action::none && model && controller(*model) != nullptr;
        // hasButton has to be worked out before this line, since the banner's action is read from
        // the object moved here.
        shown.push_back({std::move(*banner), hasButton ? model : std::nullopt});
    };
    // Stands in for a missing qwen controller. The qwen slot is still asked in that case because
    // it also depends on the health, which falls back to probing when there is no monitor.
    const LLMModelDownloadState none;
    const SmoothingHealth health = in_.health != nullptr ? in_.health->health() : SmoothingHealth::probing();
    add(Texts::qwenSlot(in_.qwen != nullptr ? in_.qwen->state() : none,
                        in_.qwen != nullptr ? in_.qwen->resumableBytes() : std::nullopt,
                        in_.qwen != nullptr ? in_.qwen->expectedTotalBytes() : 0, health),
        LocalModel::qwen);
    // Without a gemma4 controller both its own slot and the boot banner are left out, as each
    // needs its download state.
    if (in_.gemma4 != nullptr) {
        add(Texts::gemma4Slot(in_.gemma4->state(), in_.gemma4->resumableBytes(),
                              in_.gemma4->expectedTotalBytes()),
            LocalModel::gemma4);
        add(Texts::helperBootBanner(in_.settings.choice(), in_.gemma4->state(),
                                    in_.memoryProbe != nullptr && in_.memoryProbe->isBooting()),
            std::nullopt);
    }
    return shown;
}

void Layer3SectionModel::bannerAction(LocalModel model, Banner::Action action) {
    LLMModelDownloadController* target = controller(model);
    if (target == nullptr || action == Banner::Action::none) {
        return;
    }
    // Any action other than pause starts the download; none has already returned above.
    if (action == Banner::Action::pause) {
        target->cancelDownload();
    } else {
        target->startDownload();
    }
}

// ---- Backend rows and model actions ----------------------------------------

SmoothingBackendChoice Layer3SectionModel::chosen() const {
    return in_.settings.choice();
}

std::vector<Layer3SectionModel::BackendRow> Layer3SectionModel::rows() const {
    const LLMModelDownloadState none;
    return Texts::backendRows(chosen(), in_.qwen != nullptr ? in_.qwen->state() : none,
                              in_.gemma4 != nullptr ? in_.gemma4->state() : none, memoryBytes_);
}

bool Layer3SectionModel::showsRemoteFields() const {
    return Texts::showsRemoteFields(chosen());
}

// choiceOnClick() decides whether the row accepts the click; with no choice returned, nothing is
// written.
void Layer3SectionModel::select(const BackendRow& row) {
    if (const auto choice = Texts::choiceOnClick(row)) {
        in_.settings.choose(*choice);
    }
}

// The memory check for gemma4 is passed whichever model is asked about; Texts::actionIcons() gets
// the model as well and can tell them apart.
std::optional<Layer3SectionModel::ActionIcons> Layer3SectionModel::actionIcons(LocalModel model) const {
    const LLMModelDownloadController* target = controller(model);
    if (target == nullptr) {
        return std::nullopt;
    }
    return Texts::actionIcons(model, target->state(), target->resumableBytes(),
                              Texts::gemma4Available(memoryBytes_));
}

// Does nothing when no file manager handle was supplied.
void Layer3SectionModel::revealModel(LocalModel model) {
    if (in_.reveal) {
        in_.reveal->reveal(Texts::revealTarget(in_.modelsFolder, model));
    }
}

void Layer3SectionModel::deleteModel(LocalModel model) {
    if (LLMModelDownloadController* target = controller(model)) {
        target->deleteModel();
    }
}

void Layer3SectionModel::downloadModel(LocalModel model) {
    if (LLMModelDownloadController* target = controller(model)) {
        target->startDownload();
    }
}

// ---- Remote endpoint -------------------------------------------------------

RemoteAPIBackendController& Layer3SectionModel::remoteController() const {
    return *in_.remote;
}

// Text and URL are converted by the speech engine section's helpers, here for display and in
// commitEndpoint() for storing, so both sections treat endpoints alike.
QString Layer3SectionModel::endpointText() const {
    return SpeechEngineSectionModel::endpointText(in_.settings.remote().endpoint);
}

std::optional<QUrl> Layer3SectionModel::endpointURL() const {
    return in_.settings.remote().endpoint;
}

QString Layer3SectionModel::remoteModel() const {
    return in_.settings.remote().model;
}

void Layer3SectionModel::commitEndpoint(const QString& text) {
    in_.settings.setRemoteEndpoint(SpeechEngineSectionModel::endpointFromText(text));
}

void Layer3SectionModel::setRemoteModel(const QString& model) {
    in_.settings.setRemoteModel(model);
}

// ---- Switches --------------------------------------------------------------

std::optional<Layer3SectionModel::MemorySwitch> Layer3SectionModel::memorySwitch() const {
    // First settles which model the switch would apply to, from the chosen backend, the on-device
    // probe and the qwen state. If there is none, the switch is hidden; otherwise availability,
    // footer and warning are all worked out for that same model.
    const LLMModelDownloadState none;
    const std::optional<Texts::MemoryModel> model = Texts::memoryPriorityModel(
        chosen(), fm_->probedReady(), in_.qwen != nullptr ? in_.qwen->state() : none);
    if (!model) {
        return std::nullopt;
    }
    // Read once so that the switch position and the warning, which depends on it, agree.
    const bool on = in_.settings.memoryPriority();
    return MemorySwitch{
        .on = on,
        .available = Texts::memoryPriorityAvailable(*model, memoryBytes_),
        .footer = Texts::memoryPriorityFooter(*model, memoryBytes_),
        .warning = Texts::memoryPriorityWarning(*model, memoryBytes_, on),
    };
}

void Layer3SectionModel::setMemoryPriority(bool on) {
    in_.settings.setMemoryPriority(on);
}

bool Layer3SectionModel::shadow() const {
    return in_.settings.shadow();
}

// Depends on the chosen backend and on whether shadow mode was switched off automatically;
// showsCostBanner() takes the same two inputs.
bool Layer3SectionModel::shadowEditable() const {
    return !Texts::shadowToggleDisabled(chosen(), in_.settings.shadowAutoDisabled());
}

bool Layer3SectionModel::showsCostBanner() const {
    return Texts::showsRemoteCostBanner(chosen(), in_.settings.shadowAutoDisabled());
}

void Layer3SectionModel::setShadow(bool on) {
    in_.settings.setShadow(on);
}

void Layer3SectionModel::reactivateShadow() {
    in_.settings.reactivateShadow();
}

bool Layer3SectionModel::adaptive() const {
    return in_.settings.adaptive();
}

bool Layer3SectionModel::adaptiveEditable() const {
    return !Texts::adaptiveToggleDisabled(chosen());
}

std::optional<QString> Layer3SectionModel::adaptiveHint() const {
    return Texts::adaptiveHint(chosen());
}

void Layer3SectionModel::setAdaptive(bool on) {
    in_.settings.setAdaptive(on);
}

bool Layer3SectionModel::voiceCommands() const {
    return in_.settings.voiceCommands();
}

void Layer3SectionModel::setVoiceCommands(bool on) {
    in_.settings.setVoiceCommands(on);
}

// ---- Styles ----------------------------------------------------------------

std::optional<Layer3SectionModel::Fixmodus> Layer3SectionModel::fixmodus() const {
    // Goes by the backend the health monitor reports as active, not the one chosen in the
    // settings. The check for an empty value must come first, because the texts below dereference
    // it.
    const std::optional<SmoothingBackendKind> active = activeKind();
    if (!active || !Texts::showsFixmodusBanner(active)) {
        return std::nullopt;
    }
    return Fixmodus{.text = Texts::fixmodusText(*active), .help = Texts::fixmodusHelp(*active)};
}

// An index past the last card throws std::out_of_range, here and in the two setters below.
Layer3SectionModel::CardState Layer3SectionModel::cardState(std::size_t card) const {
    const StyleCard& spec = cards_.at(card);
    // One copy of the style values serves all four fields, so they describe the same moment.
    const Layer3Settings s = in_.settings.styleValues();
    const std::optional<SmoothingBackendKind> active = activeKind();
    return {
        .honoured = Texts::activeCapabilities(active, s).contains(spec.capability),
        .on = spec.isOn(s),
        .lockHint = Texts::capabilityLockHint(spec.lockCategory, active, s),
        .shownPreset = spec.shownPreset(s),
    };
}

void Layer3SectionModel::setStyleOn(std::size_t card, bool on) {
    in_.settings.setStyleOn(cards_.at(card), on);
}

void Layer3SectionModel::pickStylePreset(std::size_t card, int preset) {
    in_.settings.pickStylePreset(cards_.at(card), preset);
}

// ---- Expert mode -------------------------------------------------------------

bool Layer3SectionModel::expertPromptStyles() const {
    return in_.settings.expertPromptStyles();
}

void Layer3SectionModel::setExpertPromptStyles(bool on) {
    in_.settings.setExpertPromptStyles(on);
}

// Looks up the stored value, reached through the row's member pointer, in the styles the row
// offers. With three styles and the last one stored the result is 2; a stored value outside the
// list gives -1.
int Layer3SectionModel::pickedStyle(std::size_t row) const {
    const ExpertPickerRow& spec = pickers_.at(row);
    const auto found = std::ranges::find(spec.styles, in_.settings.styleValues().*(spec.setting));
    return found == spec.styles.end() ? -1 : static_cast<int>(found - spec.styles.begin());
}

void Layer3SectionModel::pickStyle(std::size_t row, int index) {
    const ExpertPickerRow& spec = pickers_.at(row);
    // Ignores an index outside the list, including the -1 that pickedStyle() can return. With
    // three styles, 0 to 2 pass. The row index is not forgiven in the same way: at() throws for a
    // bad one.
    if (index < 0 || index >= static_cast<int>(spec.styles.size())) {
        return;
    }
    in_.settings.setPromptStyle(spec, spec.styles[static_cast<std::size_t>(index)]);
}

} // namespace wf
