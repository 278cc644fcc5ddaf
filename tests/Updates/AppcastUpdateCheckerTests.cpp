/*
 * Runs the appcast checker against feeds served by a local test hub and records what it tells its
 * delegate. Each check ends in one of three answers: a newer item, no update, or an abort with a
 * code that names the reason. The fixture's check() builds a checker, starts it, asks for one
 * check and waits for the first answer. The checker's switches and the time of its last check live
 * in a defaults file, which the checkers of one test share.
 */
#include "Updates/AppcastUpdateChecker.h"

#include "Storage/JSONFileUserDefaults.h"
#include "support/SpinUntil.h"
#include "support/TestModelHub.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace wf {
namespace {

// Qt keeps references to argc and argv as long as the application object lives, so they are
// static. An application that already exists is used as it is; one created here is never deleted.
void ensureCoreApp() {
    static int argc = 1;
    static char name[] = "updates_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// One slot for each kind of answer, and a count over all of them, so that a second answer shows
// even when it is of the same kind.
struct Answer {
    std::optional<UpdateItem> found;
    std::optional<UpdateError> none;
    std::optional<UpdateError> aborted;
    int count = 0;
};

class RecordingDelegate final : public UpdateCheckerDelegate {
public:
    void didFindValidUpdate(const UpdateItem& item) override { answer.found = item, ++answer.count; }
    void didNotFindUpdate(const UpdateError& reason) override { answer.none = reason, ++answer.count; }
    // These checks end with the answer, so an announced download fails the test at once.
    void willDownloadUpdate(const UpdateItem& /*item*/) override { ADD_FAILURE() << "nothing is downloaded"; }
    void didAbort(const UpdateError& error) override { answer.aborted = error, ++answer.count; }
    Answer answer;
};

// Each pair is the build first and the shown version second. The texts go into the XML without
// escaping, so they must not contain characters such as < or &.
QByteArray feedOf(const QList<std::pair<QString, QString>>& items) {
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>Wortfunk</title>";
    for (const auto& [build, shown] : items) {
        xml += "<item><title>Wortfunk " + shown.toUtf8() + "</title><version>" + build.toUtf8() +
               "</version><shortVersionString>" + shown.toUtf8() + "</shortVersionString></item>";
    }
    return xml + "</channel></rss>";
}

class AppcastUpdateCheckerTest : public ::testing::Test {
protected:
    // The defaults file lies in the temporary folder, so the folder is declared before the
    // defaults and removed after them.
    AppcastUpdateCheckerTest()
        : defaults_(dir_.filePath(QStringLiteral("defaults.json"))) {
        ensureCoreApp();
    }

    // Runs one whole check and returns its answer. A path is looked up on the hub; a full address,
    // when given, is used as it stands instead.
    Answer check(const QString& path, const QString& currentBuild, QUrl url = {}) {
        AppcastUpdateChecker::Config config;
        config.defaults = &defaults_;
        config.feedURL = url.isEmpty() && !path.isEmpty() ? hub_.url(path) : url;
        config.currentBuild = currentBuild;
        // The hub's own certificate authority has to be named, or its HTTPS address would not be
        // accepted.
        config.caFile = hub_.caFile();
        config.timeout = std::chrono::seconds(10);
        // Automatic checks are switched off before the start, so that the answer belongs to the
        // explicit request below.
        defaults_.setBool(QString::fromLatin1(AppcastUpdateChecker::automaticChecksKey), false);
        AppcastUpdateChecker checker(config);
        RecordingDelegate delegate;
        checker.start(&delegate);
        checker.checkForUpdates();
        EXPECT_TRUE(test::spinUntil([&] { return delegate.answer.count > 0; }));
        return delegate.answer;
    }

    QTemporaryDir dir_;
    JSONFileUserDefaults defaults_;
    test::TestModelHub hub_;
};

// The newest build stands in the middle of the feed, so taking the first or the last item would
// both give the wrong one.
TEST_F(AppcastUpdateCheckerTest, ANewerBuildIsFoundAndTheNewestItemWins) {
    hub_.addFile(QStringLiteral("/appcast.xml"), feedOf({{QStringLiteral("57"), QStringLiteral("1.2")},
                                                         {QStringLiteral("60"), QStringLiteral("1.4")},
                                                         {QStringLiteral("58"), QStringLiteral("1.3")}}));
    const Answer answer = check(QStringLiteral("/appcast.xml"), QStringLiteral("57"));
    ASSERT_TRUE(answer.found.has_value());
    // An update item names the shown version first and the build second, the other way round than
    // the pairs of feedOf().
    EXPECT_EQ(*answer.found, (UpdateItem{QStringLiteral("1.4"), QStringLiteral("60")}));
    EXPECT_EQ(answer.count, 1);
}

TEST_F(AppcastUpdateCheckerTest, TheSameOrAnOlderBuildIsNoUpdate) {
    hub_.addFile(QStringLiteral("/appcast.xml"), feedOf({{QStringLiteral("57"), QStringLiteral("1.2")}}));
    // Build 101 also tells numbers from text: compared as text, "57" would come after "101" and be
    // offered as newer.
    for (const QString& current : {QStringLiteral("57"), QStringLiteral("101")}) {
        const Answer answer = check(QStringLiteral("/appcast.xml"), current);
        ASSERT_TRUE(answer.none.has_value());
        EXPECT_EQ(answer.none->domain, QString::fromLatin1(UpdateErrorCode::domain));
        EXPECT_EQ(answer.none->code, UpdateErrorCode::noUpdate);
    }
    // The check was remembered.
    AppcastUpdateChecker::Config config;
    // A new checker finds the date that the earlier ones left in the shared defaults, so it does
    // not hang on one object.
    config.defaults = &defaults_;
    EXPECT_TRUE(AppcastUpdateChecker(config).lastUpdateCheckDate().has_value());
}

TEST_F(AppcastUpdateCheckerTest, AMalformedOrMissingFeedAborts) {
    // Cut off inside a closing tag. The build 58 would be newer than 57, but a feed that breaks
    // off must not be offered from.
    hub_.addFile(QStringLiteral("/broken.xml"), QByteArray("<rss><channel><item><version>58</vers"));
    // Well-formed markup that is no feed, as a maintenance page might be, and below it an item
    // without a version. Both count as malformed.
    hub_.addFile(QStringLiteral("/html.xml"), QByteArray("<html><body>Wartung</body></html>"));
    hub_.addFile(QStringLiteral("/noversion.xml"),
                 QByteArray("<rss><channel><item><title>x</title></item></channel></rss>"));
    struct Case {
        QString path;
        int code;
    };
    // The last path was never added to the hub. It gives the code for an unreachable feed, so a
    // missing feed and a damaged one stay apart.
    for (const Case& c : {Case{QStringLiteral("/broken.xml"), UpdateErrorCode::feedMalformed},
                          Case{QStringLiteral("/html.xml"), UpdateErrorCode::feedMalformed},
                          Case{QStringLiteral("/noversion.xml"), UpdateErrorCode::feedMalformed},
                          Case{QStringLiteral("/missing.xml"), UpdateErrorCode::feedUnreachable}}) {
        SCOPED_TRACE(c.path.toStdString());
        const Answer answer = check(c.path, QStringLiteral("57"));
        ASSERT_TRUE(answer.aborted.has_value());
        EXPECT_EQ(answer.aborted->domain, QString::fromLatin1(UpdateErrorCode::domain));
        EXPECT_EQ(answer.aborted->code, c.code);
        EXPECT_FALSE(answer.found.has_value());
    }
}

TEST_F(AppcastUpdateCheckerTest, OnlyHttpsFeedsAreFetched) {
    // The code says that the scheme was refused. A mere failure to connect to this address would
    // have to give another code.
    const Answer answer =
        check({}, QStringLiteral("57"), QUrl(QStringLiteral("http://127.0.0.1:9/appcast.xml")));
    ASSERT_TRUE(answer.aborted.has_value());
    EXPECT_EQ(answer.aborted->code, UpdateErrorCode::feedNotSecure);
}

TEST_F(AppcastUpdateCheckerTest, WithoutAnAddressNothingIsCheckedAnsweredOrRecorded) {
    AppcastUpdateChecker::Config config;
    config.defaults = &defaults_;
    AppcastUpdateChecker checker(config);
    EXPECT_FALSE(checker.hasUpdateSource());
    RecordingDelegate delegate;
    checker.start(&delegate);
    checker.checkForUpdates();
    // Gives a queued answer the chance to arrive before the count is checked; without it a late
    // answer would go unseen.
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.answer.count, 0); // no "no update" made up
    EXPECT_FALSE(checker.lastUpdateCheckDate().has_value());
    // Not even the time of the check is stored, or a checker without an address would look as if
    // it had done its work.
    EXPECT_FALSE(defaults_.stringValue(QString::fromLatin1(AppcastUpdateChecker::lastCheckKey)).has_value());
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(AppcastUpdateCheckerTest, TheStoredFeedAddressComesBeforeTheBuiltInOne) {
    const QString key = QString::fromLatin1(AppcastUpdateChecker::feedURLKey);
    // This build ships without one.
    EXPECT_TRUE(AppcastUpdateChecker::builtInFeedURL().isEmpty());
    EXPECT_EQ(AppcastUpdateChecker::configuredFeedURL(defaults_), AppcastUpdateChecker::builtInFeedURL());
    // A stored value of blanks counts as none, so the built-in address applies again.
    defaults_.setString(key, QStringLiteral("  "));
    EXPECT_EQ(AppcastUpdateChecker::configuredFeedURL(defaults_), AppcastUpdateChecker::builtInFeedURL());
    defaults_.setString(key, QStringLiteral("https://updates.example/appcast.xml"));
    EXPECT_EQ(AppcastUpdateChecker::configuredFeedURL(defaults_),
              QUrl(QStringLiteral("https://updates.example/appcast.xml")));
    AppcastUpdateChecker::Config config;
    config.defaults = &defaults_;
    // The checker does not look up the stored address here by itself; it is resolved first and
    // handed over in the configuration.
    config.feedURL = AppcastUpdateChecker::configuredFeedURL(defaults_);
    EXPECT_TRUE(AppcastUpdateChecker(config).hasUpdateSource());
}

TEST_F(AppcastUpdateCheckerTest, SwitchesLiveInTheDefaults) {
    AppcastUpdateChecker::Config config;
    config.defaults = &defaults_;
    AppcastUpdateChecker checker(config);
    // With nothing stored, checks are on and downloads are off.
    EXPECT_TRUE(checker.automaticallyChecksForUpdates());
    EXPECT_FALSE(checker.automaticallyDownloadsUpdates());
    checker.setAutomaticallyChecksForUpdates(false);
    checker.setAutomaticallyDownloadsUpdates(true);
    // Both setters write straight into the defaults under their own keys.
    EXPECT_EQ(defaults_.boolValue(QString::fromLatin1(AppcastUpdateChecker::automaticChecksKey)), false);
    EXPECT_EQ(defaults_.boolValue(QString::fromLatin1(AppcastUpdateChecker::automaticDownloadsKey)), true);
}

TEST(AppcastVersionOrder, ComparesPartByPart) {
    struct Case {
        const char* left;
        const char* right;
        int order;
    };
    // Parts are compared as numbers, so 1.10 is newer than 1.9. A missing part counts as zero,
    // which makes 1.2 equal to 1.2.0 but older than 1.2.1, and a letter after the number still
    // decides between 2.0b and 2.0a.
    for (const Case& c : {Case{"1.10", "1.9", 1}, Case{"58", "57", 1}, Case{"1.2", "1.2.0", 0},
                          Case{"1.2", "1.2.1", -1}, Case{"2.0b", "2.0a", 1}}) {
        EXPECT_EQ(
            AppcastUpdateChecker::compareVersions(QString::fromLatin1(c.left), QString::fromLatin1(c.right)),
            c.order)
            << c.left << " vs " << c.right;
    }
}

} // namespace
} // namespace wf
