/*
 * Checks how the update controller turns an updater's answers into an offered update, log events
 * and switch settings. The controller owns a fake updater and starts it while being constructed,
 * handing it a delegate. The tests then call that delegate as the updater would, or call the
 * controller and look at what reached the fake. Both sides are observed from outside the
 * controller: the fake's calls through a shared struct, the log through a captured event list that
 * is emptied once the controller stands.
 */
#include "Updates/AppUpdateController.h"

#include "support/EventLog.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace wf {
namespace {

// An updater that does nothing on its own; the test plays its answers.
class FakeUpdateChecker final : public UpdateChecker {
public:
    // Lives outside the fake because the controller takes ownership of the fake itself. A test can
    // still read the counts, change the source flag and reach the delegate here.
    struct Calls {
        int checks = 0;
        bool source = true;
        UpdateCheckerDelegate* delegate = nullptr;
    };
    // Keeps a reference, so the struct has to outlive the controller that owns this fake.
    explicit FakeUpdateChecker(Calls& calls)
        : calls_(calls) {}

    // Just stores the delegate. No check begins here, so a count of checks comes from
    // checkForUpdates() calls alone.
    void start(UpdateCheckerDelegate* delegate) override { calls_.delegate = delegate; }
    void checkForUpdates() override { ++calls_.checks; }
    bool hasUpdateSource() const override { return calls_.source; }
    bool automaticallyChecksForUpdates() const override { return checks_; }
    void setAutomaticallyChecksForUpdates(bool value) override { checks_ = value; }
    bool automaticallyDownloadsUpdates() const override { return downloads_; }
    void setAutomaticallyDownloadsUpdates(bool value) override { downloads_ = value; }
    std::optional<QDateTime> lastUpdateCheckDate() const override { return std::nullopt; }

private:
    Calls& calls_;
    // These start values matter to the tests: setting checks to true or downloads to false is no
    // change and must leave no log line.
    bool checks_ = true;
    bool downloads_ = false;
};

class AppUpdateControllerTest : public ::testing::Test {
protected:
    // Constructing the controller already logs its start. Those lines are dropped so that each
    // test sees only what it causes itself.
    AppUpdateControllerTest()
        : controller_(std::make_unique<FakeUpdateChecker>(calls_)) {
        events_.clear();
    }

    // The pointer is set once the controller has started the fake, which its constructor does;
    // before that there is nothing to refer to.
    UpdateCheckerDelegate& updater() { return *calls_.delegate; }

    // The calls struct and the event log come before the controller, because its constructor
    // already writes to both, and they are destroyed after it.
    FakeUpdateChecker::Calls calls_;
    test::EventLog events_;
    AppUpdateController controller_;
};

TEST_F(AppUpdateControllerTest, StartsTheUpdaterAndLogsItsAutomaticSwitch) {
    // The fixture has thrown away the start lines of its own controller, so a second one is built
    // under a log of its own.
    test::EventLog fresh;
    FakeUpdateChecker::Calls calls;
    AppUpdateController second(std::make_unique<FakeUpdateChecker>(calls));
    ASSERT_NE(calls.delegate, nullptr);
    const auto started = fresh.withEvent(QStringLiteral("appUpdate.start"));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0][QStringLiteral("logger")].toString(), QStringLiteral("app-update"));
    // The switch is logged as the text "true". A JSON boolean would give an empty string from
    // toString() and fail here.
    EXPECT_EQ(started[0][QStringLiteral("meta")].toObject()[QStringLiteral("auto")].toString(),
              QStringLiteral("true"));
}

TEST_F(AppUpdateControllerTest, OnlyARealSwitchChangeIsStoredAndLogged) {
    // Both calls repeat the value the updater already has. Not even a line of the plain settings
    // logger may appear.
    controller_.setAutomaticallyChecksForUpdates(true);
    controller_.setAutomaticallyDownloadsUpdates(false);
    EXPECT_TRUE(events_.records().empty());

    controller_.setAutomaticallyChecksForUpdates(false);
    controller_.setAutomaticallyDownloadsUpdates(true);
    // The new values are read back through the controller, so they must have reached the updater.
    EXPECT_FALSE(controller_.automaticallyChecksForUpdates());
    EXPECT_TRUE(controller_.automaticallyDownloadsUpdates());
    const auto changes = events_.withEvent(QStringLiteral("settings.change"));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0][QStringLiteral("message")].toString(),
              QStringLiteral("automatic update checks toggled"));
    EXPECT_EQ(changes[0][QStringLiteral("meta")].toObject()[QStringLiteral("key")].toString(),
              QStringLiteral("automaticallyChecksForUpdates"));
    EXPECT_EQ(changes[0][QStringLiteral("meta")].toObject()[QStringLiteral("value")].toString(),
              QStringLiteral("false"));
    EXPECT_EQ(changes[1][QStringLiteral("message")].toString(),
              QStringLiteral("automatic update install toggled"));
    // Each change also writes a second record under the logger "settings", with the message in the
    // form key=value. Exactly two such lines are expected, in the order of the calls, so the
    // settings.change events must carry another logger name.
    std::vector<QString> settingsLines;
    for (const auto& record : events_.records()) {
        if (record[QStringLiteral("logger")].toString() == QStringLiteral("settings")) {
            settingsLines.push_back(record[QStringLiteral("message")].toString());
        }
    }
    EXPECT_EQ(settingsLines, (std::vector<QString>{QStringLiteral("automaticallyChecksForUpdates=false"),
                                                   QStringLiteral("automaticallyDownloadsUpdates=true")}));
}

