#pragma once

#include "Crypto/KeychainStore.h"

#include <QObject>
#include <functional>
#include <memory>

namespace wf {

// The keyring as the application hands it out: every call goes to the store
// it wraps, and after a save or a removal that succeeded, `itemChanged` tells
// whoever follows an item (a status that shows whether a key is stored) that
// it may read it again. Any thread, as the wrapped store; the signal is
// emitted on the caller's thread, so followers on another thread connect
// queued.
class ObservedKeychain final : public QObject, public KeychainStore {
    Q_OBJECT

public:
    explicit ObservedKeychain(std::shared_ptr<KeychainStore> store, QObject* parent = nullptr);

    std::expected<void, KeychainError> save(const QString& service, const QString& account,
                                            const QString& value) override;
    std::expected<std::optional<QString>, KeychainError> load(const QString& service,
                                                              const QString& account) override;
    std::expected<void, KeychainError> remove(const QString& service, const QString& account) override;
    std::expected<bool, KeychainError> unlockOnce() override { return store_->unlockOnce(); }

    // Calls `follower` on the thread of `context` each time the item of
    // `service` and `account` changed, until `context` is gone.
    QMetaObject::Connection followItem(const QString& service, const QString& account, QObject* context,
                                       std::function<void()> follower);

Q_SIGNALS:
    void itemChanged(const QString& service, const QString& account);

private:
    std::shared_ptr<KeychainStore> store_;
};

} // namespace wf
