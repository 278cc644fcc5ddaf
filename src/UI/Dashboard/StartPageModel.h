#pragma once

#include "History/HistoryRecordsPort.h"
#include "Hotkey/HotkeyConfig.h"
#include "Hotkey/HotkeyDescription.h"
#include "Settings/Domains/EgressAccessMode.h"
#include "Settings/Setting.h"
#include "UI/Dashboard/EngineStatusCardModel.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace wf {

class DictationStats;
class HotkeyLiveState;

// The start page's state: the configured chord and whether it is held, the
// LAN warning while the transcript API is open to the network unencrypted,
// the running totals, the privacy card while no dictation is stored (not
// before the history has been read), the engine card's model, and the ways
// to the settings. GUI thread.
class StartPageModel final : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        Setting<bool> egressEnabled;
        Setting<EgressAccessMode> egressAccessMode;
        Setting<HotkeyConfig> hotkeyConfig;
        // Each may be null or unset: zeros, a privacy card always, a key cap never lit.
        DictationStats* stats = nullptr;
        std::optional<HistoryRecordsPort> history = std::nullopt;
        HotkeyLiveState* heldKeys = nullptr;
        HotkeyDescription hotkey{};
        EngineStatusCardModel::Inputs engine;
        std::function<void()> onOpenSTTSettings{};
        std::function<void()> onOpenSmoothingSettings{};
        std::function<void()> onOpenHotkeySettings{};
        std::function<void()> onOpenEgressSettings{};
    };

    explicit StartPageModel(Inputs inputs, QObject* parent = nullptr);

    EngineStatusCardModel& engineCard() { return engineCard_; }

    const HotkeyDescription& hotkey() const { return in_.hotkey; }
    // The configured chord as described now.
    void setHotkey(const HotkeyDescription& hotkey);
    // The hero's key cap is lit exactly while the configured chord is held.
    bool isHotkeyPressed() const;

    bool showsLANRiskTile() const;
    static QString lanRiskTitle() { return StartPageTexts::lanRiskTitle(); }
    static QString lanRiskDetail() { return StartPageTexts::lanRiskDetail(); }
    // Only once the history has been read and holds nothing (always
    // without a history).
    bool showsPrivacyCard() const;

    struct Totals {
        QDateTime startedAt;
        std::int64_t dictations = 0;
        std::int64_t words = 0;
        double audioSeconds = 0;
    };
    Totals totals() const;

    void openSTTSettings() const { call(in_.onOpenSTTSettings); }
    void openSmoothingSettings() const { call(in_.onOpenSmoothingSettings); }
    void openHotkeySettings() const { call(in_.onOpenHotkeySettings); }
    void openEgressSettings() const { call(in_.onOpenEgressSettings); }

Q_SIGNALS:
    void hotkeyChanged();
    void heldKeysChanged();
    void egressChanged();
    void historyChanged();
    void totalsChanged();

private:
    static void call(const std::function<void()>& action) {
        if (action) {
            action();
        }
    }

    Inputs in_;
    QPointer<DictationStats> stats_;
    EngineStatusCardModel engineCard_;
    std::vector<SettingObserver> observers_;
};

} // namespace wf
