#include "Crypto/SecretServiceKeychain.h"

#include <sys/stat.h>

#include <libsecret/secret.h>

#include <memory>

namespace wf {
namespace {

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
struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

KeychainError unavailable(const char* step, GError* error) {
    const ErrorPtr owned(error);
    QString text = QString::fromLatin1(step);
    if (owned) {
        text += QStringLiteral(": ") + QString::fromUtf8(owned->message);
    }
    return {KeychainError::Kind::unavailable, text};
}

// The attribute table of one item; the strings it points to must outlive it.
std::unique_ptr<GHashTable, HashTableDeleter> attributes(const QByteArray& service,
                                                         const QByteArray& account) {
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
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        return false;
    }
    struct stat info {};
    return ::stat((runtime + "/bus").constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The shared connection to the Secret Service, or why there is none.
std::expected<std::unique_ptr<SecretService, ObjectDeleter>, KeychainError> connect() {
    if (!sessionBusReachable()) {
        return std::unexpected(
            KeychainError{KeychainError::Kind::unavailable,
                          QStringLiteral("no session bus (DBUS_SESSION_BUS_ADDRESS unset)")});
    }
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) {
        return std::unexpected(unavailable("connecting to the Secret Service failed", error));
    }
    return std::unique_ptr<SecretService, ObjectDeleter>(service);
}

// Checks the address, connects and builds the item's attribute table, then
// runs `operation` with the connection and the table.
template <typename Result, typename Operation>
std::expected<Result, KeychainError> withItem(const QString& service, const QString& account,
                                              Operation&& operation) {
    if (service.isEmpty() || account.isEmpty()) {
        return std::unexpected(KeychainError{KeychainError::Kind::invalidInput,
                                             QStringLiteral("keychain service or account is empty")});
    }
    auto connection = connect();
    if (!connection) {
        return std::unexpected(connection.error());
    }
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    const auto table = attributes(serviceText, accountText);
    return operation(connection->get(), table.get());
}

} // namespace

QString KeychainError::userText() const {
    switch (kind) {
    case Kind::unavailable:
        return QStringLiteral("Der Schlüsselbund ist nicht erreichbar oder gesperrt.");
    case Kind::invalidData:
        return QStringLiteral("Der Eintrag im Schlüsselbund ist beschädigt.");
    case Kind::invalidInput:
        return QStringLiteral("Ungültige Angaben für den Schlüsselbund.");
    }
    return {};
}

std::expected<void, KeychainError> SecretServiceKeychain::save(const QString& service, const QString& account,
                                                               const QString& value) {
    const QByteArray label = (service + QStringLiteral(" (") + account + QLatin1Char(')')).toUtf8();
    return withItem<void>(
        service, account,
        [&](SecretService* connection, GHashTable* table) -> std::expected<void, KeychainError> {
            const QByteArray secret = value.toUtf8();
            const std::unique_ptr<SecretValue, ValueDeleter> secretValue(
                secret_value_new(secret.constData(), secret.size(), "text/plain"));
            GError* error = nullptr;
            if (!secret_service_store_sync(connection, schema(), table, SECRET_COLLECTION_DEFAULT,
                                           label.constData(), secretValue.get(), nullptr, &error)) {
                return std::unexpected(unavailable("storing the keychain item failed", error));
            }
            return {};
        });
}

std::expected<std::optional<QString>, KeychainError> SecretServiceKeychain::load(const QString& service,
                                                                                 const QString& account) {
    using Result = std::expected<std::optional<QString>, KeychainError>;
    return withItem<std::optional<QString>>(
        service, account, [](SecretService* connection, GHashTable* table) -> Result {
            GError* error = nullptr;
            const auto flags =
                static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
            const std::unique_ptr<GList, ItemListDeleter> items(
                secret_service_search_sync(connection, schema(), table, flags, nullptr, &error));
            if (error != nullptr) {
                return std::unexpected(unavailable("searching the keychain failed", error));
            }
            if (!items) {
                return std::optional<QString>();
            }
            auto* item = static_cast<SecretItem*>(items->data);
            if (secret_item_get_locked(item)) {
                return std::unexpected(KeychainError{KeychainError::Kind::unavailable,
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
            if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
                return std::unexpected(KeychainError{KeychainError::Kind::invalidData,
                                                     QStringLiteral("the keychain item is not UTF-8 text")});
            }
            return std::optional<QString>(QString::fromUtf8(bytes, static_cast<qsizetype>(length)));
        });
}

std::expected<void, KeychainError> SecretServiceKeychain::remove(const QString& service,
                                                                 const QString& account) {
    return withItem<void>(
        service, account,
        [](SecretService* connection, GHashTable* table) -> std::expected<void, KeychainError> {
            GError* error = nullptr;
            // FALSE without an error: there was nothing to remove.
            secret_service_clear_sync(connection, schema(), table, nullptr, &error);
            if (error != nullptr) {
                return std::unexpected(unavailable("removing the keychain item failed", error));
            }
            return {};
        });
}

} // namespace wf
