#pragma once

#include "UI/Dashboard/EngineStatusCard.h"
#include "UI/Dashboard/StartPageModel.h"

#include <QAbstractButton>
#include <QScrollArea>
#include <functional>

class QVBoxLayout;

namespace wf {

class HeroCard;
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
// warning tile, the engine status card, the statistics row, the privacy card
// and the newest dictations; each optional item shows as the model says.
// GUI thread only.
class StartPageView final : public QScrollArea {
    Q_OBJECT

public:
    // Builds the list of the newest dictations under the cards.
    using HistorySlot = std::function<QWidget*(QWidget* parent)>;

    // `model` must outlive the page.
    explicit StartPageView(StartPageModel& model, const HistorySlot& historySlot = {},
                           QWidget* parent = nullptr);

    StartPageModel& model() const { return model_; }
    QVBoxLayout* column() const { return column_; }
    HeroCard* heroCard() const { return hero_; }
    EgressLANRiskTile* lanRiskTile() const { return lanTile_; }
    EngineStatusCard* engineCard() const { return engineCard_; }
    StatsRowView* statsRow() const { return statsRow_; }
    PrivacyOnboardingCard* privacyCard() const { return privacyCard_; }
    QWidget* historyList() const { return history_; }

private:
    void showHotkey();

    StartPageModel& model_;
    QVBoxLayout* column_;
    HeroCard* hero_ = nullptr;
    EgressLANRiskTile* lanTile_;
    EngineStatusCard* engineCard_;
    StatsRowView* statsRow_;
    PrivacyOnboardingCard* privacyCard_;
    QWidget* history_ = nullptr;
};

} // namespace wf
