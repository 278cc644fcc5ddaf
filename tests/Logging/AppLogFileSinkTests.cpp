/*
 * Drives AppLogFileSink against temporary folders and checks the JSON lines that reach the disk. A
 * record goes from append through a queue into a file named after the day, so a test that looks at
 * records configures the sink, appends, flushes and only then reads. Clock and id generator are
 * passed in where names or whole lines must be predictable, and moving the clock by a day moves
 * writing to a new file. The size limits are cut to a few kilobytes so that some hundred records
 * reach them. Write failures are looked for in the captured system log instead.
 */
#include "Logging/AppLogFileSink.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace wf {
namespace {

using Clock = std::chrono::system_clock;

// 2026-12-12T03:54:47.123Z
const Clock::time_point kNoon = Clock::time_point(1'797'047'687'123ms);

// Pads the number to twelve decimal digits, which fills the last group of the UUID exactly: 1
// gives 00000000-0000-4000-8000-000000000001.
QUuid fixedId(int n) {
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// The member order matters: logsDir is built from dir, and the sink's callbacks read now and
// nextId, so all of these are initialised before the sink. The callbacks hold this, so a fixture
// must stay where it was built; the atomic member already rules out copying it.
struct SinkFixture {
    test::TempDir dir;
    QString logsDir = dir.file(QStringLiteral("logs"));
    // A plain value that the sink reads through its callback. Tests change it only before their
    // first append or after a flush, when no queued record still needs the old time.
    Clock::time_point now = kNoon;
    std::atomic<int> nextId{1};
    std::shared_ptr<AppLogFileSink> sink =
        AppLogFileSink::create({logsDir, QStringLiteral("1.4.0 (212) git:3f2a9c1"), 4242,
                                [this] { return now; }, [this] { return fixedId(nextId++); }});

    // Flushes before reading, because append can return before its record is on disk. The default
    // name is the day of kNoon.
    QStringList dayLines(const QString& fileName = QStringLiteral("wortfunk-2026-12-12.jsonl")) {
        sink->flush();
        const QByteArray bytes = test::TempDir::read(logsDir + QLatin1Char('/') + fileName);
        QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
        // The newline after the last record leaves an empty string behind: "a\nb\n" splits into
        // "a", "b" and "". Only that one is dropped, so a blank line in the middle would still
        // count and upset a size check. An empty file gives no lines.
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }
};

// Compares whole lines, so key order, escaping and left-out keys are all pinned. Keys come out in
// alphabetical order, also inside meta and error: engine is passed before audioMs but written
// after it.
TEST(AppLogFileSink, WritesByteExactSortedLines) {
    SinkFixture f;
    f.sink->configure(true, 14);
    f.sink->append(QStringLiteral("settings"), QStringLiteral("notice"), QStringLiteral("plain"));
    // Passed with braces and capitals on purpose; the second expected line has the id in lower
    // case and without braces.
    f.sink->beginSession(QUuid(QStringLiteral("{A1B2C3D4-0000-4000-8000-00000000ABCD}")));
    // The duration of 0 is a value, not an absence: it must appear as "durationMs":0, while the
    // two records without a duration have no such key.
    f.sink->append(QStringLiteral("transcribe"), QStringLiteral("info"), QStringLiteral("done \"ok\" / ü"),
                   QStringLiteral("transcribe.dictation.end"),
                   {{QStringLiteral("engine"), QStringLiteral("whisper")},
                    {QStringLiteral("audioMs"), QStringLiteral("1200")}},
                   0, QStringLiteral("STTError"), QStringLiteral("timeout"));
    f.sink->endSession();
    // Follows endSession, so the line must have no sessionId. The null event and the null error
    // message leave out their keys, and the error object holds its type alone.
    f.sink->append(QStringLiteral("inject"), QStringLiteral("warning"), QStringLiteral("m"), QString(), {},
                   std::nullopt, QStringLiteral("InjectError"), QString());

    const QStringList lines = f.dayLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(
        lines[0],
        QStringLiteral(
            R"({"build":"1.4.0 (212) git:3f2a9c1","eventId":"00000000-0000-4000-8000-000000000001","level":"notice",)"
            R"("logger":"settings","message":"plain","pid":4242,"service":"wort-funk","ts":"2026-12-12T03:54:47.123Z","v":2})"));
    // Quotes in the message are escaped, while the slash and the ü stand as they are, in UTF-8.
    EXPECT_EQ(
        lines[1],
        QString::fromUtf8(
            R"({"build":"1.4.0 (212) git:3f2a9c1","durationMs":0,"error":{"message":"timeout","type":"STTError"},)"
            R"("event":"transcribe.dictation.end","eventId":"00000000-0000-4000-8000-000000000002","level":"info",)"
            R"("logger":"transcribe","message":"done \"ok\" / ü","meta":{"audioMs":"1200","engine":"whisper"},)"
            R"("pid":4242,"service":"wort-funk","sessionId":"a1b2c3d4-0000-4000-8000-00000000abcd",)"
            R"("ts":"2026-12-12T03:54:47.123Z","v":2})"));
    EXPECT_EQ(
        lines[2],
        QStringLiteral(
            R"({"build":"1.4.0 (212) git:3f2a9c1","error":{"type":"InjectError"},)"
            R"("eventId":"00000000-0000-4000-8000-000000000003","level":"warning","logger":"inject","message":"m",)"
            R"("pid":4242,"service":"wort-funk","ts":"2026-12-12T03:54:47.123Z","v":2})"));
}

// Checks the folder rather than a file: as long as records are dropped, not even the logs folder
// may be created.
TEST(AppLogFileSink, DropsRecordsUntilConfiguredOnAndWhileOff) {
    SinkFixture f;
    f.sink->append(QStringLiteral("lifecycle"), QStringLiteral("info"), QStringLiteral("before configure"));
    f.sink->flush();
    EXPECT_FALSE(QFileInfo::exists(f.logsDir));

    f.sink->configure(false, 7);
    f.sink->append(QStringLiteral("lifecycle"), QStringLiteral("info"), QStringLiteral("while off"));
    f.sink->flush();
    EXPECT_FALSE(QFileInfo::exists(f.logsDir));

    f.sink->configure(true, 7);
    f.sink->append(QStringLiteral("lifecycle"), QStringLiteral("info"), QStringLiteral("on"));
    // One line, not three: the two earlier records were discarded, not held back until the sink
    // was switched on.
    EXPECT_EQ(f.dayLines().size(), 1);
}

// Appends far faster than a line-by-line check could, then relies on a single flush. The exact
// count shows that nothing was lost, and the last message, 499, that the final record queued is
// also the last in the file.
TEST(AppLogFileSink, FlushWaitsForEveryQueuedRecord) {
    SinkFixture f;
    f.sink->configure(true, 14);
    for (int i = 0; i < 500; ++i) {
        f.sink->append(QStringLiteral("lifecycle"), QStringLiteral("info"), QString::number(i));
    }
    f.sink->flush();
    const QStringList lines = f.dayLines();
    ASSERT_EQ(lines.size(), 500);
    EXPECT_TRUE(lines.last().contains(QStringLiteral("\"message\":\"499\"")));
}

// Fills one day file in two stages: ordinary records up to the cap, then errors into the reserve
// above it. It builds its own sink because the fixture's has no small limits, and borrows only the
// folder and the clock.
TEST(AppLogFileSink, ADayFileStopsAtItsCapWithOneNoteAndKeepsErrorsWithinTheReserve) {
    SinkFixture f;
    constexpr qint64 cap = 8192;
    constexpr qint64 reserve = 2048;
    const auto sink = AppLogFileSink::create({f.logsDir, QStringLiteral("b"), 1, [&f] { return f.now; }, {}},
                                             {cap, reserve});
    sink->configure(true, 14);
    const QString day = f.logsDir + QStringLiteral("/wortfunk-2026-12-12.jsonl");
    const auto lines = [&] {
        sink->flush();
        return QString::fromUtf8(test::TempDir::read(day)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    // One such record takes about 260 bytes, so some 31 of the 500 fit into 8192. The bounds of 10
    // and 100 below leave room for changes to the record format.
    for (int i = 0; i < 500; ++i) {
        sink->append(QStringLiteral("egress-api"), QStringLiteral("warning"), QStringLiteral("rate limited"),
                     QStringLiteral("egressApi.rateLimit.deny"),
                     {{QStringLiteral("remoteHost"), QStringLiteral("::1")}});
    }
    QStringList written = lines();
    ASSERT_GT(written.size(), 10);
    EXPECT_LT(written.size(), 100);
    EXPECT_TRUE(written.last().contains(QStringLiteral("\"event\":\"logging.file.capReached\"")))
        << written.last().toStdString();
    EXPECT_EQ(written.filter(QStringLiteral("logging.file.capReached")).size(), 1);
    // The note about the cap is written once the cap is reached, so it may itself lie beyond it.
    // Its bytes and its newline are taken off before the comparison.
    EXPECT_LE(QFileInfo(day).size() - written.last().toUtf8().size() - 1, cap);

    // Errors still go in, up to the reserve; chatter stays out.
    for (int i = 0; i < 100; ++i) {
        // Odd turns give 50 errors, even turns 50 infos. At about 190 bytes each, the errors need
        // more than the 2048 bytes of reserve, so the upper limit is really put to the test.
        sink->append(QStringLiteral("history"), i % 2 ? QStringLiteral("error") : QStringLiteral("info"),
                     QStringLiteral("append failed"));
    }
    written = lines();
    EXPECT_GT(written.filter(QStringLiteral("\"level\":\"error\"")).size(), 2);
    EXPECT_TRUE(written.filter(QStringLiteral("\"level\":\"info\"")).isEmpty());
    EXPECT_EQ(written.filter(QStringLiteral("logging.file.capReached")).size(), 1);
    // Growing past the cap proves that errors used the reserve; the next check holds the total to
    // 8192 + 2048 = 10240 bytes, note included.
    EXPECT_GT(QFileInfo(day).size(), cap);
    EXPECT_LE(QFileInfo(day).size(), cap + reserve);

    // The next day has a file and an allowance of its own.
    f.now += std::chrono::hours(24);
    sink->append(QStringLiteral("lifecycle"), QStringLiteral("info"), QStringLiteral("a new day"));
    sink->flush();
    EXPECT_TRUE(
        QString::fromUtf8(test::TempDir::read(f.logsDir + QStringLiteral("/wortfunk-2026-12-13.jsonl")))
            .contains(QStringLiteral("a new day")));
}

// Records an outside peer causes may take only their share of the day; the
// room the day's other records need stays theirs.
TEST(AppLogFileSink, OutsideCausedRecordsStopAtTheirShareAndLeaveTheRestToOthers) {
    SinkFixture f;
    constexpr qint64 cap = 16384;
    constexpr qint64 share = 2048;
    const auto sink = AppLogFileSink::create({f.logsDir, QStringLiteral("b"), 1, [&f] { return f.now; }, {}},
                                             {cap, 1024, share});
    sink->configure(true, 14);
    const QString day = f.logsDir + QStringLiteral("/wortfunk-2026-12-12.jsonl");
    const auto lines = [&] {
        sink->flush();
        return QString::fromUtf8(test::TempDir::read(day)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    // Uses appendOutsideCaused, the call that marks a record as counting against the share. The
    // remainder keeps the last part of the address between 0 and 249.
    const auto refuse = [&](int times) {
        for (int i = 0; i < times; ++i) {
            sink->appendOutsideCaused(
                QStringLiteral("egress-api"), QStringLiteral("warning"),
                QStringLiteral("auth denied: invalid token"), QStringLiteral("egressApi.auth.deny"),
                {{QStringLiteral("remoteHost"), QStringLiteral("127.0.0.%1").arg(i % 250)}});
        }
    };
    // At about 275 bytes a record, roughly seven of the thousand fit into the share of 2048.
    refuse(1000);
    QStringList written = lines();
    const qsizetype refusals = written.filter(QStringLiteral("egressApi.auth.deny")).size();
    EXPECT_GT(refusals, 2);
    EXPECT_LT(refusals, 20);
    EXPECT_EQ(written.filter(QStringLiteral("logging.file.outsideShareReached")).size(), 1);
    // As with the cap, the closing note may go beyond the limit, so its length and newline are
    // allowed on top.
    EXPECT_LE(QFileInfo(day).size(), share + written.last().toUtf8().size() + 1);

    // The others fill the rest of the day up to the cap; more refusals stay out.
    for (int i = 0; i < 200; ++i) {
        // 200 records of about 195 bytes come to some 39000, well over the cap, so the cap note
        // must appear during this loop. The refusals mixed in must neither get in nor take room
        // from these records.
        sink->append(QStringLiteral("egress-api"), QStringLiteral("info"), QStringLiteral("history served"));
        refuse(5);
    }
    written = lines();
    EXPECT_GT(written.filter(QStringLiteral("history served")).size(), 50);
    // Compared with the number counted before the loop: a share once used up stays closed for the
    // day, even while the file has room left.
    EXPECT_EQ(written.filter(QStringLiteral("egressApi.auth.deny")).size(), refusals);
    EXPECT_EQ(written.filter(QStringLiteral("logging.file.outsideShareReached")).size(), 1);
    EXPECT_EQ(written.filter(QStringLiteral("logging.file.capReached")).size(), 1);

    // A new day gives them a share again.
    f.now += std::chrono::hours(24);
    refuse(1);
    sink->flush();
    EXPECT_TRUE(
        QString::fromUtf8(test::TempDir::read(f.logsDir + QStringLiteral("/wortfunk-2026-12-13.jsonl")))
            .contains(QStringLiteral("egressApi.auth.deny")));
}

// The date in the file name and the date in the timestamp differ for this instant, so a sink that
// used one zone for both would fail here. With the process in UTC, the file would be named after
// the 11th.
TEST(AppLogFileSink, DayFileFollowsLocalTimeWhileTimestampIsUtc) {
    // The test runs with TZ=Europe/Berlin: 23:30 UTC on the 11th is 00:30 on the 12th.
    SinkFixture f;
    f.now = Clock::time_point(1'797'031'800'000ms); // 2026-12-11T23:30:00.000Z
    f.sink->configure(true, 14);
    f.sink->append(QStringLiteral("lifecycle"), QStringLiteral("info"), QStringLiteral("midnight"));
    const QStringList lines = f.dayLines(QStringLiteral("wortfunk-2026-12-12.jsonl"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\"ts\":\"2026-12-11T23:30:00.000Z\"")));
}

// Goes by modification time and ending: other-name.jsonl is removed although it lacks the usual
// prefix, while a hidden file, a .gz archive and a text file stay however old they are.
TEST(AppLogFileSink, PurgeRemovesOnlyOldJsonlFiles) {
    SinkFixture f;
    // The files get their ages from the real clock, so the sink must run on it too; with kNoon the
    // ages would be wrong.
    f.now = Clock::now();
    const auto touch = [&](const QString& name, int daysOld) {
        const QString path = f.dir.write(QStringLiteral("logs/") + name, "x\n");
        QFile file(path);
        // setFileTime works only on an open file, hence the open without any write.
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-daysOld),
                                     QFileDevice::FileModificationTime));
    };
    touch(QStringLiteral("wortfunk-old.jsonl"), 8);
    touch(QStringLiteral("wortfunk-recent.jsonl"), 6);
    touch(QStringLiteral("other-name.jsonl"), 8);
    touch(QStringLiteral("notes.txt"), 30);
    touch(QStringLiteral(".hidden.jsonl"), 30);
    touch(QStringLiteral("archive.jsonl.gz"), 30);

    f.sink->configure(true, 7);
    // Listed without a flush, so the purge has to be finished when configure returns. Hidden files
    // are left out of a listing unless asked for.
    QStringList left = QDir(f.logsDir).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{".hidden.jsonl", "archive.jsonl.gz", "notes.txt", "wortfunk-recent.jsonl"}));

    // Retention below one day keeps files for one day.
    touch(QStringLiteral("yesterday-ish.jsonl"), 0);
    f.sink->configure(true, 0);
    EXPECT_TRUE(QFileInfo::exists(f.logsDir + QStringLiteral("/yesterday-ish.jsonl")));
    EXPECT_FALSE(QFileInfo::exists(f.logsDir + QStringLiteral("/wortfunk-recent.jsonl")));
}

