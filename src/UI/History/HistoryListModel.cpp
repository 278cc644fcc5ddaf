/*
 * Keeps a filtered list of history records and its day groups in step with the store, in two ways.
 * A trigger such as a filter change takes a snapshot, a worker turns it into indices, and
 * `apply()` maps these back to records. Single additions and small deletions edit the caches
 * directly and set `storeFollowed_`, so that the store's following `entriesChanged` isn't computed
 * again; the store must therefore announce the detail first. The in-place path relies on one
 * invariant: read in order, the groups hold exactly the first rows of `cachedFiltered_`, up to
 * `groupCapacity()`. The counter `latest_` decides which worker's answer still counts.
 */
#include "UI/History/HistoryListModel.h"

#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"
#include "UI/Components/GermanFormat.h"

#include <QSet>
#include <algorithm>
#include <limits>
#include <utility>

namespace wf {

namespace {

// One worker for every list of the process: the newest query of each list
// supersedes its older ones, so a queue of them stays short.
MainThread::Executor listWorker() {
    // Never deleted, so no destructor runs at process exit while a task may still be using the
    // queue.
    static SerialQueue* const queue = new SerialQueue("de.talvik.wortfunk.history.list");
    return [](MainThread::Task task) { queue->async(std::move(task)); };
}

} // namespace

// With these workers a recomputation, including the wait for the text search, is finished before
// the call that started it returns.
HistoryListWorkers HistoryListWorkers::immediate() {
    const auto now = [](const MainThread::Task& task) { task(); };
    return {now, now};
}

// Nothing is computed here: the caches stay empty until `appear()`, a store change or a filter
// starts the first run. Without a page window the row count starts at the largest int, meaning no
// cut.
HistoryListModel::HistoryListModel(HistoryRecordsPort records, std::shared_ptr<Scheduler> scheduler,
                                   Options options, CalendarSource calendar, QObject* parent)
    : QObject(parent)
    , records_(std::move(records))
    , scheduler_(scheduler ? std::move(scheduler) : std::make_shared<QtScheduler>())
    , options_(std::move(options))
    , calendar_(calendar ? std::move(calendar) : &HistoryCalendar::current)
    , loadedRowCount_(options_.pageWindow.value_or(std::numeric_limits<int>::max())) {
    if (!options_.workers.background) {
        options_.workers.background = listWorker();
    }
    if (!options_.workers.main) {
        options_.workers.main = MainThread::executor();
    }
    records_.entryAppended(this,
                           [this](const std::shared_ptr<HistoryEntry>& entry) { followAppended(entry); });
    records_.entriesRemoved(this, [this](const QList<QUuid>& ids) { followRemoved(ids); });
    records_.entriesChanged(this, [this] { followStore(); });
    // The port may leave this hook empty, so it is tested before use.
    if (records_.textKeyChanged) {
        records_.textKeyChanged(this, [this] { Q_EMIT textKeyChanged(); });
    }
}

HistoryListModel::~HistoryListModel() {
    // A worker still filtering for this model stops at its next look.
    ++*latest_;
    // The scheduler is shared and can outlive the model, while the timer's task holds a bare
    // `this`.
    if (debounceTask_) {
        scheduler_->cancel(*debounceTask_);
    }
}

bool HistoryListModel::hasEntries() const {
    return !records_.entries().empty();
}

QSet<QUuid> HistoryListModel::storedIds() const {
    QSet<QUuid> ids;
    for (const auto& entry : records_.entries()) {
        ids.insert(entry->id());
    }
    return ids;
}

// Each change restarts the wait, so only a text left alone for 200 ms is searched. `searchText_`
// and the filter state change at once, the caches later.
void HistoryListModel::setSearchText(const QString& text) {
    if (text == searchText_) {
        return;
    }
    searchText_ = text;
    if (debounceTask_) {
        scheduler_->cancel(*debounceTask_);
        debounceTask_.reset();
    }
    // Typing back to the text already searched needs no run: after "ab" was searched, "abc" and
    // then "ab" within the delay leave no timer behind.
    if (searchText_ != debouncedSearchText_) {
        debounceTask_ = scheduler_->schedule(searchDebounce, [this] {
            // Clears the id of the timer that just fired, so that a later change doesn't cancel
            // it.
            debounceTask_.reset();
            debouncedSearchText_ = searchText_;
            recomputeFilteredAndGroups();
        });
    }
    Q_EMIT filterStateChanged();
}

void HistoryListModel::setSelectedApp(const QString& bundleID) {
    if (bundleID == selectedApp_) {
        return;
    }
    selectedApp_ = bundleID;
    // Goes out before the recomputation, so listeners see the new filter together with the old
    // rows; `cachesChanged` follows with the result.
    Q_EMIT filterStateChanged();
    recomputeFilteredAndGroups();
}

void HistoryListModel::setToggles(const HistoryToggleFilters& toggles) {
    if (toggles == toggles_) {
        return;
    }
    toggles_ = toggles;
    Q_EMIT filterStateChanged();
    recomputeFilteredAndGroups();
}

// The app and toggle changes recompute at once, still with the old debounced search; the emptied
// search follows after its delay. `filtersReset` is sent even if nothing was set.
void HistoryListModel::resetFilters() {
    setSearchText(QString());
    setSelectedApp(HistoryComputations::allApps);
    setToggles({});
    Q_EMIT filtersReset();
}

bool HistoryListModel::hasActiveFilter() const {
    return !searchText_.isEmpty() || selectedApp_ != HistoryComputations::allApps ||
           toggles_ != HistoryToggleFilters{};
}

int HistoryListModel::additionalFilterCount() const {
    return int(toggles_.thumbsUpOnly) + int(toggles_.thumbsDownOnly) + int(toggles_.l3InjectedOnly);
}

QString HistoryListModel::additionalFiltersTooltip() const {
    const int count = additionalFilterCount();
    return count == 0 ? QStringLiteral("Weitere Filter anzeigen")
                      : QStringLiteral("Erweiterte Filter (%1 aktiv)").arg(count);
}

void HistoryListModel::appear() {
    shown_ = true;
    recomputeCaches();
}

void HistoryListModel::followStore() {
    // The flag is good for one signal only: it is cleared as it is read, so the next store change
    // is computed normally.
    if (std::exchange(storeFollowed_, false)) {
        return;
    }
    // A hidden list may drop the change, because `appear()` reads the whole store again.
    if (shown_) {
        recomputeCaches();
    }
}

std::optional<HistoryCalendar> HistoryListModel::inPlaceCalendar() const {
    // While a run is under way, its snapshot lacks the new change, and `apply()` would overwrite
    // an edit made in place.
    if (!shown_ || computing_) {
        return std::nullopt;
    }
    HistoryCalendar calendar = calendar_();
    // `computedToday_` is a null date until the first result, so the first store change also takes
    // the full path.
    if (calendar.dateOf(calendar.now) != computedToday_) {
        return std::nullopt; // "Heute" and "Gestern" moved: every label is new
    }
    return calendar;
}

// Uses the debounced search, not the typed one, so a record tested in place meets the same filters
// as the cached rows.
HistoryComputations::ListQuery HistoryListModel::query(HistoryCalendar calendar) const {
    return {
        debouncedSearchText_,
        selectedApp_,
        toggles_,
        isPagingMode() ? std::optional<std::size_t>(static_cast<std::size_t>(loadedRowCount_)) : std::nullopt,
        options_.limit,
        std::move(calendar),
    };
}

std::size_t HistoryListModel::groupCapacity() const {
    if (options_.limit) {
        // A limit takes precedence over paging, and a negative one counts as zero rows.
        return static_cast<std::size_t>(std::max(*options_.limit, 0));
    }
    if (isPagingMode()) {
        return static_cast<std::size_t>(loadedRowCount_);
    }
    return std::numeric_limits<std::size_t>::max();
}

std::size_t HistoryListModel::groupedRowCount() const {
    std::size_t rows = 0;
    for (const auto& group : cachedGroups_) {
        rows += group.entries.size();
    }
    return rows;
}

// The record must already be in `cachedFiltered_` at `position`. The walk subtracts the sizes of
// the newer days: with 3 rows today and 2 yesterday, position 4 is row 1 of yesterday. If the day
// has no group, one is made before the first older day, or at the end.
void HistoryListModel::group(std::size_t position, const HistoryCalendar& calendar) {
    const auto& entry = cachedFiltered_[position];
    const QDateTime day = calendar.startOfDay(entry->timestamp());
    std::size_t first = 0; // the position of the group's first row
    std::size_t index = 0;
    for (; index < cachedGroups_.size(); ++index) {
        auto& entries = cachedGroups_[index].entries;
        if (cachedGroups_[index].day == day) {
            // The inner `min` keeps the unsigned subtraction from wrapping below zero, the outer
            // one keeps the row within the group.
            const std::size_t row = std::min(position - std::min(position, first), entries.size());
            entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(row), entry);
            Q_EMIT rowInserted(static_cast<int>(index), static_cast<int>(row), false);
            return;
        }
        if (cachedGroups_[index].day < day) {
            break; // newest day first: the record's day has no group yet
        }
        first += entries.size();
    }
    const QString label = HistoryComputations::groupLabel(day, calendar, QStringLiteral("de_DE"));
    cachedGroups_.insert(cachedGroups_.begin() + static_cast<std::ptrdiff_t>(index),
                         HistoryGroup{day, label, {entry}});
    Q_EMIT rowInserted(static_cast<int>(index), 0, true);
}

