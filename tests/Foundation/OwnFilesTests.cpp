// The one rule for the application's own files: a regular file or a link to
// a regular file of the user's is used (written through, the link stays);
// anything else is set aside with a rename and told, never opened.
#include "Foundation/AtomicFile.h"
#include "Foundation/OwnFiles.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace wf {
namespace {

mode_t typeAt(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

bool symlinkAt(const QString& target, const QString& path) {
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

// What a case plants at the name, in a folder beside it ("elsewhere") when
// it needs a target; false: the case cannot be set up here.
struct Planted {
    const char* name;
    mode_t type;
    std::function<bool(const QString& path, const QString& elsewhere)> plant;
    const char* because; // the clause told to the user
};

const std::vector<Planted>& refusedEntries() {
    static const std::vector<Planted> all{
        {"named pipe", S_IFIFO,
         [](const QString& path, const QString&) {
             return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
         },
         "sie eine benannte Pipe ist"},
        {"folder", S_IFDIR, [](const QString& path, const QString&) { return QDir().mkpath(path); },
         "sie ein Ordner ist"},
        {"link to /dev/zero", S_IFLNK,
         [](const QString& path, const QString&) { return symlinkAt("/dev/zero", path); },
         "sie eine Verknüpfung auf ein Gerät ist"},
        // A device node of the test's own (needs the right to make one).
        {"link to a device node", S_IFLNK,
         [](const QString& path, const QString& elsewhere) {
             const QString node = elsewhere + QStringLiteral("/null");
             return ::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0600, ::makedev(1, 3)) == 0 &&
                    symlinkAt(node, path);
         },
         "sie eine Verknüpfung auf ein Gerät ist"},
        {"dangling link", S_IFLNK,
         [](const QString& path, const QString& elsewhere) {
             return symlinkAt(elsewhere + QStringLiteral("/nothing.json"), path);
         },
         "sie eine Verknüpfung ins Leere ist"},
        // Another user's file (needs the right to give a file away).
        {"link to another user's file", S_IFLNK,
         [](const QString& path, const QString& elsewhere) {
             const QString theirs = elsewhere + QStringLiteral("/theirs.json");
             QFile file(theirs);
             if (!file.open(QIODevice::WriteOnly) || file.write("theirs") != 6) {
                 return false;
             }
             file.close();
             return ::chown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0 &&
                    symlinkAt(theirs, path);
         },
         "sie eine Verknüpfung auf die Datei eines anderen Benutzers ist"},
    };
    return all;
}

// Whatever is planted, a write leaves a regular file with the new content
// at the name, the planted entry beside it as "<name>.bak-v-1" (a link still
// pointing where it pointed), nothing written anywhere else, and one notice.
TEST(OwnFiles, AWriteSetsAsideWhatIsNoFileOfTheUsers) {
    for (const Planted& entry : refusedEntries()) {
        SCOPED_TRACE(entry.name);
        test::TempDir dir;
        test::TempDir elsewhere;
        const QString path = dir.file(QStringLiteral("defaults.json"));
        if (!entry.plant(path, elsewhere.path())) {
            std::cout << "[ skipped  ] " << entry.name << ": cannot be planted here\n";
            continue;
        }
        const QStringList elsewhereBefore = QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::System);
        const QString linkTarget = QFileInfo(path).symLinkTarget();
        OwnFiles::takeNotices();

        ASSERT_TRUE(AtomicFile::write(path, "{\"mine\":true}"));

        EXPECT_EQ(typeAt(path), mode_t(S_IFREG));
        EXPECT_EQ(test::TempDir::read(path), QByteArray("{\"mine\":true}"));
        const QString backup = dir.file(QStringLiteral("defaults.json.bak-v-1"));
        EXPECT_EQ(typeAt(backup), entry.type);
        EXPECT_EQ(QFileInfo(backup).symLinkTarget(), linkTarget);
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::System), elsewhereBefore);
        if (QFileInfo::exists(elsewhere.file(QStringLiteral("theirs.json")))) {
            EXPECT_EQ(test::TempDir::read(elsewhere.file(QStringLiteral("theirs.json"))),
                      QByteArray("theirs"));
        }
        const auto notices = OwnFiles::takeNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].path, path);
        EXPECT_EQ(notices[0].backup, QStringLiteral("defaults.json.bak-v-1"));
        EXPECT_EQ(notices[0].because, QString::fromUtf8(entry.because));
        EXPECT_FALSE(notices[0].notWritten);
    }
}

