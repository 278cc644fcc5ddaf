#pragma once

#include "Models/ModelInventory.h"

#include <QObject>
#include <functional>

namespace wf {

class ModelInventoryStore;

// What a view reads of the installed models: the inventory as it stands and
// its changes. `modelInventoryReads` builds it on the store; a test may fill
// it itself. `changed` connects an observer for as long as `context` lives.
// GUI thread; the store must outlive every copy.
struct ModelInventoryReads {
    std::function<ModelInventory()> inventory;
    std::function<void(QObject* context, std::function<void()> observer)> changed;
};

// The reads on `store`.
ModelInventoryReads modelInventoryReads(ModelInventoryStore& store);

} // namespace wf
