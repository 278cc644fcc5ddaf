/*
 * Turns dictation records into export documents: JSON, CSV, Markdown or plain text for a selection
 * of entries, and a JSON copy of a single entry at three detail levels. A selection is filtered
 * and sorted by time or by sequence number from the summaries the records already hold, then
 * dispatch hands it to the encoder of the requested format. The encoders call stored(), which
 * reads the whole row, and open sealed texts through the entry's accessors. jsonEntry is shared by
 * the bulk export and the two larger single-entry copies, while the short copy builds its own
 * shape. The only lasting state is two date formatters, each behind a lock.
 */
#include "History/HistoryExporter.h"

#include "History/HistoryJSONWriter.h"
#include "PostProcessing/Smoothing/Layer2Signals.h"
#include "Text/Graphemes.h"

#include <QCoreApplication>
#include <QTimeZone>
#include <algorithm>
#include <fmt/format.h>
#include <mutex>
#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace wf {
namespace {

using json = nlohmann::json;

std::string utf8(const QString& text) {
    return text.toStdString();
}

// QUuid prints lower case, so the text is raised to upper case here. All ids in the exports go
// through this function, which keeps an entry's id and its sessionId comparable as plain strings.
std::string uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Lower bound written for a sequence export that selected nothing; iso8601 renders it as
// 0001-01-01T00:00:00.000Z.
QDateTime distantPast() {
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

// One ICU formatter, created once; ICU formatters are not shared across
// threads without a lock.
class LockedFormatter {
public:
    explicit LockedFormatter(std::unique_ptr<icu::DateFormat> format)
        : format_(std::move(format)) {}

    QString format(const QDateTime& instant) {
        // A formatter that could not be created yields an empty text instead of a crash, so a file
        // name or heading then simply lacks its date.
        if (!format_) {
            return {};
        }
        // Callers share the static formatters below, and ICU's format() works on state inside the
        // formatter, so the whole call stays under the lock.
        std::lock_guard lock(mutex_);
        icu::UnicodeString out;
        // UDate is a count of milliseconds since the Unix epoch held in a double, the same epoch
        // and unit Qt returns, so no scaling is needed.
        format_->format(static_cast<UDate>(instant.toMSecsSinceEpoch()), out);
        // Both sides hold UTF-16 code units, hence the cast. The buffer need not end in a null, so
        // the length is passed along; QString copies the units before `out` goes away.
        return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
    }

private:
    std::mutex mutex_;
    std::unique_ptr<icu::DateFormat> format_;
};

// The static is built on the first call, which C++ guarantees to happen once even with several
// threads. The fixed POSIX locale keeps the digits and the field order the same on every machine;
// the day itself follows ICU's default time zone, so late in the evening it can differ from the
// UTC day in exportedAt.
LockedFormatter& filenameFormatter() {
    static LockedFormatter formatter([] {
        UErrorCode status = U_ZERO_ERROR;
        auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("yyyy-MM-dd"),
                                                              icu::Locale("en_US_POSIX"), status);
        // On failure a null formatter is stored, and it stays for the life of the process because
        // the initializer does not run again.
        return U_SUCCESS(status) ? std::unique_ptr<icu::DateFormat>(std::move(format)) : nullptr;
    }());
    return formatter;
}

// Unlike the file name's date, this one follows the user's default locale and time zone. Both are
// taken when the formatter is first used, so a later change of locale does not reach it.
LockedFormatter& headerFormatter() {
    static LockedFormatter formatter(std::unique_ptr<icu::DateFormat>(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort)));
    return formatter;
}

// An absent value leaves its key out; null is not written. Readers of the export therefore have to
// test for the key. The order of such calls does not show in the output, since nlohmann::json
// keeps the keys of an object sorted.
void putText(json& object, const char* key, const std::optional<QString>& value) {
    if (value) {
        object[key] = utf8(*value);
    }
}

template <class T> void putValue(json& object, const char* key, const std::optional<T>& value) {
    if (value) {
        object[key] = *value;
    }
}

void putFloat(json& object, const char* key, const std::optional<float>& value) {
    if (value) {
        object[key] = HistoryJSONWriter::singlePrecision(*value);
    }
}

template <class List> json textList(const List& texts) {
    // Started as an explicit array, so an empty list becomes [] and not null, which is what a
    // default-constructed json value would give.
    json array = json::array();
    for (const auto& text : texts) {
        array.push_back(utf8(text));
    }
    return array;
}

// Drops the one metadata key that carries lexicon terms. With layer3AdaptiveLexicon and
// latencyTotalMs stored, a redacted export keeps only latencyTotalMs. Every other key passes
// unchanged, so a new key that holds the user's words has to be erased here too.
std::optional<HistoryMetadata> redactExtraMetadata(const std::optional<HistoryMetadata>& map, bool isFull) {
    if (!map || isFull) {
        return map;
    }
    HistoryMetadata kept = *map;
    kept.erase(QStringLiteral("layer3AdaptiveLexicon"));
    // Reports none when nothing is left, so that jsonEntry leaves extraMetadata out and does not
    // write an empty object.
    if (kept.empty()) {
        return std::nullopt;
    }
    return kept;
}

// The head shared by the bulk JSON export and the single-entry copy. The appVersion here is that
// of the exporting application; each entry carries the version it was recorded with under the same
// key inside its own object.
json exportedInstantDocument(const HistoryExportStamp& stamp) {
    json document = json::object();
    document["exportedAt"] = utf8(HistoryExporter::iso8601(stamp.now));
    putText(document, "appVersion", stamp.appVersion);
    return document;
}

