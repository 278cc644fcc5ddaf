/*
 * Narrows history records by application, search and toggles, then sorts them by time and groups
 * them into labelled calendar days. The same small predicates serve two paths: `filter`,
 * `applyToggleFilters` and `limitedGroups` work on the shared entries, while `computeList` works
 * on copied fields and returns positions instead of records. On the second path `snapshot` has to
 * run first, and the ids whose texts match have to be collected before `computeList` starts,
 * because it cannot open texts itself. Collators and date formatters are built per call, so
 * nothing is carried from one call to the next.
 */
#include "History/HistoryComputations.h"

#include "History/HistoryCryptoProvider.h"

#include <QLocale>
#include <QSet>
#include <algorithm>
#include <map>
#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/normalizer2.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace wf {

namespace {

// Both sides hold UTF-16, so the units are copied without conversion. The explicit length keeps a
// text with an embedded zero character whole.
icu::UnicodeString toICU(const QString& text) {
    return {reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size())};
}

// ICU's buffer need not end in a zero, so the length has to be passed along.
QString fromICU(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The temporary byte arrays live until the end of the full expression, long enough for
// `icu::Locale` to copy the name out of them.
icu::Locale icuLocale(const QString& name) {
    return icu::Locale(name.isEmpty() ? QLocale().name().toUtf8().constData() : name.toUtf8().constData());
}

// How the app choices sort by name: the collator of a locale (an ICU locale
// name; empty: the user's) at secondary strength (letters and accents count,
// case does not), else Qt's comparison ignoring case.
class AppNameOrder {
public:
    explicit AppNameOrder(const QString& locale) {
        UErrorCode status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(icuLocale(locale), status));
        // Only real errors count here. ICU reports a fallback to a parent or root locale as a
        // warning, and the collator it then delivers is kept.
        if (U_FAILURE(status)) {
            collator_.reset();
        }
        if (collator_) {
            collator_->setStrength(icu::Collator::SECONDARY);
        }
    }
    // Below, at or above 0 as `a` sorts before, with or after `b`.
    int compare(const QString& a, const QString& b) const {
        // Without a collator the sort still works, but accented letters then follow code unit
        // order, not the locale's.
        if (!collator_) {
            return QString::compare(a, b, Qt::CaseInsensitive);
        }
        UErrorCode status = U_ZERO_ERROR;
        // ICU's result is -1, 0 or 1, which gives the sign promised above. At secondary strength
        // "Signal" and "signal" give 0, while "Muller" and "Müller" do not.
        return collator_->compare(toICU(a), toICU(b), status);
    }

private:
    std::unique_ptr<icu::Collator> collator_;
};

// "Heute", "Gestern" or the full date; one date formatter for all days of a call.
class DayLabeller {
public:
    // Today's date is fixed once, so all labels of one call agree even when midnight passes while
    // it runs.
    DayLabeller(const HistoryCalendar& calendar, const QString& locale)
        : calendar_(calendar)
        , locale_(locale)
        , today_(calendar.dateOf(calendar.now)) {}

    QString label(const QDateTime& day) {
        const QDate date = calendar_.dateOf(day);
        if (date == today_) {
            return QStringLiteral("Heute");
        }
        // This steps back one calendar date, not 24 hours, so days of 23 or 25 hours at a clock
        // change are still labelled correctly.
        if (date == today_.addDays(-1)) {
            return QStringLiteral("Gestern");
        }
        // The formatter is built for the first day that needs a full date; a list holding only
        // today and yesterday never pays for it.
        if (!format_) {
            format_.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, icuLocale(locale_)));
            if (!format_) {
                return date.toString(Qt::ISODate);
            }
            // The formatter must use the zone that chose the date. Midnight in Berlin is 22:00 or
            // 23:00 UTC of the day before, so a formatter running in UTC would print the previous
            // date.
            const QByteArray zoneID = calendar_.timeZone.id();
            format_->adoptTimeZone(
                icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneID.constData())));
        }
        icu::UnicodeString out;
        // Both `UDate` and Qt's value count milliseconds since the epoch, so the cast needs no
        // scaling.
        format_->format(static_cast<UDate>(day.toMSecsSinceEpoch()), out);
        return fromICU(out);
    }

