#pragma once

#include "Foundation/Scheduler.h"
#include "History/HistoryRecordsPort.h"
#include "UI/History/HistoryListModel.h"
#include "UI/History/HistoryRowModel.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class DiscardedAudioStore;
class EngineFeedbackPresenting;
class FileManagerRevealing;
class HistoryClearPanelModel;
class HistoryExportFilePicker;
class HistoryExportPanelModel;

// What a history view's model is built from; the assembly fills it. All
// pointers, and the store behind `records`, must outlive the model.
struct HistoryPageInputs {
    HistoryRecordsPort records;
    DiscardedAudioStore* discardedAudio = nullptr;
    EngineFeedbackPresenting* engineFeedback = nullptr;
    // The placeholder's line on how to dictate ("Halte … gedrückt …").
    QString emptyHint;
    std::shared_ptr<Scheduler> scheduler;            // default: Qt timers
    HistoryListWorkers listWorkers;                  // default: the list's worker thread
    std::shared_ptr<HistoryExportFilePicker> picker; // the export's save location; unset: no export
    std::shared_ptr<FileManagerRevealing> reveal;    // default: the desktop's file manager
    std::function<QDateTime()> clock;                // default: the system clock
};

// One statistics tile: its title, its symbol (a name of UI/Components'
// symbols), its value and the line under it.
struct HistoryStatTile {
    QString title;
    QString icon;
    QString value;
    QString subtitle;
};

// A history view's state: the list (the history page's in pages of 100, the
// start page's of the five newest), on the history page also the export and
// clear panels and the statistics tiles; whether the store has read its
// records and holds any; what the rows are built on. GUI thread only.
class HistoryPageModel final : public QObject {
    Q_OBJECT

public:
    // The history page.
    explicit HistoryPageModel(const HistoryPageInputs& inputs, QObject* parent = nullptr);
    // The start page's list; `onShowAllHistory` selects the history page.
    HistoryPageModel(const HistoryPageInputs& inputs, std::function<void()> onShowAllHistory,
                     QObject* parent = nullptr);
    ~HistoryPageModel() override;

    HistoryListModel& list() const { return *list_; }
    // The history page's panels; null on the start page.
    HistoryExportPanelModel* exportPanel() const { return export_.get(); }
    HistoryClearPanelModel* clearPanel() const { return clear_.get(); }
    // The statistics tiles in their order: since when, how many dictations,
    // words and applications. The page shows one tile per entry.
    std::vector<HistoryStatTile> statTiles() const;

    // The store has read its records ("lädt …" until then).
    bool isLoaded() const;
    // Read, and at least one record: the page's panels show.
    bool hasEntries() const;
    const QString& emptyHint() const { return inputs_.emptyHint; }
    // While records wait for the disk: "Verlauf wird nicht gespeichert: <reason>
    // 3 Einträge warten …", the warning banner's words, which the user may have
    // closed; none while every write went through.
    std::optional<QString> writeWarning() const;
    HistoryRowModel::Ports rowPorts() const;

Q_SIGNALS:
    void loadedChanged();
    void entriesChanged();
    void writeWarningChanged();

private:
    HistoryPageModel(HistoryPageInputs inputs, HistoryListModel::Options options, QObject* parent);

    HistoryPageInputs inputs_;
    std::unique_ptr<HistoryListModel> list_;
    std::unique_ptr<HistoryExportPanelModel> export_;
    std::unique_ptr<HistoryClearPanelModel> clear_;
};

} // namespace wf
