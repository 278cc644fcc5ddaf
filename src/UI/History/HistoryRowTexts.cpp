/*
 * Turns history entries and statistics into the German wording the user interface shows. The
 * functions keep no state: current time, time zone and locale come in as arguments, and an empty
 * locale name means the one from GermanFormat. Dates and relative times are formatted by ICU, with
 * a plain fallback if it fails. An entry whose text cannot be read gets an explanation in place of
 * its metrics, chosen by the key it was sealed with.
 */
#include "UI/History/HistoryRowTexts.h"

#include "History/HistoryCrypto.h"
#include "History/HistoryCryptoProvider.h"
#include "UI/Components/GermanFormat.h"

#include <QLocale>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <unicode/datefmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace wf {

namespace {

// Both sides hold UTF-16, so the buffer can be reinterpreted. The length is passed because ICU
// does not promise a terminating zero, and QString makes its own copy, so the result outlives the
// ICU string.
QString fromICU(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::Locale icuLocale(const QString& name) {
    return icu::Locale(name.isEmpty() ? GermanFormat::locale().name().toUtf8().constData()
                                      : name.toUtf8().constData());
}

icu::DateFormat::EStyle icuStyle(HistoryDateTexts::Style style) {
    switch (style) {
    case HistoryDateTexts::Style::shortStyle:
        return icu::DateFormat::kShort;
    case HistoryDateTexts::Style::medium:
        return icu::DateFormat::kMedium;
    case HistoryDateTexts::Style::longStyle:
        return icu::DateFormat::kLong;
    case HistoryDateTexts::Style::full:
        return icu::DateFormat::kFull;
    }
    // Reached only by a value outside the enumeration.
    return icu::DateFormat::kMedium;
}

} // namespace

namespace HistoryDateTexts {

QString format(const QDateTime& instant, Style dateStyle, std::optional<Style> timeStyle,
               const QTimeZone& zone, const QString& locale) {
    // Without a time style only the date is written.
    std::unique_ptr<icu::DateFormat> formatter(
        timeStyle ? icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(*timeStyle),
                                                            icuLocale(locale))
                  : icu::DateFormat::createDateInstance(icuStyle(dateStyle), icuLocale(locale)));
    if (!formatter) {
        // If ICU gives no formatter, the same moment is still shown in the requested zone, in ISO
        // form.
        return instant.toTimeZone(zone).toString(Qt::ISODate);
    }
    const QByteArray zoneID = zone.id();
    // The formatter takes ownership of the zone, so it is not deleted here. ICU treats an ID it
    // does not know as GMT.
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneID.constData())));
    icu::UnicodeString out;
    formatter->format(static_cast<UDate>(instant.toMSecsSinceEpoch()), out);
    return fromICU(out);
}

} // namespace HistoryDateTexts

