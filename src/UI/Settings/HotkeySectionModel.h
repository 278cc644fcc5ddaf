#pragma once

#include "Hotkey/HotkeyConfig.h"
#include "Settings/Setting.h"
#include "UI/Components/HotkeyCapsModel.h"
#include "UI/Settings/GeneralSectionModels.h"
#include "UI/Settings/HotkeyRecorder.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

namespace wf {

// "Hotkey": the stored chord and mode, the keys held now, and the chord
// recorder that replaces the chord. `changed` follows the stored values, the
// held keys and the recorder. GUI thread.
class HotkeySectionModel : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        Setting<HotkeyConfig> chord;
        Setting<HotkeyMode> mode;
        // None: no keys are shown as held and the recorder hears no keys.
        HotkeyLiveState* liveState = nullptr;
        // Told true when recording starts and false when it ends.
        std::function<void(bool)> onRecorderActiveChange;
    };
    explicit HotkeySectionModel(Inputs inputs, QObject* parent = nullptr);

    HotkeyRecorder& recorder() const { return *recorder_; }
    HotkeyConfig chord() const { return in_.chord.get(); }
    int mode() const { return static_cast<int>(in_.mode.get()); }
    void setMode(int mode);
    // The keys held now (none without a live state).
    HotkeyPressState pressed() const;
    // The caps of the stored chord, lit by the keys held now.
    std::vector<HotkeyCapItem> chordCaps() const;
    // While recording: the stored chord unlit, and the chord recorded so far
    // lit by the keys held now.
    std::vector<HotkeyCapItem> previousCaps() const;
    std::vector<HotkeyCapItem> newCaps() const;
    // The line under the title: how the mode works, or what to hold while recording.
    QString hint() const;
    static bool isEmpty(const HotkeyConfig& chord);

    static QString title();
    static QString reassignName();
    static QString modeTitle();
    static QList<SettingsChoice> modeChoices();
    static QString emptyChordNotice();
    static QString previousTitle();
    static QString previousEmpty();
    static QString newTitle();
    static QString newEmpty();
    static QString discardName();
    static QString saveName();

Q_SIGNALS:
    void changed();

private:
    Inputs in_;
    QPointer<HotkeyLiveState> live_;
    HotkeyRecorder* recorder_;
    std::vector<SettingObserver> observers_;
};

} // namespace wf