// A link to a regular file of the user's (a dotfiles manager's) is read and
// written through: the target gets the content in its own folder, the link
// stays, nothing is set aside.
TEST(OwnFiles, ALinkToAFileOfTheUsersIsFollowedBothWays) {
    test::TempDir dir;
    test::TempDir dotfiles;
    const QString target = dotfiles.write(QStringLiteral("wortfunk/settings.json"), "old");
    const QString path = dir.file(QStringLiteral("defaults.json"));
    ASSERT_TRUE(symlinkAt(target, path));
    OwnFiles::takeNotices();

    const OwnFiles::Found found = OwnFiles::inspect(path);
    ASSERT_EQ(found.kind, OwnFiles::Found::Kind::file);
    EXPECT_TRUE(found.throughLink);
    EXPECT_EQ(found.path, QFileInfo(target).canonicalFilePath());
    const int fd = OwnFiles::open(found, O_RDONLY);
    ASSERT_GE(fd, 0);
    char bytes[8] = {};
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 3);
    ::close(fd);
    EXPECT_EQ(QByteArray(bytes), QByteArray("old"));

    ASSERT_TRUE(AtomicFile::write(path, "new"));
    EXPECT_EQ(typeAt(path), mode_t(S_IFLNK));
    EXPECT_EQ(test::TempDir::read(target), QByteArray("new"));
    EXPECT_EQ(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("defaults.json")});
    EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("settings.json")});
    EXPECT_TRUE(OwnFiles::takeNotices().empty());
}

// What takes the name between the look and the open is refused by the open
// itself, at once: a named pipe is not waited on, a link not followed.
TEST(OwnFiles, TheOpenRefusesWhatTookTheNameMeanwhile) {
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("today.jsonl"));
    const OwnFiles::Found missing = OwnFiles::inspect(path);
    ASSERT_EQ(missing.kind, OwnFiles::Found::Kind::missing);

    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_EQ(OwnFiles::open(missing, O_RDONLY), -1);
    EXPECT_EQ(OwnFiles::open(missing, O_WRONLY | O_CREAT | O_APPEND), -1);
    ASSERT_EQ(::unlink(QFile::encodeName(path).constData()), 0);

    const QString other = dir.write(QStringLiteral("other.jsonl"), "x");
    ASSERT_TRUE(symlinkAt(other, path));
    EXPECT_EQ(OwnFiles::open(missing, O_WRONLY | O_CREAT | O_APPEND), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(test::TempDir::read(other), QByteArray("x"));
}

// Setting aside is one rename: a taken backup name gets the next number; a
// file is compared with its older backup only within the given size, so a
// large one costs no read at all.
TEST(OwnFiles, SettingAsideRenamesToTheNextFreeNumber) {
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("lexicon.json"));
    const auto plant = [&](const QByteArray& bytes) { dir.write(QStringLiteral("lexicon.json"), bytes); };

    plant("first");
    EXPECT_EQ(OwnFiles::setAside(path, QStringLiteral(".bak-v-1"), 0),
              QStringLiteral("lexicon.json.bak-v-1"));
    plant("first");
    EXPECT_EQ(OwnFiles::setAside(path, QStringLiteral(".bak-v-1"), 4),
              QStringLiteral("lexicon.json.bak-v-1-2"))
        << "over the comparison's size: not compared";
    plant("second");
    EXPECT_EQ(OwnFiles::setAside(path, QStringLiteral(".bak-v-1"), 100),
              QStringLiteral("lexicon.json.bak-v-1-3"));
    plant("first");
    EXPECT_EQ(OwnFiles::setAside(path, QStringLiteral(".bak-v-1"), 100),
              QStringLiteral("lexicon.json.bak-v-1"))
        << "the same bytes within the size replace their backup";

    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(test::TempDir::read(dir.file(QStringLiteral("lexicon.json.bak-v-1"))), QByteArray("first"));
    EXPECT_EQ(test::TempDir::read(dir.file(QStringLiteral("lexicon.json.bak-v-1-2"))), QByteArray("first"));
    EXPECT_EQ(test::TempDir::read(dir.file(QStringLiteral("lexicon.json.bak-v-1-3"))), QByteArray("second"));
    EXPECT_FALSE(OwnFiles::setAside(path, QStringLiteral(".bak-v-1"), 0)) << "nothing there";
}

} // namespace
} // namespace wf
