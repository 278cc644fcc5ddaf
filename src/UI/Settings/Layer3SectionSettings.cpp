/*
 * Connects the settings section to stored values, one handle per key. Plain switches are written
 * straight through their handle. The backend choice and the remote config go through write, which
 * compares first. The style cards run their rules on an in-memory Layer3Settings copy, and
 * writeStyleValues then stores only the fields that moved. Observers follow the same handles, so a
 * change shows up whichever object wrote it.
 */
#include "UI/Settings/Layer3SectionSettings.h"

#include "Settings/SettingsKeyTable.h"

namespace wf {

// The literals are the names the values are stored under, so a changed literal addresses a
// different setting and leaves the old value behind. The three override keys must also stay equal
// to the settingKey strings in expertPickerRows, which promptStyle compares against.
Layer3SectionSettings::Layer3SectionSettings(SettingsPort& settings)
    : choice_(settings, u"smoothingBackendChoice")
    , remote_(settings, u"smoothing-remote.json")
    , memoryPriority_(settings, u"prioritizeSmoothingMemory")
    , shadow_(settings, u"layer3ShadowEnabled")
    , shadowMark_(settings, u"layer3ShadowAutoDisabledByRemote")
    , adaptive_(settings, u"layer3AdaptiveEnabled")
    , voiceCommands_(settings, u"voiceCommandsEnabled.v1")
    , expert_(settings, u"expertPromptStyleEnabled")
    , tone_(settings, u"toneStyle")
    , domain_(settings, u"domainPreset")
    , emoji_(settings, u"emojiStrategy")
    , lastTone_(settings, u"lastEnabledToneStyle")
    , lastDomain_(settings, u"lastEnabledDomainPreset")
    , lastEmoji_(settings, u"lastEnabledEmojiStrategy")
    , qwen3Style_(settings, u"qwen3PromptStyleOverride")
    , gemma4Style_(settings, u"gemma4PromptStyleOverride")
    , remoteStyle_(settings, u"remotePromptStyleOverride") {}

Layer3Settings Layer3SectionSettings::styleValues() const {
    Layer3Settings values;
    values.toneStyle = tone_.get();
    values.domainPreset = domain_.get();
    values.emojiStrategy = emoji_.get();
    values.lastEnabledToneStyle = lastTone_.get();
    values.lastEnabledDomainPreset = lastDomain_.get();
    values.lastEnabledEmojiStrategy = lastEmoji_.get();
    values.expertPromptStyleEnabled = expert_.get();
    values.qwen3PromptStyleOverride = qwen3Style_.get();
    values.gemma4PromptStyleOverride = gemma4Style_.get();
    values.remotePromptStyleOverride = remoteStyle_.get();
    return values;
}

void Layer3SectionSettings::choose(SmoothingBackendChoice choice) {
    write(choice_, choice);
}

// Endpoint and model share one stored config, so each setter reads the whole, replaces its own
// field and writes the whole back. That keeps the other field intact. An empty optional clears the
// endpoint.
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
    // With the mark cleared first, no observer sees the run switched on while the mark still
    // stands, a state in which shadowToggleDisabled would lock the switch for the remote choice.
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

// The returned pointer refers to a member of this object, so it must not outlive it. A key that
// matches none of the three overrides gives null, and setPromptStyle then writes nothing.
const Setting<SmoothingPromptStyle>* Layer3SectionSettings::promptStyle(const QString& key) const {
    for (const Setting<SmoothingPromptStyle>* handle : {&qwen3Style_, &gemma4Style_, &remoteStyle_}) {
        if (handle->row().key == key) {
            return handle;
        }
    }
    return nullptr;
}

void Layer3SectionSettings::setPromptStyle(const Layer3SectionTexts::ExpertPickerRow& row,
                                           SmoothingPromptStyle style) {
    if (const Setting<SmoothingPromptStyle>* handle = promptStyle(row.settingKey)) {
        handle->set(style);
    }
}

void Layer3SectionSettings::setStyleOn(const Layer3SectionTexts::StyleCard& card, bool on) {
    writeStyleValues([&](Layer3Settings& values) { card.setOn(values, on); });
}

void Layer3SectionSettings::pickStylePreset(const Layer3SectionTexts::StyleCard& card, int preset) {
    // Both rules run on the same copy and end in one write. With the tone card off, picking preset
    // 2 moves only lastEnabledToneStyle; with it on, toneStyle moves too.
    writeStyleValues([&](Layer3Settings& values) {
        card.remember(values, preset);
        card.apply(values, preset);
    });
}

// Takes one snapshot, lets the rule change a copy and compares field by field. Only the six style
// fields are compared, so a rule that changes anything else in the group has that change dropped.
void Layer3SectionSettings::writeStyleValues(const std::function<void(Layer3Settings&)>& change) {
    const Layer3Settings before = styleValues();
    Layer3Settings next = before;
    change(next);
    SettingsWrite styles;
    bool changed = false;
    const auto take = [&](const auto& handle, const auto& now, const auto& old) {
        if (now != old) {
            styles.set(handle, now);
            changed = true;
        }
    };
    take(tone_, next.toneStyle, before.toneStyle);
    take(domain_, next.domainPreset, before.domainPreset);
    take(emoji_, next.emojiStrategy, before.emojiStrategy);
    take(lastTone_, next.lastEnabledToneStyle, before.lastEnabledToneStyle);
    take(lastDomain_, next.lastEnabledDomainPreset, before.lastEnabledDomainPreset);
    take(lastEmoji_, next.lastEnabledEmojiStrategy, before.lastEnabledEmojiStrategy);
    // An unchanged group commits nothing, for instance when the preset already in use is picked
    // again.
    if (changed) {
        styles.commit();
    }
}

JointSettingObserver Layer3SectionSettings::observeSection(std::function<void()> observer) const {
    JointSettingObserver joint(std::move(observer));
    joint.follow(choice_).follow(remote_).follow(memoryPriority_).follow(shadow_).follow(shadowMark_);
    joint.follow(adaptive_).follow(expert_).follow(tone_).follow(domain_).follow(emoji_);
    joint.follow(lastTone_).follow(lastDomain_).follow(lastEmoji_);
    joint.follow(qwen3Style_).follow(gemma4Style_).follow(remoteStyle_);
    return joint;
}

SettingObserver Layer3SectionSettings::observeVoiceCommands(std::function<void()> observer) const {
    // The new value is dropped, so the observer has to read voiceCommands() itself.
    return SettingObserver(voiceCommands_, [observer = std::move(observer)](bool) { observer(); });
}

} // namespace wf
