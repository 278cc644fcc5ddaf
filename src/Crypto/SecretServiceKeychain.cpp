/*
 * Stores, finds and deletes secrets in the desktop keyring through libsecret's blocking calls and
 * turns failures into a KeychainError. save(), load() and remove() pass their own step as a lambda
 * to withItem(), which checks the address, starts a CallDeadline, connects and builds the
 * attribute table. That one deadline covers connecting as well as the step, and failure() consults
 * it to tell a timeout from other errors. unlockOnce() addresses no item, so it connects by
 * itself, with one deadline for finding the keyring and a second for the prompt.
 */
#include "Crypto/SecretServiceKeychain.h"

#include <sys/stat.h>

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace wf {
namespace {

// The attribute names must match the keys that attributes() inserts, and the entry with a null
// name ends the list. DONT_MATCH_NAME makes searches compare the attributes only, so an item
// stored under another schema name with the same service and account is found as well. The table
// is static because libsecret is handed a pointer to it.
const SecretSchema* schema() {
    static const SecretSchema value = {
        "de.talvik.wortfunk.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &value;
}

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
// Takes a gpointer, so the same deleter serves SecretService and SecretCollection.
struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
// Frees the list nodes and drops the list's reference on each element, so an item taken from the
// list is valid only as long as the list, unless it is referenced separately.
struct ItemListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// The time limit of one call: when it passes before the call returned, the
// call's cancellable is cancelled, which ends every D-Bus wait inside
// libsecret at once (a prompt still open is dismissed).
class CallDeadline {
public:
    explicit CallDeadline(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new()) {
        watch_ = std::jthread([this, limit](const std::stop_token& stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            // The predicate is constantly false, so spurious wake-ups go back to waiting and the
            // wait ends only by the time limit or a stop request. It returns false in both cases;
            // the second test keeps a call that finished in time from being marked as expired.
            if (!wake.wait_for(lock, stop, limit, [] { return false; }) && !stop.stop_requested()) {
                // Set before the cancel: the caller woken by the cancellation must already see
                // expired() as true, or failure() would report the cancelled call as `unavailable`
                // instead of `notResponding`.
                expired_.store(true);
                g_cancellable_cancel(cancellable_);
            }
        });
    }
    // Stopping wakes the watcher at once, so a call that returns after 50 ms of a 3000 ms limit
    // does not wait out the rest. The join has to come before the unref, because the watcher may
    // still be cancelling the object.
    ~CallDeadline() {
        watch_.request_stop();
        watch_.join();
        g_object_unref(cancellable_);
    }
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool expired() const { return expired_.load(); }

private:
    GCancellable* cancellable_;
    std::atomic<bool> expired_{false};
    // Declared last, so the flag and the cancellable that the thread uses are initialised before
    // it exists.
    std::jthread watch_;
};

// Why a step failed, told apart: no answer in time, nobody to ask, or another error.
KeychainError failure(const char* step, GError* error, const CallDeadline& deadline) {
    // Takes ownership of `error`, which may be null; callers must not use or free it afterwards.
    const ErrorPtr owned(error);
    QString text = QString::fromLatin1(step);
    if (owned) {
        text += QStringLiteral(": ") + QString::fromUtf8(owned->message);
    }
    // Tested before the other kinds, because a call cut off by the deadline fails with a plain
    // "cancelled" error that matches none of the codes below. Those codes cover timeouts that GLib
    // or the bus reports on its own before the deadline passes. A step "searching the keychain
    // failed" then gives the log text "searching the keychain failed: <message> (no answer in
    // time)".
    const bool noAnswer =
        deadline.expired() || (owned && (g_error_matches(owned.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                                         g_error_matches(owned.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                                         g_error_matches(owned.get(), G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                                         g_error_matches(owned.get(), G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT)));
    if (noAnswer) {
        return {KeychainError::Kind::notResponding, text + QStringLiteral(" (no answer in time)")};
    }
    if (owned && g_error_matches(owned.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
        return {KeychainError::Kind::locked, text};
    }
    return {KeychainError::Kind::unavailable, text};
}

// The attribute table of one item; the strings it points to must outlive it.
std::unique_ptr<GHashTable, HashTableDeleter> attributes(const QByteArray& service,
                                                         const QByteArray& account) {
    // Created without destroy functions: the table borrows its keys and values and frees neither.
    std::unique_ptr<GHashTable, HashTableDeleter> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.constData()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.constData()));
    return table;
}

// Whether a session bus can be reached without D-Bus autolaunch. With no bus
// address and no per-user bus socket, GLib would start `dbus-launch` against
// the X display, which can block the caller for a long time and then talks to
// a bus without any keyring on it.
bool sessionBusReachable() {
    // A set address is taken as it is, without trying it; a stale one shows up later as a
    // connection error.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        return false;
    }
    struct stat info {};
    // With XDG_RUNTIME_DIR=/run/user/1000 this looks at /run/user/1000/bus. An ordinary file or
    // directory of that name does not count, only a socket does.
    return ::stat((runtime + "/bus").constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The shared connection to the Secret Service, or why there is none.
std::expected<std::unique_ptr<SecretService, ObjectDeleter>, KeychainError>
connect(const CallDeadline& deadline) {
    if (!sessionBusReachable()) {
        return std::unexpected(
            KeychainError{KeychainError::Kind::unavailable,
                          QStringLiteral("no session bus (DBUS_SESSION_BUS_ADDRESS unset)")});
    }
    GError* error = nullptr;
    // The result is a reference of our own to libsecret's shared proxy, so releasing it after each
    // call does not take the service away from other users of it.
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &error);
    if (service == nullptr) {
        return std::unexpected(failure("connecting to the Secret Service failed", error, deadline));
    }
    return std::unique_ptr<SecretService, ObjectDeleter>(service);
}

// The default collection (the login keyring); an empty pointer when there is none yet.
std::expected<std::unique_ptr<SecretCollection, ObjectDeleter>, KeychainError>
defaultCollection(SecretService* connection, const CallDeadline& deadline) {
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        connection, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &error);
    // Only `error` decides here: a null collection without an error means that the default alias
    // points to no keyring, which is a valid answer.
    if (error != nullptr) {
        return std::unexpected(failure("finding the default keyring failed", error, deadline));
    }
    return std::unique_ptr<SecretCollection, ObjectDeleter>(collection);
}

// Succeeds unless the default collection exists and is locked (or cannot be asked).
std::expected<void, KeychainError> defaultUnlocked(SecretService* connection, const CallDeadline& deadline) {
    const auto collection = defaultCollection(connection, deadline);
    if (!collection) {
        return std::unexpected(collection.error());
    }
    // `collection` has two layers: the expected was checked above, and the pointer inside it may
    // still be null. A keyring that does not exist yet therefore counts as unlocked.
    if (*collection && secret_collection_get_locked(collection->get())) {
        return std::unexpected(
            KeychainError{KeychainError::Kind::locked, QStringLiteral("the default keyring is locked")});
    }
    return {};
}

// Checks the address, connects within `limit` and builds the item's
// attribute table, then runs `operation` with the connection, the table and
// the call's deadline.
template <typename Result, typename Operation>
std::expected<Result, KeychainError> withItem(const QString& service, const QString& account,
                                              std::chrono::milliseconds limit, Operation&& operation) {
    // Checked before the deadline starts its thread and before any contact with the bus, so a bad
    // address is reported as `invalidInput` even without a keyring.
    if (service.isEmpty() || account.isEmpty()) {
        return std::unexpected(KeychainError{KeychainError::Kind::invalidInput,
                                             QStringLiteral("keychain service or account is empty")});
    }
    // Started before connecting, so the limit holds for the whole call: if connecting takes 1000
    // ms of 3000 ms, 2000 ms remain for the operation.
    const CallDeadline deadline(limit);
    auto connection = connect(deadline);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    // These byte arrays must stay named locals: the table keeps pointers into them, and they have
    // to live until the operation has returned.
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    const auto table = attributes(serviceText, accountText);
    return operation(connection->get(), table.get(), deadline);
}

// Shared by all SecretServiceKeychain instances of the process and never reset.
std::atomic<bool> gUnlockPromptShown{false}; // unlockOnce() asks once per process

} // namespace

QString KeychainError::userText() const {
    switch (kind) {
    case Kind::unavailable:
        return QStringLiteral("Schlüsselbund nicht erreichbar (kein Secret Service).");
    case Kind::invalidData:
        return QStringLiteral("Der Eintrag im Schlüsselbund ist beschädigt.");
    case Kind::invalidInput:
        return QStringLiteral("Ungültige Angaben für den Schlüsselbund.");
    case Kind::locked:
        return QStringLiteral("Schlüsselbund gesperrt.");
    case Kind::notResponding:
        return QStringLiteral("Schlüsselbund antwortet nicht.");
    }
    // Reached only if `kind` holds a value outside the enumeration; the switch has no default, so
    // compilers can warn about a newly added kind that is not handled.
    return {};
}

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds limit,
                                             std::chrono::milliseconds promptLimit)
    : limit_(limit)
    , promptLimit_(promptLimit) {}

std::expected<void, KeychainError> SecretServiceKeychain::save(const QString& service, const QString& account,
                                                               const QString& value) {
    // The name that keyring managers display, in the form "service (account)". Lookups use the
    // attributes, not this label.
    const QByteArray label = (service + QStringLiteral(" (") + account + QLatin1Char(')')).toUtf8();
    return withItem<void>(
        service, account, limit_,
        [&](SecretService* connection, GHashTable* table,
            const CallDeadline& deadline) -> std::expected<void, KeychainError> {
            // Storing into a locked keyring would bring up the unlock prompt
            // inside this bounded call; only unlockOnce() may prompt.
            if (auto unlocked = defaultUnlocked(connection, deadline); !unlocked) {
                return std::unexpected(unlocked.error());
            }
            const QByteArray secret = value.toUtf8();
            const std::unique_ptr<SecretValue, ValueDeleter> secretValue(
                secret_value_new(secret.constData(), secret.size(), "text/plain"));
            GError* error = nullptr;
            // An item with the same attributes in the default collection is replaced, so saving
            // twice for one service and account leaves one item with the later value.
            if (!secret_service_store_sync(connection, schema(), table, SECRET_COLLECTION_DEFAULT,
                                           label.constData(), secretValue.get(), deadline.cancellable(),
                                           &error)) {
                return std::unexpected(failure("storing the keychain item failed", error, deadline));
            }
            return {};
        });
}

std::expected<std::optional<QString>, KeychainError> SecretServiceKeychain::load(const QString& service,
                                                                                 const QString& account) {
    using Result = std::expected<std::optional<QString>, KeychainError>;
    return withItem<std::optional<QString>>(
        service, account, limit_,
        [](SecretService* connection, GHashTable* table, const CallDeadline& deadline) -> Result {
            GError* error = nullptr;
            // No SECRET_SEARCH_UNLOCK: a locked item is reported, not prompted for.
            const std::unique_ptr<GList, ItemListDeleter> items(secret_service_search_sync(
                connection, schema(), table, SECRET_SEARCH_LOAD_SECRETS, deadline.cancellable(), &error));
            // Must come before the test for an empty list: a failed search returns a null list too
            // and would otherwise pass for "not found", which callers may take as leave to create
            // a new key.
            if (error != nullptr) {
                return std::unexpected(failure("searching the keychain failed", error, deadline));
            }
            if (!items) {
                // A locked keyring may hide its items' attributes: "not found"
                // is only believed from an unlocked one.
                if (auto unlocked = defaultUnlocked(connection, deadline); !unlocked) {
                    return std::unexpected(unlocked.error());
                }
                return std::optional<QString>();
            }
            // Without SECRET_SEARCH_ALL the search yields at most one match, so the first node is
            // enough. The pointer is borrowed from `items`.
            auto* item = static_cast<SecretItem*>(items->data);
            // A locked item is still found, but its secret cannot be loaded. Testing the lock
            // first gives `locked` instead of the vaguer `unavailable` of the missing secret
            // below.
            if (secret_item_get_locked(item)) {
                return std::unexpected(KeychainError{KeychainError::Kind::locked,
                                                     QStringLiteral("the keychain item is locked")});
            }
            const std::unique_ptr<SecretValue, ValueDeleter> secret(secret_item_get_secret(item));
            if (!secret) {
                return std::unexpected(
                    KeychainError{KeychainError::Kind::unavailable,
                                  QStringLiteral("the keychain item's secret could not be read")});
            }
            gsize length = 0;
            const gchar* bytes = secret_value_get(secret.get(), &length);
            // QString::fromUtf8 would silently put replacement characters in place of bad bytes,
            // and a damaged key would look like a usable one.
            if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
                return std::unexpected(KeychainError{KeychainError::Kind::invalidData,
                                                     QStringLiteral("the keychain item is not UTF-8 text")});
            }
            // A stored empty string has length 0 and comes back as an optional that holds an empty
            // QString, distinct from the empty optional for a missing item.
            return std::optional<QString>(QString::fromUtf8(bytes, static_cast<qsizetype>(length)));
        });
}

std::expected<void, KeychainError> SecretServiceKeychain::remove(const QString& service,
                                                                 const QString& account) {
    return withItem<void>(
        service, account, limit_,
        [](SecretService* connection, GHashTable* table,
           const CallDeadline& deadline) -> std::expected<void, KeychainError> {
            GError* error = nullptr;
            // FALSE without an error: there was nothing to remove.
            secret_service_clear_sync(connection, schema(), table, deadline.cancellable(), &error);
            // The call's return value cannot tell "nothing matched" from a failure, so `error`
            // alone decides.
            if (error != nullptr) {
                return std::unexpected(failure("removing the keychain item failed", error, deadline));
            }
            return {};
        });
}

std::expected<bool, KeychainError> SecretServiceKeychain::unlockOnce() {
    std::unique_ptr<SecretCollection, ObjectDeleter> collection;
    std::unique_ptr<SecretService, ObjectDeleter> connection;
    {
        // The block ends this short deadline before the prompt is shown; its limit is meant for
        // the service's answers, not for a user who is typing. The connection and the collection
        // are declared outside because the prompt still needs them.
        const CallDeadline deadline(limit_);
        auto connected = connect(deadline);
        if (!connected) {
            return std::unexpected(connected.error());
        }
        connection = std::move(*connected);
        auto found = defaultCollection(connection.get(), deadline);
        if (!found) {
            return std::unexpected(found.error());
        }
        collection = std::move(*found);
    }
    // Without a default keyring there is nothing to unlock, so this is true as well. Returning
    // here leaves the one prompt unspent for a later call that finds the keyring locked.
    if (!collection || !secret_collection_get_locked(collection.get())) {
        return true;
    }
    // The exchange reads and sets the flag in one step, so of two threads arriving together only
    // one goes on to the prompt. It is set before asking: a prompt that fails or runs out of time
    // is used up too.
    if (gUnlockPromptShown.exchange(true)) {
        return false; // the user was asked once this run; a declined prompt is not repeated
    }
    const CallDeadline deadline(promptLimit_);
    // A one-element list on the stack: zero-initialising leaves its links null, and `data` only
    // borrows the collection, so this list must not be freed.
    GList objects{};
    objects.data = collection.get();
    GList* unlocked = nullptr;
    GError* error = nullptr;
    const gint count =
        secret_service_unlock_sync(connection.get(), &objects, deadline.cancellable(), &unlocked, &error);
    // Released ahead of the error check, so that both ways out free it; a null list is accepted.
    g_list_free_full(unlocked, g_object_unref);
    if (error != nullptr) {
        return std::unexpected(failure("unlocking the default keyring failed", error, deadline));
    }
    // The count is of objects unlocked out of the one passed in: 1 gives true, while 0, as after a
    // dismissed prompt, gives false without an error.
    return count > 0;
}

} // namespace wf
