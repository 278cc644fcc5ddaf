#pragma once

#include "Models/ModelInventory.h"

#include <QObject>
#include <QString>
#include <functional>
#include <mutex>

namespace wf {

// The single owner of "models-inventory.json" ({"schemaVersion": 1,
// "engines": {...}}, sorted keys, compact).
//
// Threads: `inventory()` and the `inventoryChanged` signal belong to the main
// thread (the thread the store lives on). `load`, `save` and the update
// operations may be called from any thread; what they publish reaches
// `inventory()` at once on the main thread, otherwise by a queued hop there.
class ModelInventoryStore : public QObject {
    Q_OBJECT

public:
    static constexpr int kSchemaVersion = 1;
    using Mutation = std::function<void(ModelInventoryEntry&)>;

    // Reads the file at once (no hop: built on the main thread).
    explicit ModelInventoryStore(QString filePath, QObject* parent = nullptr);

    // "models-inventory.json" in the settings folder.
    static QString defaultFile();

    const QString& filePath() const { return filePath_; }
    ModelInventory inventory() const { return inventory_; }

    // Re-reads the file, publishes and returns what it read.
    ModelInventory load();
    // Writes the file atomically and publishes; a failed write is logged and
    // the inventory is published anyway.
    void save(const ModelInventory& inventory);
    // Read-modify-write-publish of one entry under the update lock, starting
    // from the file (not from memory). The mutation must not call back here.
    void updateEntry(LocalSTTEngine engine, const Mutation& mutation);
    void updateVadEntry(const Mutation& mutation);

    // The file's inventory: empty when the file is missing or unreadable; a
    // file of another schema version or that does not decode is moved aside
    // (".bak-v" + version, 0 when none can be read) and gives the empty one.
    static ModelInventory loadFromDisk(const QString& filePath);

Q_SIGNALS:
    // Emitted on the main thread when the published inventory really changed.
    void inventoryChanged();

private:
    void publishOnMain(const ModelInventory& inventory);
    void setInventory(const ModelInventory& inventory);

    QString filePath_;
    ModelInventory inventory_;
    std::mutex updateLock_;
};

} // namespace wf
