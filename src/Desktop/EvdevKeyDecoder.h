#pragma once

#include "Desktop/KeyEventSource.h"

#include <bitset>
#include <functional>
#include <linux/input.h>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace wf {

// Turns the `input_event` streams of any number of keyboard devices into one
// stream of key events, as if they were one keyboard: a key is down while any
// device holds it, so a second keyboard's press or release of a key the first
// still holds changes nothing. Auto-repeat passes through for keys that are
// down. After SYN_DROPPED (the kernel's buffer overflowed) a device's events
// up to and including the next SYN_REPORT are dropped and its key state is
// taken from the device (`currentKeys`), with a press or release for every
// key that changed meanwhile. A device that goes away releases what it held.
// No I/O; one thread.
class EvdevKeyDecoder {
public:
    using KeyBits = std::bitset<KEY_CNT>;
    // The device's keys that are down right now (EVIOCGKEY); absent when the
    // device cannot be asked, which counts as "nothing held".
    using KeyQuery = std::function<std::optional<KeyBits>()>;

    // The events one read of `device` gave, in order; returns the key events
    // to deliver, in order. `currentKeys` is asked only to resynchronise.
    std::vector<RawKeyEvent> feed(int device, std::span<const input_event> events,
                                  const KeyQuery& currentKeys);
    // `device` is gone (read error, unplugged): releases for the keys only it held.
    std::vector<RawKeyEvent> removeDevice(int device);
    // Forgets every device without releasing anything.
    void reset() { devices_.clear(); }

private:
    struct Device {
        KeyBits down;
        bool dropping = false; // between SYN_DROPPED and the next SYN_REPORT
    };

    void press(Device& device, std::uint16_t code, std::vector<RawKeyEvent>& out);
    void release(Device& device, std::uint16_t code, std::vector<RawKeyEvent>& out);
    // How many devices hold `code`.
    int holders(std::uint16_t code) const;

    std::map<int, Device> devices_;
};

} // namespace wf
