/*
 * Keeps two pieces of state, whether the chord is held and when a pending release falls due, so a
 * deactivation is held back until an activation cancels it or its time comes.
 */
#include "Desktop/ShortcutRepeatFilter.h"

namespace wf {

std::vector<ShortcutRepeatFilter::Edge> ShortcutRepeatFilter::activated(Instant now) {
    std::vector<Edge> edges;
    // Settling first matters: with a 120 ms window, deactivated at 0 and activated at 150 gives
    // release, then press.
    if (auto released = settle(now)) {
        edges.push_back(*released);
    }
    if (releaseAt_) {
        releaseAt_.reset(); // a repeat: the chord never went up
        return edges;
    }
    if (!held_) {
        held_ = true;
        edges.push_back(Edge::press);
    }
    return edges;
}

void ShortcutRepeatFilter::deactivated(Instant now) {
    if (held_ && !releaseAt_) {
        releaseAt_ = now + repeatWindow_;
    }
}

std::optional<ShortcutRepeatFilter::Edge> ShortcutRepeatFilter::settle(Instant now) {
    if (!releaseAt_ || now < *releaseAt_) {
        return std::nullopt;
    }
    releaseAt_.reset();
    held_ = false;
    return Edge::release;
}

std::optional<ShortcutRepeatFilter::Edge> ShortcutRepeatFilter::reset() {
    releaseAt_.reset();
    if (!held_) {
        return std::nullopt;
    }
    held_ = false;
    return Edge::release;
}

} // namespace wf