// Finds the row from the group sizes alone and leaves `cachedFiltered_` untouched. A position
// behind the grouped rows changes nothing.
void HistoryListModel::ungroup(std::size_t position, bool forgotten) {
    std::size_t first = 0;
    for (std::size_t index = 0; index < cachedGroups_.size(); ++index) {
        auto& entries = cachedGroups_[index].entries;
        if (position < first + entries.size()) {
            const std::size_t row = position - first;
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(row));
            const bool groupRemoved = entries.empty();
            if (groupRemoved) {
                cachedGroups_.erase(cachedGroups_.begin() + static_cast<std::ptrdiff_t>(index));
            }
            // `index` is the group's place before an emptied group was erased, so listeners must
            // apply the signals in the order they arrive.
            Q_EMIT rowRemoved(static_cast<int>(index), static_cast<int>(row), groupRemoved, forgotten);
            return;
        }
        first += entries.size();
    }
}

void HistoryListModel::refreshApps() {
    auto apps = HistoryComputations::availableApps(records_.entries());
    if (apps != cachedApps_) {
        cachedApps_ = std::move(apps);
        Q_EMIT appsChanged();
    }
}

void HistoryListModel::followAppended(const std::shared_ptr<HistoryEntry>& entry) {
    const auto calendar = inPlaceCalendar();
    if (!calendar) {
        return; // the `entriesChanged` that follows recomputes
    }
    // Set even if the filters reject the record, since the rows then need no recomputation either.
    storeFollowed_ = true;
    const auto& fields = entry->summary();
    if (fields.targetAppBundleID) {
        // A new application, or a new name of a known one (the newest record names it).
        const QString name = fields.targetAppName.value_or(*fields.targetAppBundleID);
        // `refreshApps()` goes through every stored record, so it is called only when the new one
        // can alter the choices. It reads the store, which must hold the record by now.
        const auto known =
            std::find_if(cachedApps_.begin(), cachedApps_.end(), [&fields](const auto& choice) {
                return choice.bundleID == *fields.targetAppBundleID;
            });
        // Choices of equal names keep the order of their newest records, which
        // a new record can change.
        if (known == cachedApps_.end() || known->name != name ||
            HistoryComputations::sharesName(cachedApps_, known->bundleID, name)) {
            refreshApps();
        }
    }
    // The new record is whole in memory: its texts are searched there.
    if (HistoryComputations::passes(*entry, query(*calendar))) {
        // Where the store puts it: behind the records of the same moment.
        const auto place =
            std::partition_point(cachedFiltered_.begin(), cachedFiltered_.end(), [&entry](const auto& other) {
                // The list runs newest first. With 12:05, 12:03, 12:03 and 12:01 in it, a new
                // 12:03 goes to position 3, behind its equals.
                return other->timestamp() >= entry->timestamp();
            });
        // Taken before the insertion, which invalidates the deque's iterators.
        const auto position = static_cast<std::size_t>(place - cachedFiltered_.begin());
        cachedFiltered_.insert(place, entry);
        const std::size_t capacity = groupCapacity();
        // A match behind the page joins only `cachedFiltered_`, where it still counts towards the
        // totals.
        if (position < capacity) {
            group(position, *calendar);
            // On a full page of 100, a record put at position 0 makes 101 rows, and the one now at
            // position 100 leaves the groups. It stays in `cachedFiltered_` and comes back with
            // `loadMore()`.
            if (groupedRowCount() > capacity) {
                ungroup(capacity, false); // pushed off the page
            }
        }
    }
    // Sent even for a rejected record, because the header subtitle also shows the store's total.
    Q_EMIT countsChanged();
}

