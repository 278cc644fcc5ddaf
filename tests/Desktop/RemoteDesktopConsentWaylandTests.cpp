// Under scripts/with-wayland gnome: GNOME's dialog for the keyboard session
// ("Remote desktop"), left unanswered until the paste stops waiting, closes
// with that wait, and no dialog opens again until the next paste asks.
#include "Desktop/PasteKeystroke.h"
#include "Desktop/PortalClient.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace wf {
namespace {

using Clock = std::chrono::steady_clock;

class RemoteDesktopConsentWaylandTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "remote_desktop_consent_wayland_tests";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            new QCoreApplication(argc, argv); // lives until the process ends
        }
    }

    void SetUp() override {
        ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run under scripts/with-wayland";
        if (qgetenv("WF_WAYLAND_DESKTOP") != "gnome") {
            GTEST_SKIP() << "only GNOME asks its user for the keyboard session";
        }
        dialog_ = QString::fromLocal8Bit(qgetenv("WF_PORTAL_DIALOG"));
        ASSERT_FALSE(dialog_.isEmpty());
        // The bus starts the portal for this question; on a busy machine
        // that takes a while, which is not the dialog's time.
        ASSERT_TRUE(PortalClient(QDBusConnection::sessionBus())
                        .interfaceOffer(QStringLiteral("org.freedesktop.portal.RemoteDesktop"), 60s)
                        .version.has_value());
        // The session bus delivers signals only once the application's event
        // loop has turned (as it has long done when a paste comes).
        spinUntil([] { return false; }, 100ms);
    }

    // What scripts/portal-dialog sees of the portal's windows now.
    QString portalWindows() const {
        QProcess describe;
        describe.start(dialog_, {QStringLiteral("describe")});
        describe.waitForFinished(30000);
        return QString::fromUtf8(describe.readAllStandardOutput()).trimmed();
    }
    bool noPortalWindow() const { return portalWindows().startsWith(QStringLiteral("no window")); }

    template <class Predicate> static bool spinUntil(Predicate done, Clock::duration limit) {
        const auto until = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > until) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(20);
        }
        return true;
    }

    QString dialog_;
};

TEST_F(RemoteDesktopConsentWaylandTest, ADialogLeftUnansweredClosesWithThePastesWaitAndOpensOnlyForTheNext) {
    constexpr auto consentWait = 15s;
    auto keystroke = makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), {}, consentWait);
    const auto prepared = Clock::now();
    keystroke->prepare();
    ASSERT_EQ(QProcess::execute(dialog_, {QStringLiteral("focused")}), 0) << "no consent dialog";

    // Nobody answers.
    ASSERT_TRUE(spinUntil([&] { return keystroke->state() != PasteKeystrokeState::opening; }, 60s));
    EXPECT_GE(Clock::now() - prepared, consentWait);
    EXPECT_EQ(keystroke->state(), PasteKeystrokeState::closed);
    EXPECT_TRUE(spinUntil([&] { return noPortalWindow(); }, 10s)) << qPrintable(portalWindows());
    // Nothing opens again by itself.
    const auto quiet = Clock::now() + 12s;
    while (Clock::now() < quiet) {
        ASSERT_TRUE(noPortalWindow()) << qPrintable(portalWindows());
        spinUntil([] { return false; }, 500ms);
    }
    EXPECT_EQ(keystroke->state(), PasteKeystrokeState::closed);

    // The next paste asks again.
    keystroke->prepare();
    EXPECT_EQ(QProcess::execute(dialog_, {QStringLiteral("focused")}), 0) << "the next paste asks again";
    keystroke.reset(); // withdraws the question
    EXPECT_TRUE(spinUntil([&] { return noPortalWindow(); }, 10s)) << qPrintable(portalWindows());
}

} // namespace
} // namespace wf
