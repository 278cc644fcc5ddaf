#include "Foundation/AtomicFile.h"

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

QStringList namesIn(const QString& folder) {
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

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
    const QStringList users{QStringLiteral("lexicon.json.backup"), QStringLiteral("lexicon.json.AbCdEf"),
                            QStringLiteral(".lexicon.json.wf-tmp-AbCdE"),
                            QStringLiteral("lexicon.json.wf-tmp-AbCdEf")};
    for (const QString& name : users) {
        dir.write(name, "mine");
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0};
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
    ASSERT_EQ(afterCrash.size(), users.size() + 2) << afterCrash.join(u' ').toStdString();

    const QStringList removed = AtomicFile::removeStaleTemporaries(target);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_TRUE(removed[0].startsWith(QStringLiteral(".lexicon.json.wf-tmp-"))) << removed[0].toStdString();
    QStringList expected = users;
    expected << QStringLiteral("lexicon.json");
    expected.sort();
    EXPECT_EQ(namesIn(dir.path()), expected);
    EXPECT_EQ(test::TempDir::read(target), QByteArray("{\"old\":true}"));
    for (const QString& name : users) {
        EXPECT_EQ(test::TempDir::read(dir.file(name)), QByteArray("mine")) << name.toStdString();
    }
}

TEST(AtomicFile, ReplacesTheContentKeepingModeAndLinksAndLeavesNothingBeside) {
    test::TempDir dir;
    const mode_t mask = ::umask(022);
    ::umask(mask);

    const QString fresh = dir.file(QStringLiteral("new.json"));
    ASSERT_TRUE(AtomicFile::write(fresh, "1"));
    EXPECT_EQ(modeOf(fresh), 0666 & ~mask);

    const QString kept = dir.write(QStringLiteral("kept.json"), "old");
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

    // A folder is never replaced.
    const QString folder = dir.file(QStringLiteral("folder.json"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(AtomicFile::write(folder, "x"));
    EXPECT_TRUE(QFileInfo(folder).isDir());

    EXPECT_EQ(namesIn(dir.path()), (QStringList{QStringLiteral("export.json"), QStringLiteral("folder.json"),
                                                QStringLiteral("kept.json"), QStringLiteral("lexicon.json"),
                                                QStringLiteral("new.json"), QStringLiteral("real")}));
    EXPECT_EQ(namesIn(dir.file(QStringLiteral("real"))), QStringList{QStringLiteral("lexicon.json")});
}

} // namespace
} // namespace wf
