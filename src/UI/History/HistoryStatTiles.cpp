#include "UI/History/HistoryStatTiles.h"

#include "UI/Components/StatCard.h"
#include "UI/History/HistoryPageModel.h"

#include <QHBoxLayout>
#include <QLabel>

namespace wf {

HistoryStatTilesRow::HistoryStatTilesRow(const HistoryPageModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    const std::pair<const char*, const char*> tiles[] = {{"calendar", "Datenbestand seit"},
                                                         {"waveform", "Diktate"},
                                                         {"text.word.spacing", "Wörter"},
                                                         {"app.badge", "Apps"}};
    for (const auto& [symbol, title] : tiles) {
        auto* card = new StatCard(QString::fromUtf8(symbol), QString::fromUtf8(title), QStringLiteral("—"),
                                  QStringLiteral("—"), this);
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
    const auto tiles = model_.statTiles();
    for (int i = 0; i < cards_.size(); ++i) {
        cards_[i]->setValue(tiles.at(static_cast<std::size_t>(i)).value);
        cards_[i]->subtitleLabel()->setText(tiles.at(static_cast<std::size_t>(i)).subtitle);
    }
}

} // namespace wf