void HistoryListModel::followRemoved(const QList<QUuid>& ids) {
    // A large deletion is computed afresh: one pass instead of one per record.
    constexpr qsizetype inPlaceLimit = 16;
    const auto calendar = inPlaceCalendar();
    // Returning before the flag is set leaves the work to `followStore()`.
    if (!calendar || ids.size() > inPlaceLimit) {
        return;
    }
    storeFollowed_ = true;
    const QSet<QUuid> gone(ids.begin(), ids.end());
    const auto isGone = [&gone](const auto& entry) { return gone.contains(entry->id()); };
    // Runs backwards so that a removal doesn't shift the positions still to be checked, and before
    // `cachedFiltered_` is thinned out, while both still share the same positions.
    for (std::size_t position = groupedRowCount(); position-- > 0;) {
        if (isGone(cachedFiltered_[position])) {
            ungroup(position, true);
        }
    }
    std::erase_if(cachedFiltered_, isGone);
    // Records behind the page move up into it.
    const std::size_t capacity = std::min(groupCapacity(), cachedFiltered_.size());
    // With 250 matches and a page of 100, deleting 3 grouped rows leaves 97, so positions 97 to 99
    // are added. The bound by the list's size stops this at the last match.
    for (std::size_t grouped = groupedRowCount(); grouped < capacity; ++grouped) {
        group(grouped, *calendar);
    }
    refreshApps();
    Q_EMIT countsChanged();
}

