// logind's sleep signal on a private bus (scripts/with-keyring runs a D-Bus
// session); the test stands in for logind and points the system bus at it.
#include "Platform/SystemWakeSource.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <chrono>
#include <gtest/gtest.h>

namespace wf {
namespace {

// Runs the event loop for the whole duration, because D-Bus signals reach their receivers as Qt
// events and a plain sleep would leave them queued. The 20 caps one pass in milliseconds, so the
// deadline is rechecked between batches.
void spin(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

TEST(LogindWakeSourceTest, OnlyTheResumeCountsAndADroppedRegistrationHearsNothing) {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(address.isEmpty()) << "run under scripts/with-keyring";
    // Must come before anything opens the system bus, since the address is read when the
    // connection is made.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    int argc = 1;
    char name[] = "wake_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    QDBusConnection logind =
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("login1"));
    ASSERT_TRUE(logind.isConnected());
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    const auto prepareForSleep = [&logind](bool start) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << start;
        ASSERT_TRUE(logind.send(signal));
    };

    int wakes = 0;
    auto registration = makeLogindWakeSource()->observe([&wakes] { ++wakes; });
    ASSERT_TRUE(registration);
    // Time for the subscription to reach the bus; a signal sent earlier would be lost, as D-Bus
    // does not keep signals for later listeners.
    spin(std::chrono::milliseconds(200));
    prepareForSleep(true); // going to sleep
    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(wakes, 0);
    // The argument is true before sleep and false after resume, so only this one may raise the
    // count.
    prepareForSleep(false); // resumed
    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(wakes, 1);

    // The count stays at 1 from here on, although the same resume signal is sent again.
    registration.reset();
    prepareForSleep(false);
    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(wakes, 1);
}

} // namespace
} // namespace wf
