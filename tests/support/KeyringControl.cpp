/*
 * Talks to the keyring daemon with blocking libdbus calls on the session bus. Both public
 * functions take a connection from sessionBus(), build their message by hand with nested iterators
 * and pass it to send(), which consumes it. Errors travel as text in a failure string that stays
 * empty as long as nothing goes wrong, and that string is the return value. Unlocking takes two
 * calls in order, since the secret in the second must name the session opened by the first.
 */
#include "support/KeyringControl.h"

#include <dbus/dbus.h>

#include <memory>

namespace wf::test {
namespace {

constexpr const char* kDestination = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

// libdbus messages are reference counted; this gives up the one reference that the unique_ptr
// holds.
struct MessageDeleter {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageDeleter>;

// Sends `call` and waits for its reply; an empty pointer and `failure` set when none came.
Message send(DBusConnection* connection, DBusMessage* call, std::string& failure) {
    // An error reply from the daemon also ends up here as a null reply with its name and message,
    // just like a timeout after 10000 ms.
    DBusError error;
    dbus_error_init(&error);
    Message reply(dbus_connection_send_with_reply_and_block(connection, call, 10000, &error));
    // Drops the caller's reference whether or not a reply came, so callers must not touch the call
    // after send().
    dbus_message_unref(call);
    if (!reply) {
        failure = std::string(error.name != nullptr ? error.name : "no reply") + ": " +
                  (error.message != nullptr ? error.message : "");
        // The name and message belong to the error, so they are copied into the failure text
        // before it is freed.
        dbus_error_free(&error);
    }
    return reply;
}

// dbus_bus_get hands out the process's shared connection with a reference for the caller. Each
// caller therefore unrefs it on every path and must not close it.
DBusConnection* sessionBus(std::string& failure) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_bus_get(DBUS_BUS_SESSION, &error);
    if (connection == nullptr) {
        failure = std::string("no session bus: ") + (error.message != nullptr ? error.message : "");
        dbus_error_free(&error);
    }
    return connection;
}

} // namespace

std::string lockLoginKeyring() {
    std::string failure;
    DBusConnection* connection = sessionBus(failure);
    if (connection == nullptr) {
        return failure;
    }
    DBusMessage* call =
        dbus_message_new_method_call(kDestination, kServicePath, "org.freedesktop.Secret.Service", "Lock");
    DBusMessageIter args;
    DBusMessageIter paths;
    dbus_message_iter_init_append(call, &args);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_OBJECT_PATH_AS_STRING, &paths);
    // The append functions take the address of the value, for strings and paths the address of a
    // char pointer, which is why the constant goes through a local variable.
    const char* login = kLogin;
    dbus_message_iter_append_basic(&paths, DBUS_TYPE_OBJECT_PATH, &login);
    dbus_message_iter_close_container(&args, &paths);
    // Only the failure text counts here: a reply that is not an error means success, and its
    // contents are not read.
    send(connection, call, failure);
    dbus_connection_unref(connection);
    return failure;
}

std::string unlockLoginKeyring(const std::string& password) {
    std::string failure;
    DBusConnection* connection = sessionBus(failure);
    if (connection == nullptr) {
        return failure;
    }
    // A plain session on this connection carries the password.
    DBusMessage* open = dbus_message_new_method_call(kDestination, kServicePath,
                                                     "org.freedesktop.Secret.Service", "OpenSession");
    DBusMessageIter args;
    dbus_message_iter_init_append(open, &args);
    const char* algorithm = "plain";
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &algorithm);
    DBusMessageIter variant;
    // The session's input argument is typed as a variant, so the empty string has to be wrapped in
    // one even though "plain" needs no input.
    dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING, &variant);
    const char* empty = "";
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &empty);
    dbus_message_iter_close_container(&args, &variant);
    // Must stay alive until the session path has been appended to the unlock message: the pointer
    // read from the reply points into the reply's own memory.
    const Message opened = send(connection, open, failure);
    const char* session = nullptr;
    if (opened) {
        DBusMessageIter reply;
        dbus_message_iter_init(opened.get(), &reply);
        dbus_message_iter_next(&reply); // the algorithm's output
        // The type is checked first, so a reply of another shape leaves the session null instead
        // of reading a wrong type.
        if (dbus_message_iter_get_arg_type(&reply) == DBUS_TYPE_OBJECT_PATH) {
            dbus_message_iter_get_basic(&reply, &session);
        }
    }
    // Covers both a failed call, where the failure text is already set, and a reply without an
    // object path, which needs a text of its own.
    if (session == nullptr) {
        dbus_connection_unref(connection);
        return failure.empty() ? std::string("OpenSession gave no session") : failure;
    }

    DBusMessage* unlock = dbus_message_new_method_call(
        kDestination, kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        "UnlockWithMasterPassword");
    // The same iterator is started afresh on the new message; the first message was already
    // released by send().
    dbus_message_iter_init_append(unlock, &args);
    const char* login = kLogin;
    dbus_message_iter_append_basic(&args, DBUS_TYPE_OBJECT_PATH, &login);
    DBusMessageIter secret;
    // The secret is a struct of four fields in fixed order: session path, parameters, value and
    // content type. A struct container takes no signature, hence the null pointer.
    dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &secret);
    dbus_message_iter_append_basic(&secret, DBUS_TYPE_OBJECT_PATH, &session);
    DBusMessageIter bytes;
    dbus_message_iter_open_container(&secret, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &bytes);
    // The empty array is still opened and closed, because leaving it out would change the struct's
    // signature.
    dbus_message_iter_close_container(&secret, &bytes); // no parameters for "plain"
    dbus_message_iter_open_container(&secret, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &bytes);
    const char* value = password.data();
    // The length is passed explicitly, so the password goes out as raw bytes without a terminating
    // zero.
    dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &value, static_cast<int>(password.size()));
    dbus_message_iter_close_container(&secret, &bytes);
    const char* contentType = "text/plain";
    dbus_message_iter_append_basic(&secret, DBUS_TYPE_STRING, &contentType);
    dbus_message_iter_close_container(&args, &secret);
    send(connection, unlock, failure);
    dbus_connection_unref(connection);
    return failure;
}

} // namespace wf::test
