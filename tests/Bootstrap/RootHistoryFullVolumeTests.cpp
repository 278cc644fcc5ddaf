// The composition root with its data folder on a small real volume
// (scripts/with-small-volume) that runs full: the failed history writes raise
// a German warning banner with the reason and the records waiting, the banner
// goes once space returns and the records are in, and the quit waits for the
// disk a bounded time, then says how many records are lost.
#include "Bootstrap/AppBootSequence.h"
#include "Bootstrap/AppDependencies.h"
#include "RootTestSupport.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/EngineFeedback.h"
#include "support/EventLog.h"
#include "support/SmallVolume.h"
#include "support/SpinUntil.h"

#include <QApplication>
#include <QFile>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace wf {
namespace {

bool waitFor(const std::function<bool()>& condition) {
    return test::spinUntil(condition);
}

// The records in the history file, read over a connection of the test's own.
int storedRecords() {
    auto database = HistoryDatabase::openFile(HistoryStore::defaultFile(), HistoryMigrationEnvironment{});
    if (!database) {
        return -1;
    }
    const auto rows = (*database)->fetch(HistoryDatabase::Query::all());
    return rows ? static_cast<int>(rows->size()) : -1;
}

class RootHistoryFullVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(volume_.path().isEmpty()) << "run under scripts/with-small-volume";
        // Folders of the test's own: the volume lives as long as the program.
        const QString home =
            volume_.file(QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/data")));
        qputenv("XDG_STATE_HOME", QFile::encodeName(home + QStringLiteral("/state")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/config")));
        AppBootOptions options = test::quietBootOptions(&defaults_);
        AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
        deps_ = AppDependencies::boot(nullptr, options);
        deps_->run();
        ASSERT_TRUE(waitFor([&] { return deps_->historyStore().isLoaded(); }));
        deps_->historyStore().worker().setRetryInterval(50ms);
    }
    void TearDown() override {
        volume_.makeRoom();
        deps_.reset();
    }

    void appendDictations(int count) {
        for (int i = 0; i < count; ++i) {
            HistoryEntryInit init;
            init.timestamp = QDateTime::currentDateTimeUtc();
            init.rawText = QStringLiteral("Diktat %1 ").arg(i).repeated(400);
            init.processedText = init.rawText;
            deps_->historyStore().append(std::make_shared<HistoryEntry>(init));
        }
    }

    std::optional<EngineBanner> banner() const { return deps_->engineFeedback().banner(); }

    int argc_ = 1;
    char name_[32] = "root_history_full_volume_tests";
    char* argv_[2] = {name_, nullptr};
    QApplication app_{argc_, argv_};
    test::EventLog log_; // before the root, which reconfigures the log file
    test::SmallVolume volume_;
    JSONFileUserDefaults defaults_{
        volume_.file(QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                     QStringLiteral(".defaults.json"))};
    std::shared_ptr<AppDependencies> deps_;
};

TEST_F(RootHistoryFullVolumeTest, AFullDiskRaisesAWarningThatGoesWhenTheRecordsAreIn) {
    ASSERT_TRUE(volume_.fill());
    appendDictations(2);
    ASSERT_TRUE(waitFor([&] { return deps_->historyStore().writeBacklog().waitingEntries == 2; }));
    ASSERT_TRUE(banner());
    EXPECT_EQ(banner()->kind, EngineBanner::Kind::error);
    EXPECT_EQ(banner()->message, QStringLiteral("Verlauf wird nicht gespeichert"));
    EXPECT_EQ(banner()->detail,
              QStringLiteral("Kein freier Speicherplatz auf dem Datenträger. 2 Einträge warten und werden "
                             "gespeichert, sobald das Schreiben wieder gelingt."));

    // Another banner takes its place for a while; once that one is gone the
    // warning stands again.
    deps_->engineFeedback().show(QStringLiteral("Etwas anderes"), EngineBanner::Kind::info, std::nullopt,
                                 std::nullopt, false, std::nullopt);
    deps_->engineFeedback().dismiss();
    ASSERT_TRUE(banner());
    EXPECT_EQ(banner()->message, QStringLiteral("Verlauf wird nicht gespeichert"));

    volume_.makeRoom();
    EXPECT_TRUE(waitFor([&] { return !banner(); }));
    EXPECT_TRUE(deps_->historyStore().writeBacklog().isEmpty());
    ASSERT_TRUE(deps_->historyStore().flush(30s));
    EXPECT_EQ(storedRecords(), 2);
}

// Closed by the user, the warning stays away while the disk stays full and
// more records wait; the history page says it meanwhile. Once the records
// are in, a new failure raises it again.
TEST_F(RootHistoryFullVolumeTest, AClosedWarningStaysClosedWhileTheDiskStaysFull) {
    ASSERT_TRUE(volume_.fill());
    appendDictations(1);
    ASSERT_TRUE(waitFor([&] { return banner().has_value(); }));
    ASSERT_EQ(banner()->message, HistoryWriteBacklog::warningTitle());
    for (int close = 1; close <= 5; ++close) {
        deps_->engineFeedback().dismiss(); // "Meldung schließen"
        appendDictations(1);
        ASSERT_TRUE(
            waitFor([&] { return deps_->historyStore().writeBacklog().waitingEntries == close + 1; }));
        QCoreApplication::processEvents();
        EXPECT_FALSE(banner()) << "back after close " << close;
    }

    volume_.makeRoom();
    ASSERT_TRUE(waitFor([&] { return deps_->historyStore().writeBacklog().isEmpty(); }));
    ASSERT_TRUE(volume_.fill());
    appendDictations(1);
    EXPECT_TRUE(waitFor([&] { return banner().has_value(); })) << "a new failure after the records went in";
    EXPECT_EQ(banner()->message, HistoryWriteBacklog::warningTitle());
}

TEST_F(RootHistoryFullVolumeTest, TheQuitWaitsForSpaceAndThenSavesEverything) {
    ASSERT_TRUE(volume_.fill());
    appendDictations(3);
    ASSERT_TRUE(waitFor([&] { return !deps_->historyStore().writeBacklog().isEmpty(); }));
    std::jthread freeing([this] {
        std::this_thread::sleep_for(500ms);
        volume_.makeRoom();
    });
    EXPECT_EQ(deps_->settleHistoryAtQuit(60s), 0);
    freeing.join();
    EXPECT_EQ(storedRecords(), 3);
}

TEST_F(RootHistoryFullVolumeTest, TheQuitThatCannotWaitLongerSaysHowManyRecordsAreLost) {
    ASSERT_TRUE(volume_.fill());
    appendDictations(3);
    EXPECT_EQ(deps_->settleHistoryAtQuit(300ms), 3);
    const auto unsaved = log_.withEvent(QStringLiteral("history.quit.unsaved"));
    ASSERT_EQ(unsaved.size(), 1U);
    EXPECT_EQ(unsaved[0].value(QStringLiteral("level")).toString(), QStringLiteral("fault"));
    EXPECT_EQ(unsaved[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("records")).toString(),
              QStringLiteral("3"));
}

} // namespace
} // namespace wf
