/*
 * Forks a session bus daemon, puts its address into the environment and spawns the launcher with
 * that environment, so launcher and QApplication meet on one bus. The ids stored on the way let
 * the destructor end what was started, even after a half-failed start.
 */
#include "support/AccessibilityBus.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>

extern char** environ;

namespace wf::test {

bool AccessibilityBus::start() {
    FILE* out = popen("dbus-daemon --session --fork --nosyslog --print-address=1 --print-pid=1", "r");
    if (out == nullptr) {
        return false;
    }
    char address[512] = {};
    char pid[64] = {};
    // The address is printed before the pid, so the reads must keep this order.
    const bool read =
        fgets(address, sizeof address, out) != nullptr && fgets(pid, sizeof pid, out) != nullptr;
    pclose(out);
    if (!read) {
        return false;
    }
    std::string bus(address);
    // The newline fgets keeps would otherwise become part of the address.
    bus.erase(bus.find_last_not_of("\r\n") + 1);
    daemon_ = static_cast<pid_t>(std::stol(pid));
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    char program[] = "/usr/libexec/at-spi-bus-launcher";
    char* argv[] = {program, nullptr};
    if (posix_spawn(&launcher_, program, nullptr, nullptr, argv, environ) != 0) {
        // A failed spawn leaves the id unspecified; zero makes the destructor skip it.
        launcher_ = 0;
        return false;
    }
    // Qt's bridge turns on as soon as the launcher has the bus.
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    return true;
}

AccessibilityBus::~AccessibilityBus() {
    // kill with 0 would signal this process's own group.
    if (launcher_ > 0) {
        kill(launcher_, SIGTERM);
    }
    if (daemon_ > 0) {
        kill(daemon_, SIGTERM);
    }
}

int runTestsOnAccessibilityBus(int argc, char** argv) {
    AccessibilityBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "could not start a private accessibility bus\n");
        return 1;
    }
    // Declared outside the block so the result outlives the QApplication, which is destroyed
    // before the bus.
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}

} // namespace wf::test
