#pragma once

#include "UI/History/HistoryPageModel.h"
#include "UI/History/HistoryRow.h"

#include <QScrollArea>

class QVBoxLayout;

class QLabel;

namespace wf {

class HistoryClearPanel;
class InlineNotice;
class HistoryExportPanel;
class HistorySection;
class HistoryStatTilesRow;

// The history page: a scrolling column of slots. A warning while records
// wait for the disk stands at the top. While the store holds
// entries the statistics tiles, the export panel and the clear panel stand
// above the list (pages of 100); with an empty store only the list shows.
// `model` (the history page's) must outlive the view; `rows`: the rows' clock
// tick and opened body.
class HistoryPageView : public QScrollArea {
    Q_OBJECT

public:
    explicit HistoryPageView(HistoryPageModel& model, HistoryRow::Services rows = {},
                             QWidget* parent = nullptr);
    ~HistoryPageView() override;

    HistoryPageModel& model() const { return model_; }
    HistorySection* section() const { return section_; }
    // "lädt …", shown instead of the page's views until the history is read.
    QLabel* loadingLabel() const { return loading_; }
    // "Verlauf wird nicht gespeichert: …" at the top while records wait for
    // the disk (the warning banner may have been closed); hidden otherwise.
    InlineNotice* writeWarning() const { return writeWarning_; }
    HistoryStatTilesRow* statTiles() const { return tiles_; }
    HistoryExportPanel* exportPanel() const { return export_; }
    HistoryClearPanel* clearPanel() const { return clear_; }
    // The column the page's views stand in, top to bottom.
    QVBoxLayout* slots() const { return slots_; }

private:
    void followEntries();
    void followWriteWarning();

    HistoryPageModel& model_;
    QVBoxLayout* slots_ = nullptr;
    HistoryStatTilesRow* tiles_ = nullptr;
    HistoryExportPanel* export_ = nullptr;
    HistoryClearPanel* clear_ = nullptr;
    HistorySection* section_ = nullptr;
    QLabel* loading_ = nullptr;
    InlineNotice* writeWarning_ = nullptr;
};

// The start page's list of the five newest entries; `model` (the start
// list's) must outlive it.
QWidget* makeStartPageHistoryList(HistoryPageModel& model, HistoryRow::Services rows, QWidget* parent);

} // namespace wf
