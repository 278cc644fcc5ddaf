#pragma once

#include "Lexicon/LexiconLibrariesPort.h"
#include "PostProcessing/Smoothing/SmoothingBackendKind.h"
#include "PostProcessing/Smoothing/SmoothingPromptStyle.h"
#include "Settings/Setting.h"

#include <QString>
#include <optional>

namespace wf {

class SmoothingHealthMonitor;

// What the active Layer-3 backend makes of the lexicon, as the lexicon pages
// show it. `activeKind` is the health monitor's active kind (absent while
// installing, unavailable, off or probing); `promptStyle` the prompt style
// that backend gets (meaningless without one). Pure.
struct LexiconBackendState {
    std::optional<SmoothingBackendKind> activeKind;
    SmoothingPromptStyle promptStyle = SmoothingPromptStyle::minimalWithLexicon;
    int activeTermCount = 0; // the lexicon's aggregate of active terms
};

// The stored values that decide which prompt style a backend gets: the
// expert mode and its three per-backend overrides. A small value; the
// settings object must outlive it. GUI thread.
struct LexiconPromptStyleSettings {
    Setting<bool> expertMode;
    Setting<SmoothingPromptStyle> qwen3;
    Setting<SmoothingPromptStyle> gemma4;
    Setting<SmoothingPromptStyle> remote;
    // The prompt style a backend of `kind` gets under the stored values.
    SmoothingPromptStyle promptStyle(const SmoothingBackendKind& kind) const;
};

namespace LexiconBackendRules {

// The monitor's active kind (none without a monitor), the prompt style it
// gets under `styles` (the defaults without them) and the lexicon's active
// term count.
LexiconBackendState current(const SmoothingHealthMonitor* health,
                            const std::optional<LexiconPromptStyleSettings>& styles,
                            const LexiconLibrariesPort& lexicon);

// True when the active backend's prompt, in the style it gets, carries no
// lexicon terms; false without an active backend.
bool ignoresLexicon(const LexiconBackendState& state);
// The lexicon-term limit of the active backend; absent without one.
std::optional<int> cap(const LexiconBackendState& state);

// The root page's cap-use tile.
struct CapTile {
    enum class Tint { accent, orange, red };
    QString value;
    QString note;                   // empty: none
    bool dimmed = false;            // drawn at 0.65 opacity
    std::optional<double> progress; // the bar, 0...1; absent: no bar
    Tint tint = Tint::accent;
};
CapTile capTile(const LexiconBackendState& state);
// min(used / cap, 1) and its colour: red from 1, orange from 0.8.
double progressValue(int used, int cap);
CapTile::Tint progressTint(int used, int cap);

// The root page's capability banner; absent: none.
std::optional<QString> librariesBanner(const LexiconBackendState& state);
// The library page's capability notice; absent: none.
std::optional<QString> libraryPageNotice(const LexiconBackendState& state);

} // namespace LexiconBackendRules
} // namespace wf

#include <QObject>
#include <QPointer>

namespace wf {

// Calls `changed` after every change of the monitor's health, the prompt-style
// settings or the lexicon: what the lexicon pages draw again on. GUI thread.
class LexiconBackendWatch : public QObject {
    Q_OBJECT

public:
    LexiconBackendWatch(SmoothingHealthMonitor* health, std::optional<LexiconPromptStyleSettings> styles,
                        LexiconLibrariesPort lexicon, QObject* parent = nullptr);
    ~LexiconBackendWatch() override;

    LexiconBackendState state() const;

Q_SIGNALS:
    void changed();

private:
    QPointer<SmoothingHealthMonitor> health_;
    std::optional<LexiconPromptStyleSettings> styles_;
    LexiconLibrariesPort lexicon_;
    int observer_ = 0;
    JointSettingObserver stylesObserver_;
};

} // namespace wf
