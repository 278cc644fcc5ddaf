/*
 * Turns stored history records into the ready-made values a history row shows, and sends the row's
 * edits back out through callbacks. Each model copies its record into one view value, at
 * construction and whenever the record or the list's text key changes, and then signals listeners
 * to look again. Edits don't touch that view: they go to the list model, and the row shows them
 * once the record reports a change. The factory finds records by group and row position in the
 * list's cached groups and wires each new model to that list.
 */
#include "UI/History/HistoryRowModel.h"

#include "Dictation/DiscardedAudioStore.h"
#include "History/HistoryEntry.h"
#include "History/HistoryRowPresentation.h"
#include "Layer3/FMAvailability.h"
#include "UI/History/HistoryListModel.h"
#include "UI/History/HistoryRowTexts.h"

namespace wf {

HistoryRowDeviceData HistoryRowDeviceData::of(const HistoryEntry& entry) {
    const auto& f = entry.stored();
    HistoryRowDeviceData out;
    out.name = f.audioDeviceName.value_or(QStringLiteral("Unbekanntes Mikrofon"));
    out.wasDefault = f.audioDeviceMatchedSystemDefault.value_or(false);
    // A stored rate of zero or below counts as unknown, so the field stays absent instead of
    // showing "0".
    if (f.audioSampleRateHz && *f.audioSampleRateHz > 0) {
        out.sampleRate = HistoryRowTexts::formattedSampleRate(*f.audioSampleRateHz);
    }
    return out;
}

// The record must not be null: it is connected to and read here without a check. This first read
// emits nothing, so a new model has a complete view before anyone can listen.
HistoryRowModel::HistoryRowModel(std::shared_ptr<HistoryEntry> entry, Actions actions, Ports ports,
                                 QObject* parent)
    : QObject(parent)
    , entry_(std::move(entry))
    , actions_(std::move(actions))
    , ports_(std::move(ports)) {
    if (!ports_.scheduler) {
        ports_.scheduler = std::make_shared<QtScheduler>();
    }
    if (!ports_.clock) {
        ports_.clock = &QDateTime::currentDateTimeUtc;
    }
    // Reading comes before the signal, so a listener that calls `view()` in its slot gets the new
    // values.
    connect(entry_.get(), &HistoryEntry::changed, this, [this] {
        read();
        Q_EMIT changed();
    });
    if (ports_.discardedAudio != nullptr) {
        connect(ports_.discardedAudio, &DiscardedAudioStore::itemsChanged, this,
                &HistoryRowModel::retranscriptionChanged);
        connect(ports_.discardedAudio, &DiscardedAudioStore::retranscribingChanged, this,
                &HistoryRowModel::retranscriptionChanged);
    }
    if (ports_.fmAvailability != nullptr) {
        ports_.fmAvailability->refresh();
    }
    read();
}

HistoryRowModel::~HistoryRowModel() {
    // The pending timers capture a bare `this`, so those that haven't fired must be cancelled
    // before the model goes.
    for (const auto token : copyResets_) {
        ports_.scheduler->cancel(token);
    }
}

void HistoryRowModel::reread() {
    read();
    Q_EMIT changed();
}

QUuid HistoryRowModel::idOf(const HistoryEntry& entry) {
    return entry.id();
}

void HistoryRowModel::read() {
    const HistoryEntry& e = *entry_;
    const auto& f = e.stored();
    // Filled as a local and moved into place at the end, so every read starts from the defaults
    // and no mark or tooltip of the previous state survives.
    HistoryRowViewData v;
    v.id = e.id();
    v.appBundleID = f.targetAppBundleID;
    v.appName = HistoryRowTexts::appName(e);
    v.timestamp = e.timestamp();
    v.engine = f.engine;
    v.sttFallback = HistoryRowTexts::wasSTTFallback(e);
    const QString backend = QStringLiteral("Glättung: ") + f.layer3Backend.value_or(QString());
    switch (HistoryRowDecisions::layer3RenderMode(e)) {
    case Layer3RenderMode::smoothed:
    case Layer3RenderMode::smoothedUnchanged:
        // Without a backend name the mark stays `none`, since the text would end after "Glättung:
        // "; the fallback case below does the same.
        if (f.layer3Backend) {
            v.layer3Mark = HistoryRowViewData::Layer3Mark::smoothed;
            v.layer3Text = backend;
        }
        break;
    case Layer3RenderMode::skippedTooShort:
        v.layer3Mark = HistoryRowViewData::Layer3Mark::skipped;
        v.layer3Text = QStringLiteral("Glättung: übersprungen");
        v.layer3Tooltip = QStringLiteral("Layer 3 übersprungen — Diktat zu kurz. Aufklappen für Details.");
        break;
    case Layer3RenderMode::layer2Fallback:
        if (f.layer3Backend) {
            v.layer3Mark = HistoryRowViewData::Layer3Mark::fallback;
            v.layer3Text = backend;
            v.layer3Tooltip = HistoryRowLabels::layer3SkipTooltip(e);
        }
        break;
    case Layer3RenderMode::absent:
        break;
    }
    v.edited = HistoryRowTexts::wasEdited(e);
    v.rating = f.rating ? std::optional<int>(static_cast<int>(*f.rating)) : std::nullopt;
    v.hasRatingNote = HistoryRowTexts::hasRatingNote(e);
    v.isFavorite = f.isFavorite;

    const QString processed = e.processedText();
    const auto discard = HistoryInjectDecision::discardLabel(f.layer3InjectDecision);
    // Delivered text wins over a discard label. With neither, `text` is empty and `showsDiscard`
    // false.
    v.showsDiscard = processed.isEmpty() && discard.has_value();
    v.text = v.showsDiscard ? *discard : processed;
    v.correctionMarked = HistoryRowTexts::hasCorrectionMark(e);
    const auto nonEmpty = [](std::optional<QString> text) {
        return text && !text->isEmpty() ? text : std::nullopt;
    };
    v.correction = nonEmpty(e.userCorrection());
    v.comment = nonEmpty(e.correctionComment());
    v.metrics = HistoryRowTexts::metricsLine(e);
    view_ = std::move(v);
}

QString HistoryRowModel::relativeTime() const {
    return HistoryRowTexts::relativeTime(view_.timestamp, ports_.clock());
}

QString HistoryRowModel::deleteConfirmDetail() const {
    return HistoryRowTexts::deleteConfirmDetail(*entry_);
}

bool HistoryRowModel::chooseRating(std::optional<int> rating) {
    // Taken before the callback runs, because the callback may change the record and the return
    // value compares against the earlier rating. None or 1 to -1 returns true; -1 to -1 returns
    // false.
    const auto old = entry_->stored().rating;
    std::optional<QString> note;
    // Decided by whether a note is stored, not by whether it can be read: a note that yields no
    // text goes out as an empty string, while `nullopt` is kept for a record without one.
    if (entry_->stored().ratingCommentCipher) {
        note = entry_->ratingComment().value_or(QString());
    }
    if (actions_.onUpdateRating) {
        actions_.onUpdateRating(view_.id, rating ? std::optional<std::int64_t>(*rating) : std::nullopt, note);
    }
    return rating == -1 && old != -1;
}

void HistoryRowModel::toggleFavorite() {
    if (actions_.onSetEntryFavorite) {
        actions_.onSetEntryFavorite(view_.id, !entry_->stored().isFavorite);
    }
}

std::function<void()> HistoryRowModel::deleteAction() const {
    return [onDelete = actions_.onDelete, id = view_.id] {
        if (onDelete) {
            onDelete(id);
        }
    };
}

HistoryRowModel::Retranscription HistoryRowModel::retranscription() const {
    DiscardedAudioStore* audio = ports_.discardedAudio;
    if (audio == nullptr || !audio->contains(view_.id)) {
        return {};
    }
    return {.held = true, .running = audio->isRetranscribing(view_.id)};
}

void HistoryRowModel::retranscribe() {
    if (ports_.discardedAudio != nullptr) {
        ports_.discardedAudio->requestRetranscription(view_.id);
    }
}

QString HistoryRowModel::copyText() const {
    return entry_->processedText();
}

void HistoryRowModel::confirmCopy() {
    copyConfirmed_ = true;
    Q_EMIT copyConfirmedChanged();
    // Each copy ends its own confirmation; a later copy does not extend an earlier one.
    copyResets_.push_back(ports_.scheduler->schedule(copyConfirmation, [this] {
        // Every confirmation has the same delay, so timers end in the order they were set and the
        // front token is the one now firing. Copies at 0 s and 1 s end at 1.2 s and 2.2 s; the
        // first already clears the flag.
        copyResets_.erase(copyResets_.begin());
        copyConfirmed_ = false;
        Q_EMIT copyConfirmedChanged();
    }));
}

HistoryRowModelFactory::HistoryRowModelFactory(HistoryListModel& list, HistoryRowModel::Ports ports)
    : list_(list)
    , ports_(std::move(ports)) {
    if (ports_.fmAvailability == nullptr) {
        ownAvailability_ = std::make_unique<FMAvailability>();
        ports_.fmAvailability = ownAvailability_.get();
    }
}

// Defined here, where `FMAvailability` is a complete type, as `unique_ptr` needs that to delete
// it.
HistoryRowModelFactory::~HistoryRowModelFactory() = default;

namespace {

// The pointer leads into the list's cached groups, so use it at once and don't keep it across a
// change of the list. With groups of 3 and 2 rows, (1, 1) is found, while (1, 2) and (2, 0) give
// null.
const std::shared_ptr<HistoryEntry>* recordAt(const HistoryListModel& list, std::size_t group,
                                              std::size_t row) {
    const auto& groups = list.cachedGroups();
    if (group >= groups.size() || row >= groups[group].entries.size()) {
        return nullptr;
    }
    return &groups[group].entries[row];
}

} // namespace

// Empty groups are kept too, so an index in the result is the same `group` index that `make()` and
// `idAt()` take.
std::vector<HistoryRowModelFactory::Group> HistoryRowModelFactory::groups() const {
    std::vector<Group> shown;
    shown.reserve(list_.cachedGroups().size());
    for (const HistoryGroup& group : list_.cachedGroups()) {
        shown.push_back({group.label, group.entries.size()});
    }
    return shown;
}

std::unique_ptr<HistoryRowModel> HistoryRowModelFactory::make(std::size_t group, std::size_t row) const {
    const std::shared_ptr<HistoryEntry>* record = recordAt(list_, group, row);
    if (record == nullptr) {
        return nullptr;
    }
    // The callbacks capture the list itself, not the factory, so the list must outlive the models
    // and any `deleteAction()` taken from them.
    HistoryListModel* list = &list_;
    HistoryRowModel::Actions actions{
        [list](const QUuid& id, std::optional<std::int64_t> rating, const std::optional<QString>& note) {
            list->updateRating(id, rating, note);
        },
        [list](const QUuid& id, bool favorite) { list->setEntryFavorite(id, favorite); },
        [list](const QUuid& id) { list->deleteEntry(id); },
    };
    auto model = std::make_unique<HistoryRowModel>(*record, std::move(actions), ports_);
    QObject::connect(list, &HistoryListModel::textKeyChanged, model.get(), &HistoryRowModel::reread);
    return model;
}

QUuid HistoryRowModelFactory::idAt(std::size_t group, std::size_t row) const {
    const std::shared_ptr<HistoryEntry>* record = recordAt(list_, group, row);
    return record != nullptr ? HistoryRowModel::idOf(**record) : QUuid();
}

bool HistoryRowModelFactory::shows(const HistoryRowModel& model, std::size_t group, std::size_t row) const {
    const std::shared_ptr<HistoryEntry>* record = recordAt(list_, group, row);
    return record != nullptr && model.entry() == *record;
}

} // namespace wf
