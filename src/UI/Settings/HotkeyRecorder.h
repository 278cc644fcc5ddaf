#pragma once

#include "Hotkey/HotkeyConfig.h"
#include "Settings/Setting.h"

#include <QObject>
#include <QPointer>
#include <functional>

namespace wf {

// The chord recorder of the hotkey section. "Neu zuweisen" starts it; every
// change of the held keys then grows the chord while keys stay down, and the
// first press after a full release starts a new one, except Return or
// Escape pressed alone, which save or discard. "Speichern" stores a
// chord with at least one modifier; "Verwerfen" drops it. The pause hook is
// told true when recording starts and false when it ends, also when the
// recorder goes away mid-recording. GUI thread only.
class HotkeyRecorder final : public QObject {
    Q_OBJECT

public:
    // `chord` is where "Speichern" stores the chord.
    HotkeyRecorder(Setting<HotkeyConfig> chord, HotkeyLiveState* liveState,
                   std::function<void(bool)> onActiveChange, QObject* parent = nullptr);
    ~HotkeyRecorder() override;

    bool isRecording() const { return recording_; }
    bool sessionActive() const { return sessionActive_; }
    const HotkeyConfig& pending() const { return pending_; }
    bool canSave() const { return recording_ && !pending_.modifiers.empty(); }

    void start();
    // Ends recording without storing; nothing while not recording.
    void cancel();
    // Stores the chord and ends recording; nothing without a modifier.
    void save();
    void handleLiveState(const HotkeyPressState& state);

    // The recorder's own keys (chord key codes): Return, keypad Enter, Escape.
    static constexpr int returnKeycode = 36;
    static constexpr int keypadEnterKeycode = 76;
    static constexpr int escapeKeycode = 53;
    static bool isRecorderKeyAlone(const HotkeyPressState& state);

Q_SIGNALS:
    void changed();

private:
    Setting<HotkeyConfig> chord_;
    std::function<void(bool)> onActiveChange_;
    bool recording_ = false;
    bool sessionActive_ = false;
    HotkeyConfig pending_;
};

} // namespace wf
