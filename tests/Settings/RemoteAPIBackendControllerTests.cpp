#include "Settings/RemoteAPIBackendController.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

const QString kFour = QStringLiteral("\u2022\u2022\u2022\u2022");

TEST(MaskAPIKey, ShowsLittleOfShortKeysAndTheEndsOfLongOnes) {
    struct Case {
        QString key;
        QString masked;
    };
    const Case cases[] = {
        {QStringLiteral("abcde"), QString(5, QChar(0x2022))},
        {QString(), QStringLiteral("\u2022")},
        {QStringLiteral(" \t\n"), QStringLiteral("\u2022")},
        {QStringLiteral("  abcdefg\n"), QString(7, QChar(0x2022))},
        // Under 16 characters only the last two show, prefix or not.
        {QStringLiteral("abcdefgh"), kFour + QStringLiteral("gh")},
        {QStringLiteral("sk-abcdefghijk"), kFour + QStringLiteral("jk")},
        {QStringLiteral("ABCDEFGHIJKLMNOPQRST"), QStringLiteral("ABC") + kFour + QStringLiteral("RST")},
        {QStringLiteral("sk-proj0123456789xyz"), QStringLiteral("sk-pro") + kFour + QStringLiteral("xyz")},
        // Upper-case letters are not the secret-key prefix.
        {QStringLiteral("SK-proj0123456789xyz"), QStringLiteral("SK-") + kFour + QStringLiteral("xyz")},
        {QStringLiteral("  sk-proj0123456789xyz \n"),
         QStringLiteral("sk-pro") + kFour + QStringLiteral("xyz")},
        // A combining accent belongs to its letter: counted and cut as one.
        {QStringLiteral("abcdefghijklmnoe\u0301"),
         QStringLiteral("abc") + kFour + QStringLiteral("noe\u0301")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoteAPIBackendController::maskAPIKey(c.key), c.masked) << c.key.toStdString();
    }
}

