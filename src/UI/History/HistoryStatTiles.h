#pragma once

#include <QList>
#include <QWidget>

namespace wf {

class HistoryPageModel;
class StatCard;

// The page's statistics tiles, one card per tile of the model's list (since
// when, how many dictations, words and applications), redrawn when the store's list changes. A hidden row
// waits until it shows (after a deletion the store counts its whole list
// afresh).
class HistoryStatTilesRow : public QWidget {
    Q_OBJECT

public:
    explicit HistoryStatTilesRow(const HistoryPageModel& model, QWidget* parent = nullptr);
    QList<StatCard*> cards() const { return cards_; }
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void followEntries();

    const HistoryPageModel& model_;
    QList<StatCard*> cards_;
    bool stale_ = false;
};

} // namespace wf
