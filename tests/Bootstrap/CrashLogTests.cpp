/*
 * Prepares the fast-abort log from different starting sizes and checks whether it stays or moves
 * to the ".1" file beside it. A table of cases drives one parameterised test, which sets up the
 * files, makes the call and then looks at the folder. A separate test checks the form of the
 * timestamp.
 */
#include "Bootstrap/AppShutdownManager.h"
#include "Foundation/Paths.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

namespace wf {
namespace {

// A missing file reads as an empty array, which the rotation test uses to expect "no older log".
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct RotationCase {
    const char* name;
    // nullopt writes no log at all, while 0 writes an empty one.
    std::optional<qint64> logBytes;
    bool withOlder;
    bool rotates;
};

class CrashLogRotationTest : public ::testing::TestWithParam<RotationCase> {};

TEST_P(CrashLogRotationTest, RotatesOnlyALogOverOneMebibyte) {
    const RotationCase& c = GetParam();
    test::ScopedXdgHome xdg;
    const QString folder = Paths::crashLogDir();
    const QString log = folder + QStringLiteral("/fastabort.log");
    const QString older = folder + QStringLiteral("/fastabort.log.1");
    if (c.logBytes) {
        writeBytes(log, QByteArray(*c.logBytes, 'a'));
    }
    if (c.withOlder) {
        writeBytes(older, "older\n");
    }

    // With noLog and no older file nothing is written beforehand, so the folder must be there
    // without writeBytes having made it.
    EXPECT_EQ(AppShutdownManager::prepareFastAbortLog(), log);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    if (c.rotates) {
        EXPECT_FALSE(QFile::exists(log));
        // The size also shows replacement, not appending: in overReplacesOlder the result is
        // 1,048,577 bytes, without the 6 bytes of "older\n".
        EXPECT_EQ(QFileInfo(older).size(), *c.logBytes);
    } else {
        EXPECT_EQ(QFile::exists(log), c.logBytes.has_value());
        if (c.logBytes) {
            EXPECT_EQ(QFileInfo(log).size(), *c.logBytes);
        }
        EXPECT_EQ(readAll(older), c.withOlder ? QByteArray("older\n") : QByteArray());
    }
}

// The limit itself does not rotate: 1,048,576 bytes (1024 * 1024) stay, one byte more moves.
INSTANTIATE_TEST_SUITE_P(Sizes, CrashLogRotationTest,
                         ::testing::Values(RotationCase{"noLog", std::nullopt, false, false},
                                           RotationCase{"empty", 0, true, false},
                                           RotationCase{"exactlyOneMebibyte", 1'048'576, true, false},
                                           RotationCase{"oneByteOver", 1'048'577, false, true},
                                           RotationCase{"overReplacesOlder", 1'048'577, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrashLogTest, TimestampIsAnInternetDateTimeInUtc) {
    // The pattern leaves no room for fractions of a second or an offset such as +02:00.
    static const QRegularExpression format(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    EXPECT_TRUE(format.match(AppShutdownManager::iso8601Timestamp()).hasMatch())
        << AppShutdownManager::iso8601Timestamp().toStdString();
}

} // namespace
} // namespace wf