void HistoryListModel::loadMore() {
    const int step = options_.pageWindow.value_or(defaultPageStep);
    // Stops at the largest int instead of overflowing; a list without a page window already starts
    // there and stays.
    loadedRowCount_ = loadedRowCount_ > std::numeric_limits<int>::max() - step
                          ? std::numeric_limits<int>::max()
                          : loadedRowCount_ + step;
    Q_EMIT filterStateChanged();
    recomputeFilteredAndGroups();
}

bool HistoryListModel::shouldShowLoadMoreFooter() const {
    return isPagingMode() && static_cast<std::size_t>(loadedRowCount_) < cachedFiltered_.size();
}

// The first number is the page size, not what is left: with 200 of 250 rows shown it still says
// 100.
QString HistoryListModel::loadMoreLabel() const {
    const auto total = static_cast<qsizetype>(cachedFiltered_.size());
    const qsizetype shown = std::min<qsizetype>(total, loadedRowCount_);
    return QStringLiteral("Weitere %1 laden · %2 von %3 angezeigt")
        .arg(GermanFormat::count(options_.pageWindow.value_or(defaultPageStep)), GermanFormat::count(shown),
             GermanFormat::count(total));
}

std::optional<QString> HistoryListModel::showAllLabel() const {
    // Without a callback there is nowhere to go, so no label is offered. `cachedFiltered_` holds
    // the matches beyond the limit too, which makes this comparison possible.
    if (!options_.limit || !options_.onShowAllHistory ||
        static_cast<std::size_t>(std::max(*options_.limit, 0)) >= cachedFiltered_.size()) {
        return std::nullopt;
    }
    return QStringLiteral("Alle ") +
           GermanFormat::counted(static_cast<std::int64_t>(cachedFiltered_.size()), QStringLiteral("Eintrag"),
                                 QStringLiteral("Einträge")) +
           QStringLiteral(" ansehen");
}

void HistoryListModel::showAllHistory() const {
    if (options_.onShowAllHistory) {
        options_.onShowAllHistory();
    }
}

QString HistoryListModel::headerSubtitle() const {
    if (isLimitMode()) {
        return QStringLiteral("letzten fünf Einträge");
    }
    const auto total = records_.entries().size();
    const auto shown = cachedFiltered_.size();
    // An active filter that lets everything pass shows the plain total. So does a list without a
    // filter whose caches still lag behind the store.
    if (hasActiveFilter() && shown != total) {
        return QStringLiteral("%1 von %2 ")
                   .arg(GermanFormat::count(static_cast<std::int64_t>(shown)),
                        GermanFormat::count(static_cast<std::int64_t>(total))) +
               GermanFormat::noun(static_cast<std::int64_t>(total), QStringLiteral("Eintrag"),
                                  QStringLiteral("Einträgen"));
    }
    return GermanFormat::counted(static_cast<std::int64_t>(total), QStringLiteral("Eintrag"),
                                 QStringLiteral("Einträge"));
}

// This and the next actions change no cache themselves; the list follows through the store's
// signals.
void HistoryListModel::updateCorrection(const QUuid& id, const std::optional<QString>& correction,
                                        const std::optional<QString>& comment) {
    records_.updateUserCorrection(id, correction, comment);
}

