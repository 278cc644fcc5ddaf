/*
 * Holds lexicon snapshots in a map and mirrors that map to one JSON file. Construction reads and
 * decodes the file once; lookups then use the map alone, while an upsert with a new hash extends
 * the map and rewrites the whole file through persist and encode. Decoding is all or nothing:
 * content that cannot be decoded leaves the store empty. Write failures are logged, not returned,
 * so callers cannot tell from upsert whether the file was updated.
 */
#include "History/LexiconSnapshotStore.h"

#include "Foundation/AtomicFile.h"
#include "Foundation/Paths.h"
#include "Logging/AppLog.h"
#include "Storage/ConfigFileIO.h"
#include "Storage/SideFileJSON.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>
#include <nlohmann/json.hpp>

namespace wf {
namespace {

const QString fileLabel = QStringLiteral("lexicon-snapshots.json");

// Converts to UTC first, because the quoted 'Z' is literal text that says nothing about the zone
// of the value being formatted. Fractions of a second are dropped.
QString isoSeconds(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parseIsoSeconds(const std::string& text) {
    QDateTime time =
        QDateTime::fromString(QString::fromStdString(text), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    if (!time.isValid()) {
        return std::nullopt;
    }
    // The quoted 'Z' was matched as plain text, so the parsed value counts as local time. This
    // relabels the same clock reading instead of shifting it: "2024-03-01T12:00:00Z" becomes 12:00
    // UTC, where toUTC() would subtract the machine's offset.
    time.setTimeZone(QTimeZone::utc());
    return time;
}

// One bad entry rejects the whole file. Skipping just that entry would lose it for good at the
// next write, since persist replaces the file with the map's content.
std::optional<std::map<QString, LexiconSnapshot>> decode(const QByteArray& bytes) {
    const auto json = SideFileJSON::parse(bytes);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    std::map<QString, LexiconSnapshot> result;
    for (const auto& [key, value] : json.items()) {
        // contains must come before each [] because reading a missing key of a const JSON object
        // is undefined, and the type checks keep get from throwing. An entryCount of 3.0 is a
        // float and fails.
        if (!value.is_object() || !value.contains("hash") || !value["hash"].is_string() ||
            !value.contains("createdAt") || !value["createdAt"].is_string() ||
            !value.contains("entryCount") || !value["entryCount"].is_number_integer() ||
            !value.contains("payloadJSON") || !value["payloadJSON"].is_string()) {
            return std::nullopt;
        }
        const auto createdAt = parseIsoSeconds(value["createdAt"].get<std::string>());
        if (!createdAt) {
            return std::nullopt;
        }
        result.emplace(QString::fromStdString(key),
                       LexiconSnapshot{QString::fromStdString(value["hash"].get<std::string>()), *createdAt,
                                       value["entryCount"].get<std::int64_t>(),
                                       QString::fromStdString(value["payloadJSON"].get<std::string>())});
    }
    return result;
}

} // namespace

LexiconSnapshotStore LexiconSnapshotStore::loadOrSeed() {
    return loadOrSeed(defaultFile());
}

QString LexiconSnapshotStore::defaultFile() {
    return Paths::appSupport() + QLatin1Char('/') + fileLabel;
}

LexiconSnapshotStore LexiconSnapshotStore::loadOrSeed(const QString& filePath) {
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    return LexiconSnapshotStore(filePath);
}

LexiconSnapshotStore::LexiconSnapshotStore(QString filePath)
    : filePath_(std::move(filePath)) {
    const auto bytes =
        ConfigFileIO::read(filePath_, fileLabel, AppLog::Category::history, ConfigFileIO::snapshotFileLimit);
    // A file that is blank or yields no bytes starts an empty store without a backup or a log
    // line. Blank text is not valid JSON, so without this check it would be handled as undecodable
    // content.
    if (!bytes || bytes->trimmed().isEmpty()) {
        return;
    }
    if (auto decoded = decode(*bytes)) {
        snapshots_ = std::move(*decoded);
        return;
    }
    // Undecodable content starts an empty store; the old bytes are moved aside
    // so the next write does not destroy them.
    JSONSchemaGuard::backupMismatchedFile(filePath_, -1);
    SideFileJSON::logMigration(AppLog::Level::error,
                               fileLabel + QStringLiteral(" unreadable — backed up as .bak-v-1"));
}

QByteArray LexiconSnapshotStore::encode(const std::map<QString, LexiconSnapshot>& snapshots) {
    nlohmann::json root = nlohmann::json::object(); // std::map inside: keys come out sorted
    for (const auto& [hash, snap] : snapshots) {
        root[hash.toStdString()] = nlohmann::json{{"createdAt", isoSeconds(snap.createdAt).toStdString()},
                                                  {"entryCount", snap.entryCount},
                                                  {"hash", snap.hash.toStdString()},
                                                  {"payloadJSON", snap.payloadJSON.toStdString()}};
    }
    // Indent -1 gives one compact line. The replace handler substitutes U+FFFD for invalid UTF-8,
    // where the default handler would throw.
    QByteArray out =
        QByteArray::fromStdString(root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // A "/" can only stand inside a JSON string; escape it as the file has always had it.
    out.replace("/", "\\/");
    return out;
}

void LexiconSnapshotStore::upsert(const QString& hash, std::int64_t entryCount, const QString& payloadJSON) {
    if (hash.isEmpty() || snapshots_.contains(hash)) {
        return;
    }
    QDateTime now = QDateTime::currentDateTimeUtc();
    // Cuts to whole seconds, the precision of the file, so the snapshot in memory equals the one a
    // later load produces: 12:00:05.734 loses 734 ms and becomes 12:00:05.
    now = now.addMSecs(-now.time().msec());
    snapshots_.emplace(hash, LexiconSnapshot{hash, now, entryCount, payloadJSON});
    persist();
}

std::optional<LexiconSnapshot> LexiconSnapshotStore::snapshot(const QString& hash) const {
    const auto it = snapshots_.find(hash);
    if (it == snapshots_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Writes the complete map each time. After a failure the new snapshot stays in memory, and the
// next upsert of another new hash writes it along with the rest.
void LexiconSnapshotStore::persist() {
    const QString folder = QFileInfo(filePath_).absolutePath();
    if (!QDir().mkpath(folder)) {
        AppLog::fileSink::settings(
            QStringLiteral("LexiconSnapshotStore.persist failed: cannot create folder ") + folder);
        return;
    }
    if (auto written = AtomicFile::write(filePath_, encode(snapshots_)); !written) {
        AppLog::fileSink::settings(QStringLiteral("LexiconSnapshotStore.persist failed: ") + written.error());
    }
}

} // namespace wf
