/*
 * Builds the column lists of all layouts once and derives from them the lookups, the default
 * literals and the CREATE TABLE text. Versions 1 and 2 are written out in full; each later one
 * copies its predecessor and applies its own changes, so an edit to one layout from version 2 on
 * carries into all that follow. The order of a list matters, because it becomes the column order
 * of the table. A version outside the range gives an empty list, not an error.
 */
#include "History/HistorySchema.h"

#include <QStringList>
#include <algorithm>
#include <array>

namespace wf {
namespace {

using Kind = HistorySchema::Kind;
using Column = HistorySchema::Column;

// req and opt differ only in the optional flag, which later decides between NOT NULL with a
// default and a nullable column.
Column req(const char* name, Kind kind) {
    return Column{QString::fromLatin1(name), kind, false};
}
Column opt(const char* name, Kind kind) {
    return Column{QString::fromLatin1(name), kind, true};
}

// An anchor that is not in the list puts the column at the end without any signal, so a misspelt
// name shows up only as a changed column order.
void insertAfter(std::vector<Column>& columns, const char* after, Column column) {
    const auto it = std::find_if(columns.begin(), columns.end(),
                                 [&](const Column& c) { return c.name == QLatin1String(after); });
    columns.insert(it == columns.end() ? it : it + 1, std::move(column));
}

// Does nothing when the list has no column of that name.
void remove(std::vector<Column>& columns, const char* name) {
    std::erase_if(columns, [&](const Column& c) { return c.name == QLatin1String(name); });
}

// The index is the version number, hence 13 slots with slot 0 left empty. Each layout must be
// complete before the next one copies it, so the blocks cannot be reordered.
std::array<std::vector<Column>, 13> buildLayouts() {
    std::array<std::vector<Column>, 13> v;
    v[1] = {req("id", Kind::uuid),
            req("timestamp", Kind::dateTime),
            req("rawText", Kind::text),
            req("processedText", Kind::text),
            opt("targetAppBundleID", Kind::text),
            opt("targetAppName", Kind::text),
            req("audioDurationSec", Kind::float64),
            req("processingMs", Kind::int64),
            req("hotkeyHeldMs", Kind::int64),
            req("engine", Kind::text),
            opt("layer3Backend", Kind::text),
            opt("subprocessedText", Kind::text),
            opt("userCorrection", Kind::text)};
    // Written out anew because the texts change both name and kind: "rawText" as text becomes
    // "rawTextCipher" as bytes. A version 1 text therefore has no column of the same name here,
    // and matching by name alone does not carry it over.
    v[2] = {req("id", Kind::uuid),
            req("timestamp", Kind::dateTime),
            req("rawTextCipher", Kind::bytes),
            req("processedTextCipher", Kind::bytes),
            opt("subprocessedTextCipher", Kind::bytes),
            opt("userCorrectionCipher", Kind::bytes),
            opt("ratingCommentCipher", Kind::bytes),
            opt("smoothingVariantsCipher", Kind::bytes),
            opt("targetAppBundleID", Kind::text),
            opt("targetAppName", Kind::text),
            req("audioDurationSec", Kind::float64),
            req("processingMs", Kind::int64),
            req("hotkeyHeldMs", Kind::int64),
            req("engine", Kind::text),
            opt("layer3Backend", Kind::text),
            opt("appVersion", Kind::text),
            req("schemaVersion", Kind::int64),
            opt("locale", Kind::text),
            opt("hotkeyIdentifier", Kind::text),
            opt("engineVersion", Kind::text),
            opt("sttModelHash", Kind::text),
            opt("llmModelVersion", Kind::text),
            opt("layer3PromptHash", Kind::text),
            opt("fallbackReason", Kind::text),
            opt("audioDeviceUID", Kind::text),
            opt("audioDeviceName", Kind::text),
            opt("audioDeviceMatchedSystemDefault", Kind::boolean),
            opt("audioSampleRateHz", Kind::int64),
            opt("peakDBFS", Kind::float32),
            opt("silenceSkipped", Kind::boolean),
            opt("sttMs", Kind::int64),
            opt("postprocMs", Kind::int64),
            opt("llmMs", Kind::int64),
            opt("style", Kind::text),
            opt("domain", Kind::text),
            opt("lexiconHash", Kind::text),
            opt("rating", Kind::int64),
            opt("correctionTimestamp", Kind::dateTime),
            opt("favoriteVariantId", Kind::uuid)};

    v[3] = v[2];
    insertAfter(v[3], "layer3Backend", req("wordCount", Kind::int64));

    v[4] = v[3];
    insertAfter(v[4], "wordCount", opt("postprocStages", Kind::textList));

    v[5] = v[4];
    insertAfter(v[5], "ratingCommentCipher", opt("correctionCommentCipher", Kind::bytes));

    v[6] = v[5];
    insertAfter(v[6], "smoothingVariantsCipher", opt("smoothingPromptCipher", Kind::bytes));
    insertAfter(v[6], "domain", opt("emojiStrategy", Kind::text));

    v[7] = v[6];
    insertAfter(v[7], "smoothingPromptCipher", opt("layer3OutputCipher", Kind::bytes));
    insertAfter(v[7], "fallbackReason", opt("layer3DiffRatio", Kind::float64));
    // The anchor is the column inserted just before. With the two calls swapped it would not be
    // found yet, and the decision would land at the end of the list.
    insertAfter(v[7], "layer3DiffRatio", opt("layer3InjectDecision", Kind::text));
    // A nullable variant id gives way to a required flag. Its default literal is 0, so a record
    // that takes the default starts as no favourite.
    remove(v[7], "favoriteVariantId");
    insertAfter(v[7], "correctionTimestamp", req("isFavorite", Kind::boolean));

    v[8] = v[7];
    insertAfter(v[8], "layer3OutputCipher", opt("lexiconHitsCipher", Kind::bytes));

    v[9] = v[8];
    // These go to the end as one block, after "isFavorite". All of them are optional, so records
    // from earlier layouts take NULL and need no made-up values.
    const std::array<Column, 17> appended{opt("buildNumber", Kind::text),
                                          opt("gitCommitSha", Kind::text),
                                          opt("osVersion", Kind::text),
                                          opt("deviceModelIdentifier", Kind::text),
                                          opt("cpuArchitecture", Kind::text),
                                          opt("layer3Temperature", Kind::float64),
                                          opt("layer3TopP", Kind::float64),
                                          opt("layer3Seed", Kind::int64),
                                          opt("layer3MaxTokens", Kind::int64),
                                          opt("layer3Quantization", Kind::text),
                                          opt("layer3ModelFileHash", Kind::text),
                                          opt("layer2PipelineVersion", Kind::text),
                                          opt("sessionId", Kind::uuid),
                                          opt("extraMetadataJSON", Kind::bytes),
                                          opt("layer3SkippedTokenCount", Kind::int64),
                                          opt("layer3SkippedThreshold", Kind::int64),
                                          opt("layer3ShadowSkippedReason", Kind::text)};
    v[9].insert(v[9].end(), appended.begin(), appended.end());

    v[10] = v[9];
    // Required but not UNIQUE: the default literal is 0, so several records that take the default
    // can share that number.
    v[10].push_back(req("sequenceNumber", Kind::uint64));

    v[11] = v[10];
    // The three level and speech values form a chain, each anchored on the one before, and end up
    // directly behind "silenceSkipped".
    insertAfter(v[11], "silenceSkipped", opt("rmsDBFS", Kind::float32));
    insertAfter(v[11], "rmsDBFS", opt("vadMaxSpeechProb", Kind::float32));
    insertAfter(v[11], "vadMaxSpeechProb", opt("vadVoiceRatio", Kind::float32));

    // Which key sealed the record's texts; none for records of earlier layouts.
    v[12] = v[11];
    v[12].push_back(opt("textKey", Kind::text));
    return v;
}

// The static is built on the first call, and the language makes that initialization thread-safe.
// The array never changes afterwards, so references into it stay valid until the program ends.
const std::array<std::vector<Column>, 13>& layouts() {
    static const auto value = buildLayouts();
    return value;
}

// Several kinds share one SQL type, so the kind cannot be read back from the table. INTEGER in
// SQLite is signed with 64 bits, which means the upper half of the uint64 range has no direct
// counterpart.
QString sqlType(Kind kind) {
    switch (kind) {
    case Kind::uuid:
    case Kind::text:
    case Kind::textList:
        return QStringLiteral("TEXT");
    case Kind::bytes:
        return QStringLiteral("BLOB");
    case Kind::dateTime:
    case Kind::int64:
    case Kind::uint64:
    case Kind::boolean:
        return QStringLiteral("INTEGER");
    case Kind::float64:
    case Kind::float32:
        return QStringLiteral("REAL");
    }
    // Reached only by a value outside the enumeration. The switch has no default branch, so a
    // compiler can warn when a new kind is left out.
    return QStringLiteral("BLOB");
}

} // namespace

// The range test also guards the array access below: 0 and 13 both give the empty list.
const std::vector<Column>& HistorySchema::columns(int version) {
    static const std::vector<Column> none;
    if (version < oldestVersion || version > currentVersion) {
        return none;
    }
    return layouts()[static_cast<std::size_t>(version)];
}

bool HistorySchema::hasColumn(int version, const QString& name) {
    const auto& list = columns(version);
    return std::any_of(list.begin(), list.end(), [&](const Column& c) { return c.name == name; });
}

// The tests by name must come before the switch by kind. "engine" is a text and "schemaVersion" an
// integer, so the switch alone would give them '' and 0.
QString HistorySchema::defaultLiteral(int version, const Column& column) {
    if (column.optional) {
        return QStringLiteral("NULL");
    }
    if (column.name == QLatin1String("engine")) {
        // The literal depends on the target layout: version 9 still names a fixed engine, version
        // 10 and later say 'unknown'.
        return version >= 10 ? QStringLiteral("'unknown'") : QStringLiteral("'Whisper Large v3'");
    }
    if (column.name == QLatin1String("schemaVersion")) {
        return QString::number(version);
    }
    switch (column.kind) {
    case Kind::bytes:
        return QStringLiteral("X''");
    case Kind::text:
        return QStringLiteral("''");
    // Covers the number kinds and Booleans. A UUID or date-time would come here too, but the
    // required ones, "id" and "timestamp", are never asked for a default by createTableSQL.
    default:
        return QStringLiteral("0");
    }
}

// Joins one definition per column in list order; "wordCount" in version 3 becomes "wordCount"
// INTEGER NOT NULL DEFAULT 0. An unknown version leaves the parentheses empty, which SQLite
// rejects as a syntax error.
QString HistorySchema::createTableSQL(int version, const QString& table) {
    QStringList parts;
    for (const Column& column : columns(version)) {
        QString part = QStringLiteral("\"%1\" %2").arg(column.name, sqlType(column.kind));
        if (!column.optional) {
            part += QStringLiteral(" NOT NULL");
            // "id" and "timestamp" get no default, so an insert that leaves one of them out fails
            // instead of storing a placeholder.
            if (column.name == QLatin1String("id")) {
                part += QStringLiteral(" UNIQUE");
            } else if (column.name != QLatin1String("timestamp")) {
                part += QStringLiteral(" DEFAULT ") + defaultLiteral(version, column);
            }
        }
        parts << part;
    }
    return QStringLiteral("CREATE TABLE \"%1\" (%2)").arg(table, parts.join(QStringLiteral(", ")));
}

} // namespace wf