// A regular file stands where the parent folder should be, so creating the logs folder must fail.
// Five lost records give one report in the system log, as the sink mutes itself after the first
// failure.
TEST(AppLogFileSink, WriteFailureIsReportedOncePerConfigure) {
    test::TempDir dir;
    const QString blocker = dir.write(QStringLiteral("not-a-folder"), "file in the way");
    auto sink =
        AppLogFileSink::create({blocker + QStringLiteral("/logs"), QStringLiteral("unknown"), 1, {}, {}});
    test::LogCapture capture;
    sink->configure(true, 14);
    for (int i = 0; i < 5; ++i) {
        sink->append(QStringLiteral("lifecycle"), QStringLiteral("info"), QStringLiteral("lost"));
    }
    sink->flush();
    auto reports = capture.lines(QStringLiteral("de.talvik.wort-funk.lifecycle"));
    ASSERT_EQ(reports.size(), 1u);
    // Only the start and end are compared; the part between them describes the failure and is not
    // pinned.
    EXPECT_TRUE(reports[0].message.startsWith(QStringLiteral("AppLogFileSink createDirectory failed: ")));
    EXPECT_TRUE(reports[0].message.endsWith(QStringLiteral(" — file sink muted until next configure()")));

    sink->configure(true, 14);
    sink->append(QStringLiteral("lifecycle"), QStringLiteral("info"), QStringLiteral("lost again"));
    sink->flush();
    // The capture was not cleared, so 2 means one further report: configure lifts the mute, and
    // the next failure is reported again.
    EXPECT_EQ(capture.lines(QStringLiteral("de.talvik.wort-funk.lifecycle")).size(), 2u);
}

