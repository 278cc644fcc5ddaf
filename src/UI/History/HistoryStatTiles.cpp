/*
 * Makes one card per tile of the model, filled with dashes, and lets refresh write values and
 * subtitles into them by index. A change of the entries refreshes a visible row at once; a hidden
 * one only sets stale_, and the next show catches up, however many changes came in between.
 */
#include "UI/History/HistoryStatTiles.h"

#include "UI/Components/StatCard.h"
#include "UI/Components/TileColumnsLayout.h"
#include "UI/History/HistoryPageModel.h"

#include <QLabel>
#include <vector>

namespace wf {

HistoryStatTilesRow::HistoryStatTilesRow(const HistoryPageModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
    // Side by side where the page is wide enough, else in rows.
    auto* row = new TileColumnsLayout(this);
    for (const HistoryStatTile& tile : model_.statTiles()) {
        auto* card = new StatCard(tile.icon, tile.title, QStringLiteral("—"), QStringLiteral("—"), this);
        cards_ << card;
        row->addWidget(card);
    }
    connect(&model_, &HistoryPageModel::entriesChanged, this, &HistoryStatTilesRow::followEntries);
    refresh();
}

void HistoryStatTilesRow::followEntries() {
    if (isVisible()) {
        refresh();
    } else {
        stale_ = true;
    }
}

void HistoryStatTilesRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (stale_) {
        refresh();
    }
}

void HistoryStatTilesRow::refresh() {
    stale_ = false;
    const std::vector<HistoryStatTile> tiles = model_.statTiles();
    // Cards are made only in the constructor, so the loop stops at the shorter of the two lists.
    for (std::size_t i = 0; i < tiles.size() && i < static_cast<std::size_t>(cards_.size()); ++i) {
        cards_[static_cast<qsizetype>(i)]->setValue(tiles[i].value);
        cards_[static_cast<qsizetype>(i)]->setSubtitle(tiles[i].subtitle);
    }
}

} // namespace wf