private:
    // A reference, not a copy: the calendar passed in must outlive the labeller.
    const HistoryCalendar& calendar_;
    QString locale_;
    QDate today_;
    std::unique_ptr<icu::DateFormat> format_;
};

// Both rating toggles together keep every rated record; one alone its rating.
bool passesRating(const HistoryToggleFilters& toggles, const std::optional<std::int64_t>& rating) {
    // This case has to come first: with both toggles on, the next test alone would drop every
    // record rated -1.
    if (toggles.thumbsUpOnly && toggles.thumbsDownOnly) {
        return rating.has_value();
    }
    // An empty optional is unequal to any number, so unrated records fail here and in the -1 test
    // below.
    if (toggles.thumbsUpOnly) {
        return rating == 1;
    }
    return !toggles.thumbsDownOnly || rating == -1;
}

bool passesToggles(const HistoryComputations::ListRecord& record, const HistoryToggleFilters& toggles) {
    if (toggles.favoritesOnly && !record.isFavorite) {
        return false;
    }
    if (toggles.l2Only && !record.hasLayer2Stages) {
        return false;
    }
    if (!passesRating(toggles, record.rating)) {
        return false;
    }
    return !toggles.l3InjectedOnly || record.layer3Injected;
}

bool passesApp(const HistoryComputations::ListRecord& record, const QString& selectedApp) {
    // A record without a bundle identifier equals no selected one, so it appears only under
    // `allApps`.
    return selectedApp == HistoryComputations::allApps || record.targetAppBundleID == selectedApp;
}

// The application's name is the last field a search tries.
bool nameContains(const HistoryComputations::ListRecord& record, const QString& key) {
    // `key` must already have gone through `queryKey`; only the name is converted here.
    // `ListRecord::of` stores a missing name as a null string, which is skipped.
    return !record.targetAppName.isNull() &&
           HistoryComputations::searchKey(record.targetAppName).contains(key);
}

// The search on a record held in memory: its texts (its row read when it is
// not held yet), then its application's name.
bool searchFinds(const HistoryCrypto& crypto, const HistoryEntry& entry,
                 const HistoryComputations::ListRecord& record, const QString& key) {
    // An empty key ends the test before `entry.stored()` is reached, so listing without a search
    // reads no rows for it.
    return key.isEmpty() ||
           HistoryComputations::textsContain(crypto, HistoryComputations::SearchedTexts::of(entry.stored()),
                                             key) ||
           nameContains(record, key);
}

// Groups `items` (newest first) by calendar day, newest day first; `timestampOf`
// reads an item's moment.
template <class Item, class Timestamp>
std::vector<std::pair<QDateTime, std::vector<Item>>>
byDay(std::vector<Item> items, const HistoryCalendar& calendar, Timestamp timestampOf) {
    // The descending key order puts the newest day first. Within a day, items keep the order they
    // came in, so callers have to sort before calling.
    std::map<QDate, std::vector<Item>, std::greater<>> days;
    for (auto& item : items) {
        // The day is worked out while the item is still intact; `push_back` moves its content out
        // only afterwards.
        days[calendar.dateOf(timestampOf(item))].push_back(std::move(item));
    }
    std::vector<std::pair<QDateTime, std::vector<Item>>> groups;
    groups.reserve(days.size());
    for (auto& [date, dayItems] : days) {
        // Each day's items arrive newest first.
        groups.emplace_back(date.startOfDay(calendar.timeZone), std::move(dayItems));
    }
    return groups;
}

// The `limit` first of `items`; all without a limit.
template <class Item> void applyLimit(std::vector<Item>& items, std::optional<int> limit) {
    // Negative limits are clamped before the cast, since -3 as an unsigned size would be huge and
    // cut nothing. With five items, a limit of -3 becomes 0 and empties the list, while a limit of
    // 10 leaves it alone.
    if (limit && static_cast<std::size_t>(std::max(*limit, 0)) < items.size()) {
        items.resize(static_cast<std::size_t>(std::max(*limit, 0)));
    }
}

void sortNewestFirst(HistoryComputations::Entries& entries) {
    // The sort is stable, so records with the same timestamp keep their input order and do not
    // swap places between calls.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a->timestamp() > b->timestamp(); });
}

} // namespace

