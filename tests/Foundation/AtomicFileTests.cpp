/*
 * Checks atomic file replacement and owner-only folders against a real file system. Each test
 * builds its entries in a temporary folder, runs the operation, then compares contents, permission
 * bits and complete folder listings. The listings are what show that no temporary or stray backup
 * stays behind. Two tests change the umask, which belongs to the whole process, so they restore
 * the old value, and the steps whose resulting modes matter have to stay between the two calls.
 */
#include "Foundation/AtomicFile.h"
#include "Foundation/PrivateFiles.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wf {
namespace {

// Hidden entries must be listed because the temporaries begin with a dot, and System adds links
// that lead nowhere. Sorting lets callers compare against a fixed list.
QStringList namesIn(const QString& folder) {
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Uses lstat, so a link is described itself instead of its target. The mask drops the file type
// bits; if the call fails, the failure is reported and the zeroed struct yields 0.
mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// A writer killed between creating its temporary and renaming it (here by
// the file-size limit, in a child process) leaves exactly the file the
// start-up sweep removes; files of the user beside it stay, whatever their
// names look like.
TEST(AtomicFile, TheSweepRemovesWhatAnInterruptedWriteLeftAndNothingElse) {
    test::TempDir dir;
    const QString target = dir.write(QStringLiteral("lexicon.json"), "{\"old\":true}");
    // Near misses of the temporary's name: a different ending, no marker, five characters after
    // the marker instead of six, and no leading dot.
    const QStringList users{QStringLiteral("lexicon.json.backup"), QStringLiteral("lexicon.json.AbCdEf"),
                            QStringLiteral(".lexicon.json.wf-tmp-AbCdE"),
                            QStringLiteral("lexicon.json.wf-tmp-AbCdEf")};
    for (const QString& name : users) {
        dir.write(name, "mine");
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The limits are set in the child alone, so the test process keeps its own. A core size of
        // 0 stops the killed child from dumping core into some folder.
        const rlimit noCore{0, 0};
        // The 65536 byte write crosses the 512 byte limit and raises SIGXFSZ. Its default action
        // kills the process in mid-write; if the signal were ignored, the write would merely
        // return an error and the writer could clean up. Reaching _exit(0) therefore means nothing
        // was interrupted, which the parent checks below.
        const rlimit small{512, 512};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(SIGXFSZ, SIG_DFL);
        ::setrlimit(RLIMIT_FSIZE, &small);
        (void)AtomicFile::write(target, QByteArray(64 * 1024, 'x'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the write was not interrupted";
    const QStringList afterCrash = namesIn(dir.path());
    // Four user files, the target and one temporary make six. Without this check the sweep could
    // pass with nothing to remove.
    ASSERT_EQ(afterCrash.size(), users.size() + 2) << afterCrash.join(u' ').toStdString();

    const QStringList removed = AtomicFile::removeStaleTemporaries(target);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_TRUE(removed[0].startsWith(QStringLiteral(".lexicon.json.wf-tmp-"))) << removed[0].toStdString();
    QStringList expected = users;
    expected << QStringLiteral("lexicon.json");
    expected.sort();
    EXPECT_EQ(namesIn(dir.path()), expected);
    // The killed write never reached its rename, so the old content is still complete.
    EXPECT_EQ(test::TempDir::read(target), QByteArray("{\"old\":true}"));
    for (const QString& name : users) {
        EXPECT_EQ(test::TempDir::read(dir.file(name)), QByteArray("mine")) << name.toStdString();
    }
}

TEST(AtomicFile, ReplacesTheContentKeepingModeAndLinksAndLeavesNothingBeside) {
    test::TempDir dir;
    // A new file is the user's alone, whatever the umask.
    const mode_t mask = ::umask(022);
    // With a umask of 022 an ordinary creation mode of 0666 would end as 0644, so 0600 has to come
    // from the writer.
    const QString fresh = dir.file(QStringLiteral("new.json"));
    ASSERT_TRUE(AtomicFile::write(fresh, "1"));
    ::umask(mask);
    EXPECT_EQ(modeOf(fresh), mode_t(0600));

    const QString kept = dir.write(QStringLiteral("kept.json"), "old");
    // 0640 differs from the 0600 a new file gets, so finding it afterwards shows that the mode was
    // carried over from the replaced file.
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0640), 0);
    ASSERT_TRUE(AtomicFile::write(kept, "new"));
    EXPECT_EQ(test::TempDir::read(kept), QByteArray("new"));
    EXPECT_EQ(modeOf(kept), mode_t(0640));

    const QString exported = dir.file(QStringLiteral("export.json"));
    ASSERT_TRUE(AtomicFile::write(exported, "secret", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(modeOf(exported), mode_t(0600));

    // A link stays a link; its target gets the content.
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("real"))));
    const QString real = dir.write(QStringLiteral("real/lexicon.json"), "old");
    const QString link = dir.file(QStringLiteral("lexicon.json"));
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_TRUE(AtomicFile::write(link, "through the link"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(test::TempDir::read(real), QByteArray("through the link"));

    // A folder is never replaced: it is set aside whole, and the file takes its name.
    const QString folder = dir.file(QStringLiteral("folder.json"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inside")));
    ASSERT_TRUE(AtomicFile::write(folder, "x"));
    EXPECT_EQ(test::TempDir::read(folder), QByteArray("x"));
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("folder.json.bak-v-1/inside"))).isDir());

    EXPECT_EQ(namesIn(dir.path()), (QStringList{QStringLiteral("export.json"), QStringLiteral("folder.json"),
                                                QStringLiteral("folder.json.bak-v-1"),
                                                QStringLiteral("kept.json"), QStringLiteral("lexicon.json"),
                                                QStringLiteral("new.json"), QStringLiteral("real")}));
    // The content went through the link into this folder, so it too must hold no temporary or
    // backup.
    EXPECT_EQ(namesIn(dir.file(QStringLiteral("real"))), QStringList{QStringLiteral("lexicon.json")});
}

// Folders made private whatever the umask; an older tree tightened without
// touching what a link below it points at.
TEST(PrivateFiles, FoldersAreMadeAndTightenedForTheOwnerOnly) {
    test::TempDir dir;
    const QString outside = dir.write(QStringLiteral("outside/shared.txt"), "shared");
    // Tightening would turn 0644 into 0600, so an unchanged mode at the end shows the link was not
    // followed.
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0644), 0);

    const mode_t mask = ::umask(022);
    const QString existing = dir.file(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(existing));
    const QString deep = existing + QStringLiteral("/Wortfunk/logs");
    EXPECT_TRUE(PrivateFiles::makeFolder(deep));
    EXPECT_TRUE(PrivateFiles::makeFolder(deep)); // already there: fine
    EXPECT_EQ(modeOf(deep), mode_t(0700));
    EXPECT_EQ(modeOf(existing + QStringLiteral("/Wortfunk")), mode_t(0700));
    EXPECT_EQ(modeOf(existing), 0777 & ~mode_t(022)); // not made here: left alone

    // What an older version left under the umask.
    const QString root = existing + QStringLiteral("/Wortfunk");
    // Written while the umask is still 022, so that the file and the new models folder start out
    // open to others and count as changed below.
    const QString readable = dir.write(QStringLiteral("home/Wortfunk/lexicon.json"), "{}");
    const QString script = dir.write(QStringLiteral("home/Wortfunk/models/tool"), "#!/bin/sh");
    ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0755), 0);
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/models/link.txt")));
    ::umask(mask);

    // Counts the entries whose mode changed. The logs folder is already 0700 and the link is
    // passed over, so neither adds to the 4. The script goes from 0755 to 0700, keeping the
    // owner's execute bit, while the plain file ends at 0600.
    EXPECT_EQ(PrivateFiles::tighten(root), 4); // the root, lexicon.json, models and tool
    EXPECT_EQ(modeOf(root), mode_t(0700));
    EXPECT_EQ(modeOf(readable), mode_t(0600));
    EXPECT_EQ(modeOf(script), mode_t(0700));
    EXPECT_EQ(modeOf(root + QStringLiteral("/models")), mode_t(0700));
    EXPECT_EQ(modeOf(outside), mode_t(0644));
    // A second run finds nothing left to change, and a missing root counts as 0 instead of an
    // error.
    EXPECT_EQ(PrivateFiles::tighten(root), 0);
    EXPECT_EQ(PrivateFiles::tighten(dir.file(QStringLiteral("missing"))), 0);
}

} // namespace
} // namespace wf
