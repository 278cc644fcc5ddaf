#pragma once

#include "Foundation/Scheduler.h"
#include "Layer3/SmoothingHealth.h"
#include "PostProcessing/Smoothing/SmoothingRemoteConfig.h"
#include "Settings/Setting.h"
#include "Transcription/STTHealth.h"
#include "UI/Dashboard/DashboardTexts.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class LlamaServerMemoryProbe;

// The engine status card's state: which speech engine and which Layer-3
// backend are configured and how each is doing, the app's memory (read every
// 2 s while the card is shown), and the memory column's one optional row (the
// helper's memory, its start countdown or the Qwen memory pin). Whether the
// Qwen model may stay resident is checked in the background (it reads the
// model file's size) when the card is first shown and whenever memory
// priority or the active backend changes; an older check's answer is
// dropped. GUI thread.
class EngineStatusCardModel final : public QObject {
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
        // owner is gone is left alone. Unset: the channel outlives the model.
        QPointer<QObject> sttHealthOwner;
        QPointer<QObject> smoothingHealthOwner;
    };

    struct Inputs {
        Setting<STTBackendConfig> sttBackend;
        Setting<SmoothingBackendChoice> smoothingChoice;
        Setting<SmoothingRemoteConfig> smoothingRemote;
        Setting<bool> prioritizeMemory;
        // Each may be null: nothing to show of it.
        STTHealthChannel* sttHealth = nullptr;
        SmoothingHealthChannel* smoothingHealth = nullptr;
        LlamaServerMemoryProbe* probe = nullptr;
        // The application's scheduler; null: one of the model's own.
        std::shared_ptr<Scheduler> scheduler{};
        Environment environment{};
    };

    explicit EngineStatusCardModel(Inputs inputs, QObject* parent = nullptr);
    ~EngineStatusCardModel() override;

    // One status column: its line, the badge beside it, the dot and subline.
    struct Column {
        QString line;
        std::optional<EngineStatusTexts::Badge> badge;
        EngineStatusTexts::Indicator indicator;
    };
    Column stt() const;
    Column llm() const;
    // The speech engine setting the STT column shows; statusChanged() follows it.
    STTBackendConfig sttBackend() const { return in_.sttBackend.get(); }

    QString appMemoryLine() const;
    // What the memory column shows under the app line.
    const EngineStatusTexts::MemoryRow& memoryRow() const { return memoryRow_; }
    // The pin row's fixed text and badge, whether it shows or not.
    static EngineStatusTexts::MemoryRow qwenPinRow();
    bool qwenModelFitsRAM() const { return qwenFits_; }
    const std::function<std::optional<double>()>& lastHelperBootDurationSec() const {
        return in_.environment.lastHelperBootDurationSec;
    }

    // The card came on screen or left it: the memory line ticks, the helper
    // is sampled and a pending residency check starts only while shown.
    void setShown(bool shown);
    bool isMemoryTicking() const { return memoryTimer_ != 0; }

    static QString sttTitle();
    static QString llmTitle();
    // The tooltips of the two clickable status columns.
    static QString sttToolTip() { return EngineStatusTexts::sttColumnToolTip(); }
    static QString llmToolTip() { return EngineStatusTexts::llmColumnToolTip(); }
    static QString memoryTitle();
    static QString helperPinLabel();

Q_SIGNALS:
    // The columns and the memory row.
    void statusChanged();
    void memoryLineChanged();
    void memoryRowChanged();
    // A residency check's answer was taken over.
    void qwenCheckFinished();

private:
    struct PinInputs {
        bool prioritizeMemory = false;
        std::optional<SmoothingBackendKind> activeKind;
        bool operator==(const PinInputs&) const = default;
    };

    void refresh();
    void refreshMemoryRow();
    PinInputs pinInputs() const;
    void followPinInputs();
    void startQwenCheck();
    void scheduleMemoryTick();

    Inputs in_;
    STTHealthChannel ownSTT_;
    SmoothingHealthChannel ownSmoothing_;
    STTHealthChannel* sttHealth_;
    SmoothingHealthChannel* smoothingHealth_;
    bool sttOwned_;
    bool smoothingOwned_;
    int sttObserver_ = 0;
    int smoothingObserver_ = 0;
    QPointer<LlamaServerMemoryProbe> probe_;
    std::vector<SettingObserver> observers_;

    EngineStatusTexts::MemoryRow memoryRow_;
    bool shown_ = false;
    Scheduler::TimerId memoryTimer_ = 0;
    bool qwenFits_ = false;
    std::optional<PinInputs> checkedInputs_;
    bool checkPending_ = true;
    std::uint64_t checkGeneration_ = 0;
};

} // namespace wf
