/*
 * Wraps the store in two callbacks that hold it by reference; the observer is connected with
 * `context` as receiver, so Qt ends the connection when either object dies.
 */
#include "Models/ModelInventoryReads.h"

#include "Models/ModelInventoryStore.h"

namespace wf {

ModelInventoryReads modelInventoryReads(ModelInventoryStore& store) {
    return {.inventory = [&store] { return store.inventory(); },
            .changed =
                [&store](QObject* context, std::function<void()> observer) {
                    QObject::connect(&store, &ModelInventoryStore::inventoryChanged, context,
                                     [observer = std::move(observer)] { observer(); });
                }};
}

} // namespace wf