QByteArray encodeJSON(const HistoryExporter::Entries& entries, const HistoryExportRequest& request,
                      const HistoryExportStamp& stamp) {
    json document = exportedInstantDocument(stamp);
    document["rangeFrom"] = utf8(HistoryExporter::iso8601(request.from));
    document["rangeTo"] = utf8(HistoryExporter::iso8601(request.to));
    document["privacy"] = utf8(HistoryExportPrivacies::id(request.privacy));
    json list = json::array();
    for (const auto& entry : entries) {
        // The bulk export strips nothing beyond what the privacy asks for: variants and prompt
        // stay in a full export, and no medium extras are added.
        list.push_back(HistoryExporter::jsonEntry(*entry, request.privacy, false, false, std::nullopt));
    }
    document["entries"] = std::move(list);
    // Counts the entries really written, after the range and the limit have been applied.
    document["entryCount"] = static_cast<std::int64_t>(entries.size());
    // Version of the document's shape. It is separate from the schemaVersion inside each entry,
    // which is the stored record's own (12 by default).
    document["schemaVersion"] = 5;
    return HistoryJSONWriter::write(document);
}

// An absent number becomes an empty CSV field, which keeps it apart from a measured 0.
QString optionalNumber(const std::optional<std::int64_t>& value) {
    return value ? QString::number(*value) : QString();
}

