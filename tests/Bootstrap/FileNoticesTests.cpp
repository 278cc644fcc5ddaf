// What was set aside of the application's files is told once, in German, as
// a banner in turn: where the file went, why, and what is used instead.
#include "support/TempDir.h"

#include "Bootstrap/SideFiles.h"
#include "Foundation/AtomicFile.h"
#include "Foundation/OwnFiles.h"
#include "Storage/ConfigFileIO.h"
#include "UI/Components/EngineFeedback.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace wf {
namespace {

// Each row gives the file's path, the backup name, the reason and the not-written flag. An empty
// backup name selects the wording for a file that could not be set aside, and the flag selects the
// one for a file left as it is. The file name decides what is used instead: defaults.json and
// lexicon.json have their own phrases, while else.json gets the general one about a new file in
// its place.
TEST(FileNotices, TheTextSaysWhereTheFileWentWhyAndWhatIsUsedInstead) {
    struct Case {
        QString path;
        QString backup;
        QString because;
        bool notWritten;
        QString said;
    };
    const Case cases[] = {
        {QStringLiteral("/h/.config/Wortfunk/defaults.json"), QStringLiteral("defaults.json.bak-v-1"),
         QStringLiteral("sie eine benannte Pipe ist"), false,
         QStringLiteral(
             "Die Datei „/h/.config/Wortfunk/defaults.json“ wurde beiseitegelegt als "
             "„/h/.config/Wortfunk/defaults.json.bak-v-1“, weil sie eine benannte Pipe ist; Wortfunk "
             "verwendet die Standardeinstellungen.")},
        {QStringLiteral("/h/.local/share/Wortfunk/lexicon.json"), QStringLiteral("lexicon.json.bak-v-1-2"),
         QStringLiteral("sie größer als 512 MiB ist"), false,
         QStringLiteral("Die Datei „/h/.local/share/Wortfunk/lexicon.json“ wurde beiseitegelegt als "
                        "„/h/.local/share/Wortfunk/lexicon.json.bak-v-1-2“, weil sie größer als 512 MiB ist; "
                        "Wortfunk verwendet eine neue Wörterbuchdatei.")},
        {QStringLiteral("/h/somewhere/else.json"), QString(), QStringLiteral("sie ein Ordner ist"), false,
         QStringLiteral(
             "Die Datei „/h/somewhere/else.json“ wird nicht verwendet, weil sie ein Ordner ist, und "
             "konnte nicht beiseitegelegt werden; Wortfunk verwendet eine neue Datei an ihrer "
             "Stelle.")},
        {QStringLiteral("/h/.config/Wortfunk/defaults.json"), QString(),
         QStringLiteral("sie schreibgeschützt ist"), true,
         QStringLiteral("Die Datei „/h/.config/Wortfunk/defaults.json“ wurde nicht geändert, weil sie "
                        "schreibgeschützt ist; sie bleibt, wie sie ist.")},
    };
    for (const Case& c : cases) {
        // The backup is passed as a bare name but told with its folder: "defaults.json.bak-v-1"
        // beside /h/.config/Wortfunk/defaults.json becomes
        // /h/.config/Wortfunk/defaults.json.bak-v-1.
        EXPECT_EQ(fileNoticeText(c.path, c.backup, c.because, c.notWritten), c.said);
    }
}

// Set aside before the window: shown once it is; set aside later: shown
// then. Each file once, however often it is met.
TEST(FileNotices, EachSetAsideIsShownOnceAsABannerInTurn) {
    // The main thread's queue, which the later notices come through.
    static int argc = 1;
    // QCoreApplication keeps referring to argc and argv for as long as it lives, so they are
    // static rather than locals of the block that creates it.
    static char name[] = "file-notices";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    // A process may hold only one application object, so an existing one is used.
    if (QCoreApplication::instance() == nullptr) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    test::TempDir dir;
    // The result is dropped on purpose: a notice still pending from earlier in the process would
    // otherwise be taken for this test's first banner.
    OwnFiles::takeNotices();
    const QString early = dir.file(QStringLiteral("quit-report.json"));
    // A plain blocking open of a pipe without a writer would wait forever, so the read below also
    // shows that the file's kind is noticed before its content is wanted.
    ASSERT_EQ(::mkfifo(QFile::encodeName(early).constData(), 0600), 0);
    EXPECT_FALSE(ConfigFileIO::read(early, QStringLiteral("quit-report.json"), AppLog::Category::lifecycle,
                                    ConfigFileIO::smallFileLimit));

    auto feedback = std::make_shared<EngineFeedback>();
    // The notice already exists here, so the banner has to be there on return, before any event is
    // processed.
    presentFileNotices(feedback);
    ASSERT_TRUE(feedback->banner());
    EXPECT_EQ(feedback->banner()->message, QStringLiteral("Eine Datei wurde beiseitegelegt"));
    EXPECT_EQ(feedback->banner()->kind, EngineBanner::Kind::error);
    // Only the end of the text is compared, because the temporary folder's path differs from run
    // to run.
    EXPECT_TRUE(
        feedback->banner()->detail->contains(QStringLiteral("quit-report.json.bak-v-1“, weil sie eine "
                                                            "benannte Pipe ist; Wortfunk verwendet "
                                                            "keinen Bericht vom letzten Beenden.")))
        << feedback->banner()->detail->toStdString();
    feedback->dismiss();
    EXPECT_FALSE(feedback->banner());

    // Later, from another thread (the log's): shown on the main thread.
    const QString later = dir.file(QStringLiteral("defaults.json"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), later));
    // The write succeeds although a link to a device stands at the path: the link is set aside and
    // reported.
    std::thread writer([&] { EXPECT_TRUE(AtomicFile::write(later, "{}")); });
    writer.join();
    // The join above guarantees that the notice was queued before this call, so one pass over the
    // queue is enough.
    QCoreApplication::processEvents();
    ASSERT_TRUE(feedback->banner());
    EXPECT_TRUE(feedback->banner()->detail->contains(QStringLiteral(
        "weil sie eine Verknüpfung auf ein Gerät ist; Wortfunk verwendet die Standardeinstellungen.")))
        << feedback->banner()->detail->toStdString();
    feedback->dismiss();

    // Met again: not told again.
    ::unlink(QFile::encodeName(early).constData());
    ASSERT_EQ(::mkfifo(QFile::encodeName(early).constData(), 0600), 0);
    ConfigFileIO::read(early, QStringLiteral("quit-report.json"), AppLog::Category::lifecycle,
                       ConfigFileIO::smallFileLimit);
    // Without this pass a wrongly repeated notice would still sit in the queue and the check below
    // would hold for the wrong reason.
    QCoreApplication::processEvents();
    EXPECT_FALSE(feedback->banner());
    // The listener is set through a static call, so it would outlast this test if it were not
    // cleared here.
    OwnFiles::setListener({});
}

} // namespace
} // namespace wf
