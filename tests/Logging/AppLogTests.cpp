/*
 * Checks how AppLog names categories and levels, cleans up error values and passes records on to
 * the system log and the shared file sink. Tests that read the file switch the sink on with
 * configure, emit, and then collect lines through sharedSinkLines, which flushes first. The sink
 * and its folder are shared by the whole process, so records pile up across tests; each test
 * therefore filters by message text of its own. System log output is seen through a LogCapture
 * that must exist before the call under test.
 */
#include "Logging/AppLog.h"

#include "Foundation/Paths.h"
#include "Logging/AppLogFileSink.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace wf {
namespace {

// The shared sink resolves its folder on first use: point it at a private
// folder before any test touches it.
test::TempDir& sharedRoot() {
    // Built on the first call and kept until the program ends, so the folder outlives the single
    // tests that write to it.
    static test::TempDir root;
    return root;
}
// The initialiser is there for its side effect: it runs with the other namespace constants, before
// the test bodies. The value itself only gives the lambda something to initialise.
const bool kRedirected = [] {
    qputenv("XDG_DATA_HOME", QFile::encodeName(sharedRoot().path()));
    return true;
}();

// Reads every .jsonl file in the folder, so a run that crosses midnight and writes two day files
// loses no lines. Records of earlier tests are included.
QStringList sharedSinkLines() {
    AppLogFileSink::shared().flush();
    QStringList all;
    const QDir logs(Paths::logsDir());
    for (const QString& name : logs.entryList({QStringLiteral("*.jsonl")})) {
        all += QString::fromUtf8(test::TempDir::read(logs.filePath(name))).split('\n', Qt::SkipEmptyParts);
    }
    return all;
}

// Parsing is exact: capitals, underscores in place of hyphens and the empty string all give
// nullopt. The count has to be raised when a category is added.
TEST(AppLogCategory, RawValuesRoundTripAndNothingElseParses) {
    EXPECT_EQ(AppLog::allCategories.size(), 12u);
    for (AppLog::Category category : AppLog::allCategories) {
        EXPECT_EQ(AppLog::categoryFromRaw(AppLog::rawValue(category)), category);
        EXPECT_EQ(QString::fromUtf8(AppLog::osLogger(category).categoryName()),
                  QStringLiteral("de.talvik.wort-funk.") + AppLog::rawValue(category));
    }
    EXPECT_EQ(AppLog::categoryFromRaw(QStringLiteral("inject-decision")), AppLog::Category::injectDecision);
    EXPECT_EQ(AppLog::categoryFromRaw(QStringLiteral("egress-api")), AppLog::Category::egressApi);
    for (const char* bad : {"Inject-Decision", "inject_decision", "", "Lifecycle", "app_update"}) {
        EXPECT_EQ(AppLog::categoryFromRaw(QString::fromLatin1(bad)), std::nullopt) << bad;
    }
}

// The mapping is not one to one: info and notice share QtInfoMsg, and warning and error share both
// the system type and QtWarningMsg. Fault stops at QtCriticalMsg, since Qt ends the process after
// a fatal message.
TEST(AppLogLevel, MapsToNamesAndSystemLogTypes) {
    struct Case {
        AppLog::Level level;
        const char* name;
        AppLog::SystemLogType type;
        QtMsgType qtType;
    };
    const Case cases[] = {
        {AppLog::Level::debug, "debug", AppLog::SystemLogType::debug, QtDebugMsg},
        {AppLog::Level::info, "info", AppLog::SystemLogType::info, QtInfoMsg},
        {AppLog::Level::notice, "notice", AppLog::SystemLogType::standard, QtInfoMsg},
        {AppLog::Level::warning, "warning", AppLog::SystemLogType::error, QtWarningMsg},
        {AppLog::Level::error, "error", AppLog::SystemLogType::error, QtWarningMsg},
        {AppLog::Level::fault, "fault", AppLog::SystemLogType::fault, QtCriticalMsg},
    };
    test::LogCapture capture;
    for (const auto& c : cases) {
        EXPECT_EQ(AppLog::levelName(c.level), QString::fromLatin1(c.name));
        EXPECT_EQ(AppLog::systemLogType(c.level), c.type);
        // Without clearing, lines of earlier rows would remain and the size check would fail from
        // the second row on.
        capture.clear();
        AppLog::systemLog(AppLog::Category::audio, c.level, QStringLiteral("x"));
        const auto lines = capture.lines(QStringLiteral("de.talvik.wort-funk.audio"));
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].type, c.qtType) << c.name;
    }
}