TEST(ByteSizeFormat, UsesMegabytesOrGigabytesInTheLocaleFormat) {
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale c(QLocale::C);
    struct Row {
        std::int64_t bytes;
        const QLocale& locale;
        const char* text;
    };
    const Row rows[] = {
        {-5, german, "0 MB"},
        {0, german, "0 MB"},
        {512'000, german, "0,5 MB"},
        {640'400'000, german, "640,4 MB"},
        {999'949'999, german, "999,9 MB"},
        {999'999'999, german, "1 GB"},
        {1'000'000'000, german, "1 GB"},
        {1'500'000'000, german, "1,5 GB"},
        {3'094'623'691, german, "3,09 GB"},
        {3'094'623'691, c, "3.09 GB"},
        {2'500'000'000'000, c, "2500 GB"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ByteSizeFormat::modelSize(row.bytes, row.locale), QString::fromUtf8(row.text)) << row.bytes;
    }
}

TEST(BackendStatusBadges, LoadedAndMissing) {
    const QLocale c(QLocale::C);
    using Color = BackendStatusBadge::Color;
    EXPECT_EQ(BackendStatusBadges::loaded(1'500'000'000, c),
              (QList<BackendStatusBadge>{{"geladen", Color::green}, {"1.5 GB", Color::blue}}));
    EXPECT_EQ(BackendStatusBadges::loaded(-1, c).at(1).label, QStringLiteral("0 MB"));
    EXPECT_EQ(BackendStatusBadges::loading(), (QList<BackendStatusBadge>{{"lädt …", Color::blue}}));
    EXPECT_EQ(BackendStatusBadges::error(), (QList<BackendStatusBadge>{{"Fehler", Color::red}}));
    EXPECT_EQ(BackendStatusBadges::missing("nicht geladen", true),
              (QList<BackendStatusBadge>{{"nicht geladen", Color::red}}));
    EXPECT_EQ(BackendStatusBadges::missing("nicht geladen", false),
              (QList<BackendStatusBadge>{{"nicht geladen", Color::secondary}}));
}

// The least a backend adds: a stored key it can be told about, a test it can
// finish.
class FakeController : public RemoteAPIBackendController {
public:
    bool canRunConnectionTest() const override { return connectionTestStatus().state != Case::running; }
    void saveAPIKey() override {}
    void deleteAPIKey() override {}
    void runConnectionTest() override { setConnectionTestStatus(RemoteAPIConnectionTestStatus::running()); }
    void refreshStoredAPIKeyState() override { setStoredAPIKey(stored); }

    using Case = RemoteAPIConnectionTestStatus::Case;
    using RemoteAPIBackendController::finishConnectionTest;
    using RemoteAPIBackendController::setConnectionTestStatus;
    using RemoteAPIBackendController::startConnectionTest;
    std::optional<QString> stored;
};

TEST(RemoteAPIBackendController, OnlyTheLatestTestMayReportItsResult) {
    using Status = RemoteAPIConnectionTestStatus;
    FakeController controller;

    // Finished without an edit: shown.
    const auto first = controller.startConnectionTest();
    EXPECT_EQ(controller.connectionTestStatus(), Status::running());
    controller.finishConnectionTest(first, Status::success(12));
    EXPECT_EQ(controller.connectionTestStatus(), Status::success(12));

    // An edit while running: the late result belongs to the old values.
    const auto edited = controller.startConnectionTest();
    controller.resetConnectionTest();
    controller.finishConnectionTest(edited, Status::failure("HTTP 401"));
    EXPECT_EQ(controller.connectionTestStatus(), Status::idle());

    // A newer test started before the older one ended: only the newer reports.
    const auto older = controller.startConnectionTest();
    controller.resetConnectionTest();
    const auto newer = controller.startConnectionTest();
    controller.finishConnectionTest(older, Status::success(1));
    EXPECT_EQ(controller.connectionTestStatus(), Status::running());
    controller.finishConnectionTest(newer, Status::success(2));
    EXPECT_EQ(controller.connectionTestStatus(), Status::success(2));
}

TEST(RemoteAPIBackendController, NotifiesOnlyRealChanges) {
    FakeController controller;
    int pending = 0, confirm = 0, stored = 0, status = 0, canRun = 0;
    QObject::connect(&controller, &RemoteAPIBackendController::pendingAPIKeyChanged, [&] { ++pending; });
    QObject::connect(&controller, &RemoteAPIBackendController::showDeleteAPIKeyConfirmationChanged,
                     [&] { ++confirm; });
    QObject::connect(&controller, &RemoteAPIBackendController::storedAPIKeyStateChanged, [&] { ++stored; });
    QObject::connect(&controller, &RemoteAPIBackendController::connectionTestStatusChanged,
                     [&] { ++status; });
    QObject::connect(&controller, &RemoteAPIBackendController::canRunConnectionTestChanged,
                     [&] { ++canRun; });

    controller.setPendingAPIKey("sk-1");
    controller.setPendingAPIKey("sk-1");
    controller.setShowDeleteAPIKeyConfirmation(false);
    controller.setShowDeleteAPIKeyConfirmation(true);
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(confirm, 1);

    // An empty stored key is still a stored key.
    controller.stored = QString();
    controller.refreshStoredAPIKeyState();
    controller.refreshStoredAPIKeyState();
    EXPECT_TRUE(controller.hasStoredAPIKey());
    EXPECT_EQ(controller.storedAPIKeyMask(), QStringLiteral("\u2022"));
    controller.stored.reset();
    controller.refreshStoredAPIKeyState();
    EXPECT_FALSE(controller.hasStoredAPIKey());
    EXPECT_EQ(controller.storedAPIKeyMask(), std::nullopt);
    EXPECT_EQ(stored, 2);

    controller.resetConnectionTest(); // already idle
    EXPECT_EQ(status, 0);
    controller.runConnectionTest();
    EXPECT_FALSE(controller.canRunConnectionTest());
    controller.setConnectionTestStatus(RemoteAPIConnectionTestStatus::success(42));
    controller.setConnectionTestStatus(RemoteAPIConnectionTestStatus::success(42));
    EXPECT_EQ(controller.connectionTestStatus(), RemoteAPIConnectionTestStatus::success(42));
    controller.resetConnectionTest();
    EXPECT_EQ(status, 3);
    EXPECT_EQ(canRun, 3);
}

} // namespace
} // namespace wf
