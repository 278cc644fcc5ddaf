#pragma once

#include "Foundation/Scheduler.h"
#include "Hotkey/HotkeyDescription.h"
#include "UI/History/HistoryListModel.h"

#include <QScrollArea>
#include <functional>
#include <memory>

class QVBoxLayout;

class QLabel;

namespace wf {

class DiscardedAudioStore;
class EngineFeedbackPresenting;
class FileManagerRevealing;
class HistoryClearPanel;
class HistoryClearPanelModel;
class HistoryExportFilePicker;
class HistoryExportPanel;
class HistoryExportPanelModel;
class HistoryListModel;
class HistoryRow;
class HistorySection;
class HistoryStatTilesRow;
class HistoryStore;
class LexiconStore;
class RelativeTimeTicker;

// What the history views are built from.
struct HistoryViewServices {
    HistoryStore* historyStore = nullptr;
    DiscardedAudioStore* discardedAudio = nullptr;
    EngineFeedbackPresenting* engineFeedback = nullptr;
    LexiconStore* lexiconStore = nullptr;
    HotkeyDescription hotkey;
    std::shared_ptr<Scheduler> scheduler;            // default: Qt timers
    HistoryListWorkers listWorkers;                  // default: the list's worker thread
    std::shared_ptr<HistoryExportFilePicker> picker; // default: the save dialog
    std::shared_ptr<FileManagerRevealing> reveal;    // default: the desktop's file manager
    std::function<QDateTime()> clock;                // default: the system clock
    RelativeTimeTicker* ticker = nullptr;            // the rows' relative time; absent: read when shown
    std::function<void(HistoryRow&)> decorateRow;    // adds a row's opened body
};

// The history page: a scrolling column of slots. While the store holds
// entries the statistics tiles, the export panel and the clear panel stand
// above the list (pages of 100); with an empty store only the list shows.
class HistoryPageView : public QScrollArea {
    Q_OBJECT

public:
    explicit HistoryPageView(HistoryViewServices services, QWidget* parent = nullptr);
    ~HistoryPageView() override;

    HistorySection* section() const { return section_; }
    // "lädt …", shown instead of the page's views until the history is read.
    QLabel* loadingLabel() const { return loading_; }
    HistoryStatTilesRow* statTiles() const { return tiles_; }
    HistoryExportPanel* exportPanel() const { return export_; }
    HistoryClearPanel* clearPanel() const { return clear_; }
    // The column the page's views stand in, top to bottom.
    QVBoxLayout* slots() const { return slots_; }

private:
    void followEntries();

    HistoryViewServices services_;
    std::unique_ptr<HistoryListModel> listModel_;
    std::unique_ptr<HistoryExportPanelModel> exportModel_;
    std::unique_ptr<HistoryClearPanelModel> clearModel_;
    QVBoxLayout* slots_ = nullptr;
    HistoryStatTilesRow* tiles_ = nullptr;
    HistoryExportPanel* export_ = nullptr;
    HistoryClearPanel* clear_ = nullptr;
    HistorySection* section_ = nullptr;
    QLabel* loading_ = nullptr;
};

// The start page's list of the five newest entries; `onShowAllHistory`
// selects the history page.
QWidget* makeStartPageHistoryList(HistoryViewServices services, std::function<void()> onShowAllHistory,
                                  QWidget* parent);

} // namespace wf
