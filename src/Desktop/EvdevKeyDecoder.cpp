/*
 * Merges the key events of several devices into one stream. feed() and removeDevice() pass each
 * change through press() and release(), which update the device's own key bits and report an event
 * only when the number of devices holding the key leaves or reaches zero. The bits and the
 * `dropping` flag live in `devices_` between calls, so an overflow seen in one read can be
 * resolved in a later one.
 */
#include "Desktop/EvdevKeyDecoder.h"

namespace wf {

int EvdevKeyDecoder::holders(std::uint16_t code) const {
    int count = 0;
    for (const auto& [id, device] : devices_) {
        count += device.down.test(code) ? 1 : 0;
    }
    return count;
}

void EvdevKeyDecoder::press(Device& device, std::uint16_t code, std::vector<RawKeyEvent>& out) {
    if (device.down.test(code)) {
        return;
    }
    // Counted before the bit is set, or this device would count itself and no press would ever be
    // reported. If keyboard 1 holds A and keyboard 2 presses it, the count is already 1 and
    // nothing goes out.
    const bool first = holders(code) == 0;
    device.down.set(code);
    if (first) {
        out.push_back({code, 1});
    }
}

void EvdevKeyDecoder::release(Device& device, std::uint16_t code, std::vector<RawKeyEvent>& out) {
    if (!device.down.test(code)) {
        return;
    }
    // Cleared before counting, so that the count covers only the other devices.
    device.down.reset(code);
    if (holders(code) == 0) {
        out.push_back({code, 0});
    }
}

std::vector<RawKeyEvent> EvdevKeyDecoder::feed(int id, std::span<const input_event> events,
                                               const KeyQuery& currentKeys) {
    std::vector<RawKeyEvent> out;
    // Creates the entry on a device's first events, with no key down.
    Device& device = devices_[id];
    for (const input_event& event : events) {
        if (event.type == EV_SYN && event.code == SYN_DROPPED) {
            device.dropping = true;
            continue;
        }
        if (device.dropping) {
            if (event.type == EV_SYN && event.code == SYN_REPORT) {
                device.dropping = false;
                // The device's state now is the truth; what was lost shows
                // as the difference to what we believed. Releases first, so
                // no chord appears that was never held.
                const KeyBits now = currentKeys ? currentKeys().value_or(KeyBits()) : KeyBits();
                // Both differences are taken before either loop runs, because release() and
                // press() change `device.down`. With A and Shift believed down and Shift and B
                // down now, A is released and then B pressed; Shift gives no event.
                const KeyBits released = device.down & ~now;
                const KeyBits pressed = now & ~device.down;
                for (std::uint16_t code = 0; code < KEY_CNT; ++code) {
                    if (released.test(code)) {
                        release(device, code, out);
                    }
                }
                for (std::uint16_t code = 0; code < KEY_CNT; ++code) {
                    if (pressed.test(code)) {
                        press(device, code, out);
                    }
                }
            }
            continue;
        }
        if (event.type != EV_KEY || event.code >= KEY_CNT) {
            continue;
        }
        switch (event.value) {
        case 0:
            release(device, event.code, out);
            break;
        case 1:
            press(device, event.code, out);
            break;
        case 2:
            // A repeat of a key whose press was never seen is its press.
            if (device.down.test(event.code)) {
                // Reported without asking the other devices, so a key held on two keyboards
                // repeats for each that sends repeats.
                out.push_back({event.code, 2});
            } else {
                press(device, event.code, out);
            }
            break;
        default:
            break;
        }
    }
    return out;
}

std::vector<RawKeyEvent> EvdevKeyDecoder::removeDevice(int id) {
    std::vector<RawKeyEvent> out;
    const auto it = devices_.find(id);
    if (it == devices_.end()) {
        return out;
    }
    const KeyBits held = it->second.down;
    for (std::uint16_t code = 0; code < KEY_CNT; ++code) {
        if (held.test(code)) {
            // The entry must still be in the map here: release() works on it, and holders() must
            // find its bit cleared. Keys that another device holds give no event.
            release(it->second, code, out);
        }
    }
    devices_.erase(it);
    return out;
}

} // namespace wf