HistoryCalendar HistoryCalendar::current() {
    return HistoryCalendar{QTimeZone::systemTimeZone(), QDateTime::currentDateTimeUtc()};
}

QDate HistoryCalendar::dateOf(const QDateTime& instant) const {
    // The zone decides the date: 23:30 UTC on 31 December is already 1 January in Berlin.
    return instant.toTimeZone(timeZone).date();
}

QDateTime HistoryCalendar::startOfDay(const QDateTime& instant) const {
    return dateOf(instant).startOfDay(timeZone);
}

namespace HistoryComputations {

// The first record of an application decides its name for good. If that record has none, the
// identifier is shown even when a later record carries a name.
std::vector<HistoryAppChoice> availableApps(const Entries& entries, const QString& locale) {
    std::vector<HistoryAppChoice> choices;
    QSet<QString> seen;
    for (const auto& entry : entries) {
        const auto& fields = entry->summary();
        if (!fields.targetAppBundleID || seen.contains(*fields.targetAppBundleID)) {
            continue;
        }
        seen.insert(*fields.targetAppBundleID);
        choices.push_back(
            {*fields.targetAppBundleID, fields.targetAppName.value_or(*fields.targetAppBundleID)});
    }
    // One collator serves the whole sort, as creating one for each comparison would be costly.
    const AppNameOrder order(locale);
    std::stable_sort(choices.begin(), choices.end(),
                     [&order](const auto& a, const auto& b) { return order.compare(a.name, b.name) < 0; });
    return choices;
}

bool sharesName(const std::vector<HistoryAppChoice>& choices, const QString& bundleID, const QString& name,
                const QString& locale) {
    const AppNameOrder order(locale);
    return std::any_of(choices.begin(), choices.end(), [&](const HistoryAppChoice& choice) {
        // An application is not compared with itself, so its own entry in `choices` does not count
        // as a clash.
        return choice.bundleID != bundleID && order.compare(choice.name, name) == 0;
    });
}

TextMatches textMatches(const Entries& entries, const QString& query) {
    const QString key = queryKey(query);
    TextMatches matches;
    // An empty result here does not mean that nothing passes: `computeList` sees the empty key
    // itself and lets every record through the search.
    if (key.isEmpty()) {
        return matches;
    }
    const auto crypto = HistoryCryptoProvider::current();
    for (const auto& entry : entries) {
        if (textsContain(*crypto, SearchedTexts::of(entry->stored()), key)) {
            matches.insert(entry->id());
        }
    }
    return matches;
}

Entries filter(const Entries& entries, const QString& query, const QString& selectedApp) {
    const QString key = queryKey(query);
    const auto crypto = HistoryCryptoProvider::current();
    Entries kept;
    for (const auto& entry : entries) {
        const auto record = ListRecord::of(entry->summary());
        // The application is checked first, so the texts of other applications' records are never
        // opened.
        if (passesApp(record, selectedApp) && searchFinds(*crypto, *entry, record, key)) {
            kept.push_back(entry);
        }
    }
    return kept;
}

Entries applyToggleFilters(const Entries& entries, const HistoryToggleFilters& toggles) {
    Entries kept;
    for (const auto& entry : entries) {
        if (passesToggles(ListRecord::of(entry->summary()), toggles)) {
            kept.push_back(entry);
        }
    }
    return kept;
}

std::vector<HistoryGroup> limitedGroups(const Entries& entries, std::optional<int> limit,
                                        const HistoryCalendar& calendar, const QString& locale) {
    // Copies the pointers, not the records: the caller's order stays untouched, while the groups
    // share the same entries.
    Entries sorted = entries;
    sortNewestFirst(sorted);
    // Cutting has to follow the sort so that the oldest records go. With two records today, four
    // yesterday and a limit of 3, the result is "Heute" with two and "Gestern" with one.
    applyLimit(sorted, limit);
    std::vector<HistoryGroup> groups;
    DayLabeller labeller(calendar, locale);
    for (auto& [start, dayEntries] :
         byDay(std::move(sorted), calendar, [](const auto& entry) { return entry->timestamp(); })) {
        groups.push_back({start, labeller.label(start), std::move(dayEntries)});
    }
    return groups;
}

// Takes everything by value, so the record stays usable on another thread while the entry itself
// changes.
ListRecord ListRecord::of(const HistoryEntrySummary& fields) {
    ListRecord record;
    record.id = fields.id;
    record.timestamp = fields.timestamp;
    record.targetAppBundleID = fields.targetAppBundleID;
    record.targetAppName = fields.targetAppName.value_or(QString());
    record.rating = fields.rating;
    record.isFavorite = fields.isFavorite;
    // Missing and empty stages both count as none.
    record.hasLayer2Stages = fields.postprocStages && !fields.postprocStages->isEmpty();
    // Any other decision, or none at all, counts as not injected.
    record.layer3Injected = fields.layer3InjectDecision == QStringLiteral("layer3") ||
                            fields.layer3InjectDecision == QStringLiteral("layer3-truncated");
    return record;
}

// Position i of the result belongs to `entries[i]`. The positions `computeList` returns can be
// mapped back only through the same, unchanged list.
FieldsSnapshot snapshot(const Entries& entries) {
    FieldsSnapshot records;
    records.reserve(entries.size());
    for (const auto& entry : entries) {
        records.push_back(ListRecord::of(entry->summary()));
    }
    return records;
}

std::optional<ListResult> computeList(const FieldsSnapshot& records, const ListQuery& query,
                                      const TextMatches& matches, const std::function<bool()>& superseded) {
    // How many records pass between two looks at `superseded`.
    constexpr std::size_t checkEvery = 64;
    const QString key = queryKey(query.search);
    ListResult result;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The question is also asked at position 0, so a run that is already outdated stops before
        // its first record. For 200 records it is asked at 0, 64, 128 and 192; after the last
        // record a finished result is returned without asking again. An empty function is never
        // called.
        if (superseded && i % checkEvery == 0 && superseded()) {
            return std::nullopt;
        }
        const ListRecord& record = records[i];
        // Cheap tests run first: the name is converted for comparison only when the id is not
        // among `matches`.
        if (passesApp(record, query.selectedApp) &&
            (key.isEmpty() || matches.contains(record.id) || nameContains(record, key)) &&
            passesToggles(record, query.toggles)) {
            result.kept.push_back(i);
        }
    }
    // The page is taken in snapshot order, before sorting, so it holds the newest matches only if
    // the snapshot is newest first. `kept` still lists every match. With five matches, a
    // `groupedCount` of 3 takes the first three, and 10 is capped at five.
    std::vector<std::size_t> grouped(
        result.kept.begin(),
        result.kept.begin() + static_cast<std::ptrdiff_t>(std::min(
                                  result.kept.size(), query.groupedCount.value_or(result.kept.size()))));
    std::stable_sort(grouped.begin(), grouped.end(), [&records](std::size_t a, std::size_t b) {
        return records[a].timestamp > records[b].timestamp;
    });
    // Unlike `groupedCount`, this limit applies after the sort and so keeps the newest records of
    // the page.
    applyLimit(grouped, query.limit);
    DayLabeller labeller(query.calendar, query.locale);
    for (auto& [start, indices] : byDay(std::move(grouped), query.calendar,
                                        [&records](std::size_t i) { return records[i].timestamp; })) {
        result.groups.push_back({start, labeller.label(start), std::move(indices)});
    }
    return result;
}

bool passes(const HistoryEntry& entry, const ListQuery& query) {
    const auto record = ListRecord::of(entry.summary());
    // The search comes last because it may have to read the record's row and decrypt its texts.
    if (!passesApp(record, query.selectedApp) || !passesToggles(record, query.toggles)) {
        return false;
    }
    return searchFinds(*HistoryCryptoProvider::current(), entry, record, queryKey(query.search));
}

QString groupLabel(const QDateTime& day, const HistoryCalendar& calendar, const QString& locale) {
    // Builds a labeller, and possibly a date formatter, on each call; code that labels many days
    // should share one labeller, as `limitedGroups` does.
    return DayLabeller(calendar, locale).label(day);
}

} // namespace HistoryComputations

} // namespace wf
