/*
 * Keeps the model inventory in a versioned JSON file and mirrors it in memory for the thread the
 * store lives on. Updates start from the file, change one entry, write the file and then publish
 * the result, so the file is the source and memory follows it. Publishing sets the copy directly
 * on the store's own thread and through a queued call from others, which keeps `inventory_`
 * confined to one thread after construction. `updateLock_` serialises the update operations only;
 * `load` and `save` do not take it.
 */
#include "Models/ModelInventoryStore.h"

#include "Foundation/AtomicFile.h"
#include "Foundation/Paths.h"
#include "Logging/AppLog.h"
#include "Storage/ConfigFileIO.h"
#include "Storage/SideFileJSON.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <nlohmann/json.hpp>

namespace wf {

namespace {

const QString kLabel = QStringLiteral("models-inventory.json");

// Finds the number for the backup name and the log line. 0 covers text that does not parse, a root
// that is no object and a version that is missing or no integer.
qint64 probeVersion(const QByteArray& bytes) {
    const auto json = SideFileJSON::parse(bytes);
    if (json.is_discarded() || !json.is_object()) {
        return 0;
    }
    const auto it = json.find("schemaVersion");
    if (it == json.end() || !it->is_number_integer()) {
        return 0;
    }
    return it->get<qint64>();
}

} // namespace

// `filePath_` must stay declared before `inventory_`: members initialise in declaration order, and
// the load reads the path just moved into the member.
ModelInventoryStore::ModelInventoryStore(QString filePath, QObject* parent)
    : QObject(parent)
    , filePath_(std::move(filePath))
    , inventory_(loadFromDisk(filePath_)) {}

QString ModelInventoryStore::defaultFile() {
    return Paths::settingsDir() + QLatin1Char('/') + kLabel;
}

ModelInventory ModelInventoryStore::loadFromDisk(const QString& filePath) {
    const auto bytes =
        ConfigFileIO::read(filePath, kLabel, AppLog::Category::migration, ConfigFileIO::smallFileLimit);
    // Without bytes there is nothing to back up, so this path returns before the backup step.
    if (!bytes) {
        return ModelInventory::empty();
    }
    const auto json = SideFileJSON::parse(*bytes);
    if (!json.is_discarded() && json.is_object()) {
        const auto version = json.find("schemaVersion");
        const auto engines = json.find("engines");
        if (version != json.end() && version->is_number_integer() &&
            version->get<qint64>() == kSchemaVersion && engines != json.end()) {
            if (auto inventory = ModelInventory::fromJSON(*engines)) {
                return *inventory;
            }
        }
    }
    // Reached by a different version as well as by a version 1 file whose "engines" is missing or
    // does not decode; the latter is backed up and logged with 1.
    const qint64 found = probeVersion(*bytes);
    JSONSchemaGuard::backupMismatchedFile(filePath, found);
    const QString message = kLabel + QStringLiteral(" schemaVersion ") + QString::number(found) +
                            QString::fromUtf8(" unrecognised — backed up");
    AppLog::systemLog(AppLog::Category::migration, AppLog::Level::error, message);
    AppLog::fileSink::migration(message);
    return ModelInventory::empty();
}

ModelInventory ModelInventoryStore::load() {
    ModelInventory inventory = loadFromDisk(filePath_);
    publishOnMain(inventory);
    return inventory;
}

void ModelInventoryStore::save(const ModelInventory& inventory) {
    const nlohmann::json envelope{{"schemaVersion", kSchemaVersion}, {"engines", inventory.toJSON()}};
    const std::string text = envelope.dump();
    QString failure;
    // The folder is created first, and the write is tried only if that worked; either way
    // `failure` holds the reason for the log.
    if (!QDir().mkpath(QFileInfo(filePath_).absolutePath())) {
        failure = QStringLiteral("could not create folder ") + QFileInfo(filePath_).absolutePath();
    } else if (auto written = AtomicFile::write(filePath_, QByteArray::fromStdString(text)); !written) {
        failure = written.error();
    }
    if (!failure.isEmpty()) {
        AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::error,
                          QStringLiteral("ModelInventoryStore.save failed: ") + failure);
    }
    publishOnMain(inventory);
}

void ModelInventoryStore::updateEntry(LocalSTTEngine engine, const Mutation& mutation) {
    // The lock spans read, change and write, so two threads updating different engines cannot
    // overwrite each other's entry. It is not recursive, and on the store's thread `save` emits
    // the change signal while it is held, so a directly connected observer must not start another
    // update.
    std::lock_guard guard(updateLock_);
    ModelInventory inventory = loadFromDisk(filePath_);
    ModelInventoryEntry entry = inventory.entry(engine);
    mutation(entry);
    inventory.setEntry(entry, engine);
    save(inventory);
}

void ModelInventoryStore::updateVadEntry(const Mutation& mutation) {
    std::lock_guard guard(updateLock_);
    ModelInventory inventory = loadFromDisk(filePath_);
    mutation(inventory.vad);
    save(inventory);
}

void ModelInventoryStore::publishOnMain(const ModelInventory& inventory) {
    if (thread() == QThread::currentThread()) {
        setInventory(inventory);
        return;
    }
    // The inventory is captured by value because the caller's object may be gone when the queued
    // call runs.
    QPointer<ModelInventoryStore> weak(this);
    QMetaObject::invokeMethod(
        this,
        [weak, inventory] {
            if (weak) {
                weak->setInventory(inventory);
            }
        },
        Qt::QueuedConnection);
}

void ModelInventoryStore::setInventory(const ModelInventory& inventory) {
    // Publishing an equal inventory emits nothing, so observers are not woken by a reload that
    // found no difference.
    if (inventory == inventory_) {
        return;
    }
    inventory_ = inventory;
    Q_EMIT inventoryChanged();
}

} // namespace wf
