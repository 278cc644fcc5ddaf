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

// What the Layer-3 section writes, one stored value at a time through its
// handle; a style card's switch and preset move the style and its
// remembered preset together in one write. A value already held is not
// written again. GUI thread.
class Layer3SectionSettings {
public:
    explicit Layer3SectionSettings(AppSettings& settings);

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

    // The voice-commands switch, which lives in another group than the rest.
    const Setting<bool>& voiceCommands() const { return voiceCommands_; }

private:
    // Both values of a style card in one write of their group.
    void writeStyle(const std::function<void(Layer3Settings&)>& change);

    template <typename T> static void write(const Setting<T>& setting, const T& value) {
        if (setting.get() != value) {
            setting.set(value);
        }
    }

    AppSettings& settings_;
    Setting<SmoothingBackendChoice> choice_;
    Setting<SmoothingRemoteConfig> remote_;
    Setting<bool> memoryPriority_;
    Setting<bool> shadow_;
    Setting<bool> shadowMark_;
    Setting<bool> adaptive_;
    Setting<bool> voiceCommands_;
    Setting<bool> expert_;
};

} // namespace wf
