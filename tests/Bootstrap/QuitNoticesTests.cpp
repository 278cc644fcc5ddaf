// What a quit leaves for the next start: written at the quit's end, said
// once as a banner (after the one standing then), and a file that is not such
// a report is moved aside without a word on screen.
#include "support/TempDir.h"

#include "Bootstrap/QuitNotices.h"
#include "UI/Components/EngineFeedback.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

namespace wf {
namespace {

// The saved file lies in the test's own folder. presentSaved takes no options, so the tests hand
// it the same path again.
QuitNotices::Options quiet(const QString& file) {
    QuitNotices::Options options;
    options.windows = false;
    options.savedFile = file;
    return options;
}

// Follows a report through its whole life: two notices are told, conclude writes them, and
// presentSaved turns them into one banner and removes the file.
TEST(QuitNotices, WhatTheLastQuitLeftIsSaidOnceAfterTheBannerStandingThen) {
    test::TempDir dir;
    const QString file = dir.file(QStringLiteral("state/quit-report.json"));
    {
        QuitNotices notices(quiet(file));
        // Of the texts given here, only the third argument is expected again at the next start;
        // the last one says whether something was lost for good.
        notices.tell(QStringLiteral("Wortfunk wurde beendet"), QStringLiteral("jetzt"),
                     QStringLiteral("1 Diktat wurde beim letzten Beenden abgebrochen."), false);
        notices.tell(
            QStringLiteral("Verlauf wird nicht gespeichert"), QStringLiteral("jetzt auch"),
            QStringLiteral("1 Verlaufseintrag konnte beim letzten Beenden nicht gespeichert werden."), true);
        notices.conclude();
    }
    ASSERT_TRUE(QFile::exists(file));

    EngineFeedback feedback;
    // This banner is already standing when the report is read, so the report's banner has to wait
    // until it is dismissed.
    feedback.show(QStringLiteral("Schlüsselbund gesperrt"), EngineBanner::Kind::error, std::nullopt,
                  std::nullopt, false);
    QuitNotices::presentSaved(feedback, file);
    EXPECT_FALSE(QFile::exists(file)) << "said once";
    ASSERT_TRUE(feedback.banner());
    EXPECT_EQ(feedback.banner()->message, QStringLiteral("Schlüsselbund gesperrt")) << "not pushed away";
    feedback.dismiss();
    ASSERT_TRUE(feedback.banner());
    EXPECT_EQ(feedback.banner()->message, QuitNotices::nextStartTitle());
    // Both lines arrive in the order they were told, joined by a space into one detail text.
    EXPECT_EQ(feedback.banner()->detail,
              QStringLiteral("1 Diktat wurde beim letzten Beenden abgebrochen. 1 Verlaufseintrag konnte beim "
                             "letzten Beenden nicht gespeichert werden."));
    // One notice was told with false and one with true; a single loss is enough to make the whole
    // banner an error.
    EXPECT_EQ(feedback.banner()->kind, EngineBanner::Kind::error) << "something is gone for good";

    // With the file gone, a further start finds nothing to show, and the missing file is no error.
    EngineFeedback nextStart;
    QuitNotices::presentSaved(nextStart, file);
    EXPECT_FALSE(nextStart.banner());
}

TEST(QuitNotices, NothingCutShortOrLostLeavesNothingForTheNextStart) {
    test::TempDir dir;
    const QString file = dir.file(QStringLiteral("quit-report.json"));
    QuitNotices notices(quiet(file));
    // This stands for a quit that has nothing to report, so conclude must not leave even an empty
    // report behind.
    notices.nothingLeft();
    notices.conclude();
    EXPECT_FALSE(QFile::exists(file));
}

// A link put at the report's name while the application runs, to a device or
// to another user's file: the quit sets it aside and writes its report into a
// regular file of its own; nothing reaches the link's target.
TEST(QuitNotices, ALinkPutAtTheReportWhileRunningIsSetAsideNotWrittenThrough) {
    test::TempDir elsewhere;
    const QString theirs = elsewhere.write(QStringLiteral("theirs.json"), "theirs");
    // Giving a file to another user normally needs root. Without that right the call fails, and
    // the loop below runs with the device alone.
    const bool otherUser = ::chown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0;
    QStringList targets{QStringLiteral("/dev/zero")};
    if (otherUser) {
        targets << theirs;
    }
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        test::TempDir dir;
        const QString file = dir.file(QStringLiteral("quit-report.json"));
        QuitNotices notices(quiet(file));
        notices.tell(QStringLiteral("Wortfunk wurde beendet"), QStringLiteral("jetzt"),
                     QStringLiteral("1 Diktat wurde beim letzten Beenden abgebrochen."), false);
        // The link appears after tell and before conclude, so looking at the path any earlier than
        // the final write would miss it.
        ASSERT_TRUE(QFile::link(target, file));
        notices.conclude();

        EXPECT_FALSE(QFileInfo(file).isSymLink());
        EXPECT_TRUE(test::TempDir::read(file).contains("abgebrochen"));
        // The link itself was renamed, not followed: under its new name it still points to the
        // same target.
        EXPECT_EQ(QFileInfo(file + QStringLiteral(".bak-v-1")).symLinkTarget(), target);
    }
    EXPECT_EQ(test::TempDir::read(theirs), QByteArray("theirs"));
}

// Each content breaks the expected form in one way, and each must end the same: no banner, the
// original name free again, and exactly one backup with unchanged bytes.
TEST(QuitNotices, AFileThatIsNotAReportIsMovedAsideAndSaysNothing) {
    const QByteArray longLine(2000, 'x');
    // The first entry is cut off in the middle of a string, as a partly written file would be. The
    // empty line consists of two spaces, so testing for zero length wouldn't catch it. Nine lines
    // and 2000 characters both lie above what a report may hold.
    const std::vector<std::pair<const char*, QByteArray>> cases{
        {"no JSON", "{\"schemaVersion\":1,\"lines\":[\"abgebr"},
        {"a later version", "{\"schemaVersion\":2,\"lines\":[\"Text\"]}"},
        {"no version", "{\"lines\":[\"Text\"]}"},
        {"a line that is no text", "{\"schemaVersion\":1,\"lines\":[5]}"},
        {"no lines", "{\"schemaVersion\":1,\"lines\":[]}"},
        {"an empty line", "{\"schemaVersion\":1,\"lines\":[\"  \"]}"},
        {"nine lines",
         "{\"schemaVersion\":1,\"lines\":[\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"g\",\"h\",\"i\"]}"},
        {"a line of 2000 characters", "{\"schemaVersion\":1,\"lines\":[\"" + longLine + "\"]}"},
        {"a loss flag that is no flag", "{\"schemaVersion\":1,\"lines\":[\"Text\"],\"lost\":\"ja\"}"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const QString file = dir.write(QStringLiteral("quit-report.json"), bytes);
        EngineFeedback feedback;
        QuitNotices::presentSaved(feedback, file);
        EXPECT_FALSE(feedback.banner());
        EXPECT_FALSE(QFile::exists(file));
        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("quit-report.json.bak-v*")}, QDir::Files);
        // Has to be an ASSERT, because front() on an empty list is undefined.
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(test::TempDir::read(dir.file(aside.front())), bytes) << "kept as it was";
    }
}

} // namespace
} // namespace wf
