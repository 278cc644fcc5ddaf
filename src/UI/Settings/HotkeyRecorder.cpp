/*
 * Turns the stream of held-key states into one recorded chord. Between start and cancel or save,
 * handleLiveState collects keys into pending_, while sessionActive_ tells whether keys are still
 * down from the same press. Both ways out end in cancel, so there is one place that resets the
 * state and tells the hook false.
 */
#include "UI/Settings/HotkeyRecorder.h"

namespace wf {

HotkeyRecorder::HotkeyRecorder(Setting<HotkeyConfig> chord, HotkeyLiveState* liveState,
                               std::function<void(bool)> onActiveChange, QObject* parent)
    : QObject(parent)
    , chord_(chord)
    , onActiveChange_(std::move(onActiveChange)) {
    if (liveState != nullptr) {
        QPointer<HotkeyLiveState> live(liveState);
        connect(liveState, &HotkeyLiveState::stateChanged, this, [this, live] {
            if (live) {
                handleLiveState(live->state());
            }
        });
    }
}

HotkeyRecorder::~HotkeyRecorder() {
    // Going away mid-recording counts as "Verwerfen": the hotkey pause ends.
    if (recording_ && onActiveChange_) {
        onActiveChange_(false);
    }
}

void HotkeyRecorder::start() {
    pending_ = {};
    sessionActive_ = false;
    recording_ = true;
    Q_EMIT changed();
    if (onActiveChange_) {
        onActiveChange_(true);
    }
}

void HotkeyRecorder::cancel() {
    if (!recording_) {
        return;
    }
    recording_ = false;
    pending_ = {};
    sessionActive_ = false;
    Q_EMIT changed();
    if (onActiveChange_) {
        onActiveChange_(false);
    }
}

void HotkeyRecorder::save() {
    if (!canSave()) {
        return;
    }
    // Stored before cancel, which clears pending_.
    chord_.set(pending_);
    cancel();
}

bool HotkeyRecorder::isRecorderKeyAlone(const HotkeyPressState& state) {
    return state.modifiers.empty() && state.keycode &&
           (*state.keycode == returnKeycode || *state.keycode == keypadEnterKeycode ||
            *state.keycode == escapeKeycode);
}

void HotkeyRecorder::handleLiveState(const HotkeyPressState& state) {
    if (!recording_) {
        return;
    }
    // Return or Escape pressed on their own after a chord are "Speichern"
    // and "Verwerfen", not a new chord that would replace the recorded one.
    if (!sessionActive_ && isRecorderKeyAlone(state)) {
        return;
    }
    if (state.isEmpty()) {
        // A full release only closes the press; pending_ stays so that it can still be saved.
        sessionActive_ = false;
    } else if (sessionActive_) {
        // The chord only grows: holding A, then A+B, then B alone leaves both modifiers pending. A
        // later key code replaces the earlier one, and releasing it keeps it.
        pending_.modifiers.insert(state.modifiers.begin(), state.modifiers.end());
        if (state.keycode) {
            pending_.keycode = state.keycode;
        }
    } else {
        sessionActive_ = true;
        pending_ = HotkeyConfig{state.modifiers, state.keycode};
    }
    Q_EMIT changed();
}

} // namespace wf
