#pragma once

#include "History/HistoryEntry.h"
#include "History/HistoryStats.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace wf {

// The texts of a history row and of the history page's panels: pure
// functions over a record or the statistics. Dates go through ICU's styles
// in the given locale (an ICU name; empty: the UI's German) and time zone.
namespace HistoryRowTexts {

// "gerade eben" under 60 s (also for a moment in the future), else the
// short relative form ("vor 2 Std."). Whole days are calendar days in `zone`,
// the zone of the list's day headings, whatever zone `date` and `now` are in.
QString relativeTime(const QDateTime& date, const QDateTime& now, const QString& locale = {},
                     const QTimeZone& zone = QTimeZone::systemTimeZone());
// The stored application name, else "Unbekannte App".
QString appName(const HistoryEntry& entry);
// The stored fallback reasons name the remote speech engine's fallback.
bool wasSTTFallback(const HistoryEntry& entry);
// The delivered text differs from the raw transcript ("bearbeitet").
bool wasEdited(const HistoryEntry& entry);
// A correction, its comment or a rating note is stored (the filled pencil).
bool hasCorrectionMark(const HistoryEntry& entry);
// A rating note that opens to a non-empty text.
bool hasRatingNote(const HistoryEntry& entry);

// "12 Wörter · 3.2 s Audio · 1.3 s Laufzeit"; without a measured run time
// its piece is left out. A text that cannot be opened reads "Nicht lesbar: …"
// (`unreadableLine`, from the key that sealed it) instead of counting no
// words. The one-argument form asks the history's cipher whether its key is
// in place.
QString metricsLine(const HistoryEntry& entry);
QString metricsLine(const HistoryEntry& entry, bool historyKeyInPlace);
// Why a text does not open, from the key that sealed it (`sealedWith`; none
// for a record stored before that was noted): a text sealed with the history
// key appears once that key is loaded (while it is not in place: the keyring
// locked or not answering) and is gone for good when the key in place does
// not open it; one sealed with a per-run key of an earlier run never opens;
// one waiting beside its kept recording appears once that recording is read.
// Only a text whose key can still come promises to appear.
QString unreadableLine(std::optional<HistoryTextKey> sealedWith, bool historyKeyInPlace);
// "850 ms Laufzeit" below a second, else "1.3 s Laufzeit".
QString runTime(std::int64_t milliseconds);
// "800 Hz", "16 kHz", "44.1 kHz".
QString formattedSampleRate(std::int64_t hertz);
// Whether the audio-device block has anything to show.
bool hasAudioDetail(const HistoryEntry& entry);

// The first 60 characters of the delivered text (else the correction, else
// the raw text) on one line, with "…" when cut.
QString deletePreview(const HistoryEntry& entry);
// "<short date, short time> · <app>\n<preview>".
QString deleteConfirmDetail(const HistoryEntry& entry, const QTimeZone& zone = QTimeZone::systemTimeZone(),
                            const QString& locale = {});
QString favoriteTooltip(bool isFavorite);

// A desktop-file id the application icon may be looked up by: letters,
// digits, ".", "_" and "-" only.
bool isDesktopFileID(const QString& bundleID);

} // namespace HistoryRowTexts

// The statistics tiles' texts.
namespace HistoryStatTexts {

// "Heute", "Gestern", "5 Tagen", "1 Monat", "1 Jahr 1 Monat" … by calendar days.
QString formatRelativeAge(const QDateTime& from, const QDateTime& to,
                          const QTimeZone& zone = QTimeZone::systemTimeZone());
QString oldestRelative(const HistoryStats& stats, const QDateTime& now,
                       const QTimeZone& zone = QTimeZone::systemTimeZone());
QString oldestAbsolute(const HistoryStats& stats, const QTimeZone& zone = QTimeZone::systemTimeZone(),
                       const QString& locale = {});
QString dictationsSubtitle(const HistoryStats& stats);
QString wordsSubtitle(const HistoryStats& stats);
QString appsSubtitle(const HistoryStats& stats);
// The number with the locale's grouping.
QString formattedInt(qint64 value, const QString& locale = {});

} // namespace HistoryStatTexts

// Dates in ICU's styles, for the history views.
namespace HistoryDateTexts {
enum class Style { shortStyle, medium, longStyle, full };
// The date alone, or with the time in `timeStyle`.
QString format(const QDateTime& instant, Style dateStyle, std::optional<Style> timeStyle,
               const QTimeZone& zone, const QString& locale = {});
} // namespace HistoryDateTexts

} // namespace wf
