/*
 * Forwards keyring calls to the wrapped store and announces successful changes through
 * itemChanged. The store's result is passed back unaltered, errors included.
 */
#include "Crypto/ObservedKeychain.h"

namespace wf {

ObservedKeychain::ObservedKeychain(std::shared_ptr<KeychainStore> store, QObject* parent)
    : QObject(parent)
    , store_(std::move(store)) {}

QMetaObject::Connection ObservedKeychain::followItem(const QString& service, const QString& account,
                                                     QObject* context, std::function<void()> follower) {
    // The signal fires for each item, so the lambda compares both names before it calls the
    // follower. Being tied to `context`, it runs on that object's thread and is disconnected when
    // the object is destroyed.
    return connect(this, &ObservedKeychain::itemChanged, context,
                   [service, account, follower = std::move(follower)](const QString& changedService,
                                                                      const QString& changedAccount) {
                       if (changedService == service && changedAccount == account) {
                           follower();
                       }
                   });
}

std::expected<void, KeychainError> ObservedKeychain::save(const QString& service, const QString& account,
                                                          const QString& value) {
    auto saved = store_->save(service, account, value);
    // Emitted only once the store has returned, so a follower that loads the item now reads the
    // new value.
    if (saved) {
        Q_EMIT itemChanged(service, account);
    }
    return saved;
}

std::expected<std::optional<QString>, KeychainError> ObservedKeychain::load(const QString& service,
                                                                            const QString& account) {
    return store_->load(service, account);
}

std::expected<void, KeychainError> ObservedKeychain::remove(const QString& service, const QString& account) {
    auto removed = store_->remove(service, account);
    // Removing an item that did not exist counts as success too, so followers must cope with a
    // call without a real change.
    if (removed) {
        Q_EMIT itemChanged(service, account);
    }
    return removed;
}

} // namespace wf
