#pragma once

#include "UI/Dashboard/DashboardTexts.h"
#include "UI/Dashboard/EngineStatusCardModel.h"

#include <QFrame>

class QBoxLayout;
class QHBoxLayout;
#include <optional>

class QHBoxLayout;
class QLabel;

namespace wf {

class EngineBadge;
class HelperStartingLabel;
class StatusDot;

// One clickable status column of the engine card: title with symbol, a dot,
// the status line with its badge, and the subline with a chevron when there
// is one. A click anywhere in it (or Space/Enter while it has the focus)
// emits `clicked`.
class EngineStatusColumn final : public QWidget {
    Q_OBJECT

public:
    EngineStatusColumn(const QString& title, const QString& symbol, const QString& toolTip,
                       QWidget* parent = nullptr);

    void setStatus(const QString& line, const std::optional<EngineStatusTexts::Badge>& badge,
                   const EngineStatusTexts::Indicator& indicator);

    QLabel* lineLabel() const { return line_; }
    QLabel* sublineLabel() const { return subline_; }
    QLabel* chevron() const { return chevron_; }
    EngineBadge* badge() const { return badge_; }
    const EngineStatusTexts::Indicator& indicator() const { return indicator_; }

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    StatusDot* dot_;
    QLabel* line_;
    QHBoxLayout* statusRow_;
    EngineBadge* badge_ = nullptr;
    QLabel* chevron_;
    QLabel* subline_;
    EngineStatusTexts::Indicator indicator_;
};

// The start page's card as its model says: the speech engine's and the
// Layer-3 backend's columns (each opens its settings), the app's memory, and
// under it the helper's memory, its start countdown or the Qwen memory pin.
// Tells the model while it is on screen. GUI thread only.
class EngineStatusCard final : public QFrame {
    Q_OBJECT

public:
    // `model` must outlive the card.
    explicit EngineStatusCard(EngineStatusCardModel& model, QWidget* parent = nullptr);

    // As narrow as the widest of the engines and the memory figures: the
    // card puts the figures below the engines where they do not fit beside
    // them, and the second engine below the first where the two do not fit
    // side by side.
    QSize minimumSizeHint() const override;

    EngineStatusCardModel& model() const { return model_; }
    EngineStatusColumn* sttColumn() const { return stt_; }
    EngineStatusColumn* llmColumn() const { return llm_; }
    QLabel* appMemoryLabel() const { return appMemory_; }
    QWidget* helperRow() const { return helperRow_; }
    EngineBadge* helperPinBadge() const { return helperBadge_; }
    HelperStartingLabel* helperStartingLabel() const { return helperStarting_; }
    QWidget* qwenPinRow() const { return qwenRow_; }

Q_SIGNALS:
    void openSTTSettings();
    void openSmoothingSettings();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildMemoryColumn();
    // The memory figures beside the engines where `width` holds both, else
    // below them; the engines side by side where they fit, else one above the other.
    void reflow(int width);
    // The two engines side by side with the divider between them.
    int enginesBesideWidth() const;
    void showStatus();
    void showMemoryLine();
    void showMemoryRow();

    EngineStatusCardModel& model_;
    EngineStatusColumn* stt_;
    EngineStatusColumn* llm_;
    QLabel* appMemory_ = nullptr;
    QBoxLayout* outer_ = nullptr;
    QBoxLayout* engines_ = nullptr;
    QWidget* enginesDivider_ = nullptr;
    QWidget* memory_ = nullptr;
    QWidget* helperRow_ = nullptr;
    QLabel* helperText_ = nullptr;
    EngineBadge* helperBadge_ = nullptr;
    HelperStartingLabel* helperStarting_ = nullptr;
    QWidget* qwenRow_ = nullptr;
};

} // namespace wf