QByteArray encodeCSV(const HistoryExporter::Entries& entries, const HistoryExportRequest& request) {
    // The 18 names here and the 18 values in `fields` below match by position only. A column
    // added, removed or moved in one list must change in the other as well, or the values slide
    // under wrong headings; note that llmMs comes before postprocMs.
    QString out = QStringLiteral("timestamp,targetAppName,engine,layer3Backend,wordCount,audioDurationSec,"
                                 "processingMs,sttMs,llmMs,postprocMs,layer3InjectDecision,layer3DiffRatio,"
                                 "fallbackReason,style,domain,rating,isFavorite,processedText\n");
    // Absent and empty texts both come out as an empty field. Numbers, timestamps and true/false
    // skip the escaping, as they cannot contain a comma, a quote or a line break.
    const auto esc = [](const std::optional<QString>& text) {
        return HistoryExporter::csvEscape(text.value_or(QString()));
    };
    for (const auto& entry : entries) {
        const auto& f = entry->stored();
        // Durations and ratios go through fmt, which writes a decimal point whatever the locale; a
        // decimal comma would split the field in two. A duration of 2.5 is written as 2.500. For a
        // redacted request the last value is empty but its column stays, so the rows keep their
        // width.
        const QStringList fields{
            HistoryExporter::iso8601(f.timestamp),
            esc(f.targetAppName),
            esc(f.engine),
            esc(f.layer3Backend),
            QString::number(f.wordCount),
            QString::fromStdString(fmt::format("{:.3f}", f.audioDurationSec)),
            QString::number(f.processingMs),
            optionalNumber(f.sttMs),
            optionalNumber(f.llmMs),
            optionalNumber(f.postprocMs),
            esc(f.layer3InjectDecision),
            f.layer3DiffRatio ? QString::fromStdString(fmt::format("{:.4f}", *f.layer3DiffRatio)) : QString(),
            esc(f.fallbackReason),
            esc(f.style),
            esc(f.domain),
            f.rating ? HistoryExporter::ratingDisplayName(*f.rating) : QString(),
            f.isFavorite ? QStringLiteral("true") : QStringLiteral("false"),
            request.privacy == HistoryExportPrivacy::full ? esc(entry->processedText()) : QString(),
        };
        out += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return out.toUtf8();
}

// Prefixes each line, blank ones included, so a text with paragraphs stays one quote block: "a",
// an empty line and "b" become "> a", "> " and "> b".
QString quoted(const QString& text) {
    QString body = text;
    body.replace(QLatin1Char('\n'), QStringLiteral("\n> "));
    return QStringLiteral("> ") + body;
}

QString code(const QString& text) {
    return QLatin1Char('`') + text + QLatin1Char('`');
}

// Writes a head, then one section per entry: heading, metadata bullets and, for a full export, the
// texts. Optional properties get a bullet only when present, and a dash stands in where a line has
// a fixed place for a missing value.
QByteArray encodeMarkdown(const HistoryExporter::Entries& entries, const HistoryExportRequest& request,
                          const HistoryExportStamp& stamp) {
    const QString dash = QStringLiteral("—");
    QString out = QStringLiteral("# Wortfunk — Verlauf-Export\n\n");
    out += QStringLiteral("_Exportiert: %1_\n").arg(HistoryExporter::iso8601(stamp.now));
    out += QStringLiteral("_Zeitraum: %1 bis %2_\n")
               .arg(HistoryExporter::iso8601(request.from), HistoryExporter::iso8601(request.to));
    out += QStringLiteral("_Privacy-Modus: %1_\n").arg(HistoryExportPrivacies::displayName(request.privacy));
    out += QStringLiteral("_Anzahl: %1_\n\n").arg(entries.size());
    for (const auto& entry : entries) {
        const auto& f = entry->stored();
        // Both values go into a single arg() call, which fills the places in one pass. With
        // chained calls, a "%2" inside the first value would be taken for a place to fill.
        out += QStringLiteral("### %1 · %2\n\n")
                   .arg(HistoryExporter::mdHeaderDate(f.timestamp), f.targetAppName.value_or(dash));
        out += QStringLiteral("- Engine: ") + code(f.engine);
        if (f.engineVersion) {
            out += QStringLiteral(" (") + code(*f.engineVersion) + QLatin1Char(')');
        }
        out += QLatin1Char('\n');
        if (f.layer3Backend) {
            out += QStringLiteral("- Layer-3-Backend: ") + code(*f.layer3Backend) + QLatin1Char('\n');
        }
        out += QStringLiteral("- Wortanzahl: %1\n").arg(f.wordCount);
        out += QStringLiteral("- Audio-Dauer: %1 s\n")
                   .arg(QString::fromStdString(fmt::format("{:.1f}", f.audioDurationSec)));
        out += QStringLiteral("- Verarbeitung: %1 ms").arg(f.processingMs);
        // The breakdown appears only when all three times are known. A run without a language
        // model time shows just the total.
        if (f.sttMs && f.postprocMs && f.llmMs) {
            out += QStringLiteral(" (stt %1 · postproc %2 · llm %3)")
                       .arg(*f.sttMs)
                       .arg(*f.postprocMs)
                       .arg(*f.llmMs);
        }
        out += QLatin1Char('\n');
        if (f.layer3InjectDecision) {
            out += QStringLiteral("- Inject-Decision: ") + code(*f.layer3InjectDecision);
            if (f.layer3DiffRatio) {
                // The middle dot is UTF-8 in the std::string, and fromStdString decodes it as
                // UTF-8. A ratio of 0.12345 prints with three decimals here, while the CSV export
                // keeps four.
                out += QString::fromStdString(fmt::format(" · diffRatio {:.3f}", *f.layer3DiffRatio));
            }
            out += QLatin1Char('\n');
        }
        if (f.fallbackReason) {
            out += QStringLiteral("- Fallback-Grund: ") + code(*f.fallbackReason) + QLatin1Char('\n');
        }
        // One known part is enough for the line, and the others show the dash: with only a style
        // of "formal" it reads style=formal, domain=—, emoji=—.
        if (f.style || f.domain || f.emojiStrategy) {
            out += QStringLiteral("- Stil-Snapshot: style=%1, domain=%2, emoji=%3\n")
                       .arg(f.style.value_or(dash), f.domain.value_or(dash), f.emojiStrategy.value_or(dash));
        }
        if (f.rating) {
            out += QStringLiteral("- Bewertung: ") + HistoryExporter::ratingDisplayName(*f.rating) +
                   QLatin1Char('\n');
        }
        if (f.isFavorite) {
            out += QStringLiteral("- Favorit: ja\n");
        }
        if (f.appVersion) {
            out += QStringLiteral("- App-Version: ") + code(*f.appVersion) + QLatin1Char('\n');
        }
        // Everything below opens sealed texts, so a redacted export leaves the entry here, after
        // the blank line that ends its bullet list. Any new bullet or block with dictated words
        // belongs after this point.
        if (request.privacy == HistoryExportPrivacy::redacted) {
            out += QLatin1Char('\n');
            continue;
        }
        // Held in a local because it is used twice and the accessor opens the sealed text anew on
        // each call. The final text is written even when empty, unlike the optional blocks after
        // it.
        const QString processed = entry->processedText();
        out += QStringLiteral("\n**Endtext:**\n\n") + quoted(processed) + QStringLiteral("\n\n");
        const auto block = [&out](const char* heading, const std::optional<QString>& text) {
            if (text && !text->isEmpty()) {
                out += QString::fromUtf8(heading) + QStringLiteral("\n\n") + quoted(*text) +
                       QStringLiteral("\n\n");
            }
        };
        const auto layer3 = entry->layer3Output();
        // The model's output is shown only where it differs from the delivered text, since
        // repeating an identical one would tell the reader nothing.
        if (layer3 && *layer3 != processed) {
            block("**Layer-3-Output (vor Inject-Decision):**", layer3);
        }
        if (const auto prompt = entry->smoothingPrompt(); prompt && !prompt->isEmpty()) {
            // The prompt goes into a fenced block and not through quoted(), which would add "> "
            // to its lines. The blank line after the summary tag matters: Markdown parsers take up
            // Markdown again inside an HTML block only after one.
            out += QStringLiteral("<details><summary>Glättungs-Prompt (verbatim)</summary>\n\n```\n") +
                   *prompt + QStringLiteral("\n```\n\n</details>\n\n");
        }
        block("**Korrektur:**", entry->userCorrection());
        block("**Korrektur-Notiz:**", entry->correctionComment());
        block("**Bewertungs-Notiz:**", entry->ratingComment());
    }
    return out.toUtf8();
}

// Takes no request, because this format has no redacted form: the processed texts are written
// whatever privacy was chosen, in line with supportsRedacted.
QByteArray encodeTXT(const HistoryExporter::Entries& entries) {
    QStringList pieces;
    for (const auto& entry : entries) {
        pieces.append(entry->processedText());
    }
    QString out = pieces.join(QStringLiteral("\n\n"));
    // Adds the final line break only where the last text does not bring one. Two entries "Hallo"
    // and "Welt" give "Hallo", a blank line, "Welt" and a line break; an empty selection gives a
    // single line break.
    if (!out.endsWith(QLatin1Char('\n'))) {
        out += QLatin1Char('\n');
    }
    return out.toUtf8();
}

// The one place where a format meets its encoder. The switch has no default, so compilers can warn
// when a new format lacks a case; the empty result after it is reached only by a value outside the
// enum. CSV and text take no stamp, so their bytes do not depend on when the export was made.
QByteArray dispatch(const HistoryExporter::Entries& selected, const HistoryExportRequest& request,
                    const HistoryExportStamp& stamp) {
    switch (request.format) {
    case HistoryExportFormat::json:
        return encodeJSON(selected, request, stamp);
    case HistoryExportFormat::csv:
        return encodeCSV(selected, request);
    case HistoryExportFormat::markdown:
        return encodeMarkdown(selected, request, stamp);
    case HistoryExportFormat::txt:
        return encodeTXT(selected);
    }
    return {};
}

// Expects the list in ascending order and cuts from the front: of 5 entries with a limit of 2, the
// first 3 go. None, 0, a negative limit or one not below the size leaves the list whole.
HistoryExporter::Entries newest(HistoryExporter::Entries list, std::optional<std::int64_t> limit) {
    // The sign is tested before the cast, as a negative limit turned unsigned would become a huge
    // number.
    if (limit && *limit > 0 && static_cast<std::uint64_t>(*limit) < list.size()) {
        list.erase(list.begin(), list.end() - *limit);
    }
    return list;
}

std::optional<QString> metadataValue(const HistoryEntry& entry, const QString& key) {
    const auto map = entry.extraMetadata();
    if (!map) {
        return std::nullopt;
    }
    const auto it = map->find(key);
    return it == map->end() ? std::nullopt : std::optional<QString>(it->second);
}

// Separator_Space also covers the no-break space. Line breaks are control characters or separators
// of other categories, so commaList does not trim them.
bool isSpaceOrTab(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Splits a comma-separated metadata value and trims each piece. A missing key and an empty value
// both give none, so the export leaves the list out.
std::optional<std::vector<QString>> commaList(const HistoryEntry& entry, const QString& key) {
    const auto value = metadataValue(entry, key);
    if (!value || value->isEmpty()) {
        return std::nullopt;
    }
    std::vector<QString> pieces;
    // Empty parts are skipped before trimming, not after. "a,,b" gives two pieces, "a, ,b" gives
    // three with an empty one in the middle, and "," gives an empty list, not none.
    for (const auto& piece : value->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        while (start < end && isSpaceOrTab(piece[start])) {
            ++start;
        }
        while (end > start && isSpaceOrTab(piece[end - 1])) {
            --end;
        }
        pieces.push_back(piece.mid(start, end - start));
    }
    return pieces;
}

// Gathers what the medium copy states in place of the texts it drops: the prompt's length stands
// in for the prompt, and is absent when there was none. The filler density is computed from the
// raw text on each call and is always present.
MediumExtras mediumExtras(const HistoryEntry& entry) {
    MediumExtras extras;
    if (const auto prompt = entry.smoothingPrompt()) {
        extras.promptLen = Graphemes::count(*prompt);
    }
    extras.fillerDensity = Layer2Signals::fillerDensityOf(entry.rawText());
    extras.adaptiveEnabled = HistoryExporter::adaptiveEnabled(entry);
    extras.adaptiveActivations = HistoryExporter::adaptiveActivations(entry);
    extras.adaptiveLexiconTerms = HistoryExporter::adaptiveLexiconTerms(entry);
    return extras;
}

// Builds the short copy's own shape, independent of jsonEntry. Some properties have other keys
// here: sttEngine for engine, backend for layer3Backend, firedStageIDs for postprocStages. A
// renamed or added field in one function does not reach the other.
json shortEntry(const HistoryEntry& entry) {
    const auto& f = entry.stored();
    json object = json::object();
    object["id"] = uuidText(f.id);
    object["timestamp"] = utf8(HistoryExporter::iso8601(f.timestamp));
    putText(object, "buildNumber", f.buildNumber);
    putText(object, "backend", f.layer3Backend);
    object["sttEngine"] = utf8(f.engine);
    putValue(object, "adaptiveEnabled", HistoryExporter::adaptiveEnabled(entry));
    object["rawText"] = utf8(entry.rawText());
    object["processedText"] = utf8(entry.processedText());
    // An entry without stored stages gives an empty array here, while jsonEntry leaves its key
    // out.
    object["firedStageIDs"] = textList(f.postprocStages.value_or(QStringList()));
    json summary = json::object();
    for (const auto& [key, sum] : HistoryExporter::lexiconHitSummary(entry.lexiconHits())) {
        summary[utf8(key)] = sum;
    }
    object["lexiconHits"] = std::move(summary);
    putValue(object, "llmMs", f.llmMs);
    // The object is always written. `skipped` is derived from the presence of a reason, so without
    // one it reads false, and the token count and threshold still appear if they are stored.
    json skip = json::object();
    skip["skipped"] = f.layer3ShadowSkippedReason.has_value();
    putText(skip, "reason", f.layer3ShadowSkippedReason);
    putValue(skip, "tokenCount", f.layer3SkippedTokenCount);
    putValue(skip, "threshold", f.layer3SkippedThreshold);
    object["layer3Skipped"] = std::move(skip);
    if (f.rating) {
        object["rating"] = utf8(HistoryExporter::ratingDisplayName(*f.rating));
    }
    const auto correction = entry.userCorrection();
    // Correction and comments are included for an entry rated -1 or one with a correction text. An
    // entry rated 1 that has only a rating comment therefore shows none of the three.
    if ((f.rating && *f.rating == -1) || (correction && !correction->isEmpty())) {
        putText(object, "userCorrection", correction);
        putText(object, "correctionComment", entry.correctionComment());
        putText(object, "ratingComment", entry.ratingComment());
    }
    return object;
}

} // namespace

// --- formats and levels ------------------------------------------------------

const std::vector<HistoryExportFormat>& HistoryExportFormats::all() {
    // The order is the order offered to the user. fromId searches this list, so a format missing
    // here cannot be found by its id.
    static const std::vector<HistoryExportFormat> list{HistoryExportFormat::json, HistoryExportFormat::csv,
                                                       HistoryExportFormat::markdown,
                                                       HistoryExportFormat::txt};
    return list;
}

QString HistoryExportFormats::id(HistoryExportFormat format) {
    switch (format) {
    case HistoryExportFormat::json:
        return QStringLiteral("json");
    case HistoryExportFormat::csv:
        return QStringLiteral("csv");
    case HistoryExportFormat::markdown:
        return QStringLiteral("markdown");
    case HistoryExportFormat::txt:
        return QStringLiteral("txt");
    }
    return {};
}

// Compares exactly, including case: "csv" is found, while "CSV" and the extension "md" give none.
std::optional<HistoryExportFormat> HistoryExportFormats::fromId(const QString& text) {
    for (const auto format : all()) {
        if (id(format) == text) {
            return format;
        }
    }
    return std::nullopt;
}

QString HistoryExportFormats::displayName(HistoryExportFormat format) {
    switch (format) {
    case HistoryExportFormat::json:
        return QStringLiteral("JSON");
    case HistoryExportFormat::csv:
        return QStringLiteral("CSV");
    case HistoryExportFormat::markdown:
        return QStringLiteral("Markdown");
    case HistoryExportFormat::txt:
        return QStringLiteral("Text (.txt)");
    }
    return {};
}

QString HistoryExportFormats::fileExtension(HistoryExportFormat format) {
    // Only Markdown has an extension that differs from its id.
    return format == HistoryExportFormat::markdown ? QStringLiteral("md") : id(format);
}

bool HistoryExportFormats::supportsRedacted(HistoryExportFormat format) {
    return format == HistoryExportFormat::json || format == HistoryExportFormat::markdown;
}

const std::vector<HistoryExportPrivacy>& HistoryExportPrivacies::all() {
    static const std::vector<HistoryExportPrivacy> list{HistoryExportPrivacy::redacted,
                                                        HistoryExportPrivacy::full};
    return list;
}

QString HistoryExportPrivacies::id(HistoryExportPrivacy privacy) {
    return privacy == HistoryExportPrivacy::full ? QStringLiteral("full") : QStringLiteral("redacted");
}

// Unknown text gives none and not a default, so the caller has to decide what a missing or
// misspelt choice means.
std::optional<HistoryExportPrivacy> HistoryExportPrivacies::fromId(const QString& text) {
    for (const auto privacy : all()) {
        if (id(privacy) == text) {
            return privacy;
        }
    }
    return std::nullopt;
}

QString HistoryExportPrivacies::displayName(HistoryExportPrivacy privacy) {
    return privacy == HistoryExportPrivacy::full ? QStringLiteral("Full (mit Klartext)")
                                                 : QStringLiteral("Redacted (nur Metadaten)");
}

const std::vector<ForensicCopyDetail>& ForensicCopyDetails::all() {
    static const std::vector<ForensicCopyDetail> list{ForensicCopyDetail::full, ForensicCopyDetail::medium,
                                                      ForensicCopyDetail::shortForm};
    return list;
}

// These ids are also written into the copy as detailTier, so changing one changes the exported
// document.
QString ForensicCopyDetails::id(ForensicCopyDetail detail) {
    switch (detail) {
    case ForensicCopyDetail::full:
        return QStringLiteral("full");
    case ForensicCopyDetail::medium:
        return QStringLiteral("medium");
    case ForensicCopyDetail::shortForm:
        return QStringLiteral("short");
    }
    return {};
}

QString ForensicCopyDetails::displayName(ForensicCopyDetail detail) {
    switch (detail) {
    case ForensicCopyDetail::full:
        return QStringLiteral("Komplett");
    case ForensicCopyDetail::medium:
        return QStringLiteral("Mittel");
    case ForensicCopyDetail::shortForm:
        return QStringLiteral("Kurz");
    }
    return {};
}

// Qt returns an empty string when no application version was set. That becomes none, which keeps
// the appVersion key out of the documents.
HistoryExportStamp HistoryExportStamp::current() {
    HistoryExportStamp stamp{QDateTime::currentDateTimeUtc(), std::nullopt};
    if (const QString version = QCoreApplication::applicationVersion(); !version.isEmpty()) {
        stamp.appVersion = version;
    }
    return stamp;
}

// --- selection ---------------------------------------------------------------

HistoryExporter::Entries HistoryExporter::filter(const Entries& entries, const QDateTime& from,
                                                 const QDateTime& to) {
    // Needs nothing beyond the summary's timestamp, so choosing a range does not read any whole
    // row. QDateTime compares instants, so bounds in local time work against UTC timestamps. With
    // `from` after `to` nothing matches.
    Entries kept;
    for (const auto& entry : entries) {
        if (entry->timestamp() >= from && entry->timestamp() <= to) {
            kept.push_back(entry);
        }
    }
    // A stable sort keeps entries with the same millisecond in the order they came in, so repeated
    // exports of the same list agree.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a->timestamp() < b->timestamp(); });
    return kept;
}

// Sequence numbers decide here, not times. The sort has to come before newest(), which takes the
// end of the list to be the latest entries.
HistoryExporter::Entries HistoryExporter::filter(const Entries& entries,
                                                 std::optional<std::uint64_t> sinceSeq,
                                                 std::optional<std::int64_t> limit) {
    Entries sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a->sequenceNumber() < b->sequenceNumber(); });
    if (sinceSeq) {
        // Strictly after the given number, so a caller can pass the last one it has seen: 5 starts
        // with 6. Together with a limit, the oldest of the new entries drop out: of 6 to 15 with a
        // limit of 3, only 13 to 15 remain.
        std::erase_if(sorted, [&](const auto& entry) { return entry->sequenceNumber() <= *sinceSeq; });
    }
    return newest(std::move(sorted), limit);
}

