// The dashboard's view models over real settings, a history file and the
// fake scheduler.
#include "Bootstrap/PageSettingHandles.h"
#include "Dictation/DiscardedAudioStore.h"
#include "Foundation/FakeScheduler.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryStore.h"
#include "History/HistoryTestSupport.h"
#include "Layer2/PostProcessor.h"
#include "Models/ModelInventoryReads.h"
#include "Models/ModelInventoryStore.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Dashboard/EngineStatusCardModel.h"
#include "UI/Dashboard/StartPageModel.h"
#include "UI/Dashboard/TechnikPageModel.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

namespace wf {
namespace {

using Section = TechnikPageModel::Section;

QString valueOf(const TechnikPageModel::Content& content, const QString& label) {
    for (const TechnikPageTexts::Row& row : content.rows) {
        if (row.label == label) {
            return row.value;
        }
    }
    return QStringLiteral("<none>");
}

// Taken from the post-processor's own table, so the stage recorded in the test dictations is one
// that the layer 2 section lists, and a renamed stage needs no change here.
QString firstStage() {
    return QString::fromStdU16String(std::u16string(PostProcessor::stageLabels().front().first));
}

// Each dictation records exactly one stage, the first. The count in the first row of layer 2
// therefore equals the number of dictations in the history.
std::shared_ptr<HistoryEntry> dictation(const QDateTime& at, const QString& text) {
    HistoryEntryInit init;
    init.timestamp = at;
    init.rawText = text;
    init.processedText = text;
    init.audioDurationSec = 2.5;
    init.postprocStages = QStringList{firstStage()};
    return std::make_shared<HistoryEntry>(init);
}

// Settings in a private home, and a history file of `stored` dictations
// opened for a later read, as the application opens it.
class DashboardModelTest : public ::testing::Test {
protected:
    // The key goes in before a store is opened. openUnread() opens the same file twice, and the
    // second store must be able to read what the first one wrote, so both have to work with this
    // one key.
    void SetUp() override {
        HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey()));
        settings = AppSettings::loadOrSeed(defaults);
    }
    // The store is closed while its key is still installed; only then is the provider put back, so
    // that the next test starts without this key.
    void TearDown() override {
        history.reset();
        HistoryCryptoProvider::resetToEphemeralForTesting();
    }
    // A fresh file each time.
    void openUnread(int stored) {
        // The counter gives "history-1.store", then "history-2.store", so a test can open several
        // histories without finding the entries of an earlier one.
        name_ = QStringLiteral("history-%1.store").arg(++files_);
        {
            // The inner block destroys the seeding store before the file is opened again. What the
            // test then works with comes from the file and not from a list still in memory.
            auto seeded = HistoryStore::loadOrSeed(path(), 0, historyDefaults);
            ASSERT_TRUE(seeded);
            // Counts down so that the oldest entry is appended first: with three stored, "Diktat
            // 3" is dated 180 s before now and "Diktat 1", the last one appended, 60 s before.
            for (int i = stored; i > 0; --i) {
                (*seeded)->append(dictation(now.addSecs(-60LL * i), QStringLiteral("Diktat %1").arg(i)));
            }
        }
        auto opened = HistoryStore::open(path(), 0, historyDefaults);
        ASSERT_TRUE(opened);
        history = std::move(*opened);
        // The tests built on this need the state between opening and reading, so the helper fails
        // here if the entries are already in.
        ASSERT_FALSE(history->isLoaded());
    }
    QString path() const { return dir.file(name_); }

    // The order of the members matters: the defaults file lies in the private home, so the home is
    // built first, and as members are destroyed in reverse, the settings go before the defaults
    // and the home.
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> settings;
    test::TempDir dir;
    test::MemoryDefaults historyDefaults;
    std::unique_ptr<HistoryStore> history;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    // Taken once per test, so that the times of the seeded and of the appended dictations are
    // measured from the same instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();

private:
    QString name_;
    int files_ = 0;
};

