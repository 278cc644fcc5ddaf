// The real binary on a virtual desktop: the menu guard's self test reports
// both repair paths on standard error.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <gtest/gtest.h>

namespace {

// Starts the program named by WF_WORTFUNK and collects its standard error until the second report
// is in. With the variable unset, the start fails and the test ends there.
TEST(MainMenuGuardProcess, SelfTestReportsBothPathsInOrder) {
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WORTFUNK_MENU_GUARD_TEST"), QStringLiteral("1"));
    app.setProcessEnvironment(environment);
    app.start(QString::fromLocal8Bit(qgetenv("WF_WORTFUNK")), {});
    ASSERT_TRUE(app.waitForStarted(10000));

    // The count runs on across both paths: the first repair makes it 1, the second 2.
    const QByteArray kvo = "[SELFTEST] MainMenuGuard-Selbsttest[kvo]: ok=true count=1\n";
    const QByteArray notif = "[SELFTEST] MainMenuGuard-Selbsttest[notif]: ok=true count=2\n";
    QByteArray errors;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Short waits keep the 60 s limit and an early exit of the program in view. The output is
    // gathered in one buffer, so a line split over two reads is still found.
    while (!errors.contains(notif) && std::chrono::steady_clock::now() < giveUp &&
           app.state() == QProcess::Running) {
        app.waitForReadyRead(100);
        errors += app.readAllStandardError();
    }
    app.terminate();
    app.waitForFinished(20000);
    // Picks up what was written between the last read and the exit, so that a surplus report also
    // counts below.
    errors += app.readAllStandardError();

    ASSERT_TRUE(errors.contains(kvo)) << errors.toStdString();
    ASSERT_TRUE(errors.contains(notif)) << errors.toStdString();
    EXPECT_LT(errors.indexOf(kvo), errors.indexOf(notif));
    EXPECT_EQ(errors.count("[SELFTEST] "), 2);
}

} // namespace