void HistoryListModel::updateRating(const QUuid& id, std::optional<std::int64_t> rating,
                                    const std::optional<QString>& comment) {
    records_.updateRating(id, rating, comment);
}

void HistoryListModel::setEntryFavorite(const QUuid& id, bool favorite) {
    records_.setEntryFavorite(id, favorite);
}

void HistoryListModel::deleteEntry(const QUuid& id) {
    const auto deleted = records_.deleteEntry(id);
    if (!deleted) {
        AppLog::systemLog(AppLog::Category::settings, AppLog::Level::error,
                          QStringLiteral("delete entry failed: %1").arg(deleted.error().description()));
    }
}

void HistoryListModel::recomputeCaches() {
    // The choices are computed right here, without `appsChanged`; the `cachesChanged` from
    // `apply()` covers them.
    cachedApps_ = HistoryComputations::availableApps(records_.entries());
    recomputeFilteredAndGroups();
}

void HistoryListModel::recomputeFilteredAndGroups() {
    ++recomputations_;
    // Raising the counter makes the older runs obsolete at once, both on the worker and on their
    // way back.
    const std::uint64_t generation = ++*latest_;
    // Holds the shared counter rather than the model, so a worker can ask even after the model is
    // gone.
    const auto superseded = [latest = latest_, generation] { return latest->load() != generation; };
    // The store searches the texts where they are stored, behind every change
    // asked for so far (and while the copy below is made); the worker waits
    // for its answer.
    HistoryRecordsPort::TextSearch textSearch;
    // When the search comes down to an empty key, `textSearch` stays invalid and the worker goes
    // on with no text matches.
    if (!HistoryComputations::queryKey(debouncedSearchText_).isEmpty()) {
        textSearch = records_.searchTexts(debouncedSearchText_, superseded);
    }
    // The worker answers with indices, so this list must keep the order of the snapshot made from
    // it until `apply()` has used it.
    pendingEntries_ = records_.entries();
    auto records = std::make_shared<const HistoryComputations::FieldsSnapshot>(
        HistoryComputations::snapshot(pendingEntries_));
    HistoryCalendar calendar = calendar_();
    // Comes from the same calendar as the query. If midnight passes during the run, the next store
    // change sees a different day and recomputes.
    pendingToday_ = calendar.dateOf(calendar.now);
    auto listQuery = query(std::move(calendar));
    // Must precede the dispatch: with `immediate()` workers `apply()` runs inside the next call,
    // and setting it afterwards would leave it on for good.
    computing_ = true;
    options_.workers.background([records, query = std::move(listQuery), textSearch, superseded,
                                 main = options_.workers.main, self = std::weak_ptr(alive_), generation] {
        HistoryComputations::TextMatches matches;
        if (textSearch.valid()) {
            // Blocks the worker that the lists share by default, so other lists' runs wait behind
            // this answer too.
            auto found = textSearch.get();
            if (!found) {
                return; // superseded
            }
            matches = std::move(*found);
        }
        auto result = HistoryComputations::computeList(*records, query, matches, superseded);
        // A superseded run leaves `computing_` set; the newer run that replaced it will clear it.
        if (!result) {
            return;
        }
        main([self, generation, result = std::move(*result)]() mutable {
            // The weak pointer has expired once the model is destroyed, and the result is then
            // dropped.
            if (const auto model = self.lock()) {
                (*model)->apply(generation, std::move(result));
            }
        });
    });
}

void HistoryListModel::apply(std::uint64_t generation, HistoryComputations::ListResult result) {
    // Checked again here because a newer run may have started while this result waited in the main
    // queue. Its indices would then point into a different `pendingEntries_`.
    if (generation != latest_->load()) {
        return;
    }
    computing_ = false;
    computedToday_ = pendingToday_;
    cachedFiltered_.clear();
    // `kept` isn't cut to the page, unlike the groups; the footer and the labels compare the two.
    for (const std::size_t index : result.kept) {
        cachedFiltered_.push_back(pendingEntries_[index]);
    }
    cachedGroups_.clear();
    cachedGroups_.reserve(result.groups.size());
    for (auto& group : result.groups) {
        HistoryGroup out{std::move(group.day), std::move(group.label), {}};
        out.entries.reserve(group.indices.size());
        for (const std::size_t index : group.indices) {
            out.entries.push_back(pendingEntries_[index]);
        }
        cachedGroups_.push_back(std::move(out));
    }
    // Drops the extra references, so that records deleted later aren't kept alive until the next
    // run.
    pendingEntries_.clear();
    Q_EMIT cachesChanged();
}

} // namespace wf
