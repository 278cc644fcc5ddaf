#pragma once

#include <cstdint>
#include <optional>

struct wl_display;
struct wl_interface;
struct wl_registry;
struct wl_seat;

namespace wf {

// A connection of its own to the compositor in WAYLAND_DISPLAY, with its
// first seat and one more global bound.
struct WaylandGlobals {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    void* global = nullptr; // of the interface asked for
};

// None when there is no Wayland display, or its compositor offers no seat or
// no `interface`; nothing stays open then.
std::optional<WaylandGlobals> connectWaylandGlobals(const wl_interface& interface, std::uint32_t version);
// Releases the seat and the registry and closes the connection. The global,
// and whatever was made from it, the caller destroys first with its own
// requests.
void disconnectWaylandGlobals(const WaylandGlobals& globals);

} // namespace wf
