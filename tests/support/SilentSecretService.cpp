// A Secret Service that never answers: it owns "org.freedesktop.secrets" on
// the session bus and then reads no message, so every call to it waits until
// the caller gives up. Prints "ready" once the name is its own; ends on
// SIGTERM. For scripts/with-silent-keyring.
#include <dbus/dbus.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main() {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_bus_get(DBUS_BUS_SESSION, &error);
    if (connection == nullptr) {
        std::fprintf(stderr, "silent-secret-service: no session bus: %s\n", error.message);
        return 1;
    }
    const int owned =
        dbus_bus_request_name(connection, "org.freedesktop.secrets", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "silent-secret-service: name not owned\n");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}
