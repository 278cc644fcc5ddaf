/*
 * Types the paste shortcut through a virtual keyboard of the kernel's uinput device.
 * makeUinputPasteKeystroke declares the keys, creates the device and hands the open descriptor to
 * the object, which keeps it until its destructor. Each step that post takes from pasteKeySteps
 * becomes one key event and one sync report written to that descriptor.
 */
#include "Desktop/PasteKeystroke.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace wf {

namespace {

// A virtual keyboard that knows exactly the three keys it presses.
class UinputPasteKeystroke final : public PasteKeystroke {
public:
    explicit UinputPasteKeystroke(int fd)
        : fd_(fd) {}
    ~UinputPasteKeystroke() override {
        ioctl(fd_, UI_DEV_DESTROY);
        close(fd_);
    }
    UinputPasteKeystroke(const UinputPasteKeystroke&) = delete;
    UinputPasteKeystroke& operator=(const UinputPasteKeystroke&) = delete;

    QString backendName() const override { return QStringLiteral("uinput"); }

    bool post(PasteShortcut shortcut) override {
        for (const PasteKeyStep& step : pasteKeySteps(shortcut)) {
            if (!key(step.code, step.down ? 1 : 0)) {
                return false;
            }
        }
        return true;
    }

private:
    bool emitEvent(unsigned short type, unsigned short code, int value) {
        input_event event{};
        event.type = type;
        event.code = code;
        event.value = value;
        return write(fd_, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
    }
    // Programs act on a key event only once a sync report closes it, so the report is written even
    // after a failed key write. True needs both writes to be whole.
    bool key(unsigned short code, int value) {
        const bool keyWritten = emitEvent(EV_KEY, code, value);
        return emitEvent(EV_SYN, SYN_REPORT, 0) && keyWritten;
    }

    int fd_;
};

} // namespace

std::unique_ptr<PasteKeystroke> makeUinputPasteKeystroke() {
    const int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // Event types and keys have to be declared before UI_DEV_CREATE: the kernel drops events for a
    // key the device did not declare.
    bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0;
    for (const int code : {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_V}) {
        ok = ok && ioctl(fd, UI_SET_KEYBIT, code) == 0;
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x1209;
    setup.id.product = 0x5746;
    std::strncpy(setup.name, "Wortfunk paste keyboard", UINPUT_MAX_NAME_SIZE - 1);
    ok = ok && ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
    if (!ok) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<UinputPasteKeystroke>(fd);
}

} // namespace wf
