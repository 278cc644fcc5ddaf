#pragma once

#include "UI/History/HistoryRow.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <map>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace wf {

class EmptyHistoryView;
class HistoryBatchColumn;
class HistoryFilterBar;
class HistoryListModel;
class HistoryPopup;

// The history list: the header with title, encryption badge and counts; the
// placeholder while nothing is stored; else the filter bar, the day groups
// with one row per entry, and the show-all button (start page) or the
// load-more footer (history page). Rows are made when first shown and kept
// per entry id while the store republishes its list; a record that comes or
// goes adds or takes its one row (and header), leaving the others in place.
// GUI thread only.
class HistorySection : public QWidget {
    Q_OBJECT

public:
    // `emptyHint`: the placeholder's line on how to dictate.
    HistorySection(HistoryListModel& model, const QString& emptyHint, HistoryRowModel::Ports rowPorts,
                   HistoryRow::Services rowServices, QWidget* parent = nullptr);
    ~HistorySection() override;

    HistoryListModel& model() const { return model_; }
    HistoryFilterBar* filterBar() const { return filterBar_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QPushButton* titleButton() const { return titleButton_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QToolButton* encryptionInfoButton() const { return infoButton_; }
    HistoryPopup* encryptionPopup() const { return encryptionPopup_; }
    EmptyHistoryView* emptyView() const { return empty_; }
    QLabel* noMatchesLabel() const { return noMatches_; }
    QPushButton* showAllButton() const { return showAll_; }
    QPushButton* loadMoreButton() const { return loadMore_; }
    // The rows on screen, top to bottom, and the group headers above them.
    QList<HistoryRow*> visibleRows() const;
    QStringList groupHeaders() const;
    // The row kept for an entry id (shown or not), else null.
    HistoryRow* rowFor(const QUuid& id) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    // The header, placeholder and footers after the list changed.
    void refreshFrame();
    QLabel* makeGroupHeader(const QString& label);
    void insertRow(int group, int row, bool newGroup);
    void removeRow(int group, int row, bool groupRemoved, bool forgotten);
    // The row kept for the record at `entry` of group `group`, else a new one.
    HistoryRow* takeRow(std::size_t group, std::size_t entry);
    // Adds what the groups hold below the rows already shown (the next page
    // of "Weitere 100 laden") and leaves those alone; false, touching
    // nothing, when the shown rows are not where the groups begin.
    bool appendRows();
    // Forgets the rows of entries the store no longer holds.
    void forgetRemovedRows();
    // Puts the shown rows in the Tab chain between the filter bar and the footers.
    void chainRows();
    // Scrolls the page up to the filter bar when it stands below it.
    void showListTop();

    HistoryListModel& model_;
    HistoryRowModelFactory rowModels_;
    HistoryRow::Services rowServices_;
    QLabel* titleLabel_ = nullptr;
    QPushButton* titleButton_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QToolButton* infoButton_ = nullptr;
    HistoryPopup* encryptionPopup_ = nullptr;
    EmptyHistoryView* empty_ = nullptr;
    QWidget* body_ = nullptr;
    HistoryFilterBar* filterBar_ = nullptr;
    QLabel* noMatches_ = nullptr;
    HistoryBatchColumn* groups_ = nullptr;
    QPushButton* showAll_ = nullptr;
    QPushButton* loadMore_ = nullptr;
    std::map<QUuid, QPointer<HistoryRow>> rows_;
    // A filter reset waits for its rebuilt list to show it from the top.
    bool listTopPending_ = false;
    QList<QLabel*> headers_;
};

} // namespace wf
