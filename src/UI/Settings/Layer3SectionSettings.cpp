#include "UI/Settings/Layer3SectionSettings.h"

#include "Settings/SettingsKeyTable.h"

namespace wf {

Layer3SectionSettings::Layer3SectionSettings(AppSettings& settings)
    : settings_(settings)
    , choice_(settings, u"smoothingBackendChoice")
    , remote_(settings, u"smoothing-remote.json")
    , memoryPriority_(settings, u"prioritizeSmoothingMemory")
    , shadow_(settings, u"layer3ShadowEnabled")
    , shadowMark_(settings, u"layer3ShadowAutoDisabledByRemote")
    , adaptive_(settings, u"layer3AdaptiveEnabled")
    , voiceCommands_(settings, u"voiceCommandsEnabled.v1")
    , expert_(settings, u"expertPromptStyleEnabled") {}

void Layer3SectionSettings::choose(SmoothingBackendChoice choice) {
    write(choice_, choice);
}

void Layer3SectionSettings::setRemoteEndpoint(const std::optional<QUrl>& endpoint) {
    SmoothingRemoteConfig remote = remote_.get();
    remote.endpoint = endpoint;
    write(remote_, remote);
}

void Layer3SectionSettings::setRemoteModel(const QString& model) {
    SmoothingRemoteConfig remote = remote_.get();
    remote.model = model;
    write(remote_, remote);
}

void Layer3SectionSettings::setMemoryPriority(bool on) {
    memoryPriority_.set(on);
}

void Layer3SectionSettings::setShadow(bool on) {
    shadow_.set(on);
}

void Layer3SectionSettings::reactivateShadow() {
    shadowMark_.set(false);
    shadow_.set(true);
}

void Layer3SectionSettings::setAdaptive(bool on) {
    adaptive_.set(on);
}

void Layer3SectionSettings::setVoiceCommands(bool on) {
    voiceCommands_.set(on);
}

void Layer3SectionSettings::setExpertPromptStyles(bool on) {
    expert_.set(on);
}

void Layer3SectionSettings::setPromptStyle(const Layer3SectionTexts::ExpertPickerRow& row,
                                           SmoothingPromptStyle style) {
    Setting<SmoothingPromptStyle>(settings_, row.settingKey).set(style);
}

void Layer3SectionSettings::setStyleOn(const Layer3SectionTexts::StyleCard& card, bool on) {
    writeStyle([&](Layer3Settings& group) { card.setOn(group, on); });
}

void Layer3SectionSettings::pickStylePreset(const Layer3SectionTexts::StyleCard& card, int preset) {
    writeStyle([&](Layer3Settings& group) {
        card.remember(group, preset);
        card.apply(group, preset);
    });
}

void Layer3SectionSettings::writeStyle(const std::function<void(Layer3Settings&)>& change) {
    AppSettings::Groups next = settings_.groups();
    change(next.layer3);
    if (next.layer3 != settings_.layer3()) {
        settings_.setGroup(SettingsGroup::layer3, next);
    }
}

} // namespace wf