QByteArray HistoryExporter::exportEntries(const Entries& entries, const HistorySeqExportRequest& request,
                                          const HistoryExportStamp& stamp) {
    Entries selected;
    // Both bounds start out unset and are filled in by either branch below, so that the encoders
    // get the same request type as from the export panel.
    HistoryExportRequest range{{}, {}, request.format, request.privacy};
    if (const auto* dates = std::get_if<HistorySeqExportRequest::DateRange>(&request.range)) {
        // The limit narrows the entries but not the reported range: the document still names the
        // dates that were asked for.
        selected = newest(filter(entries, dates->from, dates->to), request.limit);
        range.from = dates->from;
        range.to = dates->to;
    } else {
        selected =
            filter(entries, std::get<HistorySeqExportRequest::SinceSeq>(request.range).seq, request.limit);
        // Bounds for an empty selection. They are replaced below as soon as there is an entry to
        // take them from.
        range.from = distantPast();
        range.to = stamp.now;
        if (!selected.empty()) {
            // The selection is ordered by sequence number, and timestamps need not follow that
            // order, so the first and last elements cannot serve as the bounds. The check for an
            // empty list above is required, since minmax_element would return end iterators there.
            const auto [first, last] =
                std::minmax_element(selected.begin(), selected.end(), [](const auto& a, const auto& b) {
                    return a->timestamp() < b->timestamp();
                });
            range.from = (*first)->timestamp();
            range.to = (*last)->timestamp();
        }
    }
    return dispatch(selected, range, stamp);
}

