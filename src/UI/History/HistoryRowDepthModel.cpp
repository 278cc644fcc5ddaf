#include "UI/History/HistoryRowDepthModel.h"

#include "History/HistoryRowPresentation.h"
#include "History/HistoryStore.h"

#include <QPointer>

namespace wf {

HistoryRowDepthModel::HistoryRowDepthModel(std::shared_ptr<HistoryEntry> entry,
                                           const HistoryRowDepthServices& services, QObject* parent)
    : QObject(parent)
    , entry_(std::move(entry))
    , store_(services.store)
    , ratingSession_(services.ratingSession)
    , fmIsReady_(services.fmIsReady)
    , scheduler_(services.scheduler ? services.scheduler : std::make_shared<QtScheduler>()) {
    connect(entry_.get(), &HistoryEntry::changed, this, &HistoryRowDepthModel::changed);
}

bool HistoryRowDepthModel::offersCorrectionSheet() const {
    return store_ != nullptr && ratingSession_ != nullptr;
}

bool HistoryRowDepthModel::mayOpenCorrectionSheet(bool focusOnRating) const {
    return offersCorrectionSheet() && !(focusOnRating && ratingSession_->isSuppressed());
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
    HistoryStore* store = store_;
    const QUuid id = entry_->id();
    return {
        [store, id](const std::optional<QString>& correction, const std::optional<QString>& comment) {
            store->updateUserCorrection(id, correction, comment);
        },
        [store, id](std::optional<std::int64_t> rating, const std::optional<QString>& note) {
            store->updateRating(id, rating, note);
        },
        [store, id] { store->updateUserCorrection(id, std::nullopt, std::nullopt); },
        [store, id] { store->updateRating(id, std::nullopt, std::nullopt); },
    };
}

bool HistoryRowDepthModel::fmReady() const {
    return fmIsReady_ ? fmIsReady_() : false;
}

bool HistoryRowDepthModel::showsCompare() const {
    return comparing_ || HistoryRowDecisions::canShowCompareAction(*entry_, fmReady());
}

bool HistoryRowDepthModel::showsExpand(bool stackOpen) const {
    return HistoryRowDecisions::hasExpandableContent(*entry_, fmReady()) || stackOpen;
}

void HistoryRowDepthModel::compare() {
    if (comparing_ || store_ == nullptr) {
        return;
    }
    comparisonError_.reset();
    comparing_ = true;
    Q_EMIT changed();
    QPointer<HistoryRowDepthModel> self(this);
    store_->beginCompareWithAppleFM(entry_->id(), [self](const HistoryStore::CompareResult& result) {
        if (!self) {
            return;
        }
        self->comparing_ = false;
        if (!result) {
            self->comparisonError_ = errorDescription(result.error());
        }
        Q_EMIT self->changed();
    });
}

} // namespace wf
