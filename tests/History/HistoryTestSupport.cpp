/*
 * Supports the history tests with a Qt log capture, in-memory defaults and builders for keys,
 * scripts and SQLite files. Qt's message handler is a plain function without user data, so
 * captured lines sit in function-local statics that all captures share, guarded by a mutex because
 * messages can come from different threads. Captures have to end in reverse order of creation, as
 * each one restores the handler it found, and starting a new one empties the shared list.
 */
#include "HistoryTestSupport.h"

#include <QFile>
#include <sqlite3.h>

namespace wf::test {
namespace {

std::mutex& captureMutex() {
    static std::mutex mutex;
    return mutex;
}
QStringList& captured() {
    static QStringList lines;
    return lines;
}

void handler(QtMsgType, const QMessageLogContext& context, const QString& message) {
    std::lock_guard lock(captureMutex());
    captured() << QString::fromUtf8(context.category ? context.category : "") + QStringLiteral(" | ") +
                      message;
}

} // namespace

HistoryLogCapture::HistoryLogCapture() {
    {
        // The lock ends before the handler is installed, since the handler takes the same
        // non-recursive mutex.
        std::lock_guard lock(captureMutex());
        captured().clear();
    }
    previous_ = qInstallMessageHandler(handler);
}

HistoryLogCapture::~HistoryLogCapture() {
    qInstallMessageHandler(previous_);
}

QStringList HistoryLogCapture::lines() const {
    std::lock_guard lock(captureMutex());
    return captured();
}

int HistoryLogCapture::count(const QString& category, const QString& fragment) const {
    int n = 0;
    // The closing separator makes the category match whole: "history" does not count lines of a
    // category "history2".
    const QString prefix = QStringLiteral("de.talvik.wort-funk.") + category + QStringLiteral(" | ");
    for (const QString& line : lines()) {
        if (line.startsWith(prefix) && line.contains(fragment)) {
            ++n;
        }
    }
    return n;
}

std::optional<std::int64_t> MemoryDefaults::integer(const QString& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    // A text value reads like a missing key here; contains() tells the two apart.
    if (const auto* value = std::get_if<std::int64_t>(&it->second)) {
        return *value;
    }
    return std::nullopt;
}

void MemoryDefaults::setInteger(const QString& key, std::int64_t value) {
    values_[key] = value;
}

HistoryFieldKey fixtureKey() {
    HistoryFieldKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<unsigned char>(i);
    }
    return key;
}

QString fixtureScript(int version) {
    QFile file(qEnvironmentVariable("WF_SOURCE_DIR") +
               QStringLiteral("/tests/History/fixtures/history-v%1.sql").arg(version));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QString buildDatabase(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(db));
        // SQLite can hand out a connection even when opening fails, so it is closed here, after
        // its message has been copied.
        sqlite3_close(db);
        return message;
    }
    char* error = nullptr;
    QString message;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        message = QString::fromUtf8(error ? error : "exec failed");
    }
    sqlite3_free(error);
    sqlite3_close(db);
    return message;
}

QByteArray fromHex(const char* hex) {
    return QByteArray::fromHex(QByteArray(hex));
}

} // namespace wf::test