QByteArray HistoryExporter::exportEntries(const Entries& entries, const HistoryExportRequest& request,
                                          const HistoryExportStamp& stamp) {
    return dispatch(filter(entries, request.from, request.to), request, stamp);
}

// Uses the same filter as the export itself, so the number of entries shown beforehand matches
// what an export of the same list would contain. The word counts come from the summaries, which
// spares reading each row.
HistoryExportPreview HistoryExporter::preview(const Entries& entries, const HistoryExportRequest& request) {
    HistoryExportPreview result;
    for (const auto& entry : filter(entries, request.from, request.to)) {
        ++result.entryCount;
        result.wordCount += entry->summary().wordCount;
    }
    return result;
}

QString HistoryExporter::suggestedFilename(HistoryExportFormat format, const QDateTime& today) {
    return QStringLiteral("wort-funk-export-") + filenameDate(today) + QLatin1Char('.') +
           HistoryExportFormats::fileExtension(format);
}

// --- JSON entry --------------------------------------------------------------

QString HistoryExporter::ratingDisplayName(std::int64_t rating) {
    // Only 1 and -1 have names; any other stored value prints as its number, so 0 becomes "0".
    // JSON, CSV, Markdown and the short copy all show this text and not the stored number.
    if (rating == 1) {
        return QStringLiteral("Positiv");
    }
    if (rating == -1) {
        return QStringLiteral("Negativ");
    }
    return QString::number(rating);
}

