/*
 * Gives the transcription tests one shared QCoreApplication, access to the engines' JSON-lines
 * log, and audio fixtures as float samples. Log queries work by position: each one reads the log
 * files in full and skips the records counted as seen at the last clear. Tests enable the log,
 * clear it, run an engine and then query. The counter is process-wide and has no lock.
 */
#include "EngineTestSupport.h"
#include "Models/ModelFolders.h"

#include "Foundation/Paths.h"
#include "Logging/AppLogFileSink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>

namespace wf::test {

namespace {

std::size_t seenRecords = 0;

std::vector<nlohmann::json> allRecords() {
    AppLogFileSink::shared().flush();
    std::vector<nlohmann::json> records;
    QDir logs(Paths::logsDir());
    for (const QString& name : logs.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (!line.isEmpty()) {
                // With exceptions off, a malformed line becomes a discarded value that still takes
                // its place in the list, so the count of seen records stays in step with the
                // lines.
                records.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
            }
        }
    }
    return records;
}

} // namespace

void ensureApp() {
    // QCoreApplication keeps a reference to argc and needs argv for its whole life, so both are
    // static.
    static int argc = 1;
    static char name[] = "transcription_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

void EngineEventLog::enable() {
    // The static initialiser runs once per process. The environment is set before the sink is
    // configured, so that the log goes to the temporary folder.
    static bool enabled = [] {
        static QTemporaryDir root;
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
        qputenv("XDG_STATE_HOME", QFile::encodeName(root.filePath(QStringLiteral("state"))));
        ModelFolders::ensureDirectories();
        AppLogFileSink::shared().configure(true, 14);
        return true;
    }();
    (void)enabled;
}

void EngineEventLog::clear() {
    seenRecords = allRecords().size();
}

std::vector<nlohmann::json> EngineEventLog::records() {
    auto all = allRecords();
    // The clamp keeps the start iterator in range when fewer records are found than were counted
    // as seen; the result is then empty.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(seenRecords, all.size())), all.end()};
}

std::vector<std::string> EngineEventLog::events() {
    std::vector<std::string> events;
    for (const auto& record : records()) {
        if (record.contains("event")) {
            events.push_back(record["event"].get<std::string>());
        }
    }
    return events;
}

std::vector<nlohmann::json> EngineEventLog::withEvent(const std::string& event) {
    std::vector<nlohmann::json> found;
    for (const auto& record : records()) {
        if (record.value("event", std::string()) == event) {
            found.push_back(record);
        }
    }
    return found;
}

std::vector<float> readWav(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    const int data = bytes.indexOf("data");
    if (data < 0 || data + 8 > bytes.size()) {
        return {};
    }
    std::vector<float> samples;
    // Skips the 4-byte chunk id and 4-byte size. Dividing by 32768 maps -32768 to -1.0 and 16384
    // to 0.5; a lone last byte is dropped.
    for (qsizetype i = data + 8; i + 1 < bytes.size(); i += 2) {
        std::int16_t value = 0;
        std::memcpy(&value, bytes.constData() + i, sizeof value);
        samples.push_back(static_cast<float>(value) / 32768.0f);
    }
    return samples;
}

QString fixturePath(const QString& name) {
    return qEnvironmentVariable("WF_SOURCE_DIR") + QStringLiteral("/tests/Transcription/fixtures/") + name;
}

} // namespace wf::test
