#pragma once

#include "Foundation/Scheduler.h"
#include "History/HistoryRecordsPort.h"
#include "Models/ModelInventoryReads.h"
#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"
#include "Settings/Setting.h"
#include "Transcription/STTBackendConfig.h"
#include "UI/Dashboard/TechnikPageTexts.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class LLMModelDownloadController;
class LlamaServerMemoryProbe;

// The "Technikinfo" page's state, section by section (speech engine, its
// model figures, the last dictation, the Layer-2 counters, memory, the
// history database, Layer 3): what each shows now, and which changed. While
// the history is being read its figures read "lädt …", never a count of the
// part read so far. While shown, memory is read again every 2 s and the
// database's files every 5 s. GUI thread.
class TechnikPageModel final : public QObject {
    Q_OBJECT

public:
    enum Section { engine, engineFigures, lastDictation, layer2, memory, sqlite, layer3, sectionCount };

    struct Inputs {
        Setting<STTBackendConfig> sttBackend;
        Setting<SmoothingBackendChoice> smoothingChoice;
        // Each may be null or unset: its values read as missing or zero.
        std::optional<HistoryRecordsPort> history = std::nullopt;
        std::optional<ModelInventoryReads> inventory = std::nullopt;
        LLMModelDownloadController* qwenDownload = nullptr;
        LLMModelDownloadController* gemma4Download = nullptr;
        LlamaServerMemoryProbe* probe = nullptr;
        // The history database file; empty: every size reads 0.
        QString historyStorePath{};
        // The app's footprint; unset: the process's own.
        std::function<std::int64_t()> processMemory{};
        // The application's scheduler; null: one of the model's own.
        std::shared_ptr<Scheduler> scheduler{};
    };

    explicit TechnikPageModel(Inputs inputs, QObject* parent = nullptr);
    ~TechnikPageModel() override;

    // A section as drawn, top to bottom: the mode row with its badge (the
    // engine section), label/value rows, model rows, and a note (empty: none).
    struct Content {
        std::optional<EngineStatusTexts::Badge> modeBadge;
        std::vector<TechnikPageTexts::Row> rows;
        std::vector<TechnikPageTexts::ModelRow> modelRows;
        QString note;
    };
    Content content(Section section) const;

    // The history is there but not read yet.
    bool isHistoryLoading() const;

    // The page came on screen or left it: memory and the database are read
    // anew, then on their clocks, which run only while shown.
    void setShown(bool shown);
    bool isMemoryTicking() const { return memoryTimer_ != 0; }
    bool isSQLiteTicking() const { return sqliteTimer_ != 0; }

    static QStringList sectionTitles() { return TechnikPageTexts::sectionTitles(); }
    static QString modeLabel();

Q_SIGNALS:
    // `section` (a Section) shows something else now.
    void sectionChanged(int section);

private:
    void historyChanged();
    void tick(Scheduler::TimerId& timer, std::chrono::seconds interval, Section section);
    void stopTicking();

    Inputs in_;
    std::vector<SettingObserver> observers_;
    bool shown_ = false;
    Scheduler::TimerId memoryTimer_ = 0;
    Scheduler::TimerId sqliteTimer_ = 0;
};

} // namespace wf