// Writes the metadata for both privacy levels, then the texts for a full export, then the extras
// if given. The two strip flags act only within the full part, as a redacted entry has neither
// variants nor prompt to strip.
json HistoryExporter::jsonEntry(const HistoryEntry& entry, HistoryExportPrivacy privacy, bool stripVariants,
                                bool stripPromptText, const std::optional<MediumExtras>& mediumExtras) {
    // Reads the whole row if the entry held only its summary. If that fails, the fields beyond the
    // summary are written with their defaults.
    const auto& f = entry.stored();
    json o = json::object();
    o["id"] = uuidText(f.id);
    o["timestamp"] = utf8(iso8601(f.timestamp));
    o["schemaVersion"] = f.schemaVersion;
    putText(o, "appVersion", f.appVersion);
    putText(o, "targetAppBundleID", f.targetAppBundleID);
    putText(o, "targetAppName", f.targetAppName);
    o["engine"] = utf8(f.engine);
    putText(o, "engineVersion", f.engineVersion);
    putText(o, "sttModelHash", f.sttModelHash);
    o["audioDurationSec"] = f.audioDurationSec;
    putText(o, "audioDeviceUID", f.audioDeviceUID);
    putText(o, "audioDeviceName", f.audioDeviceName);
    putValue(o, "audioDeviceMatchedSystemDefault", f.audioDeviceMatchedSystemDefault);
    putValue(o, "audioSampleRateHz", f.audioSampleRateHz);
    putFloat(o, "peakDBFS", f.peakDBFS);
    putValue(o, "silenceSkipped", f.silenceSkipped);
    putFloat(o, "rmsDBFS", f.rmsDBFS);
    putFloat(o, "vadMaxSpeechProb", f.vadMaxSpeechProb);
    putFloat(o, "vadVoiceRatio", f.vadVoiceRatio);
    o["processingMs"] = f.processingMs;
    putValue(o, "sttMs", f.sttMs);
    putValue(o, "postprocMs", f.postprocMs);
    putValue(o, "llmMs", f.llmMs);
    o["hotkeyHeldMs"] = f.hotkeyHeldMs;
    putText(o, "hotkeyIdentifier", f.hotkeyIdentifier);
    o["wordCount"] = f.wordCount;
    if (f.postprocStages) {
        o["postprocStages"] = textList(*f.postprocStages);
    }
    putText(o, "layer3Backend", f.layer3Backend);
    putText(o, "llmModelVersion", f.llmModelVersion);
    putText(o, "layer3PromptHash", f.layer3PromptHash);
    putValue(o, "layer3DiffRatio", f.layer3DiffRatio);
    putText(o, "layer3InjectDecision", f.layer3InjectDecision);
    putText(o, "fallbackReason", f.fallbackReason);
    putText(o, "style", f.style);
    putText(o, "domain", f.domain);
    putText(o, "emojiStrategy", f.emojiStrategy);
    putText(o, "locale", f.locale);
    putText(o, "lexiconHash", f.lexiconHash);
    if (f.rating) {
        o["rating"] = utf8(ratingDisplayName(*f.rating));
    }
    o["isFavorite"] = f.isFavorite;
    if (f.correctionTimestamp) {
        o["correctionTimestamp"] = utf8(iso8601(*f.correctionTimestamp));
    }
    putText(o, "buildNumber", f.buildNumber);
    putText(o, "gitCommitSha", f.gitCommitSha);
    putText(o, "osVersion", f.osVersion);
    putText(o, "deviceModelIdentifier", f.deviceModelIdentifier);
    putText(o, "cpuArchitecture", f.cpuArchitecture);
    putValue(o, "layer3Temperature", f.layer3Temperature);
    putValue(o, "layer3TopP", f.layer3TopP);
    putValue(o, "layer3Seed", f.layer3Seed);
    putValue(o, "layer3MaxTokens", f.layer3MaxTokens);
    putText(o, "layer3Quantization", f.layer3Quantization);
    putText(o, "layer3ModelFileHash", f.layer3ModelFileHash);
    putText(o, "layer2PipelineVersion", f.layer2PipelineVersion);
    if (f.sessionId) {
        o["sessionId"] = uuidText(*f.sessionId);
    }
    // Redaction of the metadata map happens here and not in the block for full exports, because
    // the map is written in both modes, less the key that holds lexicon terms.
    if (const auto map = redactExtraMetadata(entry.extraMetadata(), privacy == HistoryExportPrivacy::full)) {
        json metadata = json::object();
        for (const auto& [key, value] : *map) {
            metadata[utf8(key)] = utf8(value);
        }
        o["extraMetadata"] = std::move(metadata);
    }
    putValue(o, "layer3SkippedTokenCount", f.layer3SkippedTokenCount);
    putValue(o, "layer3SkippedThreshold", f.layer3SkippedThreshold);
    putText(o, "layer3ShadowSkippedReason", f.layer3ShadowSkippedReason);
    // The texts, the smoothing variants and the lexicon hits are sealed fields of the record and
    // are opened only in this block. A new field with dictated words belongs inside it.
    if (privacy == HistoryExportPrivacy::full) {
        o["rawText"] = utf8(entry.rawText());
        o["processedText"] = utf8(entry.processedText());
        putText(o, "subprocessedText", entry.subprocessedText());
        putText(o, "layer3Output", entry.layer3Output());
        if (!stripPromptText) {
            putText(o, "smoothingPrompt", entry.smoothingPrompt());
        }
        putText(o, "userCorrection", entry.userCorrection());
        putText(o, "correctionComment", entry.correctionComment());
        putText(o, "ratingComment", entry.ratingComment());
        if (!stripVariants) {
            // No variants means no key: the accessor returns a plain list, so emptiness is the
            // only sign that none were stored.
            if (const auto variants = entry.smoothingVariants(); !variants.empty()) {
                o["smoothingVariants"] = SmoothingVariant::toJSON(variants);
            }
        }
        if (const auto hits = entry.lexiconHits()) {
            o["lexiconHits"] = hits->toJSON();
        }
    }
    // Added without regard to the privacy level, and they include lexicon terms, so extras are to
    // be passed only with a full entry, as the medium copy does.
    if (mediumExtras) {
        putValue(o, "promptLen", mediumExtras->promptLen);
        o["fillerDensity"] = mediumExtras->fillerDensity;
        putValue(o, "adaptiveEnabled", mediumExtras->adaptiveEnabled);
        if (mediumExtras->adaptiveActivations) {
            o["adaptiveActivations"] = textList(*mediumExtras->adaptiveActivations);
        }
        if (mediumExtras->adaptiveLexiconTerms) {
            o["adaptiveLexiconTerms"] = textList(*mediumExtras->adaptiveLexiconTerms);
        }
    }
    return o;
}

