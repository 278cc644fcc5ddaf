/*
 * Opens a Wayland connection and binds the first seat and one requested global, returning them
 * only if both were found. The registry listener fills a `Search` during a single roundtrip, and a
 * failure after connecting releases whatever was obtained.
 */
#include "Desktop/WaylandGlobals.h"

#include <cstdlib>
#include <cstring>
#include <wayland-client.h>

namespace wf {

namespace {

struct Search {
    const wl_interface* interface = nullptr;
    std::uint32_t version = 1;
    WaylandGlobals found;
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* search = static_cast<Search*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && search->found.seat == nullptr) {
        search->found.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, search->interface->name) == 0 && search->found.global == nullptr) {
        search->found.global = wl_registry_bind(registry, name, search->interface, search->version);
    }
}

// Does nothing, but must exist: libwayland aborts when an event arrives whose listener entry is
// null.
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

} // namespace

std::optional<WaylandGlobals> connectWaylandGlobals(const wl_interface& interface, std::uint32_t version) {
    // Without this check, `wl_display_connect(nullptr)` would fall back to the default socket name
    // `wayland-0`.
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) {
        return std::nullopt;
    }
    Search search{&interface, version, {}};
    search.found.display = wl_display_connect(nullptr);
    if (search.found.display == nullptr) {
        return std::nullopt;
    }
    search.found.registry = wl_display_get_registry(search.found.display);
    wl_registry_add_listener(search.found.registry, &kRegistryListener, &search);
    // The compositor announces its existing globals before it answers the roundtrip's sync, so
    // `onGlobal` has seen them when this returns.
    if (wl_display_roundtrip(search.found.display) >= 0 && search.found.seat != nullptr &&
        search.found.global != nullptr) {
        return search.found;
    }
    if (search.found.global != nullptr) {
        // The connection closes at once: no request of its own is needed.
        wl_proxy_destroy(static_cast<wl_proxy*>(search.found.global));
    }
    disconnectWaylandGlobals(search.found);
    return std::nullopt;
}

void disconnectWaylandGlobals(const WaylandGlobals& globals) {
    if (globals.seat != nullptr) {
        wl_seat_destroy(globals.seat);
    }
    if (globals.registry != nullptr) {
        wl_registry_destroy(globals.registry);
    }
    if (globals.display != nullptr) {
        // Disconnecting does not send buffered requests; the flush tries to push out those still
        // queued, such as the caller's own destroy requests. Proxies go before the display they
        // belong to.
        wl_display_flush(globals.display);
        wl_display_disconnect(globals.display);
    }
}

} // namespace wf