// What may stand at the day's name: a named pipe (with or without a reader),
// a folder, a link to a device, a link to nothing. None is opened or waited
// on: each is set aside as "<name>.bak-v-1", the record goes into a new
// regular file, and a flush (the quit's) returns. A link to a regular file of
// the user's is appended to through the link.
TEST(AppLogFileSink, TheDayFileIsAppendedToOnlyWhenItIsARegularFile) {
    const QString day = QStringLiteral("wortfunk-2026-12-12.jsonl");
    // Each plant function puts its obstacle at path and returns whether that worked. The second
    // argument is a separate folder for link targets, so writes that went through a link can be
    // seen there.
    struct Case {
        const char* name;
        mode_t type; // at "<day>.bak-v-1"; 0: nothing set aside
        std::function<bool(const QString& path, const QString& elsewhere)> plant;
    };
    const auto symlinkTo = [](const QString& target, const QString& path) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
    };
    const Case cases[] = {
        {"named pipe", S_IFIFO,
         [](const QString& path, const QString&) {
             return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
         }},
        {"folder", S_IFDIR, [](const QString& path, const QString&) { return QDir().mkpath(path); }},
        {"link to /dev/zero", S_IFLNK,
         [&](const QString& path, const QString&) { return symlinkTo(QStringLiteral("/dev/zero"), path); }},
        {"link to nothing", S_IFLNK,
         [&](const QString& path, const QString& elsewhere) {
             return symlinkTo(elsewhere + QStringLiteral("/gone.jsonl"), path);
         }},
        {"link to a file of the user's", 0,
         [&](const QString& path, const QString& elsewhere) {
             // The three bytes may sit in QFile's buffer until the object is destroyed at the end
             // of this lambda, which is before the sink runs.
             QFile file(elsewhere + QStringLiteral("/kept.jsonl"));
             return file.open(QIODevice::WriteOnly) && file.write("{}\n") == 3 &&
                    symlinkTo(file.fileName(), path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SinkFixture f;
        test::TempDir elsewhere;
        // The sink has not written yet, so the folder is made here for the obstacle to stand in.
        ASSERT_TRUE(QDir().mkpath(f.logsDir));
        const QString path = f.logsDir + QLatin1Char('/') + day;
        ASSERT_TRUE(c.plant(path, elsewhere.path()));
        // A pipe with a reader would take the records; one without would
        // hold a blocking open for good.
        const int reader =
            c.type == S_IFIFO ? ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                              : -1;
        f.sink->configure(true, 14);
        f.sink->append(QStringLiteral("lifecycle"), QStringLiteral("notice"), QStringLiteral("kept"));

        const QStringList lines = f.dayLines();
        if (reader >= 0) {
            char byte = 0;
            // Zero means end of file: the pipe is empty and no writer has it open. A byte would
            // give 1, and a writer still holding it would give -1.
            EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing went into the pipe";
            ::close(reader);
        }
        if (c.type == 0) {
            EXPECT_EQ(QFileInfo(path).isSymLink(), true);
            // Reads the target directly: the old content must still come first, with the new
            // record after it.
            const QByteArray kept = test::TempDir::read(elsewhere.file(QStringLiteral("kept.jsonl")));
            EXPECT_TRUE(kept.startsWith("{}\n") && kept.contains("\"message\":\"kept\""));
            EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".bak-v-1")));
            continue;
        }
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(QStringLiteral("\"message\":\"kept\"")));
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        struct stat info {};
        // lstat looks at the link itself. Following it would report the type of /dev/zero, or fail
        // for the link to nothing.
        ASSERT_EQ(::lstat(QFile::encodeName(path + QStringLiteral(".bak-v-1")).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.type);
        // For the link to nothing this shows that no gone.jsonl was created through the link.
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    }
}