// --- forensic copy -----------------------------------------------------------

QByteArray HistoryExporter::exportSingleEntryJSON(const HistoryEntry& entry,
                                                  const std::optional<LexiconSnapshot>& lexiconSnapshot,
                                                  ForensicCopyDetail detail, const QDateTime& now,
                                                  const std::optional<QString>& appVersion) {
    // The stamp is assembled from the caller's moment and version, not from the clock, so the same
    // arguments and entry give the same head.
    json document = exportedInstantDocument({now, appVersion});
    document["detailTier"] = utf8(ForensicCopyDetails::id(detail));
    switch (detail) {
    case ForensicCopyDetail::full:
        document["schemaVersion"] = 5;
        document["entry"] = jsonEntry(entry, HistoryExportPrivacy::full, false, false, std::nullopt);
        // The snapshot is written for the full level alone; the other two ignore it even when one
        // is passed. Its creation time uses Qt's ISO format, which has whole seconds, while the
        // other timestamps carry milliseconds.
        if (lexiconSnapshot) {
            document["lexiconSnapshot"] =
                json{{"createdAt", utf8(lexiconSnapshot->createdAt.toUTC().toString(Qt::ISODate))},
                     {"entryCount", lexiconSnapshot->entryCount},
                     {"hash", utf8(lexiconSnapshot->hash)},
                     {"payloadJSON", utf8(lexiconSnapshot->payloadJSON)}};
        }
        break;
    case ForensicCopyDetail::medium:
        document["schemaVersion"] = 5;
        // The two true flags drop the variants and the prompt text, and the extras supply the
        // prompt's length instead. The other texts stay in full.
        document["entry"] = jsonEntry(entry, HistoryExportPrivacy::full, true, true, mediumExtras(entry));
        break;
    case ForensicCopyDetail::shortForm:
        // A number of its own, because shortEntry uses different keys from the other two levels
        // and its shape changes independently of theirs.
        document["schemaVersion"] = 2;
        document["entry"] = shortEntry(entry);
        break;
    }
    return HistoryJSONWriter::write(document);
}