namespace HistoryRowTexts {

QString relativeTime(const QDateTime& date, const QDateTime& now, const QString& locale,
                     const QTimeZone& zone) {
    // A date after now gives a negative number and so also reads "gerade eben", as does anything
    // under a minute.
    const qint64 seconds = date.secsTo(now);
    if (seconds < 60) {
        return QStringLiteral("gerade eben");
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icuLocale(locale), nullptr, UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) {
        return QStringLiteral("vor %1 Min.").arg(seconds / 60);
    }
    // The largest unit that is at least one whole step.
    const qint64 minutes = seconds / 60;
    // Below 24 hours the day count stays 0 and hours are shown. Above that the minimum of 1
    // matters when clocks go back: 00:00 to 23:30 on a 25-hour day is over 24 hours but still the
    // same date.
    const qint64 hours = minutes / 60;
    // From a whole day on, days count as the calendar does, as the list's day
    // headings do: Monday evening is "vor 2 Tagen" on Wednesday morning.
    const qint64 days =
        hours >= 24 ? std::max<qint64>(1, date.toTimeZone(zone).date().daysTo(now.toTimeZone(zone).date()))
                    : 0;
    // Picks the largest unit that fits and drops the remainder, with months of 30 and years of 365
    // days: 13 days give 1 week, 45 days 1 month, 400 days 1 year. The branches must run from
    // large to small, as each tests only its lower bound.
    qint64 amount = minutes;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_MINUTE;
    if (days >= 365) {
        amount = days / 365;
        unit = UDAT_REL_UNIT_YEAR;
    } else if (days >= 30) {
        amount = days / 30;
        unit = UDAT_REL_UNIT_MONTH;
    } else if (days >= 7) {
        amount = days / 7;
        unit = UDAT_REL_UNIT_WEEK;
    } else if (days >= 1) {
        amount = days;
        unit = UDAT_REL_UNIT_DAY;
    } else if (hours >= 1) {
        amount = hours;
        unit = UDAT_REL_UNIT_HOUR;
    }
    icu::UnicodeString out;
    // A negative amount means the past. The numeric form keeps a number in the text, where ICU's
    // other form may use a word such as "gestern".
    formatter.formatNumeric(-static_cast<double>(amount), unit, out, status);
    return U_SUCCESS(status) ? fromICU(out) : QStringLiteral("vor %1 Min.").arg(minutes);
}

QString appName(const HistoryEntry& entry) {
    return entry.stored().targetAppName.value_or(QStringLiteral("Unbekannte App"));
}

// Searches for the marker anywhere in the reason, so it is also found among other text.
bool wasSTTFallback(const HistoryEntry& entry) {
    const auto& reason = entry.stored().fallbackReason;
    return reason && reason->contains(QStringLiteral("stt-remote-fallback"));
}

// A difference of a single character is enough, spaces included.
bool wasEdited(const HistoryEntry& entry) {
    return entry.rawText() != entry.processedText();
}

// Only asks whether the sealed fields are set and does not request their text, unlike
// hasRatingNote(), which needs a note that is not empty.
bool hasCorrectionMark(const HistoryEntry& entry) {
    const auto& f = entry.stored();
    return f.userCorrectionCipher || f.correctionCommentCipher || f.ratingCommentCipher;
}

bool hasRatingNote(const HistoryEntry& entry) {
    const auto note = entry.ratingComment();
    return note && !note->isEmpty();
}

// 999 stays "999 ms Laufzeit", while 1500 is shown as 1.5 seconds with one decimal.
QString runTime(std::int64_t milliseconds) {
    if (milliseconds >= 1000) {
        return GermanFormat::decimal(double(milliseconds) / 1000.0, 1) + QStringLiteral(" s Laufzeit");
    }
    return QStringLiteral("%1 ms Laufzeit").arg(milliseconds);
}

// Keeps two kinds of message apart: the text is lost for good, or it may come back. The loaded
// state of the history key matters only for entries sealed with that key or with none noted; the
// run and standby cases ignore it.
QString unreadableLine(std::optional<HistoryTextKey> sealedWith, bool historyKeyInPlace) {
    const QString gone =
        QStringLiteral("Nicht lesbar: Den Schlüssel, mit dem dieser Text versiegelt wurde, gibt "
                       "es nicht mehr. Der Eintrag bleibt gespeichert, sein Text lässt sich "
                       "aber nicht mehr öffnen.");
    if (!sealedWith) {
        // Stored before the key was noted: the history key in place does not
        // open it, so no key will; without it nothing can be promised.
        return historyKeyInPlace
                   ? gone
                   : QStringLiteral(
                         "Nicht lesbar: Der Schlüssel der Diktat-Historie ist gerade nicht geladen. "
                         "Der Eintrag bleibt unverändert gespeichert; ob sich sein Text damit "
                         "öffnen lässt, zeigt sich, sobald der Schlüssel geladen ist.");
    }
    switch (*sealedWith) {
    case HistoryTextKey::history:
        // In place and still not opening it: the keyring was emptied or reset.
        return historyKeyInPlace
                   ? gone
                   : QStringLiteral(
                         "Nicht lesbar: Der Schlüssel der Diktat-Historie ist gerade nicht geladen. "
                         "Der Eintrag bleibt unverändert gespeichert; sein Text erscheint, sobald "
                         "der Schlüssel geladen ist.");
    case HistoryTextKey::run:
        return QStringLiteral("Nicht lesbar: Dieser Text wurde ohne den Schlüssel der Diktat-Historie "
                              "versiegelt, mit einem Schlüssel, der nur bis zum Beenden galt. Der Eintrag "
                              "bleibt gespeichert, sein Text lässt sich aber nicht mehr öffnen.");
    case HistoryTextKey::standby:
        return QStringLiteral("Nicht lesbar: Der Text liegt versiegelt bei der aufbewahrten Aufnahme. Der "
                              "Eintrag bleibt unverändert gespeichert; sein Text erscheint, sobald die "
                              "Aufnahme gelesen werden kann.");
    }
    // Only for a value outside the enumeration; the cases above all return.
    return gone;
}

// An ephemeral provider counts as the history key not being in place.
QString metricsLine(const HistoryEntry& entry) {
    return metricsLine(entry, !HistoryCryptoProvider::isEphemeral());
}

// Takes the key state as an argument, so the result does not depend on the crypto provider's
// global state.
QString metricsLine(const HistoryEntry& entry, bool historyKeyInPlace) {
    // Checked before the text is counted, so an unreadable entry shows a reason instead of a
    // misleading number of words.
    if (!entry.textReadable()) {
        return unreadableLine(entry.textKey(), historyKeyInPlace);
    }
    // The text split at every whitespace character, empty pieces dropped.
    const QString text = entry.processedText();
    // Adds one at each step from white space to another character, so runs of spaces and spaces at
    // the ends add nothing: "  Hallo  Welt " gives 2. A dash standing alone counts as a word.
    std::int64_t words = 0;
    bool inWord = false;
    // Goes by whole code points, so a character that takes two UTF-16 units is classified as one.
    for (const char32_t c : QStringView(text).toUcs4()) {
        const bool white = QChar::isSpace(c);
        words += !white && !inWord ? 1 : 0;
        inWord = !white;
    }
    // The time from release to insertion is preferred; the processing time stands in when it was
    // not recorded.
    const std::int64_t ms = entry.releaseToInjectMs().value_or(entry.stored().processingMs);
    const QString counts = GermanFormat::counted(words, QStringLiteral("Wort"), QStringLiteral("Wörter")) +
                           QStringLiteral(" · ") + GermanFormat::decimal(entry.stored().audioDurationSec, 1) +
                           QStringLiteral(" s Audio");
    // No run time was measured (a dictation kept without a run): none is named.
    return ms > 0 ? counts + QStringLiteral(" · ") + runTime(ms) : counts;
}

QString formattedSampleRate(std::int64_t hertz) {
    if (hertz < 1000) {
        return QStringLiteral("%1 Hz").arg(hertz);
    }
    const double kilo = double(hertz) / 1000.0;
    // Whole kilohertz are written without decimals: 48000 gives "48 kHz", whereas 44100 is 44.1
    // and keeps one.
    if (std::floor(kilo) != kilo) {
        return GermanFormat::decimal(kilo, 1) + QStringLiteral(" kHz");
    }
    return QStringLiteral("%1 kHz").arg(hertz / 1000);
}

// Either a device name or a sample rate is enough; an empty name and a rate of 0 count as absent.
bool hasAudioDetail(const HistoryEntry& entry) {
    const auto& f = entry.stored();
    return (f.audioDeviceName && !f.audioDeviceName->isEmpty()) ||
           (f.audioSampleRateHz && *f.audioSampleRateHz > 0);
}

// An entry without processed text is shown by its correction, or by its raw text if there is none.
QString deletePreview(const HistoryEntry& entry) {
    QString source = entry.processedText();
    if (source.isEmpty()) {
        const auto correction = entry.userCorrection();
        source = correction ? *correction : entry.rawText();
    }
    // Line breaks become spaces so that the preview stays on one line. Trimming comes before
    // measuring: 60 characters stay whole, 61 become 60 and an ellipsis.
    source = source.replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
    return source.size() > 60 ? source.left(60) + QStringLiteral("…") : source;
}

// Two lines: date, time and application first, the text preview below.
QString deleteConfirmDetail(const HistoryEntry& entry, const QTimeZone& zone, const QString& locale) {
    return HistoryDateTexts::format(entry.timestamp(), HistoryDateTexts::Style::shortStyle,
                                    HistoryDateTexts::Style::shortStyle, zone, locale) +
           QStringLiteral(" · ") + appName(entry) + QLatin1Char('\n') + deletePreview(entry);
}

QString favoriteTooltip(bool isFavorite) {
    return isFavorite ? QStringLiteral("Favorit-Markierung entfernen")
                      : QStringLiteral("Diesen Eintrag als Favorit markieren");
}

// Decides whether an ID can serve as a file name in HistoryRowAppIcon::iconNameFor(). The ranges
// are plain ASCII, so "org.mozilla.firefox" passes while "a/b", "ä" and an empty ID do not.
bool isDesktopFileID(const QString& bundleID) {
    if (bundleID.isEmpty() || bundleID.startsWith(QLatin1Char('.'))) {
        return false;
    }
    for (const QChar c : bundleID) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                             (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                             (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                             c == QLatin1Char('_') || c == QLatin1Char('-');
        if (!allowed) {
            return false;
        }
    }
    return true;
}

} // namespace HistoryRowTexts

namespace HistoryStatTexts {

// Counts calendar days in the given zone, not spans of 24 hours: from 23:50 to 00:10 the next day
// is "Gestern". A start later than the end reads "Heute".
QString formatRelativeAge(const QDateTime& from, const QDateTime& to, const QTimeZone& zone) {
    const qint64 d = from.toTimeZone(zone).date().daysTo(to.toTimeZone(zone).date());
    if (d <= 0) {
        return QStringLiteral("Heute");
    }
    if (d == 1) {
        return QStringLiteral("Gestern");
    }
    if (d < 30) {
        return QStringLiteral("%1 Tagen").arg(d);
    }
    // From 30 to 59 days the division gives 1, hence the singular.
    if (d < 60) {
        return QStringLiteral("%1 Monat").arg(d / 30);
    }
    if (d < 365) {
        return QStringLiteral("%1 Monaten").arg(d / 30);
    }
    // 800 days are 2 years with 70 days left, which make 2 months: "2 Jahren 2 Monaten". With less
    // than 30 days left, no months are named.
    const qint64 years = d / 365;
    const qint64 months = (d % 365) / 30;
    QString text =
        QStringLiteral("%1 %2").arg(years).arg(years < 2 ? QStringLiteral("Jahr") : QStringLiteral("Jahren"));
    if (months == 1) {
        text += QStringLiteral(" 1 Monat");
    } else if (months >= 2) {
        text += QStringLiteral(" %1 Monaten").arg(months);
    }
    return text;
}

QString oldestRelative(const HistoryStats& stats, const QDateTime& now, const QTimeZone& zone) {
    return stats.oldestTimestamp ? formatRelativeAge(*stats.oldestTimestamp, now, zone) : QStringLiteral("—");
}

QString oldestAbsolute(const HistoryStats& stats, const QTimeZone& zone, const QString& locale) {
    if (!stats.oldestTimestamp) {
        return QStringLiteral("noch keine Einträge");
    }
    return HistoryDateTexts::format(*stats.oldestTimestamp, HistoryDateTexts::Style::longStyle, std::nullopt,
                                    zone, locale);
}

QString dictationsSubtitle(const HistoryStats& stats) {
    if (stats.totalCount < 1) {
        return QStringLiteral("noch keine Einträge");
    }
    const double avg = stats.perDayAvg;
    // The smaller the average, the more decimals, so that low values do not round to nothing: 12.4
    // gets none, 3.2 one and 0.35 two.
    const int decimals = avg >= 10 ? 0 : avg >= 1 ? 1 : 2;
    return QStringLiteral("Ø ") + GermanFormat::decimal(avg, decimals) + QStringLiteral(" / Tag");
}

QString wordsSubtitle(const HistoryStats& stats) {
    // Also guards the division below against a count of 0.
    if (stats.totalCount < 1) {
        return QStringLiteral("—");
    }
    const double avg = double(stats.totalWords) / double(stats.totalCount);
    // Rounds to the nearest whole number, halves upwards: 5 words in 2 dictations give 3.
    return QStringLiteral("Ø %1 / Diktat").arg(std::llround(avg));
}

QString appsSubtitle(const HistoryStats& stats) {
    if (stats.topAppDisplayNames.isEmpty()) {
        return QStringLiteral("—");
    }
    // Takes the first three names in the order given; a shorter list is used whole.
    return stats.topAppDisplayNames.mid(0, 3).join(QStringLiteral(" · "));
}

// Groups digits as the locale does, so 12345 reads "12.345" in German, and falls back to plain
// digits if the locale yields no text.
QString formattedInt(qint64 value, const QString& locale) {
    const QLocale loc = locale.isEmpty() ? GermanFormat::locale() : QLocale(locale);
    const QString text = loc.toString(value);
    return text.isEmpty() ? QString::number(value) : text;
}

} // namespace HistoryStatTexts

} // namespace wf
