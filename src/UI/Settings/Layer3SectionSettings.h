#pragma once

#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"
#include "PostProcessing/Smoothing/SmoothingRemoteConfig.h"
#include "Settings/Setting.h"
#include "UI/Settings/Layer3SectionTexts.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace wf {

class SettingsPort;

// The stored values the Layer-3 section reads and writes, each through its
// handle from the key table. Writes go one value at a time; a style card's
// switch and preset move the style and its remembered preset together in one
// write. A value already held is not written again. A small value: copy it
// freely; the settings object must outlive it. GUI thread.
class Layer3SectionSettings {
public:
    explicit Layer3SectionSettings(SettingsPort& settings);

    SmoothingBackendChoice choice() const { return choice_.get(); }
    SmoothingRemoteConfig remote() const { return remote_.get(); }
    bool memoryPriority() const { return memoryPriority_.get(); }
    bool shadow() const { return shadow_.get(); }
    // The cost guard, not the user, switched the shadow run off.
    bool shadowAutoDisabled() const { return shadowMark_.get(); }
    bool adaptive() const { return adaptive_.get(); }
    bool voiceCommands() const { return voiceCommands_.get(); }
    bool expertPromptStyles() const { return expert_.get(); }
    // The values the style cards' and the prompt styles' rules work on (the
    // three styles with their remembered presets, the expert mode and its
    // three overrides), read through their handles, in a Layer-3 group
    // value; its other fields keep their defaults.
    Layer3Settings styleValues() const;

    void choose(SmoothingBackendChoice choice);
    void setRemoteEndpoint(const std::optional<QUrl>& endpoint);
    void setRemoteModel(const QString& model);
    void setMemoryPriority(bool on);
    void setShadow(bool on);
    // The user takes the shadow run back from the cost guard: the guard's
    // mark is cleared first, then the run switched on (two writes).
    void reactivateShadow();
    void setAdaptive(bool on);
    void setVoiceCommands(bool on);
    void setExpertPromptStyles(bool on);
    void setPromptStyle(const Layer3SectionTexts::ExpertPickerRow& row, SmoothingPromptStyle style);
    // A style card switched on (its remembered preset back) or off (the
    // preset remembered).
    void setStyleOn(const Layer3SectionTexts::StyleCard& card, bool on);
    // A preset picked on a card: remembered, and active while the card is on.
    void pickStylePreset(const Layer3SectionTexts::StyleCard& card, int preset);

    // `observer` after every change of a value the section shows but the
    // voice-commands switch, once per change however many values it moved.
    JointSettingObserver observeSection(std::function<void()> observer) const;
    // `observer` after every change of the voice-commands switch.
    SettingObserver observeVoiceCommands(std::function<void()> observer) const;

private:
    // The style values of `next` that differ from the stored ones, in one write.
    void writeStyleValues(const std::function<void(Layer3Settings&)>& change);
    const Setting<SmoothingPromptStyle>* promptStyle(const QString& key) const;

    template <typename T> static void write(const Setting<T>& setting, const T& value) {
        if (setting.get() != value) {
            setting.set(value);
        }
    }

    Setting<SmoothingBackendChoice> choice_;
    Setting<SmoothingRemoteConfig> remote_;
    Setting<bool> memoryPriority_;
    Setting<bool> shadow_;
    Setting<bool> shadowMark_;
    Setting<bool> adaptive_;
    Setting<bool> voiceCommands_;
    Setting<bool> expert_;
    Setting<ToneStyle> tone_;
    Setting<DomainPreset> domain_;
    Setting<EmojiStrategy> emoji_;
    Setting<ToneStyle> lastTone_;
    Setting<DomainPreset> lastDomain_;
    Setting<EmojiStrategy> lastEmoji_;
    Setting<SmoothingPromptStyle> qwen3Style_;
    Setting<SmoothingPromptStyle> gemma4Style_;
    Setting<SmoothingPromptStyle> remoteStyle_;
};

} // namespace wf
