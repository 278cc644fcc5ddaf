#pragma once

#include "History/HistoryEntry.h"
#include "History/HistoryTextSearch.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

// The user's calendar as the history list sees it: the time zone that decides
// where a day begins and the moment that counts as now. Injected so that day
// groups and their labels can be tested on any clock.
struct HistoryCalendar {
    QTimeZone timeZone = QTimeZone::systemTimeZone();
    QDateTime now = QDateTime::currentDateTimeUtc();

    // The calendar of this machine at this moment.
    static HistoryCalendar current();
    // The first moment of the day holding `instant`.
    QDateTime startOfDay(const QDateTime& instant) const;
    // The calendar date holding `instant`.
    QDate dateOf(const QDateTime& instant) const;
};

// One day of the history list: the day's first moment, its German label and
// its records, newest first.
struct HistoryGroup {
    QDateTime day;
    QString label;
    std::vector<std::shared_ptr<HistoryEntry>> entries;
};

// A choice of the list's application filter.
struct HistoryAppChoice {
    QString bundleID;
    QString name;
    bool operator==(const HistoryAppChoice&) const = default;
};

// The five on/off filters of the list.
struct HistoryToggleFilters {
    bool favoritesOnly = false;
    bool l2Only = false;
    bool thumbsUpOnly = false;
    bool thumbsDownOnly = false;
    bool l3InjectedOnly = false;
    bool operator==(const HistoryToggleFilters&) const = default;
};

// The computations behind the history list: search, application filter,
// toggles and day groups. Pure functions over the store's records; they
// change no record and query no store. Those taking records run on the main
// thread (records are the store's); those taking copies of the records'
// fields run on any thread. A search over copies is told which records' texts
// matched (the store reads the texts where they are stored, see
// `HistoryStore::searchTexts`); the application's name is matched here.
namespace HistoryComputations {

using Entries = std::vector<std::shared_ptr<HistoryEntry>>;

// What the list's computations read of one record: its id, time and
// application and the facts its toggles test.
struct ListRecord {
    QUuid id;
    QDateTime timestamp;
    std::optional<QString> targetAppBundleID;
    QString targetAppName;
    std::optional<std::int64_t> rating;
    bool isFavorite = false;
    bool hasLayer2Stages = false;
    bool layer3Injected = false;

    static ListRecord of(const HistoryEntrySummary& fields);
};

// Copies of what the list reads of each record, in the records' order.
using FieldsSnapshot = std::vector<ListRecord>;

// The records among `entries` whose texts contain the query, opened in memory
// (each record's row read when it is not held yet). GUI thread.
TextMatches textMatches(const Entries& entries, const QString& query);

// Everything the list asks of one recomputation.
struct ListQuery {
    QString search;
    QString selectedApp;
    HistoryToggleFilters toggles;
    // Only this many of the matching records are grouped (a page); all without.
    std::optional<std::size_t> groupedCount;
    // Of those, only the `limit` newest (the start page); all without.
    std::optional<int> limit;
    HistoryCalendar calendar;
    QString locale = QStringLiteral("de_DE");
};

// A day group as positions in the snapshot.
struct IndexGroup {
    QDateTime day;
    QString label;
    std::vector<std::size_t> indices;
};

// The positions of the matching records in snapshot order, and the groups.
struct ListResult {
    std::vector<std::size_t> kept;
    std::vector<IndexGroup> groups;
};

// The fields of every record, for `computeList` on another thread.
FieldsSnapshot snapshot(const Entries& entries);

// Search, application filter, toggles and day groups over a snapshot in one
// pass. A record passes the search when `matches` holds its id or its
// application's name contains the search. `superseded` is asked now and then;
// once it answers true the work stops and nothing is returned.
std::optional<ListResult> computeList(const FieldsSnapshot& records, const ListQuery& query,
                                      const TextMatches& matches,
                                      const std::function<bool()>& superseded = {});

// Whether one record passes the query's search, application filter and
// toggles, as `computeList` decides it; its texts are opened in memory (the
// record's row is read when it is not held). GUI thread.
bool passes(const HistoryEntry& entry, const ListQuery& query);

// The application filter's choice of every application.
inline const QString allApps = QStringLiteral("__all__");

// One choice per bundle identifier (the first record's name, else the
// identifier), sorted by name with the collator of `locale` (an ICU locale
// name; empty: the user's), ignoring case; equal names keep their order.
std::vector<HistoryAppChoice> availableApps(const Entries& entries, const QString& locale = {});
// Whether another application of `choices` has a name that sorts equal to
// `name`: their order then follows the records, newest first.
bool sharesName(const std::vector<HistoryAppChoice>& choices, const QString& bundleID, const QString& name,
                const QString& locale = {});

// The records of `selectedApp` (or all for `allApps`) whose texts contain the
// trimmed query as one phrase: canonically equivalent forms match, letter
// case is folded, marks count. Input order is kept.
Entries filter(const Entries& entries, const QString& query, const QString& selectedApp);

// The records that pass every toggle that is on; both rating toggles together
// keep every rated record. Input order is kept.
Entries applyToggleFilters(const Entries& entries, const HistoryToggleFilters& toggles);

// The `limit` newest records (all without a limit) grouped by calendar day,
// newest day first, each labelled "Heute", "Gestern" or the full date in
// `locale` (an ICU locale name, "de_DE" for the list).
std::vector<HistoryGroup> limitedGroups(const Entries& entries, std::optional<int> limit,
                                        const HistoryCalendar& calendar,
                                        const QString& locale = QStringLiteral("de_DE"));

// "Heute", "Gestern", or the full date style of `locale` without a time.
QString groupLabel(const QDateTime& day, const HistoryCalendar& calendar, const QString& locale);

} // namespace HistoryComputations

} // namespace wf
