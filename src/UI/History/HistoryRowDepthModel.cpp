/*
 * Keeps the state of a row's opened body and builds the models of its parts on request, all over
 * one shared history entry. A change of the entry and a step of the comparison both leave through
 * changed(), after which a listener reads the button and error queries again. layerStack() needs
 * opens() to be true and correctionSheetActions() needs a store, so callers ask first.
 */
#include "UI/History/HistoryRowDepthModel.h"

#include "History/HistoryRowPresentation.h"

#include <QPointer>

namespace wf {

HistoryRowDepthModel::HistoryRowDepthModel(const HistoryRowModel& row, HistoryRowDepthInputs inputs,
                                           QObject* parent)
    : QObject(parent)
    , entry_(row.entry())
    , inputs_(std::move(inputs)) {
    // Filled in once here, so that footer() can pass a plain pointer to a scheduler this model
    // keeps alive.
    if (!inputs_.scheduler) {
        inputs_.scheduler = std::make_shared<QtScheduler>();
    }
    connect(entry_.get(), &HistoryEntry::changed, this, &HistoryRowDepthModel::changed);
}

HistoryRowDepthModel::~HistoryRowDepthModel() = default;

HistoryLayerStackModel HistoryRowDepthModel::layerStack() const {
    return {entry_, *inputs_.layerSettings};
}

std::unique_ptr<ForensicFooterModel>
HistoryRowDepthModel::footer(ForensicFooterModel::Clipboard copyText) const {
    return std::make_unique<ForensicFooterModel>(
        entry_, ForensicFooterModel::Services{
                    inputs_.scheduler.get(), inputs_.lexiconSnapshot, std::move(copyText), {}});
}

PromptForensicsModel HistoryRowDepthModel::promptForensics() const {
    return PromptForensicsModel(entry_);
}

bool HistoryRowDepthModel::offersCorrectionSheet() const {
    return inputs_.records.has_value() && inputs_.correction.rating != nullptr;
}

// The rating session is read only after offersCorrectionSheet() has found it set. A suppressed
// session stops just the opening for a rating; with focusOnRating false the sheet still opens.
bool HistoryRowDepthModel::mayOpenCorrectionSheet(bool focusOnRating) const {
    return offersCorrectionSheet() && !(focusOnRating && inputs_.correction.rating->isSuppressed());
}

CorrectionSheetInput HistoryRowDepthModel::correctionSheetInput(bool focusOnRating) const {
    const HistoryEntry& entry = *entry_;
    const QString processed = entry.processedText();
    return {entry.userCorrection().value_or(processed),
            processed,
            entry.correctionComment(),
            entry.stored().rating,
            entry.ratingComment(),
            focusOnRating};
}

CorrectionSheetActions HistoryRowDepthModel::correctionSheetActions() const {
    // The actions capture copies of the store's functions and the id, not this model, so they do
    // not depend on its lifetime.
    auto correct = inputs_.records->updateUserCorrection;
    auto rate = inputs_.records->updateRating;
    const QUuid id = entry_->id();
    return {
        [correct, id](const std::optional<QString>& correction, const std::optional<QString>& comment) {
            correct(id, correction, comment);
        },
        [rate, id](std::optional<std::int64_t> rating, const std::optional<QString>& note) {
            rate(id, rating, note);
        },
        [correct, id] { correct(id, std::nullopt, std::nullopt); },
        [rate, id] { rate(id, std::nullopt, std::nullopt); },
    };
}

bool HistoryRowDepthModel::fmReady() const {
    return inputs_.fmIsReady ? inputs_.fmIsReady() : false;
}

bool HistoryRowDepthModel::showsCompare() const {
    return comparing_ || HistoryRowDecisions::canShowCompareAction(*entry_, fmReady());
}

bool HistoryRowDepthModel::showsExpand(bool stackOpen) const {
    return HistoryRowDecisions::hasExpandableContent(*entry_, fmReady()) || stackOpen;
}

void HistoryRowDepthModel::compare() {
    if (comparing_ || !inputs_.records) {
        return;
    }
    // The state is set before the store is called: if the answer came back at once, setting it
    // afterwards would leave the row comparing for good.
    comparisonError_.reset();
    comparing_ = true;
    Q_EMIT changed();
    // The answer may arrive after the row is gone; the guarded pointer is then null and the result
    // is dropped.
    QPointer<HistoryRowDepthModel> self(this);
    inputs_.records->compare(entry_->id(), [self](const HistoryRecordsPort::CompareResult& result) {
        if (!self) {
            return;
        }
        self->comparing_ = false;
        if (!result) {
            self->comparisonError_ = result.error();
        }
        Q_EMIT self->changed();
    });
}

} // namespace wf
