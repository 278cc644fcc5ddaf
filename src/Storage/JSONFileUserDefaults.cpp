/*
 * Holds preferences as one JSON object in memory and mirrors it to disk. Construction fills the
 * object from the file; after that the getters answer from memory alone, and yield a value only
 * when the stored JSON type fits the one asked for. The typed setters meet in one function that
 * changes the object and rewrites the whole file under the same lock, so the file follows the
 * order of the changes and readers wait while a write runs. The functions whose names end in
 * Locked expect the caller to hold the mutex; it is not recursive, so locking it again there would
 * hang.
 */
#include "Storage/JSONFileUserDefaults.h"

#include "Foundation/AtomicFile.h"
#include "Foundation/PrivateFiles.h"
#include "Logging/AppLog.h"
#include "Storage/ConfigFileIO.h"
#include "Storage/SideFileJSON.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <limits>

namespace wf {
namespace {

const QString kLabel = QStringLiteral("defaults.json");

std::string keyText(const QString& key) {
    return key.toStdString();
}

} // namespace

// Loads without taking the mutex, since no other thread can know the object yet.
JSONFileUserDefaults::JSONFileUserDefaults(QString path)
    : path_(std::move(path)) {
    load();
}

QString JSONFileUserDefaults::standardPath() {
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    // A relative folder is ignored like an unset one, so the location never depends on the working
    // directory. "/tmp/cfg/" gives "/tmp/cfg/Wortfunk/defaults.json", while "cfg" falls back to
    // the home folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        QString home = QString::fromLocal8Bit(qgetenv("HOME"));
        if (home.isEmpty()) {
            home = QDir::homePath();
        }
        base = home + QStringLiteral("/.config");
    }
    return QDir::cleanPath(base) + QStringLiteral("/Wortfunk/defaults.json");
}

JSONFileUserDefaults& JSONFileUserDefaults::standard() {
    // The path is fixed by the first call; a later change of the environment moves standardPath()
    // but not this store. As no destructor runs at exit, other static objects can still use it
    // while they are torn down.
    static auto* instance = new JSONFileUserDefaults(standardPath());
    return *instance;
}

void JSONFileUserDefaults::load() {
    const std::optional<QByteArray> bytes =
        ConfigFileIO::read(path_, kLabel, AppLog::Category::settings, ConfigFileIO::settingsFileLimit);
    // Without bytes the object stays the empty one it was initialised with, and the reader has
    // already logged whatever was worth logging.
    if (!bytes) {
        return;
    }
    nlohmann::json parsed = SideFileJSON::parse(*bytes);
    // False for a discarded parse, which includes an empty file, and also for valid JSON of
    // another kind such as "[1,2]".
    if (parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    // Not ours to overwrite: keep the bytes beside the file and start empty.
    JSONSchemaGuard::backupMismatchedFile(path_, 0);
    const QString message = QStringLiteral("defaults.json unreadable — backed up as .bak-v0");
    AppLog::systemLog(AppLog::Category::settings, AppLog::Level::error, message);
    AppLog::fileSink::settings(message);
}

// A stored null counts as absent. The pointer leads into the shared object, so it must not be used
// after the lock is released.
const nlohmann::json* JSONFileUserDefaults::findLocked(const QString& key) const {
    const auto it = values_.find(keyText(key));
    if (it == values_.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

bool JSONFileUserDefaults::contains(const QString& key) const {
    std::lock_guard lock(mutex_);
    return findLocked(key) != nullptr;
}

std::optional<bool> JSONFileUserDefaults::boolValue(const QString& key) const {
    std::lock_guard lock(mutex_);
    const nlohmann::json* value = findLocked(key);
    if (value == nullptr || !value->is_boolean()) {
        return std::nullopt;
    }
    return value->get<bool>();
}

std::optional<std::int64_t> JSONFileUserDefaults::integerValue(const QString& key) const {
    std::lock_guard lock(mutex_);
    const nlohmann::json* value = findLocked(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // The library's integer test is also true for unsigned numbers, and its parser stores
    // non-negative ones as unsigned. A 5 set in this run is signed, the same 5 read back from the
    // file is unsigned; both branches are needed for it to read the same.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        // From 2^63 upwards the cast would turn the number negative, so it is reported as absent.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_float()) {
        // A whole number written as a float is accepted: 3.0 gives 3, 3.5 gives nothing. The range
        // is checked first because converting a double outside it is undefined behaviour.
        const double number = value->get<double>();
        // 2^63 is exactly representable; everything below it fits.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

// Accepts integers as well, so a stored 3 reads as 3.0.
std::optional<double> JSONFileUserDefaults::doubleValue(const QString& key) const {
    std::lock_guard lock(mutex_);
    const nlohmann::json* value = findLocked(key);
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    return value->get<double>();
}

std::optional<QString> JSONFileUserDefaults::stringValue(const QString& key) const {
    std::lock_guard lock(mutex_);
    const nlohmann::json* value = findLocked(key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(value->get<std::string>());
}

void JSONFileUserDefaults::setBool(const QString& key, bool value) {
    store(key, value);
}

void JSONFileUserDefaults::setInteger(const QString& key, std::int64_t value) {
    store(key, value);
}

// A value that is not finite is passed on as null, which removes the key, so a number stored
// earlier is dropped too.
void JSONFileUserDefaults::setDouble(const QString& key, double value) {
    // JSON has no NaN or infinity; such a value would make the file unreadable.
    store(key, std::isfinite(value) ? nlohmann::json(value) : nlohmann::json());
}

void JSONFileUserDefaults::setString(const QString& key, const QString& value) {
    store(key, value.toStdString());
}

void JSONFileUserDefaults::remove(const QString& key) {
    std::lock_guard lock(mutex_);
    // The file is rewritten only if the key was there.
    if (values_.erase(keyText(key)) > 0) {
        persistLocked();
    }
}

void JSONFileUserDefaults::store(const QString& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    if (value.is_null()) {
        values_.erase(keyText(key));
    } else {
        values_[keyText(key)] = std::move(value);
    }
    persistLocked();
}

void JSONFileUserDefaults::persistLocked() {
    // Invalid UTF-8 in a string is written as the replacement character; the default handler would
    // throw here.
    const std::string text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    PrivateFiles::makeFolder(QFileInfo(path_).absolutePath());
    const auto written = AtomicFile::write(path_, QByteArray::fromStdString(text));
    if (written) {
        // Ends the failure streak: two failures, a success and another failure give two log lines,
        // not three.
        writeFailureReported_ = false;
        return;
    }
    if (!writeFailureReported_) {
        writeFailureReported_ = true;
        AppLog::systemLog(AppLog::Category::settings, AppLog::Level::error,
                          QStringLiteral("defaults.json write failed: %1").arg(written.error()));
    }
}

} // namespace wf
