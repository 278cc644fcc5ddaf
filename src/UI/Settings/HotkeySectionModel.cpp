/*
 * Joins the stored chord and mode, the live key state and the recorder into one source for the
 * section's view. A change in one of them comes out as the same argument-less signal, after which
 * the view reads everything again through the getters. The caps are computed on each call from a
 * chord and a set of held keys, so nothing here has to be kept in step.
 */
#include "UI/Settings/HotkeySectionModel.h"

#include "UI/Settings/SettingsTexts.h"

namespace wf {

// recorder_ is built from in_, not from inputs, which has already been moved from.
HotkeySectionModel::HotkeySectionModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(std::move(inputs))
    , live_(in_.liveState)
    , recorder_(new HotkeyRecorder(in_.chord, in_.liveState, in_.onRecorderActiveChange, this)) {
    observers_.emplace_back(in_.chord, [this](const HotkeyConfig&) { Q_EMIT changed(); });
    observers_.emplace_back(in_.mode, [this](HotkeyMode) { Q_EMIT changed(); });
    connect(recorder_, &HotkeyRecorder::changed, this, &HotkeySectionModel::changed);
    if (in_.liveState != nullptr) {
        connect(in_.liveState, &HotkeyLiveState::stateChanged, this, &HotkeySectionModel::changed);
    }
}

void HotkeySectionModel::setMode(int mode) {
    // The value is cast without a check, so it must be one of those listed by modeChoices.
    in_.mode.set(static_cast<HotkeyMode>(mode));
}

HotkeyPressState HotkeySectionModel::pressed() const {
    // live_ turns null when the live state is destroyed; the keys then read as none held.
    return live_ ? live_->state() : HotkeyPressState{};
}

std::vector<HotkeyCapItem> HotkeySectionModel::chordCaps() const {
    return hotkeyCaps(chord(), pressed());
}

std::vector<HotkeyCapItem> HotkeySectionModel::previousCaps() const {
    // An empty press state lights no cap, even while the user holds keys of the old chord.
    return hotkeyCaps(chord(), {});
}

std::vector<HotkeyCapItem> HotkeySectionModel::newCaps() const {
    return hotkeyCaps(recorder_->pending(), pressed());
}

QString HotkeySectionModel::hint() const {
    return SettingsTexts::hotkeyModeHint(recorder_->isRecording(), in_.mode.get());
}

bool HotkeySectionModel::isEmpty(const HotkeyConfig& chord) {
    // A chord of modifiers alone is not empty, and neither is a single key without modifiers.
    return chord.modifiers.empty() && !chord.keycode;
}

QString HotkeySectionModel::title() {
    return QStringLiteral("Push-to-Talk");
}

QString HotkeySectionModel::reassignName() {
    return QStringLiteral("Neu zuweisen");
}

QString HotkeySectionModel::modeTitle() {
    return QStringLiteral("Modus");
}

QList<SettingsChoice> HotkeySectionModel::modeChoices() {
    // The values are the enum's own numbers, so setMode can cast a picked value straight back.
    return {{QStringLiteral("Halten (Push-to-Talk)"), static_cast<int>(HotkeyMode::hold)},
            {QStringLiteral("Feststellen (Start/Stop)"), static_cast<int>(HotkeyMode::toggle)}};
}

QString HotkeySectionModel::emptyChordNotice() {
    return QStringLiteral("Kein Hotkey konfiguriert — „Neu zuweisen“ klicken.");
}

QString HotkeySectionModel::previousTitle() {
    return QStringLiteral("Bisher");
}

QString HotkeySectionModel::previousEmpty() {
    return QStringLiteral("— kein Hotkey —");
}

QString HotkeySectionModel::newTitle() {
    return QStringLiteral("Neu");
}

QString HotkeySectionModel::newEmpty() {
    return QStringLiteral("Halte eine Kombination gedrückt…");
}

QString HotkeySectionModel::discardName() {
    return QStringLiteral("Verwerfen");
}

QString HotkeySectionModel::saveName() {
    return QStringLiteral("Speichern");
}

} // namespace wf
