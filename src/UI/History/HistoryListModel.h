#pragma once

#include "Foundation/MainThread.h"
#include "Foundation/Scheduler.h"
#include "History/HistoryComputations.h"
#include "History/HistoryRecordsPort.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

// Where the list's filtering and grouping run and how their result comes back.
struct HistoryListWorkers {
    MainThread::Executor background; // default: the list's own worker thread
    MainThread::Executor main;       // default: the GUI thread's event loop
    // Both run the task at once on the calling thread.
    static HistoryListWorkers immediate();
};

// The history list's state: the filters, their debounced search, the cached
// result with its day groups and application choices, and paging. Shared by
// the history page (pages of 100) and the start page (the five newest).
// Recomputes only on its triggers (appearance, a new store list, a settled
// search, a filter or a page), never on a redraw. The search, the filters and
// the day groups are computed on a worker over a copy of the records' fields;
// the caches keep the last result until the newest recomputation answers, and
// an answer to an older one is dropped. A new record, or a few deleted ones,
// change the caches in place instead: the one record is tested against the
// filters and put into its place and day group, whatever the history's size
// (a whole recomputation then follows only when one is under way or the day
// has changed since the last). GUI thread only.
class HistoryListModel final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds searchDebounce{200};
    static constexpr int defaultPageStep = 100;

    struct Options {
        std::optional<int> limit;      // limit mode: at most this many entries
        std::optional<int> pageWindow; // paging mode (without a limit): page size
        std::function<void()> onShowAllHistory;
        HistoryListWorkers workers;
    };
    using CalendarSource = std::function<HistoryCalendar()>;

    HistoryListModel(HistoryRecordsPort records, std::shared_ptr<Scheduler> scheduler, Options options,
                     CalendarSource calendar = &HistoryCalendar::current, QObject* parent = nullptr);
    ~HistoryListModel() override;

    const Options& options() const { return options_; }
    bool isLimitMode() const { return options_.limit.has_value(); }
    bool isPagingMode() const { return !options_.limit && options_.pageWindow; }
    bool hasEntries() const;
    // The ids of every record the store holds now.
    QSet<QUuid> storedIds() const;

    const QString& searchText() const { return searchText_; }
    const QString& debouncedSearchText() const { return debouncedSearchText_; }
    const QString& selectedApp() const { return selectedApp_; }
    const HistoryToggleFilters& toggles() const { return toggles_; }
    void setSearchText(const QString& text);
    void setSelectedApp(const QString& bundleID);
    void setToggles(const HistoryToggleFilters& toggles);
    // Empties the search (through the debounce) and switches every filter off.
    void resetFilters();
    bool hasActiveFilter() const;
    // How many of the three "Mehr" filters are on.
    int additionalFilterCount() const;
    QString additionalFiltersTooltip() const;

    // Every record that passes the filters, in store order. A new record goes
    // in at the front without moving the others.
    using FilteredEntries = std::deque<std::shared_ptr<HistoryEntry>>;
    const FilteredEntries& cachedFiltered() const { return cachedFiltered_; }
    const std::vector<HistoryGroup>& cachedGroups() const { return cachedGroups_; }
    const std::vector<HistoryAppChoice>& cachedApps() const { return cachedApps_; }
    int loadedRowCount() const { return loadedRowCount_; }
    // How often the filtered list was computed (a settled search, a filter…).
    int recomputationCount() const { return recomputations_; }
    // A recomputation is running; the caches still hold the previous result.
    bool isComputing() const { return computing_; }

    // The view came on screen: everything is computed afresh from the store.
    void appear();
    // The view left the screen: a new store list waits for the next `appear`
    // instead of being computed for nobody.
    void disappear() { shown_ = false; }
    void loadMore();
    bool shouldShowLoadMoreFooter() const;
    // "Weitere 100 laden · 100 von 250 angezeigt".
    QString loadMoreLabel() const;
    // "Alle 6 Einträge ansehen" in limit mode when more entries match; else none.
    std::optional<QString> showAllLabel() const;
    void showAllHistory() const;
    // "letzten fünf Einträge", "30 von 250 Einträgen" or "250 Einträge".
    QString headerSubtitle() const;

    // The rows' actions, passed on to the store.
    void updateCorrection(const QUuid& id, const std::optional<QString>& correction,
                          const std::optional<QString>& comment);
    void updateRating(const QUuid& id, std::optional<std::int64_t> rating,
                      const std::optional<QString>& comment);
    void setEntryFavorite(const QUuid& id, bool favorite);
    // A failure is only logged ("delete entry failed: …"); the row stays.
    void deleteEntry(const QUuid& id);

Q_SIGNALS:
    // The filtered list, its groups or the application choices were recomputed.
    void cachesChanged();
    // A record joined the groups as row `row` of group `group`; `newGroup`:
    // that group (and its header) is new and holds only this row.
    void rowInserted(int group, int row, bool newGroup);
    // Row `row` of group `group` left the groups (`groupRemoved`: it was the
    // group's last); `forgotten`: its record is no longer stored.
    void rowRemoved(int group, int row, bool groupRemoved, bool forgotten);
    // The counts of the list changed in place (a record came or went).
    void countsChanged();
    // The application choices changed without a recomputation.
    void appsChanged();
    // The history key was put in place: the rows read their texts again.
    void textKeyChanged();
    // A filter, the typed search or the paging changed.
    void filterStateChanged();
    // The user reset every filter: the list is read from its top again.
    void filtersReset();

private:
    void followStore();
    void followAppended(const std::shared_ptr<HistoryEntry>& entry);
    void followRemoved(const QList<QUuid>& ids);
    // The calendar when the caches can follow the store in place: shown, no
    // recomputation under way, and still the day of the last one. Else none.
    std::optional<HistoryCalendar> inPlaceCalendar() const;
    HistoryComputations::ListQuery query(HistoryCalendar calendar) const;
    // How many of the filtered records the groups hold at most.
    std::size_t groupCapacity() const;
    std::size_t groupedRowCount() const;
    // Puts the filtered record at `position` into its group.
    void group(std::size_t position, const HistoryCalendar& calendar);
    // Takes the filtered record at `position` out of its group.
    void ungroup(std::size_t position, bool forgotten);
    void refreshApps();
    void recomputeCaches();
    void recomputeFilteredAndGroups();
    void apply(std::uint64_t generation, HistoryComputations::ListResult result);

    HistoryRecordsPort records_;
    std::shared_ptr<Scheduler> scheduler_;
    Options options_;
    CalendarSource calendar_;
    QString searchText_;
    QString debouncedSearchText_;
    QString selectedApp_ = HistoryComputations::allApps;
    HistoryToggleFilters toggles_;
    FilteredEntries cachedFiltered_;
    std::vector<HistoryGroup> cachedGroups_;
    std::vector<HistoryAppChoice> cachedApps_;
    int loadedRowCount_;
    int recomputations_ = 0;
    std::optional<Scheduler::TimerId> debounceTask_;
    // The newest recomputation; a worker still busy with an older one stops.
    std::shared_ptr<std::atomic<std::uint64_t>> latest_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The records the newest recomputation works on, in snapshot order.
    HistoryComputations::Entries pendingEntries_;
    bool computing_ = false;
    bool shown_ = true;
    // The calendar day of the newest computation (its "Heute").
    QDate pendingToday_;
    QDate computedToday_;
    // The store's next `entriesChanged` was followed in place already.
    bool storeFollowed_ = false;
    // Answers reach this model only while it exists.
    std::shared_ptr<HistoryListModel*> alive_ = std::make_shared<HistoryListModel*>(this);
};

} // namespace wf
