#pragma once

#include "Layer3/SmoothingHealth.h"
#include "Transcription/STTHealth.h"
#include "UI/Dashboard/DashboardTexts.h"

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;

namespace wf {

class AppSettings;
class EngineBadge;
class HelperStartingLabel;
class StatusDot;
class LlamaServerMemoryProbe;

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

// The start page's card: which speech engine and which Layer-3 backend are
// configured and whether each is ready (each column opens its settings), the
// app's memory every 2 s while shown, and under it the helper's memory, its
// start countdown or the Qwen memory pin. Whether the Qwen model may stay
// resident is checked on a worker thread (it reads the model file's size)
// when the card comes on screen and whenever memory priority or the active
// backend changes; an older check's answer is dropped. GUI thread only.
class EngineStatusCard final : public QFrame {
    Q_OBJECT

public:
    struct Environment {
        // The app's footprint; unset: the process's own.
        std::function<std::int64_t()> processMemory;
        // The Qwen model file; empty: the pin row never shows.
        QString qwenModelPath;
        // The machine's physical memory; unset: the system's.
        std::function<std::uint64_t()> physicalMemory;
        // The helper's last start duration for its countdown.
        std::function<std::optional<double>()> lastHelperBootDurationSec;
        // The objects the two health channels belong to: a channel whose
        // owner is gone is left alone. Unset: the channel outlives the card.
        QPointer<QObject> sttHealthOwner;
        QPointer<QObject> smoothingHealthOwner;
    };

    // The channels and the probe may be null (nothing to show); `settings`
    // must outlive the card.
    EngineStatusCard(AppSettings& settings, STTHealthChannel* sttHealth,
                     SmoothingHealthChannel* smoothingHealth, LlamaServerMemoryProbe* probe,
                     Environment environment, QWidget* parent = nullptr);
    ~EngineStatusCard() override;

    EngineStatusColumn* sttColumn() const { return stt_; }
    EngineStatusColumn* llmColumn() const { return llm_; }
    QLabel* appMemoryLabel() const { return appMemory_; }
    // What the memory column shows under the app line.
    const EngineStatusTexts::MemoryRow& memoryRow() const { return memoryRow_; }
    QWidget* helperRow() const { return helperRow_; }
    EngineBadge* helperPinBadge() const { return helperBadge_; }
    HelperStartingLabel* helperStartingLabel() const { return helperStarting_; }
    QWidget* qwenPinRow() const { return qwenRow_; }
    bool qwenModelFitsRAM() const { return qwenFits_; }
    bool isMemoryTicking() const { return memoryTick_.isActive(); }

Q_SIGNALS:
    void openSTTSettings();
    void openSmoothingSettings();
    // A residency check's answer was taken over.
    void qwenCheckFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct PinInputs {
        bool prioritizeMemory = false;
        std::optional<SmoothingBackendKind> activeKind;
        bool operator==(const PinInputs&) const = default;
    };

    QWidget* buildMemoryColumn();
    void refresh();
    void refreshMemoryLine();
    void refreshMemoryRow();
    PinInputs pinInputs() const;
    void followPinInputs();
    void startQwenCheck();

    AppSettings& settings_;
    STTHealthChannel ownSTT_;
    SmoothingHealthChannel ownSmoothing_;
    STTHealthChannel* sttHealth_;
    SmoothingHealthChannel* smoothingHealth_;
    int sttObserver_ = 0;
    int smoothingObserver_ = 0;
    QPointer<LlamaServerMemoryProbe> probe_;
    Environment environment_;
    bool sttOwned_;
    bool smoothingOwned_;

    EngineStatusColumn* stt_;
    EngineStatusColumn* llm_;
    QLabel* appMemory_ = nullptr;
    QWidget* helperRow_ = nullptr;
    QLabel* helperText_ = nullptr;
    EngineBadge* helperBadge_ = nullptr;
    HelperStartingLabel* helperStarting_ = nullptr;
    QWidget* qwenRow_ = nullptr;
    EngineStatusTexts::MemoryRow memoryRow_;
    QTimer memoryTick_;

    bool qwenFits_ = false;
    std::optional<PinInputs> checkedInputs_;
    bool checkPending_ = true;
    std::uint64_t checkGeneration_ = 0;
};

} // namespace wf