// Three outcomes: true, false, or none when the key is missing or holds anything else. Case does
// not matter, so "True" counts as true, while "1" gives none and the key stays out of the copy.
std::optional<bool> HistoryExporter::adaptiveEnabled(const HistoryEntry& entry) {
    const auto value = metadataValue(entry, QStringLiteral("layer3AdaptiveEnabled"));
    if (!value) {
        return std::nullopt;
    }
    const QString lower = value->toLower();
    if (lower == QLatin1String("true")) {
        return true;
    }
    if (lower == QLatin1String("false")) {
        return false;
    }
    return std::nullopt;
}

std::optional<std::vector<QString>> HistoryExporter::adaptiveActivations(const HistoryEntry& entry) {
    return commaList(entry, QStringLiteral("layer3AdaptiveActivations"));
}

// Reads the same metadata key that redactExtraMetadata erases. If the key is ever renamed, both
// places have to change together.
std::optional<std::vector<QString>> HistoryExporter::adaptiveLexiconTerms(const HistoryEntry& entry) {
    return commaList(entry, QStringLiteral("layer3AdaptiveLexicon"));
}

// Adds up the counts per kind of hit: term hits of 2 and 3 and one soundsLike hit of 1 give term 5
// and soundsLike 1. No hits object gives an empty map, while one with empty lists gives both keys
// with 0.
std::map<QString, std::int64_t> HistoryExporter::lexiconHitSummary(const std::optional<LexiconHits>& hits) {
    if (!hits) {
        return {};
    }
    const auto sum = [](const std::vector<LexiconHits::Hit>& list) {
        std::int64_t total = 0;
        for (const auto& hit : list) {
            total += hit.count;
        }
        return total;
    };
    return {{QStringLiteral("term"), sum(hits->term)}, {QStringLiteral("soundsLike"), sum(hits->soundsLike)}};
}

// --- formatters --------------------------------------------------------------

QString HistoryExporter::iso8601(const QDateTime& instant) {
    // Converted to UTC before the parts are taken, as the closing Z promises UTC: 14:05:09.007 at
    // an offset of +02:00 becomes 12:05:09.007Z. The padded fields give four-digit years texts of
    // equal width, which sort in time order.
    const QDateTime utc = instant.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::fromStdString(fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", d.year(),
                                              d.month(), d.day(), t.hour(), t.minute(), t.second(),
                                              t.msec()));
}

QString HistoryExporter::filenameDate(const QDateTime& instant) {
    return filenameFormatter().format(instant);
}

QString HistoryExporter::mdHeaderDate(const QDateTime& instant) {
    return headerFormatter().format(instant);
}

// A field without a comma, quote or line break is returned untouched. Otherwise it is wrapped in
// quotes and its inner quotes are doubled, so that a line break in a dictated text does not end
// the row: a "b", c becomes "a ""b"", c".
QString HistoryExporter::csvEscape(const QString& field) {
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r'))) {
        return field;
    }
    QString body = field;
    // Doubling comes before wrapping; the other way round, the enclosing quotes would be doubled
    // too.
    body.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + body + QLatin1Char('"');
}

} // namespace wf
