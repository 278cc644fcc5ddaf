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
    EXPECT_EQ(ByteSizeFormat::modelSize(-5, german), QStringLiteral("0,0 MB"));
    EXPECT_EQ(ByteSizeFormat::modelSize(0, german), QStringLiteral("0,0 MB"));
    EXPECT_EQ(ByteSizeFormat::modelSize(512'000, german), QStringLiteral("0,5 MB"));
    EXPECT_EQ(ByteSizeFormat::modelSize(640'400'000, german), QStringLiteral("640,4 MB"));
    EXPECT_EQ(ByteSizeFormat::modelSize(3'094'623'691, german), QStringLiteral("3,09 GB"));
    EXPECT_EQ(ByteSizeFormat::modelSize(3'094'623'691, c), QStringLiteral("3.09 GB"));
    EXPECT_EQ(ByteSizeFormat::modelSize(2'500'000'000'000, c), QStringLiteral("2500.00 GB"));
}

TEST(BackendStatusBadges, LoadedAndMissing) {
    const QLocale c(QLocale::C);
    using Color = BackendStatusBadge::Color;
    EXPECT_EQ(BackendStatusBadges::loaded(1'500'000'000, c),
              (QList<BackendStatusBadge>{{"geladen", Color::green}, {"1.50 GB", Color::blue}}));
    EXPECT_EQ(BackendStatusBadges::loaded(-1, c).at(1).label, QStringLiteral("0.0 MB"));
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
    using RemoteAPIBackendController::setConnectionTestStatus;
    std::optional<QString> stored;
};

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
