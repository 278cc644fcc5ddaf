/*
 * Moves history records between their in-memory fields and SQLite rows, and seals and opens the
 * texts a record carries. Tables of bindings pair a column name with its conversions; writing a
 * row, reading one and listing the column names walk the same table, so the table's order is the
 * column order that queries have to follow. A record is built from new run data, from a full row,
 * or from a summary with a source that can supply the rest. In the last case the full row is
 * fetched on first need, and a failed fetch leaves a readable placeholder that later calls try to
 * replace. Text getters decrypt on each call with the provider's current crypto, and setters
 * encrypt before the value reaches a field.
 */
#include "History/HistoryEntry.h"

#include "History/HistoryCryptoProvider.h"
#include "Text/CharacterRanges.h"

#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>

namespace wf {
namespace {

// The stored names of `HistoryTextKey`.
std::optional<QString> textKeyName(HistoryTextKey key) {
    // These strings are what the textKey column holds, and HistoryEntry::textKey() matches against
    // them. Changing one makes rows already written with it read as having no known key.
    switch (key) {
    case HistoryTextKey::history:
        return QStringLiteral("history");
    case HistoryTextKey::run:
        return QStringLiteral("run");
    case HistoryTextKey::standby:
        return QStringLiteral("standby");
    }
    // Reached only by a value outside the enumerators; it yields no name, so the column stays
    // empty.
    return std::nullopt;
}

// --- SQLite value conversions -------------------------------------------

HistorySqlValue toSql(const QString& v) {
    return v;
}
HistorySqlValue toSql(const QByteArray& v) {
    return v;
}
HistorySqlValue toSql(std::int64_t v) {
    return static_cast<qint64>(v);
}
HistorySqlValue toSql(std::uint64_t v) {
    return static_cast<qint64>(v);
}
// Written as 0 or 1, while the reader below takes any non-zero integer as true.
HistorySqlValue toSql(bool v) {
    return static_cast<qint64>(v ? 1 : 0);
}
// Ids are written in one form, 36 upper-case characters without braces. SQLite compares text
// case-sensitively by default, so an id bound in another form would not match its row, though
// QUuid::fromString reads both cases.
HistorySqlValue toSql(const QUuid& v) {
    return v.toString(QUuid::WithoutBraces).toUpper();
}
// Milliseconds since the epoch carry no time zone: two QDateTime values for the same instant in
// different zones give the same number, and the reader returns it as UTC.
HistorySqlValue toSql(const QDateTime& v) {
    return static_cast<qint64>(v.toMSecsSinceEpoch());
}
// The list becomes one JSON text such as ["a","b"], and an empty list becomes [] rather than NULL,
// so an optional list can tell empty from absent.
HistorySqlValue toSql(const QStringList& v) {
    nlohmann::json array = nlohmann::json::array();
    for (const QString& s : v) {
        array.push_back(s.toStdString());
    }
    return QString::fromStdString(array.dump());
}
// SQLite turns NaN into NULL; non-finite numbers are kept as their names so
// they read back (a digitally silent recording has a peak of -inf dBFS).
HistorySqlValue toSql(double v) {
    if (std::isnan(v)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(v)) {
        return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    return v;
}
// Widening to double is exact, so narrowing in the float reader gives back the same value;
// infinities and NaN take the named route of the double overload.
HistorySqlValue toSql(float v) {
    return toSql(static_cast<double>(v));
}
// An empty optional gives the variant's default value. Its counterpart further down reads
// std::monostate as empty.
template <class T> HistorySqlValue toSql(const std::optional<T>& v) {
    return v ? toSql(*v) : HistorySqlValue{};
}

// Each reader takes its value out of the column read (the column is read
// once, so its text or bytes move into the field without a copy).
bool fromSql(HistorySqlValue& v, QString& out) {
    if (auto* s = std::get_if<QString>(&v)) {
        out = std::move(*s);
        return true;
    }
    // SQLite types belong to values, not columns, so text may arrive as a blob; it is then decoded
    // as UTF-8. The bytes reader accepts text in the same way.
    if (const auto* b = std::get_if<QByteArray>(&v)) {
        out = QString::fromUtf8(*b);
        return true;
    }
    return false;
}
bool fromSql(HistorySqlValue& v, QByteArray& out) {
    if (auto* b = std::get_if<QByteArray>(&v)) {
        out = std::move(*b);
        return true;
    }
    if (const auto* s = std::get_if<QString>(&v)) {
        out = s->toUtf8();
        return true;
    }
    return false;
}
// Takes integers only. On any other type it returns false and leaves the target as it was, which
// for a record being filled means the blank default.
bool fromSql(HistorySqlValue& v, std::int64_t& out) {
    if (const auto* i = std::get_if<qint64>(&v)) {
        out = *i;
        return true;
    }
    return false;
}
bool fromSql(HistorySqlValue& v, std::uint64_t& out) {
    if (const auto* i = std::get_if<qint64>(&v)) {
        // Negative numbers are clamped instead of cast: -1 reads as 0, not as
        // 18446744073709551615.
        out = *i < 0 ? 0 : static_cast<std::uint64_t>(*i);
        return true;
    }
    return false;
}
bool fromSql(HistorySqlValue& v, bool& out) {
    if (const auto* i = std::get_if<qint64>(&v)) {
        out = *i != 0;
        return true;
    }
    return false;
}
bool fromSql(HistorySqlValue& v, double& out) {
    if (const auto* d = std::get_if<double>(&v)) {
        out = *d;
        return true;
    }
    // A column of numeric affinity may hand back 3.0 as the integer 3, so integers are accepted
    // for fractional fields too.
    if (const auto* i = std::get_if<qint64>(&v)) {
        out = static_cast<double>(*i);
        return true;
    }
    if (const auto* s = std::get_if<QString>(&v)) {
        if (*s == QLatin1String("NaN")) {
            out = std::numeric_limits<double>::quiet_NaN();
        } else if (*s == QLatin1String("Infinity")) {
            out = std::numeric_limits<double>::infinity();
        } else if (*s == QLatin1String("-Infinity")) {
            out = -std::numeric_limits<double>::infinity();
        } else {
            // Other text is not parsed as a number: "1.5" stored as text counts as unreadable.
            return false;
        }
        return true;
    }
    return false;
}
bool fromSql(HistorySqlValue& v, float& out) {
    double d = 0;
    if (!fromSql(v, d)) {
        return false;
    }
    out = static_cast<float>(d);
    return true;
}
// The text is taken out of the column value even when parsing fails. Malformed text and the null
// id both return false, which makes fillFields draw a new id instead of giving several records the
// same null one.
bool fromSql(HistorySqlValue& v, QUuid& out) {
    QString s;
    if (!fromSql(v, s)) {
        return false;
    }
    const QUuid id = QUuid::fromString(s);
    if (id.isNull()) {
        return false;
    }
    out = id;
    return true;
}
// UTC as a time spec, as the record's own clock reads it: a UTC time zone
// would give every read record a time zone object of its own.
bool fromSql(HistorySqlValue& v, QDateTime& out) {
    if (const auto* i = std::get_if<qint64>(&v)) {
        out = QDateTime::fromMSecsSinceEpoch(*i, Qt::UTC);
        return true;
    }
    return false;
}

// A JSON array of strings without escapes (what the pipeline's stage names
// are) read directly; anything else goes to the JSON parser.
std::optional<QStringList> plainStringArray(const QString& s) {
    // Worked on ["a","b"], nine characters: end is 8; the quote at 1 closes at 3 and gives a; the
    // comma at 4 moves i to 5; the quote there closes at 7 and gives b; i is now 8 and the loop
    // ends. For [] end is 1 and the loop never runs. A backslash is refused up front, because an
    // escaped quote would end a string too early.
    const QStringView text(s);
    if (text.size() < 2 || text.front() != u'[' || text.back() != u']' || text.contains(u'\\')) {
        return std::nullopt;
    }
    QStringList list;
    qsizetype i = 1;
    const qsizetype end = text.size() - 1;
    while (i < end) {
        // Blanks between elements end up here as well: ["a", "b"] is valid JSON, but the direct
        // reader gives up on it and the parser takes over.
        if (text[i] != u'"') {
            return std::nullopt;
        }
        const qsizetype close = text.indexOf(u'"', i + 1);
        if (close < 0 || close >= end) {
            return std::nullopt;
        }
        list << text.mid(i + 1, close - i - 1).toString();
        i = close + 1;
        if (i < end) {
            if (text[i] != u',') {
                return std::nullopt;
            }
            ++i;
            if (i == end) {
                return std::nullopt; // a trailing comma
            }
        }
    }
    return list;
}

bool fromSql(HistorySqlValue& v, QStringList& out) {
    QString s;
    if (!fromSql(v, s)) {
        return false;
    }
    // A history's stage lists repeat from row to row: the list of the last
    // text read on this thread is shared rather than parsed again.
    thread_local QString lastText;
    thread_local QStringList lastList;
    // The null check matters on a thread's first call: a null QString equals an empty one, so an
    // empty column text would otherwise match the unset cache and pass as a valid empty list.
    if (!lastText.isNull() && s == lastText) {
        out = lastList;
        return true;
    }
    if (auto plain = plainStringArray(s)) {
        // Qt's implicit sharing makes the cached list and the field use the same data until one of
        // them is changed, so remembering it costs no deep copy. Lists that needed the JSON parser
        // are not remembered.
        out = std::move(*plain);
        lastText = s;
        lastList = out;
        return true;
    }
    // With exceptions switched off, bad JSON comes back as a discarded value, which is tested
    // next.
    const auto json = nlohmann::json::parse(s.toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_array()) {
        return false;
    }
    QStringList list;
    for (const auto& element : json) {
        // One element that is not a string rejects the whole list, and out keeps its earlier value
        // because the elements were gathered separately.
        if (!element.is_string()) {
            return false;
        }
        list << QString::fromStdString(element.get<std::string>());
    }
    out = list;
    return true;
}
// NULL is a successful read that clears the field. A value of the wrong type is a failure and
// leaves the field alone, so the caller can tell the two apart.
template <class T> bool fromSql(HistorySqlValue& v, std::optional<T>& out) {
    if (std::holds_alternative<std::monostate>(v)) {
        out.reset();
        return true;
    }
    T value{};
    if (!fromSql(v, value)) {
        return false;
    }
    out = std::move(value);
    return true;
}

// One column: its name, how the field becomes its value, and how a read
// value (taken, not copied) becomes the field.
template <class Record> struct BindingOf {
    QString name;
    // Null in the summary tables; toRow calls it, and only on the full record's bindings.
    HistorySqlValue (*get)(const Record&);
    bool (*put)(Record&, HistorySqlValue&);
};
using Binding = BindingOf<HistoryEntryFields>;

// The member is a template argument rather than a captured value, so the lambdas capture nothing
// and convert to the plain function pointers of the binding. The field's type picks the toSql and
// fromSql overloads; a field of a new type needs both before it can be bound.
template <auto Member> Binding bind(const char* name) {
    return Binding{QString::fromLatin1(name), [](const HistoryEntryFields& f) { return toSql(f.*Member); },
                   [](HistoryEntryFields& f, HistorySqlValue& v) { return fromSql(v, f.*Member); }};
}

// A summary's columns are read only, never written from it.
template <auto Member> BindingOf<HistoryEntrySummary> bindSummary(const char* name) {
    return BindingOf<HistoryEntrySummary>{
        QString::fromLatin1(name), nullptr,
        [](HistoryEntrySummary& f, HistorySqlValue& v) { return fromSql(v, f.*Member); }};
}

// The member's own name becomes the column name. Renaming a member therefore changes the column
// that is read and written.
#define WF_BIND(field) bind<&HistoryEntryFields::field>(#field)

// Where the two columns every record needs stand in `bindings`.
constexpr std::size_t idColumn = 0;
// Both binding tables have to begin with id and timestamp in this order: fillFields recognises
// them by position, and storedIdOf and storedTimeOf ask a row for these column numbers.
constexpr std::size_t timestampColumn = 1;

// The order of this table is the order of toRow, columnNames and the column numbers fromColumns
// asks for, so a new field changes all of them together. The table is built on first use and never
// changed afterwards, which lets other code keep pointers to its elements.
const std::vector<Binding>& bindings() {
    static const std::vector<Binding> table{WF_BIND(id),
                                            WF_BIND(timestamp),
                                            WF_BIND(rawTextCipher),
                                            WF_BIND(processedTextCipher),
                                            WF_BIND(subprocessedTextCipher),
                                            WF_BIND(userCorrectionCipher),
                                            WF_BIND(ratingCommentCipher),
                                            WF_BIND(correctionCommentCipher),
                                            WF_BIND(smoothingVariantsCipher),
                                            WF_BIND(smoothingPromptCipher),
                                            WF_BIND(layer3OutputCipher),
                                            WF_BIND(lexiconHitsCipher),
                                            WF_BIND(targetAppBundleID),
                                            WF_BIND(targetAppName),
                                            WF_BIND(audioDurationSec),
                                            WF_BIND(processingMs),
                                            WF_BIND(hotkeyHeldMs),
                                            WF_BIND(engine),
                                            WF_BIND(layer3Backend),
                                            WF_BIND(wordCount),
                                            WF_BIND(postprocStages),
                                            WF_BIND(appVersion),
                                            WF_BIND(schemaVersion),
                                            WF_BIND(locale),
                                            WF_BIND(hotkeyIdentifier),
                                            WF_BIND(engineVersion),
                                            WF_BIND(sttModelHash),
                                            WF_BIND(llmModelVersion),
                                            WF_BIND(layer3PromptHash),
                                            WF_BIND(fallbackReason),
                                            WF_BIND(layer3DiffRatio),
                                            WF_BIND(layer3InjectDecision),
                                            WF_BIND(audioDeviceUID),
                                            WF_BIND(audioDeviceName),
                                            WF_BIND(audioDeviceMatchedSystemDefault),
                                            WF_BIND(audioSampleRateHz),
                                            WF_BIND(peakDBFS),
                                            WF_BIND(silenceSkipped),
                                            WF_BIND(rmsDBFS),
                                            WF_BIND(vadMaxSpeechProb),
                                            WF_BIND(vadVoiceRatio),
                                            WF_BIND(sttMs),
                                            WF_BIND(postprocMs),
                                            WF_BIND(llmMs),
                                            WF_BIND(style),
                                            WF_BIND(domain),
                                            WF_BIND(emojiStrategy),
                                            WF_BIND(lexiconHash),
                                            WF_BIND(rating),
                                            WF_BIND(correctionTimestamp),
                                            WF_BIND(isFavorite),
                                            WF_BIND(buildNumber),
                                            WF_BIND(gitCommitSha),
                                            WF_BIND(osVersion),
                                            WF_BIND(deviceModelIdentifier),
                                            WF_BIND(cpuArchitecture),
                                            WF_BIND(layer3Temperature),
                                            WF_BIND(layer3TopP),
                                            WF_BIND(layer3Seed),
                                            WF_BIND(layer3MaxTokens),
                                            WF_BIND(layer3Quantization),
                                            WF_BIND(layer3ModelFileHash),
                                            WF_BIND(layer2PipelineVersion),
                                            WF_BIND(sessionId),
                                            WF_BIND(extraMetadataJSON),
                                            WF_BIND(layer3SkippedTokenCount),
                                            WF_BIND(layer3SkippedThreshold),
                                            WF_BIND(layer3ShadowSkippedReason),
                                            WF_BIND(sequenceNumber),
                                            WF_BIND(textKey)};
    return table;
}

#undef WF_BIND

#define WF_BIND_SUMMARY(field) bindSummary<&HistoryEntrySummary::field>(#field)

// Whether the column holds a value; a correction is rare, so its bytes are
// seldom read only to be dropped.
template <bool HistoryEntrySummary::*Member> BindingOf<HistoryEntrySummary> presence(const char* name) {
    return BindingOf<HistoryEntrySummary>{QString::fromLatin1(name), nullptr,
                                          [](HistoryEntrySummary& f, HistorySqlValue& v) {
                                              // NULL gives false and a value of any type gives
                                              // true, so the sealed bytes are neither decoded nor
                                              // decrypted here.
                                              f.*Member = !std::holds_alternative<std::monostate>(v);
                                              return true;
                                          }};
}

// A query for summaries must select its columns in this order, since readSummary addresses them by
// number. A field added here also needs its place in HistoryEntrySummary::of and in the
// placeholder that load() fills.
const std::vector<BindingOf<HistoryEntrySummary>>& summaryBindings() {
    static const std::vector<BindingOf<HistoryEntrySummary>> table{
        WF_BIND_SUMMARY(id),
        WF_BIND_SUMMARY(timestamp),
        WF_BIND_SUMMARY(sequenceNumber),
        WF_BIND_SUMMARY(wordCount),
        WF_BIND_SUMMARY(targetAppBundleID),
        WF_BIND_SUMMARY(targetAppName),
        WF_BIND_SUMMARY(rating),
        WF_BIND_SUMMARY(isFavorite),
        WF_BIND_SUMMARY(postprocStages),
        WF_BIND_SUMMARY(layer3InjectDecision),
        presence<&HistoryEntrySummary::hasUserCorrection>("userCorrectionCipher")};
    return table;
}

#undef WF_BIND_SUMMARY

// A missing map and an empty one are both stored as no value, so an empty map reads back as
// absent.
std::optional<QByteArray> encodeMetadata(const std::optional<HistoryMetadata>& metadata) {
    if (!metadata || metadata->empty()) {
        return std::nullopt;
    }
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : *metadata) {
        object[key.toStdString()] = value.toStdString();
    }
    // The strict handler throws on text that is not valid UTF-8. The whole metadata is then
    // dropped, and the exception does not reach the setter's caller.
    try {
        return QByteArray::fromStdString(
            object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Values come out in the order of columnNames(), because both walk bindings(); the two can be used
// side by side to build a statement.
std::vector<HistorySqlValue> HistoryEntryFields::toRow() const {
    std::vector<HistorySqlValue> row;
    row.reserve(bindings().size());
    for (const auto& binding : bindings()) {
        row.push_back(binding.get(*this));
    }
    return row;
}

namespace {

// The binding of each column of `names` (or none), looked up once per list
// of names.
std::vector<const Binding*> bindingsOf(const std::vector<QString>& names) {
    // A name that matches no field keeps its null entry, so positions still line up with the names
    // given and fillFields can pass over it. The pointers lead into the static table and remain
    // valid after this call.
    std::vector<const Binding*> found(names.size(), nullptr);
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (const auto& binding : bindings()) {
            if (binding.name == names[i]) {
                found[i] = &binding;
                break;
            }
        }
    }
    return found;
}

// A new record draws a random id and reads the clock; a read one takes both
// from its row, so it starts as a copy of this blank record and draws only
// when its row lacks them.
const HistoryEntryFields& blankFields() {
    // Copies of this record all carry the same id and time. Whoever copies it must overwrite both,
    // as fillFields and load() do.
    static const HistoryEntryFields blank;
    return blank;
}

// Fills a blank record (the whole row or its summary) from its columns, each
// read once and bound by `columns` (none: the column is not a field); the
// first two of `table` are the id and the time, which a row lacking them
// draws anew.
template <class Record, class Column>
void fillFields(Record& fields, const std::vector<BindingOf<Record>>& table,
                std::span<const BindingOf<Record>* const> columns, Column&& column) {
    bool hasID = false;
    bool hasTimestamp = false;
    // The two columns are recognised by address, so the pointers in columns must lead into the
    // very table passed along with them; pointers into a copy would never match, and each record
    // would be given a new id and the current time.
    const auto* idBinding = &table[idColumn];
    const auto* timestampBinding = &table[timestampColumn];
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto* binding = columns[i];
        if (binding == nullptr) {
            continue;
        }
        HistorySqlValue value = column(i);
        // A column that cannot be converted leaves its field at the blank default and the
        // remaining columns are still read. For the id and the time, unreadable counts the same as
        // missing.
        if (binding->put(fields, value)) {
            hasID = hasID || binding == idBinding;
            hasTimestamp = hasTimestamp || binding == timestampBinding;
        }
    }
    if (!hasID) {
        fields.id = QUuid::createUuid();
    }
    if (!hasTimestamp) {
        fields.timestamp = QDateTime::currentDateTimeUtc();
    }
}

template <class Column>
void fillFields(HistoryEntryFields& fields, std::span<const Binding* const> columns, Column&& column) {
    fillFields(fields, bindings(), columns, std::forward<Column>(column));
}

// Since the names come from bindings() itself, entry i is the binding of column i and none is
// null. The lookup by name runs once, not for each row.
std::span<const Binding* const> allColumns() {
    static const std::vector<const Binding*> all = bindingsOf(HistoryEntryFields::columnNames());
    return all;
}

} // namespace

HistoryEntryFields HistoryEntryFields::fromRow(const std::vector<QString>& names,
                                               const std::vector<HistorySqlValue>& row) {
    const auto columns = bindingsOf(names);
    HistoryEntryFields fields = blankFields();
    // If names and values differ in number, only the common part is read: five names with three
    // values fill the first three columns and leave the other fields blank.
    fillFields(fields, std::span(columns).first(std::min(columns.size(), row.size())),
               [&](std::size_t i) { return row[i]; });
    return fields;
}

// Columns are addressed by number, not by name, so the query behind the reader has to select them
// in the order of columnNames().
HistoryEntryFields HistoryEntryFields::fromColumns(const HistorySqlColumns& column) {
    HistoryEntryFields fields = blankFields();
    fillFields(fields, allColumns(), [&](std::size_t i) { return column(static_cast<int>(i)); });
    return fields;
}

const std::vector<QString>& HistoryEntryFields::columnNames() {
    static const std::vector<QString> names = [] {
        std::vector<QString> list;
        for (const auto& binding : bindings()) {
            list.push_back(binding.name);
        }
        return list;
    }();
    return names;
}

// The values are matched to the summary's members by position, so this list has to follow the
// order in which they are declared. The correction is reduced to whether its cipher is present, as
// the summary query does.
HistoryEntrySummary HistoryEntrySummary::of(const HistoryEntryFields& fields) {
    return HistoryEntrySummary{fields.id,
                               fields.timestamp,
                               fields.sequenceNumber,
                               fields.wordCount,
                               fields.targetAppBundleID,
                               fields.targetAppName,
                               fields.rating,
                               fields.isFavorite,
                               fields.postprocStages,
                               fields.layer3InjectDecision,
                               fields.userCorrectionCipher.has_value()};
}

// The column list a summary query has to select, in this order, for readSummary.
const std::vector<QString>& HistoryEntrySummary::columnNames() {
    static const std::vector<QString> names = [] {
        std::vector<QString> list;
        for (const auto& binding : summaryBindings()) {
            list.push_back(binding.name);
        }
        return list;
    }();
    return names;
}

// Members are initialised in their declared order, whatever the order written here, so summary_
// has to be declared before full_: it is taken from fields, which full_ then moves away.
HistoryEntry::HistoryEntry(Stored, HistoryEntryFields&& fields)
    : summary_(HistoryEntrySummary::of(fields))
    , full_(std::make_unique<HistoryEntryFields>(std::move(fields)))
    , unsaved_(false) {}

// full_ stays null here; load() fetches the row through source by the summary's id when more than
// the summary is needed.
HistoryEntry::HistoryEntry(Stored, HistoryEntrySummary&& summary, std::shared_ptr<HistoryRowSource> source)
    : summary_(std::move(summary))
    , source_(std::move(source))
    , unsaved_(false) {}

HistoryEntry::HistoryEntry(const HistoryEntryInit& init)
    : full_(std::make_unique<HistoryEntryFields>()) {
    // Copies just the HistoryEntryRunFields part of init over the same part of the record. The
    // texts are not among the plain copies, as they have to pass through the setters that seal
    // them.
    static_cast<HistoryEntryRunFields&>(*full_) = init;
    full_->wordCount = computeWordCount(init.processedText);
    summary_ = HistoryEntrySummary::of(*full_);

    setRawText(init.rawText);
    setProcessedText(init.processedText);
    setSubprocessedText(init.subprocessedText);
    setUserCorrection(init.userCorrection);
    setCorrectionComment(init.correctionComment);
    setRatingComment(init.ratingComment);
    // The setter takes a plain list, so absent variants are passed over and the column stays
    // empty, which is also how an empty list is stored.
    if (init.smoothingVariants) {
        setSmoothingVariants(*init.smoothingVariants);
    }
    setSmoothingPrompt(init.smoothingPrompt);
    setLayer3Output(init.layer3Output);
    setLexiconHits(init.lexiconHits);
    setExtraMetadata(init.extraMetadata);
    // A new record counts as unsaved from the start, so touch() adds no ledger entry for it while
    // this stays set.
    unsaved_ = true;
}

// Reads one column of a row without building a record. An unreadable time is reported as absent,
// whereas fillFields would put the current time in its place.
std::optional<qint64> HistoryEntryFields::storedTimeOf(const HistorySqlColumns& column) {
    QDateTime time;
    HistorySqlValue value = column(static_cast<int>(timestampColumn));
    if (!fromSql(value, time)) {
        return std::nullopt;
    }
    return time.toMSecsSinceEpoch();
}

// Like storedTimeOf, this tells the caller that a row has no readable id instead of drawing a new
// one.
std::optional<QUuid> HistoryEntryFields::storedIdOf(const HistorySqlColumns& column) {
    QUuid id;
    HistorySqlValue value = column(static_cast<int>(idColumn));
    if (!fromSql(value, id)) {
        return std::nullopt;
    }
    return id;
}

std::shared_ptr<HistoryEntry> HistoryEntry::readSummary(const HistorySqlColumns& column,
                                                        std::shared_ptr<HistoryRowSource> source) {
    // Position i here is column i of the summary query. The pointers lead into the static table
    // that fillFields is given, as its comparison by address requires.
    static const std::vector<const BindingOf<HistoryEntrySummary>*> columns = [] {
        std::vector<const BindingOf<HistoryEntrySummary>*> list;
        for (const auto& binding : summaryBindings()) {
            list.push_back(&binding);
        }
        return list;
    }();
    // A row without a readable id gets a new one: no read by id finds it
    // again, so the record shows what it read and refuses changes.
    HistoryEntrySummary summary;
    fillFields(summary, summaryBindings(), std::span(columns),
               [&](std::size_t i) { return column(static_cast<int>(i)); });
    return std::make_shared<HistoryEntry>(Stored{}, std::move(summary), std::move(source));
}

// Returns at once when the full record is present and its last reading succeeded. After a failure
// each call asks the source again, so a record recovers as soon as its row can be read.
std::expected<void, QString> HistoryEntry::load() const {
    if (full_ && !unreadable_) {
        return {};
    }
    // Three outcomes are kept apart: an error, no such row, and a row. A record without a source
    // is treated as having no stored row.
    auto row = source_ ? source_->row(summary_.id)
                       : std::expected<std::optional<HistoryEntryFields>, QString>(std::nullopt);
    if (row && *row) {
        // The summary read at first stays what the list knows; the row is
        // the same record. A row without a readable time was given the time
        // of the first reading, which is where the list placed it: reading
        // it again must not move it to a later one.
        if (!full_) {
            // Allocated once and overwritten in place by later reads, so a reference obtained from
            // stored() stays valid and sees the new values.
            full_ = std::make_unique<HistoryEntryFields>();
        }
        *full_ = std::move(**row);
        full_->timestamp = summary_.timestamp;
        unreadable_ = false;
        return {};
    }
    // A placeholder built by an earlier failed call is kept, so repeated failures do not rebuild
    // it.
    if (!full_) {
        // What is known of the record, the rest at its defaults, for reading only.
        full_ = std::make_unique<HistoryEntryFields>(blankFields());
        auto& fields = *full_;
        const auto& known = summary_;
        fields.id = known.id;
        fields.timestamp = known.timestamp;
        fields.sequenceNumber = known.sequenceNumber;
        fields.wordCount = known.wordCount;
        fields.targetAppBundleID = known.targetAppBundleID;
        fields.targetAppName = known.targetAppName;
        fields.rating = known.rating;
        fields.isFavorite = known.isFavorite;
        fields.postprocStages = known.postprocStages;
        fields.layer3InjectDecision = known.layer3InjectDecision;
        // The texts are not known: they read blank while the row cannot be read.
    }
    unreadable_ = true;
    if (!row) {
        return std::unexpected(row.error());
    }
    return std::unexpected(QStringLiteral("no stored row"));
}

// The error of load() is dropped, but the dereference holds because each path through load()
// leaves full_ set, if need be with the placeholder. Callers that must know whether the row was
// really read have to call load() themselves.
const HistoryEntryFields& HistoryEntry::stored() const {
    static_cast<void>(load());
    return *full_;
}

std::shared_ptr<HistoryEntry> HistoryEntry::fromStored(HistoryEntryFields&& fields) {
    // Built around the read fields: a default record would draw a random id
    // and read the clock only to have both overwritten.
    return std::make_shared<HistoryEntry>(Stored{}, std::move(fields));
}

// Only the step from saved to unsaved notes the id: three changes in a row on a saved record give
// one ledger entry but three changed() signals. If the ledger's owner is gone, the id is noted
// nowhere and the signal is still sent.
void HistoryEntry::touch() {
    if (!unsaved_) {
        if (const auto ledger = ledger_.lock()) {
            ledger->push_back(summary_.id);
        }
    }
    unsaved_ = true;
    Q_EMIT changed();
}

// An absent text clears the column, while a present but empty one is still encrypted, so the
// getter can tell them apart. If encryption yields no bytes, the plain text is not stored in their
// place.
void HistoryEntry::sealOptional(std::optional<QByteArray> HistoryEntryFields::*member,
                                const std::optional<QString>& text, const QString& label) {
    if (!text) {
        set(member, std::optional<QByteArray>{});
        return;
    }
    set(member, HistoryCryptoProvider::current()->loggedEncrypt(*text, label));
}

std::optional<QString> HistoryEntry::openOptional(const std::optional<QByteArray>& sealed) const {
    if (!sealed) {
        return std::nullopt;
    }
    return HistoryCryptoProvider::current()->decrypt(*sealed);
}

// Seals the record's texts anew under current, taking them from what previous had sealed, and
// returns whether at least one cipher was replaced. A record that is not loaded is left untouched,
// without fetching its row.
bool HistoryEntry::resealFrom(const HistoryCrypto& previous, const HistoryCrypto& current) {
    if (!isLoaded()) {
        return false;
    }
    bool changed = false;
    const auto again = [&](QByteArray HistoryEntryFields::*member) {
        // When resealedFrom gives nothing, the old cipher stays in place and the field does not
        // count as changed.
        if (auto fresh = current.resealedFrom(previous, stored().*member)) {
            set(member, std::move(*fresh));
            changed = true;
        }
    };
    const auto againOptional = [&](std::optional<QByteArray> HistoryEntryFields::*member) {
        const auto& sealed = stored().*member;
        if (!sealed) {
            return;
        }
        if (auto fresh = current.resealedFrom(previous, *sealed)) {
            set(member, std::optional<QByteArray>(std::move(*fresh)));
            changed = true;
        }
    };
    again(&HistoryEntryFields::rawTextCipher);
    again(&HistoryEntryFields::processedTextCipher);
    // Tested before the optional texts are handled, so the key name follows the raw and processed
    // text only: resealing nothing but a rating comment leaves textKey as it was. With an
    // ephemeral key the name is not moved to history either.
    if (changed && !HistoryCryptoProvider::isEphemeral()) {
        set(&HistoryEntryFields::textKey, textKeyName(HistoryTextKey::history));
    }
    for (auto member :
         {&HistoryEntryFields::subprocessedTextCipher, &HistoryEntryFields::userCorrectionCipher,
          &HistoryEntryFields::ratingCommentCipher, &HistoryEntryFields::correctionCommentCipher,
          &HistoryEntryFields::smoothingVariantsCipher, &HistoryEntryFields::smoothingPromptCipher,
          &HistoryEntryFields::layer3OutputCipher, &HistoryEntryFields::lexiconHitsCipher}) {
        againOptional(member);
    }
    return changed;
}

// Decrypts anew on each call and keeps no plain copy, so callers that need the text repeatedly
// should hold on to the result.
QString HistoryEntry::rawText() const {
    return HistoryCryptoProvider::current()->decrypt(stored().rawTextCipher);
}

// This column is not optional, so a failed encryption is stored as empty bytes, never as the plain
// text.
void HistoryEntry::setRawText(const QString& text) {
    set(&HistoryEntryFields::rawTextCipher, HistoryCryptoProvider::current()
                                                ->loggedEncrypt(text, QStringLiteral("rawText"))
                                                .value_or(QByteArray()));
}

QString HistoryEntry::processedText() const {
    return HistoryCryptoProvider::current()->decrypt(stored().processedTextCipher);
}

// Tells a text that cannot be decrypted from one that is merely blank, which processedText() alone
// does not show. Empty bytes count as readable, since there is nothing to open.
bool HistoryEntry::textReadable() const {
    const QByteArray& sealed = stored().processedTextCipher;
    return sealed.isEmpty() || HistoryCryptoProvider::current()->decryptData(sealed).has_value();
}

// Keeps three columns in step: the cipher, the word count and the name of the key that sealed the
// text. The count is taken from the plain text now, so showing it later needs no decryption.
void HistoryEntry::setProcessedText(const QString& text) {
    set(&HistoryEntryFields::processedTextCipher, HistoryCryptoProvider::current()
                                                      ->loggedEncrypt(text, QStringLiteral("processedText"))
                                                      .value_or(QByteArray()));
    set(&HistoryEntryFields::wordCount, computeWordCount(text));
    set(&HistoryEntryFields::textKey,
        textKeyName(HistoryCryptoProvider::isEphemeral() ? HistoryTextKey::run : HistoryTextKey::history));
}

// Compares the stored name with those textKeyName() writes. A missing name and an unknown one both
// give no key.
std::optional<HistoryTextKey> HistoryEntry::textKey() const {
    const auto& name = stored().textKey;
    for (const auto key : {HistoryTextKey::history, HistoryTextKey::run, HistoryTextKey::standby}) {
        if (name && *name == textKeyName(key)) {
            return key;
        }
    }
    return std::nullopt;
}

// Changes the mark only, not the ciphers. A later setProcessedText() replaces the mark, so this
// has to come after the text is set.
void HistoryEntry::markTextsKeptWithRecording() {
    set(&HistoryEntryFields::textKey, textKeyName(HistoryTextKey::standby));
}

// Defines a getter and setter for one optional sealed text. The getter returns nothing when the
// column is empty and otherwise decrypts on each call; the label is handed on to loggedEncrypt.
#define WF_SEALED_TEXT(Getter, Setter, field, label)                                                         \
    std::optional<QString> HistoryEntry::Getter() const {                                                    \
        return openOptional(stored().field);                                                                 \
    }                                                                                                        \
    void HistoryEntry::Setter(const std::optional<QString>& text) {                                          \
        sealOptional(&HistoryEntryFields::field, text, QStringLiteral(label));                               \
    }

WF_SEALED_TEXT(subprocessedText, setSubprocessedText, subprocessedTextCipher, "subprocessedText")
WF_SEALED_TEXT(userCorrection, setUserCorrection, userCorrectionCipher, "userCorrection")
WF_SEALED_TEXT(correctionComment, setCorrectionComment, correctionCommentCipher, "correctionComment")
WF_SEALED_TEXT(ratingComment, setRatingComment, ratingCommentCipher, "ratingComment")
WF_SEALED_TEXT(smoothingPrompt, setSmoothingPrompt, smoothingPromptCipher, "smoothingPrompt")
WF_SEALED_TEXT(layer3Output, setLayer3Output, layer3OutputCipher, "layer3Output")

#undef WF_SEALED_TEXT

std::vector<SmoothingVariant> HistoryEntry::smoothingVariants() const {
    // No cipher, one that cannot be opened and one that does not decode all give an empty list, so
    // the result alone does not show which it was.
    const auto& sealed = stored().smoothingVariantsCipher;
    if (!sealed) {
        return {};
    }
    return HistoryCryptoProvider::current()
        ->decodeCipher<std::vector<SmoothingVariant>>(
            *sealed, [](const nlohmann::json& j) { return SmoothingVariant::fromJSON(j); })
        .value_or(std::vector<SmoothingVariant>{});
}

void HistoryEntry::setSmoothingVariants(const std::vector<SmoothingVariant>& variants) {
    // Stored as no value instead of a sealed empty array; the getter returns an empty list either
    // way.
    if (variants.empty()) {
        set(&HistoryEntryFields::smoothingVariantsCipher, std::optional<QByteArray>{});
        return;
    }
    set(&HistoryEntryFields::smoothingVariantsCipher,
        HistoryCryptoProvider::current()->loggedEncryptJSON(SmoothingVariant::toJSON(variants),
                                                            QStringLiteral("smoothingVariants")));
}

std::optional<LexiconHits> HistoryEntry::lexiconHits() const {
    if (!stored().lexiconHitsCipher) {
        return std::nullopt;
    }
    return HistoryCryptoProvider::current()->decodeCipher<LexiconHits>(
        *stored().lexiconHitsCipher, [](const nlohmann::json& j) { return LexiconHits::fromJSON(j); });
}

// Hits without content are stored like absent ones, so lexiconHits() returns nothing for both.
void HistoryEntry::setLexiconHits(const std::optional<LexiconHits>& hits) {
    if (!hits || hits->isEmpty()) {
        set(&HistoryEntryFields::lexiconHitsCipher, std::optional<QByteArray>{});
        return;
    }
    set(&HistoryEntryFields::lexiconHitsCipher,
        HistoryCryptoProvider::current()->loggedEncryptJSON(hits->toJSON(), QStringLiteral("lexiconHits")));
}

// This column holds plain JSON, not a cipher, so it reads without a key; text that needs sealing
// does not belong in it.
std::optional<HistoryMetadata> HistoryEntry::extraMetadata() const {
    if (!stored().extraMetadataJSON) {
        return std::nullopt;
    }
    const QByteArray& bytes = *stored().extraMetadataJSON;
    const auto json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    HistoryMetadata map;
    for (const auto& [key, value] : json.items()) {
        // One value that is not a string rejects the whole map: {"a":"1","b":2} gives no metadata
        // rather than just a.
        if (!value.is_string()) {
            return std::nullopt;
        }
        map.emplace(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
    return map;
}

void HistoryEntry::setExtraMetadata(const std::optional<HistoryMetadata>& metadata) {
    set(&HistoryEntryFields::extraMetadataJSON, encodeMetadata(metadata));
}

// Returns the number kept as text under latencyTotalMs, or nothing if the metadata, the entry or a
// valid number is missing. Accepted is an optional sign followed by digits up to the end: "-12"
// gives -12, while "12.5" and "12 ms" stop at the first other character.
std::optional<std::int64_t> HistoryEntry::releaseToInjectMs() const {
    const auto metadata = extraMetadata();
    if (!metadata) {
        return std::nullopt;
    }
    const auto it = metadata->find(QStringLiteral("latencyTotalMs"));
    if (it == metadata->end()) {
        return std::nullopt;
    }
    const QString& text = it->second;
    qsizetype i = 0;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        ++i;
    }
    // Catches both an empty text and a sign standing alone.
    if (i == text.size()) {
        return std::nullopt;
    }
    for (qsizetype j = i; j < text.size(); ++j) {
        // Compared with the plain characters 0 to 9, so digits of other scripts are refused.
        if (text.at(j) < u'0' || text.at(j) > u'9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok); // range-checked; "+5" parses
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// Counts runs of clusters that are not white space. In "Hi,  you" the H opens the first word, the
// two blanks close it and the y opens the second, giving 2. Punctuation standing alone counts too,
// so "a - b" gives 3, and text written without blanks is one word however long; empty text gives
// 0.
std::int64_t HistoryEntry::computeWordCount(const QString& text) {
    std::int64_t count = 0;
    bool inWord = false;
    for (const auto& cluster : CharacterRanges::clusters(text)) {
        // The start of a cluster decides for all of it, so a letter with combining marks is judged
        // once and cannot split a word.
        const bool white = CharacterRanges::startsWithWhiteSpace(text, cluster.start);
        if (!white && !inWord) {
            ++count;
        }
        inWord = !white;
    }
    return count;
}

} // namespace wf