// While the history is read, every figure drawn from it says "lädt …" —
// also after a dictation joined the list meanwhile, which must not read as
// the whole history — and the sections it feeds are redrawn once it is in.
TEST_F(DashboardModelTest, TechnikFiguresOfAHistoryStillBeingReadSayLoadingUntilItIsIn) {
    openUnread(3);
    TechnikPageModel::Inputs inputs = technikPageHandles(*settings);
    inputs.history = historyRecordsPort(*history);
    inputs.historyStorePath = path();
    inputs.scheduler = scheduler;
    TechnikPageModel model(inputs);
    QList<int> redrawn;
    QObject::connect(&model, &TechnikPageModel::sectionChanged, [&redrawn](int s) { redrawn << s; });

    // Run twice, before and after a dictation is appended, since the loading texts must be the
    // same in both states. The trace tells which of the two runs failed.
    const auto expectLoading = [&model](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(model.isHistoryLoading());
        for (const TechnikPageTexts::Row& row : model.content(Section::layer2).rows) {
            EXPECT_EQ(row.value, QStringLiteral("lädt …")) << row.label.toStdString();
        }
        // The entry count gives way to the loading text here and in the database row below. Of
        // that row only the start is compared, as the part after the dot is not what this test is
        // about.
        EXPECT_TRUE(model.content(Section::layer2).note.contains(QStringLiteral("(lädt …)")));
        EXPECT_TRUE(
            valueOf(model.content(Section::sqlite), QStringLiteral("Verlauf")).startsWith(u"lädt … · "));
    };
    expectLoading("nothing read");
    EXPECT_TRUE(model.content(Section::lastDictation).rows.empty());
    EXPECT_EQ(model.content(Section::lastDictation).note, QStringLiteral("Verlauf lädt …"));
    EXPECT_EQ(valueOf(model.content(Section::layer3), QStringLiteral("Zuletzt verwendet")),
              QStringLiteral("lädt …"));

    // The newest dictation is known at once; the counts are not.
    history->append(dictation(now, QStringLiteral("Neu")));
    expectLoading("one appended");
    EXPECT_EQ(model.content(Section::lastDictation).note, QString());
    // The helper records nothing about layer 3 in a dictation, and for such an entry the row reads
    // "— (Layer 2)" instead of the loading text.
    EXPECT_EQ(valueOf(model.content(Section::layer3), QStringLiteral("Zuletzt verwendet")),
              QStringLiteral("— (Layer 2)"));

    // The append may already have caused redraws. Clearing the list leaves only those that come
    // with the end of the read.
    redrawn.clear();
    history->waitUntilLoaded();
    EXPECT_FALSE(model.isHistoryLoading());
    for (const Section s : {Section::lastDictation, Section::layer2, Section::layer3}) {
        EXPECT_TRUE(redrawn.contains(s)) << s;
    }
    EXPECT_FALSE(redrawn.contains(Section::sqlite)) << "the hidden page reads no file sizes";
    EXPECT_TRUE(
        valueOf(model.content(Section::sqlite), QStringLiteral("Verlauf")).startsWith(u"4 Einträge · "));
    // Three stored dictations and the appended one, each with the first stage, make 4×. A count of
    // 3 would mean that the read had replaced the appended entry, a count of 1 that it had not
    // been added up.
    EXPECT_EQ(model.content(Section::layer2).rows.front().value, QStringLiteral("4×"));
    EXPECT_TRUE(model.content(Section::layer2).note.contains(QStringLiteral("(4 Einträge)")));

    // An empty history that has been read is empty, not loading.
    history.reset();
    openUnread(0);
    // The copy still carries the path of the first history file, since only the history port is
    // exchanged. That does no harm as long as the database section of this second model is not
    // asked for.
    TechnikPageModel::Inputs emptyInputs = inputs;
    emptyInputs.history = historyRecordsPort(*history);
    TechnikPageModel empty(emptyInputs);
    EXPECT_EQ(empty.content(Section::lastDictation).note, QStringLiteral("Verlauf lädt …"));
    history->waitUntilLoaded();
    EXPECT_EQ(empty.content(Section::lastDictation).note, QStringLiteral("Noch kein Diktat aufgezeichnet."));
    EXPECT_EQ(valueOf(empty.content(Section::layer3), QStringLiteral("Zuletzt verwendet")),
              QStringLiteral("<none>"));
    EXPECT_TRUE(empty.content(Section::layer2).note.contains(QStringLiteral("(0 Einträge)")));
}

