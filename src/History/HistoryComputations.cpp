#include "History/HistoryComputations.h"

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

icu::UnicodeString toICU(const QString& text) {
    return {reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size())};
}

QString fromICU(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::Locale icuLocale(const QString& name) {
    return icu::Locale(name.isEmpty() ? QLocale().name().toUtf8().constData() : name.toUtf8().constData());
}

// The texts a record is searched in, in the order they are tried. Each is
// opened only when the ones before it did not match.
bool recordContains(const HistoryEntry& entry, const QString& key) {
    const auto hits = [&key](const QString& text) {
        return HistoryComputations::searchKey(text).contains(key);
    };
    const auto hitsOptional = [&hits](const std::optional<QString>& text) { return text && hits(*text); };
    if (hits(entry.processedText()) || hits(entry.rawText()) || hitsOptional(entry.subprocessedText()) ||
        hitsOptional(entry.userCorrection()) || hitsOptional(entry.correctionComment()) ||
        hitsOptional(entry.ratingComment())) {
        return true;
    }
    if (entry.stored().smoothingVariantsCipher) {
        for (const SmoothingVariant& variant : entry.smoothingVariants()) {
            if (hits(variant.text)) {
                return true;
            }
        }
    }
    return hitsOptional(entry.stored().targetAppName);
}

// "Heute", "Gestern" or the full date; one date formatter for all days of a call.
class DayLabeller {
public:
    DayLabeller(const HistoryCalendar& calendar, const QString& locale)
        : calendar_(calendar)
        , locale_(locale)
        , today_(calendar.dateOf(calendar.now)) {}

    QString label(const QDateTime& day) {
        const QDate date = calendar_.dateOf(day);
        if (date == today_) {
            return QStringLiteral("Heute");
        }
        if (date == today_.addDays(-1)) {
            return QStringLiteral("Gestern");
        }
        if (!format_) {
            format_.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, icuLocale(locale_)));
            if (!format_) {
                return date.toString(Qt::ISODate);
            }
            const QByteArray zoneID = calendar_.timeZone.id();
            format_->adoptTimeZone(
                icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneID.constData())));
        }
        icu::UnicodeString out;
        format_->format(static_cast<UDate>(day.toMSecsSinceEpoch()), out);
        return fromICU(out);
    }

private:
    const HistoryCalendar& calendar_;
    QString locale_;
    QDate today_;
    std::unique_ptr<icu::DateFormat> format_;
};

// Both rating toggles together keep every rated record; one alone its rating.
bool passesRating(const HistoryToggleFilters& toggles, const std::optional<std::int64_t>& rating) {
    if (toggles.thumbsUpOnly && toggles.thumbsDownOnly) {
        return rating.has_value();
    }
    if (toggles.thumbsUpOnly) {
        return rating == 1;
    }
    return !toggles.thumbsDownOnly || rating == -1;
}

void sortNewestFirst(HistoryComputations::Entries& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a->timestamp() > b->timestamp(); });
}

} // namespace

HistoryCalendar HistoryCalendar::current() {
    return HistoryCalendar{QTimeZone::systemTimeZone(), QDateTime::currentDateTimeUtc()};
}

QDate HistoryCalendar::dateOf(const QDateTime& instant) const {
    return instant.toTimeZone(timeZone).date();
}

QDateTime HistoryCalendar::startOfDay(const QDateTime& instant) const {
    return dateOf(instant).startOfDay(timeZone);
}

namespace HistoryComputations {

QString searchKey(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return text.toCaseFolded();
    }
    icu::UnicodeString composed = nfc->normalize(toICU(text), status);
    if (U_FAILURE(status)) {
        return text.toCaseFolded();
    }
    composed.foldCase(U_FOLD_CASE_DEFAULT);
    // Folding can decompose (ǰ → ǰ); compose again so both sides stay comparable.
    status = U_ZERO_ERROR;
    const icu::UnicodeString folded = nfc->normalize(composed, status);
    return fromICU(U_SUCCESS(status) ? folded : composed);
}

std::vector<HistoryAppChoice> availableApps(const Entries& entries, const QString& locale) {
    std::vector<HistoryAppChoice> choices;
    QSet<QString> seen;
    for (const auto& entry : entries) {
        const auto& fields = entry->stored();
        if (!fields.targetAppBundleID || seen.contains(*fields.targetAppBundleID)) {
            continue;
        }
        seen.insert(*fields.targetAppBundleID);
        choices.push_back(
            {*fields.targetAppBundleID, fields.targetAppName.value_or(*fields.targetAppBundleID)});
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icuLocale(locale), status));
    if (U_FAILURE(status) || !collator) {
        std::stable_sort(choices.begin(), choices.end(), [](const auto& a, const auto& b) {
            return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
        });
        return choices;
    }
    // Secondary strength: letters and accents count, case does not.
    collator->setStrength(icu::Collator::SECONDARY);
    std::stable_sort(choices.begin(), choices.end(), [&collator](const auto& a, const auto& b) {
        UErrorCode compareStatus = U_ZERO_ERROR;
        return collator->compare(toICU(a.name), toICU(b.name), compareStatus) == UCOL_LESS;
    });
    return choices;
}

Entries filter(const Entries& entries, const QString& query, const QString& selectedApp) {
    const QString trimmed = query.trimmed();
    const QString key = trimmed.isEmpty() ? QString() : searchKey(trimmed);
    const bool everyApp = selectedApp == allApps;
    Entries kept;
    for (const auto& entry : entries) {
        if (!everyApp && entry->stored().targetAppBundleID != selectedApp) {
            continue;
        }
        if (!key.isEmpty() && !recordContains(*entry, key)) {
            continue;
        }
        kept.push_back(entry);
    }
    return kept;
}

Entries applyToggleFilters(const Entries& entries, const HistoryToggleFilters& toggles) {
    Entries kept;
    for (const auto& entry : entries) {
        const auto& fields = entry->stored();
        if (toggles.favoritesOnly && !fields.isFavorite) {
            continue;
        }
        if (toggles.l2Only && (!fields.postprocStages || fields.postprocStages->isEmpty())) {
            continue;
        }
        if (!passesRating(toggles, fields.rating)) {
            continue;
        }
        if (toggles.l3InjectedOnly && fields.layer3InjectDecision != QStringLiteral("layer3") &&
            fields.layer3InjectDecision != QStringLiteral("layer3-truncated")) {
            continue;
        }
        kept.push_back(entry);
    }
    return kept;
}

std::vector<HistoryGroup> limitedGroups(const Entries& entries, std::optional<int> limit,
                                        const HistoryCalendar& calendar, const QString& locale) {
    Entries sorted = entries;
    sortNewestFirst(sorted);
    if (limit && static_cast<std::size_t>(std::max(*limit, 0)) < sorted.size()) {
        sorted.resize(static_cast<std::size_t>(std::max(*limit, 0)));
    }
    std::map<QDate, Entries, std::greater<>> days;
    for (const auto& entry : sorted) {
        days[calendar.dateOf(entry->timestamp())].push_back(entry);
    }
    std::vector<HistoryGroup> groups;
    groups.reserve(days.size());
    DayLabeller labeller(calendar, locale);
    for (auto& [date, dayEntries] : days) {
        // Each day's entries arrive newest first from `sorted`.
        const QDateTime start = date.startOfDay(calendar.timeZone);
        groups.push_back({start, labeller.label(start), std::move(dayEntries)});
    }
    return groups;
}

QString groupLabel(const QDateTime& day, const HistoryCalendar& calendar, const QString& locale) {
    return DayLabeller(calendar, locale).label(day);
}

} // namespace HistoryComputations

} // namespace wf