TEST_F(AppUpdateControllerTest, AbortsAreClassifiedByDomainAndCode) {
    const QString ours = QString::fromLatin1(UpdateErrorCode::domain);
    // One abort and what the log should say about it. A null level means that no record of any
    // kind may be written.
    struct Case {
        QString domain;
        int code;
        const char* level; // nullptr: nothing logged
        const char* message;
    };
    // Domain and code decide together. Code 4007 is a user's cancel only in the app's own domain
    // and an error in another; code 1001 in the own domain stays silent; code 2001 is an ordinary
    // error.
    const Case cases[] = {
        {ours, 4007, "info", "update cancelled by user"},
        {ours, 1001, nullptr, nullptr},
        {QStringLiteral("org.example.other"), 4007, "error", "update aborted"},
        {ours, 2001, "error", "update aborted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1/%2").arg(c.domain).arg(c.code).toStdString());
        // Each row starts with an empty log, so the record count below belongs to that row alone.
        events_.clear();
        updater().didAbort(UpdateError{c.domain, c.code, QStringLiteral("Grund")});
        const auto records = events_.records();
        if (!c.level) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0][QStringLiteral("event")].toString(), QStringLiteral("appUpdate.error"));
        EXPECT_EQ(records[0][QStringLiteral("level")].toString(), QString::fromLatin1(c.level));
        EXPECT_EQ(records[0][QStringLiteral("message")].toString(), QString::fromLatin1(c.message));
        const auto meta = records[0][QStringLiteral("meta")].toObject();
        // The code is logged as text too, so 4007 is compared as "4007".
        EXPECT_EQ(meta[QStringLiteral("code")].toString(), QString::number(c.code));
        EXPECT_EQ(meta[QStringLiteral("domain")].toString(), c.domain);
    }
    // None of the aborts may leave an update on offer.
    EXPECT_FALSE(controller_.availability().available().has_value());
}

TEST_F(AppUpdateControllerTest, AFoundUpdateIsOfferedUntilACheckFindsNone) {
    int changes = 0;
    // Counts the signals, to show below which of the three delegate calls change the offer.
    QObject::connect(&controller_.availability(), &UpdateAvailabilityState::changed,
                     [&changes] { ++changes; });
    updater().didFindValidUpdate(UpdateItem{QStringLiteral("1.3"), QStringLiteral("58")});
    ASSERT_TRUE(controller_.availability().available().has_value());
    EXPECT_EQ(controller_.availability().available()->displayVersion, QStringLiteral("1.3"));
    EXPECT_EQ(controller_.availability().available()->build, QStringLiteral("58"));
    const auto found = events_.withEvent(QStringLiteral("appUpdate.available"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0][QStringLiteral("level")].toString(), QStringLiteral("notice"));
    EXPECT_EQ(found[0][QStringLiteral("meta")].toObject()[QStringLiteral("build")].toString(),
              QStringLiteral("58"));

    // The start of the download does not withdraw the offer.
    updater().willDownloadUpdate(UpdateItem{QStringLiteral("1.3"), QStringLiteral("58")});
    EXPECT_TRUE(controller_.availability().available().has_value());

    // Code 1001 is the same as in the silent abort above, but through this call it clears the
    // offer and logs its own event.
    updater().didNotFindUpdate(
        UpdateError{QString::fromLatin1(UpdateErrorCode::domain), 1001, QStringLiteral("aktuell")});
    EXPECT_FALSE(controller_.availability().available().has_value());
    // One signal for the found update and one for its removal; the download notice in between
    // sends none.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(events_.withEvent(QStringLiteral("appUpdate.noUpdate")).size(), 1u);
}

TEST_F(AppUpdateControllerTest, AManualCheckIsLoggedAndPassedOn) {
    controller_.checkForUpdates();
    EXPECT_EQ(calls_.checks, 1);
    EXPECT_EQ(events_.withEvent(QStringLiteral("appUpdate.checkStart")).size(), 1u);
}

TEST_F(AppUpdateControllerTest, WithoutAnUpdateSourceNothingIsChecked) {
    // The flag changes after the controller was built and still takes effect, so the controller
    // asks the updater each time and does not remember the first answer.
    calls_.source = false;
    EXPECT_FALSE(controller_.hasUpdateSource());
    controller_.checkForUpdates();
    EXPECT_EQ(calls_.checks, 0);
    // The start event is written only for a check that is passed on; otherwise the log would show
    // a check without an end.
    EXPECT_TRUE(events_.withEvent(QStringLiteral("appUpdate.checkStart")).empty());
}

TEST_F(AppUpdateControllerTest, ALongMultiLineAbortReasonIsLoggedOnOneClippedLine) {
    // The two lines with their breaks have 12 and 13 characters, so the whole reason has 325 and
    // is far over the limit.
    const QString description =
        QStringLiteral("erste Zeile\nzweite Zeile\n") + QString(300, QLatin1Char('x'));
    updater().didAbort(UpdateError{QStringLiteral("org.example.other"), 7, description});
    const auto records = events_.withEvent(QStringLiteral("appUpdate.error"));
    ASSERT_EQ(records.size(), 1u);
    const QString logged =
        records[0][QStringLiteral("error")].toObject()[QStringLiteral("message")].toString();
    EXPECT_FALSE(logged.contains(QLatin1Char('\n')));
    // Each line break has become a single space, which keeps the record on one line.
    EXPECT_TRUE(logged.startsWith(QStringLiteral("erste Zeile zweite Zeile xxx")));
    // 240 characters of the text and one ellipsis: the first 25 come from the two lines, the other
    // 215 are x.
    EXPECT_EQ(logged.size(), 241);
    EXPECT_TRUE(logged.endsWith(QChar(0x2026)));
}

} // namespace
} // namespace wf
