#pragma once

#include "Hotkey/HotkeyDescription.h"
#include "Layer3/SmoothingHealth.h"
#include "Transcription/STTHealth.h"
#include "UI/Dashboard/EngineStatusCard.h"

#include <QAbstractButton>
#include <QPointer>
#include <QScrollArea>
#include <functional>

class QVBoxLayout;

namespace wf {

class AppSettings;
class DictationStats;
class HeroCard;
class HistoryStore;
class HotkeyLiveState;
class LlamaServerMemoryProbe;
class PrivacyOnboardingCard;
class StatsRowView;

// The red warning tile of a transcript API open to the local network without
// encryption; a click asks for the API's settings.
class EgressLANRiskTile final : public QAbstractButton {
    Q_OBJECT

public:
    explicit EgressLANRiskTile(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* content_;
};

// The main window's first page, top to bottom: the hotkey card, the LAN
// warning tile while the transcript API is open to the network unencrypted,
// the engine status card, the statistics row, the privacy card while no
// dictation is stored, and the newest dictations. Follows the settings, the
// held keys and the history as they change. GUI thread only.
class StartPageView final : public QScrollArea {
    Q_OBJECT

public:
    // Builds the list of the newest dictations under the cards.
    using HistorySlot = std::function<QWidget*(QWidget* parent)>;

    // `appSettings` is required; every other object may be null (its part
    // then shows nothing or zeros). All given objects must outlive the page.
    struct Inputs {
        AppSettings* appSettings = nullptr;
        DictationStats* stats = nullptr;
        HistoryStore* historyStore = nullptr;
        HotkeyLiveState* hotkeyLiveState = nullptr;
        STTHealthChannel* sttHealth = nullptr;
        SmoothingHealthChannel* smoothingHealth = nullptr;
        LlamaServerMemoryProbe* llamaServerMemoryProbe = nullptr;
        EngineStatusCard::Environment engineEnvironment;
        HotkeyDescription hotkey;
        std::function<void()> onOpenSTTSettings;
        std::function<void()> onOpenSmoothingSettings;
        std::function<void()> onOpenHotkeySettings;
        std::function<void()> onOpenEgressSettings;
        HistorySlot historySlot;
    };

    explicit StartPageView(Inputs inputs, QWidget* parent = nullptr);

    // The configured chord as described now; the hotkey card follows.
    void setHotkey(const HotkeyDescription& hotkey);

    QVBoxLayout* column() const { return column_; }
    HeroCard* heroCard() const { return hero_; }
    EgressLANRiskTile* lanRiskTile() const { return lanTile_; }
    EngineStatusCard* engineCard() const { return engineCard_; }
    StatsRowView* statsRow() const { return statsRow_; }
    PrivacyOnboardingCard* privacyCard() const { return privacyCard_; }
    QWidget* historyList() const { return history_; }

private:
    void followEgress();
    void followHistory();
    void followHeldKeys();
    bool isHotkeyPressed() const;

    Inputs in_;
    QVBoxLayout* column_;
    HeroCard* hero_ = nullptr;
    EgressLANRiskTile* lanTile_;
    EngineStatusCard* engineCard_;
    StatsRowView* statsRow_;
    PrivacyOnboardingCard* privacyCard_;
    QWidget* history_ = nullptr;
};

} // namespace wf