// The model figures follow the installed models: a model that becomes
// verified shows as installed, and the section is redrawn.
TEST_F(DashboardModelTest, TechnikModelFiguresFollowTheInventory) {
    ModelInventoryStore store(dir.file(QStringLiteral("models-inventory.json")));
    TechnikPageModel::Inputs inputs = technikPageHandles(*settings);
    inputs.inventory = modelInventoryReads(store);
    inputs.scheduler = scheduler;
    // Held by pointer so that the test can destroy the model halfway and go on using the store.
    auto model = std::make_unique<TechnikPageModel>(inputs);
    QList<int> redrawn;
    QObject::connect(model.get(), &TechnikPageModel::sectionChanged, [&redrawn](int s) { redrawn << s; });
    // Looks the row up anew on each call, because content() gives the figures as they are at that
    // moment. It also answers "missing" if there is no row for the model.
    const auto whisperStatus = [&model] {
        for (const TechnikPageTexts::ModelRow& row : model->content(Section::engineFigures).modelRows) {
            if (row.id == id(LocalSTTEngine::whisperLargeV3)) {
                return row.installedStatus;
            }
        }
        return ModelKennzahlen::InstalledStatus::missing;
    };
    EXPECT_EQ(whisperStatus(), ModelKennzahlen::InstalledStatus::missing);

    store.updateEntry(LocalSTTEngine::whisperLargeV3,
                      [](ModelInventoryEntry& entry) { entry.verified = true; });
    // Gives a notification that is queued, and not delivered directly, the chance to arrive before
    // the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(redrawn.contains(Section::engineFigures));
    EXPECT_EQ(whisperStatus(), ModelKennzahlen::InstalledStatus::installed);

    // A model that is gone no longer listens.
    model.reset();
    // There is nothing to compare after this. The test passes if the change reaches no listener
    // that is already destroyed, be it at once or through the queue.
    store.updateEntry(LocalSTTEngine::whisperLargeV3,
                      [](ModelInventoryEntry& entry) { entry.verified = false; });
    QCoreApplication::processEvents();
}

// Memory every 2 s and the database every 5 s, only while shown.
TEST_F(DashboardModelTest, TechnikClocksRunOnlyWhileThePageIsShown) {
    int reads = 0;
    TechnikPageModel::Inputs inputs = technikPageHandles(*settings);
    inputs.scheduler = scheduler;
    inputs.processMemory = [&reads] {
        ++reads;
        return std::int64_t{1} << 30;
    };
    TechnikPageModel model(inputs);
    std::map<int, int> redraws;
    QObject::connect(&model, &TechnikPageModel::sectionChanged, [&redraws](int s) { ++redraws[s]; });
    // Ten seconds would be enough for both clocks to fire several times, so the empty map shows
    // that neither runs before the page is shown.
    scheduler->advance(std::chrono::seconds(10));
    EXPECT_TRUE(redraws.empty());

    model.setShown(true);
    // Showing the page redraws both sections at once, before a clock has fired. This first redraw
    // is part of the counts below.
    EXPECT_EQ(redraws[Section::memory], 1);
    EXPECT_EQ(redraws[Section::sqlite], 1);
    scheduler->advance(std::chrono::seconds(10));
    // Memory: 1 + 10 s / 2 s = 6. Database: 1 + 10 s / 5 s = 3.
    EXPECT_EQ(redraws[Section::memory], 6);
    EXPECT_EQ(redraws[Section::sqlite], 3);
    model.setShown(true); // shown again without a hide: no second clock
    scheduler->advance(std::chrono::seconds(2));
    // One tick more, from 6 to 7. A second clock, or another redraw at once on the repeated call,
    // would make it 8.
    EXPECT_EQ(redraws[Section::memory], 7);

    model.setShown(false);
    EXPECT_FALSE(model.isMemoryTicking());
    EXPECT_FALSE(model.isSQLiteTicking());
    scheduler->advance(std::chrono::seconds(30));
    EXPECT_EQ(redraws[Section::memory], 7);
    EXPECT_EQ(redraws[Section::sqlite], 3);
    model.content(Section::memory);
    // The signal only says that a section is out of date; the memory is read when the content is
    // asked for. The seven redraws above therefore cost no reading, and this single one comes from
    // the call before.
    EXPECT_EQ(reads, 1);
}

