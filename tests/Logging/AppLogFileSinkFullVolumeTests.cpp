// The JSON-lines log on a real volume that runs full (scripts/with-small-volume):
// one line when it mutes, one when it writes again, and no record cut in half.
#include "Logging/AppLogFileSink.h"

#include "support/LogCapture.h"
#include "support/SmallVolume.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(AppLogFileSinkFullVolume, MutesWithOneLineResumesWithOneAndLeavesNoHalfRecord) {
    test::SmallVolume volume;
    // Without the script there is no small volume to fill, and the test has to stop before it
    // writes anything.
    ASSERT_FALSE(volume.path().isEmpty()) << "run under scripts/with-small-volume";
    const QString logsDir = volume.file(QStringLiteral("logs"));
    auto sink = AppLogFileSink::create({logsDir, QStringLiteral("unknown"), 1, {}, {}});
    sink->configure(true, 14);
    test::LogCapture capture;
    // Returns the lines captured so far, not only new ones, so the expected size grows from 1 to 2
    // to 3 through the test.
    const auto lifecycleLines = [&] {
        return capture.lines(QStringLiteral("de.talvik.wort-funk.lifecycle"));
    };

    sink->append(QStringLiteral("lifecycle"), QStringLiteral("info"), QStringLiteral("before"));
    // The first record must be on the disk before the volume is filled, or it would be lost with
    // the large ones.
    sink->flush();
    ASSERT_TRUE(volume.fill());
    // Larger than what is left of the file's last page: the disk takes part of it.
    const QString large = QStringLiteral("x").repeated(6000);
    // The first failure mutes the sink and the others are dropped while it is muted. All four give
    // a single line here and are counted together in the "4 record(s) lost" below.
    for (int i = 0; i < 4; ++i) {
        sink->append(QStringLiteral("lifecycle"), QStringLiteral("info"), large);
    }
    sink->flush();
    auto lines = lifecycleLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, QStringLiteral("AppLogFileSink write failed: No space left on device — file "
                                               "sink muted until next configure()"));

    volume.makeRoom();
    // Room on the volume is enough for writing to resume; configure() is not called again. The
    // record that finds the room is kept as well.
    sink->append(QStringLiteral("lifecycle"), QStringLiteral("info"), QStringLiteral("after"));
    sink->append(QStringLiteral("lifecycle"), QStringLiteral("info"), QStringLiteral("after again"));
    sink->flush();
    lines = lifecycleLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].message, QStringLiteral("AppLogFileSink writes again; 4 record(s) lost while muted"));

    QFile file(logsDir + QLatin1Char('/') + AppLogFileSink::dayFileName(std::chrono::system_clock::now()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList messages;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Splitting at the newline leaves an empty piece behind the last record.
        if (line.isEmpty()) {
            continue;
        }
        const QJsonDocument record = QJsonDocument::fromJson(line);
        // A remnant of a large record would show up here as a line that is not valid JSON. Only 80
        // bytes are printed, since such a line can run to thousands.
        ASSERT_TRUE(record.isObject()) << line.left(80).toStdString();
        messages << record.object().value(QStringLiteral("message")).toString();
    }
    EXPECT_EQ(messages, (QStringList{QStringLiteral("before"), QStringLiteral("after"),
                                     QStringLiteral("after again")}));

    // A later failure is reported afresh.
    ASSERT_TRUE(volume.fill());
    sink->append(QStringLiteral("lifecycle"), QStringLiteral("info"), large);
    sink->flush();
    EXPECT_EQ(lifecycleLines().size(), 3u);
}

} // namespace
} // namespace wf