TEST(AppLog, EmitWritesSystemLogAndOneFileRecord) {
    AppLogFileSink::shared().configure(true, 14);
    test::LogCapture capture;
    AppLog::emit(AppLog::Category::inject, AppLog::Level::warning, QStringLiteral("paste refused"),
                 QStringLiteral("inject.paste.refused"), {{QStringLiteral("app"), QStringLiteral("kate")}},
                 12);
    const auto system = capture.lines(QStringLiteral("de.talvik.wort-funk.inject"));
    ASSERT_EQ(system.size(), 1u);
    EXPECT_EQ(system[0].type, QtWarningMsg);
    EXPECT_EQ(system[0].message, QStringLiteral("paste refused"));

    const QStringList lines = sharedSinkLines().filter(QStringLiteral("paste refused"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral(R"("level":"warning","logger":"inject")")));
    // The comma belongs to the check: it keeps a longer number such as 120 from matching.
    EXPECT_TRUE(lines[0].contains(QStringLiteral(R"("durationMs":12,)")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral(R"("event":"inject.paste.refused")")));
}

TEST(AppLog, ErrorValuesLoseLineBreaksAndAreClipped) {
    const QString longMessage = QStringLiteral("first line\nsecond\r") + QString(288, QLatin1Char('x'));
    // "first line", a break, "second" and another break make 18 characters; with 288 more that is
    // 306, well over the limit.
    ASSERT_EQ(longMessage.size(), 306);
    const QString clipped = AppLog::clippedErrorMessage(longMessage);
    EXPECT_FALSE(clipped.contains(QLatin1Char('\n')) || clipped.contains(QLatin1Char('\r')));
    // Each break becomes one space, and 18 + 222 = 240 characters are kept. The ellipsis comes on
    // top, giving 241.
    EXPECT_EQ(clipped, QStringLiteral("first line second ") + QString(222, QLatin1Char('x')) + QChar(0x2026));

    const QString exactly240(240, QLatin1Char('y'));
    // A text of exactly 240 characters is still returned unchanged, without an ellipsis.
    EXPECT_EQ(AppLog::clippedErrorMessage(exactly240), exactly240);

    const LogError described = AppLog::describe(std::runtime_error("disk full"));
    EXPECT_EQ(described.type, QStringLiteral("std::runtime_error"));
    EXPECT_EQ(described.message, QStringLiteral("disk full"));

    AppLogFileSink::shared().configure(true, 14);
    // Passes the raw message on purpose: emit has to do the joining and clipping itself, as the
    // two checks on the written line show.
    AppLog::emit(AppLog::Category::history, AppLog::Level::error, QStringLiteral("append failed"), {}, {},
                 std::nullopt, LogError{QStringLiteral("HistoryError"), longMessage});
    const QStringList lines = sharedSinkLines().filter(QStringLiteral("append failed"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral(R"("error":{"message":"first line second xx)")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral(R"(…","type":"HistoryError"})")));
}

TEST(AppLog, FileOnlyShortcutsSkipTheSystemLog) {
    AppLogFileSink::shared().configure(true, 14);
    test::LogCapture capture;
    AppLog::fileSink::migration(QStringLiteral("moved aside"),
                                {{QStringLiteral("file"), QStringLiteral("x.json")}});
    AppLog::fileSink::inject(QStringLiteral("pasted"), QStringLiteral("inject.paste.done"));
    // Fetched before the capture is checked, because the flush inside lets any late output of the
    // sink arrive first.
    const QStringList lines = sharedSinkLines();
    EXPECT_TRUE(capture.lines().empty());
    const QStringList migration = lines.filter(QStringLiteral("moved aside"));
    ASSERT_EQ(migration.size(), 1);
    // The call names no level, so warning comes from the migration shortcut itself.
    EXPECT_TRUE(migration[0].contains(QStringLiteral(R"("level":"warning","logger":"migration")")));
    const QStringList inject = lines.filter(QStringLiteral("pasted"));
    ASSERT_EQ(inject.size(), 1);
    EXPECT_TRUE(inject[0].contains(QStringLiteral(R"("event":"inject.paste.done")")));
}

TEST(AppLog, PrivateValuesNeverReachTheSystemLogReadably) {
    // The whole value gives way to a fixed text, so not even its length can be read from the log.
    EXPECT_EQ(AppLog::privateValue(QStringLiteral("Liebe Grüße, Anna")), QStringLiteral("<private>"));
}

} // namespace
} // namespace wf