// The privacy card ("nothing stored yet") shows only once the history has
// been read and holds nothing: not while a full history is being read.
TEST_F(DashboardModelTest, PrivacyCardWaitsForTheHistoryToBeRead) {
    // The third case starts with an empty file and gains its first dictation during the read, so
    // the card must stay away even though the file held nothing.
    const struct {
        int stored;
        bool appendWhileReading;
        bool cardOnceRead;
    } cases[] = {{0, false, true}, {2, false, false}, {0, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        history.reset();
        openUnread(c.stored);
        StartPageModel::Inputs inputs = startPageHandles(*settings);
        inputs.history = historyRecordsPort(*history);
        inputs.engine.scheduler = scheduler;
        StartPageModel model(inputs);
        int changes = 0;
        QObject::connect(&model, &StartPageModel::historyChanged, [&changes] { ++changes; });
        // Holds for the empty file as well: until the read is done, nobody knows that it is empty.
        EXPECT_FALSE(model.showsPrivacyCard());
        if (c.appendWhileReading) {
            history->append(dictation(now, QStringLiteral("Neu")));
            EXPECT_FALSE(model.showsPrivacyCard());
        }
        // The append can signal a change of its own. Starting from zero again makes the check
        // below speak of the read alone.
        changes = 0;
        history->waitUntilLoaded();
        EXPECT_GE(changes, 1) << "the page is told when the read is in";
        EXPECT_EQ(model.showsPrivacyCard(), c.cardOnceRead);
    }
}

// The residency check runs in the background; an answer to inputs that have
// changed since is dropped, only the newest one counts.
TEST_F(DashboardModelTest, OnlyTheNewestResidencyCheckIsTakenOver) {
    test::TempDir models;
    const QString model = models.file(QStringLiteral("qwen.gguf"));
    {
        QFile file(model);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(1'000'000));
    }
    Layer3Settings layer3 = settings->layer3();
    layer3.smoothingBackendChoice = SmoothingBackendChoice::llamaCppDefault;
    layer3.prioritizeSmoothingMemory = true;
    settings->setLayer3(layer3);
    SmoothingHealthChannel smoothing;
    smoothing.setHealth(SmoothingHealth::ready(SmoothingBackendKind::llamaCppQwen34B()));
    EngineStatusCardModel::Environment environment;
    environment.qwenModelPath = model;
    // With 64 GiB against a model file of one million bytes, memory is no obstacle. Whether the
    // model counts as fitting then depends on the priority setting only.
    environment.physicalMemory = [] { return std::uint64_t{64} << 30; };
    EngineStatusCardModel card(
        engineStatusCardInputs(*settings, nullptr, &smoothing, nullptr, scheduler, environment));
    int finished = 0;
    QObject::connect(&card, &EngineStatusCardModel::qwenCheckFinished, [&finished] { ++finished; });

    // The scheduler does nothing by itself: work and answers wait until the test pumps it. That is
    // what makes room for a change of settings between a check and its answer.
    scheduler->pump();
    EXPECT_EQ(finished, 0) << "no check before the card is shown";
    card.setShown(true);
    // Priority goes off before the first answer arrives.
    layer3.prioritizeSmoothingMemory = false;
    settings->setLayer3(layer3);
    scheduler->pump();
    // Both the showing and the change of the setting came before this pump. An outdated answer
    // that was taken over as well would make the count 2.
    EXPECT_EQ(finished, 1);
    // False although the memory would do, because with the priority off there is nothing to pin.
    EXPECT_FALSE(card.qwenModelFitsRAM());
    EXPECT_EQ(card.memoryRow().kind, EngineStatusTexts::MemoryRow::Kind::none);

    layer3.prioritizeSmoothingMemory = true;
    settings->setLayer3(layer3);
    scheduler->pump();
    // The new setting starts a check of its own without the card being hidden and shown again, and
    // its answer is the second one counted.
    EXPECT_EQ(finished, 2);
    EXPECT_TRUE(card.qwenModelFitsRAM());
    EXPECT_EQ(card.memoryRow().kind, EngineStatusTexts::MemoryRow::Kind::qwenPin);
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // The models need an event loop but no widgets, so the core application is enough here and no
    // display is involved.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