// Leaves clock and id generator empty, so the sink uses its own. The day is then not known
// beforehand, and the file is found by its ending.
TEST(AppLogFileSink, EventIdsAreUniqueWithTheRealGenerator) {
    test::TempDir dir;
    auto sink = AppLogFileSink::create({dir.path(), QStringLiteral("x"), 1, {}, {}});
    sink->configure(true, 14);
    sink->append(QStringLiteral("a"), QStringLiteral("info"), QStringLiteral("one"));
    sink->append(QStringLiteral("a"), QStringLiteral("info"), QStringLiteral("two"));
    sink->flush();
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.jsonl")});
    ASSERT_EQ(files.size(), 1);
    const QList<QByteArray> lines = test::TempDir::read(dir.file(files[0])).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    // "eventId": with its colon has 10 characters and a quoted UUID 38, so 48 covers key and value
    // exactly.
    const auto idOf = [](const QByteArray& line) { return line.mid(line.indexOf("\"eventId\":"), 48); };
    EXPECT_NE(idOf(lines[0]), idOf(lines[1]));
}

// The commit id is cut to seven characters, 3f2a9c1d00e to 3f2a9c1, and a shorter one is kept
// whole. Parts are trimmed, and one that is blank or empty counts as missing; with none left the
// label is "unknown".
TEST(AppLogFileSink, BuildLabelLeavesOutMissingParts) {
    struct Case {
        std::optional<QString> shortVersion, build, sha;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("1.4.0"), QStringLiteral("212"), QStringLiteral("3f2a9c1d00e"),
         QStringLiteral("1.4.0 (212) git:3f2a9c1")},
        {QStringLiteral(" 1.4.0\t"), std::nullopt, std::nullopt, QStringLiteral("1.4.0")},
        {std::nullopt, std::nullopt, QStringLiteral("abc"), QStringLiteral("git:abc")},
        {QStringLiteral("  "), QString(), QString(), QStringLiteral("unknown")},
        {std::nullopt, std::nullopt, std::nullopt, QStringLiteral("unknown")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppLogFileSink::makeBuildLabel(c.shortVersion, c.build, c.sha), c.expected);
    }
}

} // namespace
} // namespace wf
