#pragma once

#include <sys/types.h>

namespace wf::test {

// A private session bus with the accessibility bus launcher on it, as on a
// desktop where a screen reader runs: Qt's accessibility bridge turns on as
// soon as the launcher holds the bus. Start it before the QApplication is
// made; both processes are ended by their ids when it goes.
class AccessibilityBus {
public:
    AccessibilityBus() = default;
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;
    ~AccessibilityBus();

    // Sets DBUS_SESSION_BUS_ADDRESS for this process; false when the bus or
    // the launcher could not be started.
    bool start();

private:
    pid_t daemon_ = 0;
    pid_t launcher_ = 0;
};

// The main of a test program whose tests run as under a screen reader:
// starts the bus, then the QApplication and the tests.
int runTestsOnAccessibilityBus(int argc, char** argv);

} // namespace wf::test
