/*
 * Points the shared log sink at a temporary folder once per process, then reads the .jsonl files
 * there back as JSON objects. Each EventLog keeps only a count, skip_, of the records that existed
 * when it was made or last cleared, and hides that many from the front of a fresh full read.
 * Nothing is cached, so each query flushes the sink and parses the files again.
 */
#include "support/EventLog.h"

#include "Foundation/Paths.h"
#include "Logging/AppLogFileSink.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdlib>

namespace wf::test {

namespace {

const QString& logsFolder() {
    static const QString folder = [] {
        // Constructed before the atexit call below is registered, so at exit, which runs in
        // reverse order, the flush comes before the folder's removal.
        static QTemporaryDir root;
        // Both variables must be set before Paths::logsDir() is asked for the folder.
        qputenv("XDG_STATE_HOME", QFile::encodeName(root.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.path()));
        const QString logs = Paths::logsDir();
        QDir().mkpath(logs);
        AppLogFileSink::shared().configure(true, 14);
        // The sink outlives every static: what it still holds is written
        // before the folder goes at exit, not into a folder already removed.
        std::atexit([] { AppLogFileSink::shared().flush(); });
        return logs;
    }();
    return folder;
}

} // namespace

EventLog::EventLog() {
    skip_ = all().size();
}

std::vector<QJsonObject> EventLog::all() const {
    const QString& folder = logsFolder();
    AppLogFileSink::shared().flush();
    std::vector<QJsonObject> records;
    // Sorted by name, so the order of records across files follows the file names.
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty()) {
                // A line that does not parse still adds an empty object, so it counts towards
                // skip_ as well.
                records.push_back(QJsonDocument::fromJson(line).object());
            }
        }
    }
    return records;
}

std::vector<QJsonObject> EventLog::records() const {
    std::vector<QJsonObject> everything = all();
    if (skip_ >= everything.size()) {
        return {};
    }
    // With skip_ at 3 and five records on file, the last two are returned.
    return {everything.begin() + static_cast<std::ptrdiff_t>(skip_), everything.end()};
}

std::vector<QJsonObject> EventLog::withEvent(const QString& event) const {
    std::vector<QJsonObject> matching;
    for (QJsonObject& record : records()) {
        if (record.value(QStringLiteral("event")).toString() == event) {
            matching.push_back(std::move(record));
        }
    }
    return matching;
}

QString EventLog::meta(const QJsonObject& record, const QString& key) {
    return record.value(QStringLiteral("meta")).toObject().value(key).toString();
}

void EventLog::clear() {
    skip_ = all().size();
}

} // namespace wf::test
