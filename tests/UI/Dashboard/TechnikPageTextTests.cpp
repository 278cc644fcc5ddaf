/*
 * Checks the German texts of the dashboard page by calling the text functions directly, without
 * creating a widget. Each test fills plain values such as a backend configuration, a model
 * inventory, history fields or database sizes, passes them in and compares the returned rows with
 * literal strings. Where a whole row list is compared, its order and length are fixed as well;
 * where only one line matters, the test looks it up by label. Tests on the fixture run with German
 * as the default locale, which is process-wide state and is set back after each of them.
 */
#include "History/HistoryEntry.h"
#include "Layer2/PostProcessor.h"
#include "UI/Components/SharedControls.h"
#include "UI/Dashboard/TechnikPageTexts.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace TechnikPageTexts;
using Status = ModelKennzahlen::InstalledStatus;

// The decimal separator of the figures must not follow the user's locale.
class GermanLocale : public ::testing::Test {
protected:
    // The default locale applies to the whole process and is picked up by QLocale objects
    // constructed later, so it has to be set before a test calls a text function. TearDown sets
    // the C locale instead of restoring the previous default, so a later test in the same process
    // starts from C.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

QString valueOf(const std::vector<Row>& rows, const QString& label) {
    for (const Row& row : rows) {
        if (row.label == label) {
            return row.value;
        }
    }
    return QStringLiteral("<none>");
}

// One configuration object is changed step by step, so fields set for an earlier mode are still
// there in the next one. Reordering the blocks changes what they prove.
TEST_F(GermanLocale, EngineSectionForEveryMode) {
    STTBackendConfig backend;
    backend.mode = STTEngineMode::local;
    backend.localEngine = LocalSTTEngine::parakeetTdtV3;
    EXPECT_EQ(sttRows(backend), (std::vector<Row>{{"Modell", "Parakeet TDT v3 (libparakeet, in-process)"},
                                                  {"Sprache", "Deutsch"},
                                                  {"Sampling", "16 kHz mono Float32"}}));
    EXPECT_EQ(modeBadge(STTEngineMode::local).label, QStringLiteral("Lokal"));
    backend.localEngine = LocalSTTEngine::whisperLargeV3;
    EXPECT_EQ(valueOf(sttRows(backend), "Modell"),
              QStringLiteral("Whisper Large v3 (whisper.cpp, in-process)"));

    backend.mode = STTEngineMode::remote;
    // A model name of nothing but whitespace counts as not set. Below, "  whisper-1\t" loses its
    // surrounding whitespace and appears as "whisper-1" inside the parentheses.
    backend.model = QStringLiteral(" \t");
    backend.endpoint = std::nullopt;
    EXPECT_EQ(valueOf(sttRows(backend), "Modell"), QStringLiteral("— (Modell nicht gesetzt)"));
    // Without an endpoint the row is left out altogether, whereas a missing model name keeps its
    // row and shows a dash.
    EXPECT_EQ(valueOf(sttRows(backend), "Endpoint"), QStringLiteral("<none>"));
    backend.model = QStringLiteral("  whisper-1\t");
    backend.endpoint = QUrl(QStringLiteral("https://stt.example.org/v1/audio/transcriptions"));
    EXPECT_EQ(valueOf(sttRows(backend), "Modell"), QStringLiteral("Remote STT (whisper-1)"));
    EXPECT_EQ(valueOf(sttRows(backend), "Endpoint"),
              QStringLiteral("https://stt.example.org/v1/audio/transcriptions"));
    EXPECT_EQ(modeBadge(STTEngineMode::remote), (EngineStatusTexts::Badge{"Remote", ControlColors::orange}));

    // A stored choice of a system speech analyser transcribes with the local
    // engine here: the page names that engine and no other platform's.
    backend.mode = STTEngineMode::appleSpeech;
    // The remote model name and endpoint are still filled in from the block above, so the Whisper
    // text expected below also shows that this mode does not read them.
    backend.localEngine = LocalSTTEngine::whisperLargeV3;
    EXPECT_EQ(modeBadge(STTEngineMode::appleSpeech),
              (EngineStatusTexts::Badge{"Lokal", PaletteColor::systemColor(PaletteColor::System::green)}));
    EXPECT_EQ(valueOf(sttRows(backend), "Modell"),
              QStringLiteral("Whisper Large v3 (whisper.cpp, in-process)"));
    QStringList active;
    // Collecting the ids of the active rows and comparing the list proves that exactly one row is
    // active. The inventory is empty, so being active does not depend on being installed.
    for (const ModelRow& row : sttModelRows(backend, ModelInventory::empty())) {
        if (row.isActive) {
            active << row.id;
        }
    }
    EXPECT_EQ(active, QStringList{id(LocalSTTEngine::whisperLargeV3)});
}

TEST_F(GermanLocale, ModelFiguresKeepAPointAndFollowTheInventory) {
    // The unit changes at 1000, not at 1024: 999 stays in MB and 1000 becomes "1,0 GB".
    EXPECT_EQ(formatMB(999), QStringLiteral("999 MB"));
    EXPECT_EQ(formatMB(1000), QStringLiteral("1,0 GB"));
    EXPECT_EQ(engineKennzahlen(LocalSTTEngine::whisperLargeV3),
              QStringLiteral("3,0 GB RAM · 3,0 GB Disk · RTF 0,067"));
    // Parakeet's disk figure is that of the file this build downloads.
    const int parakeet = diskMB(LocalSTTEngine::parakeetTdtV3);
    // The same number goes into the expected string further down, so that comparison alone would
    // accept a wrong size. These bounds hold it between 601 and 699.
    EXPECT_GT(parakeet, 600);
    EXPECT_LT(parakeet, 700);
    EXPECT_EQ(engineKennzahlen(LocalSTTEngine::parakeetTdtV3),
              QStringLiteral("66 MB RAM · %1 MB Disk · RTF 0,006").arg(parakeet));

    STTBackendConfig backend;
    backend.mode = STTEngineMode::local;
    backend.localEngine = LocalSTTEngine::parakeetTdtV3;
    ModelInventory inventory;
    // Only the Parakeet entry is marked as verified. The Whisper entry keeps its default and must
    // therefore come out as missing.
    inventory.parakeetTdtV3.verified = true;
    const std::vector<ModelRow> rows = sttModelRows(backend, inventory);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].displayName, QStringLiteral("Whisper Large v3"));
    EXPECT_FALSE(rows[0].isActive);
    EXPECT_EQ(rows[0].installedStatus, Status::missing);
    EXPECT_EQ(rows[1].displayName, QStringLiteral("Parakeet TDT v3"));
    EXPECT_TRUE(rows[1].isActive);
    EXPECT_EQ(rows[1].installedStatus, Status::installed);
    backend.mode = STTEngineMode::remote;
    // Index 1 is the Parakeet row, as checked above. The engine is still installed and still
    // chosen as local engine, but in remote mode its row is no longer active.
    EXPECT_FALSE(sttModelRows(backend, inventory)[1].isActive);
}

// Builds entries that differ only in their stage list. std::nullopt stands for an entry that has
// no list at all.
std::shared_ptr<HistoryEntry> entryWithStages(std::optional<QStringList> stages) {
    HistoryEntryInit init;
    init.rawText = QStringLiteral("roh");
    init.processedText = QStringLiteral("fertig");
    init.postprocStages = std::move(stages);
    return std::make_shared<HistoryEntry>(init);
}

TEST_F(GermanLocale, LastDictationAndTheLayer2Counters) {
    // The app name and the smoothing backend are left unset at first, so their rows must appear
    // with a dash instead of dropping out.
    HistoryEntryFields newest;
    newest.processingMs = 412;
    // Seconds are rounded to two decimals, so 3.456 becomes "3,46 s". Milliseconds stay whole and
    // get a thousands separator: 3900 becomes "3.900 ms".
    newest.audioDurationSec = 3.456;
    newest.hotkeyHeldMs = 3900;
    newest.engine = QStringLiteral("parakeetTdtV3");
    EXPECT_EQ(lastDictationRows(newest), (std::vector<Row>{{"Transkriptions-Zeit", "412 ms"},
                                                           {"Audio-Länge", "3,46 s"},
                                                           {"Hotkey-Dauer", "3.900 ms"},
                                                           {"Zielapp", "—"},
                                                           {"Engine", "parakeetTdtV3"},
                                                           {"LLM-Glättung", "—"}}));
    newest.targetAppName = QStringLiteral("Kate");
    newest.layer3Backend = QStringLiteral("Qwen3-4B");
    EXPECT_EQ(valueOf(lastDictationRows(newest), "Zielapp"), QStringLiteral("Kate"));
    EXPECT_EQ(valueOf(lastDictationRows(newest), "LLM-Glättung"), QStringLiteral("Qwen3-4B"));

    // The stage names are read from the catalogue, so renaming a stage there does not break the
    // counting below.
    const auto& catalogue = PostProcessor::stageLabels();
    const QString first = QString::fromStdU16String(std::u16string(catalogue[0].first));
    const QString second = QString::fromStdU16String(std::u16string(catalogue[1].first));
    // A stage listed twice counts twice; entries without a list are skipped.
    const std::vector<std::shared_ptr<HistoryEntry>> entries{
        entryWithStages(QStringList{first, first, second}), entryWithStages(std::nullopt),
        entryWithStages(QStringList{second}), entryWithStages(QStringList{QStringLiteral("unbekannt")})};
    // The first stage gets 2 from the first entry. The second gets 1 from the first entry and 1
    // from the third, so 2 as well. "unbekannt" is not in the catalogue and adds no row, which is
    // why the row count equals the catalogue size.
    const std::vector<Row> rows = layer2Rows(stageCounts(entries));
    ASSERT_EQ(rows.size(), catalogue.size());
    EXPECT_EQ(rows[0], (Row{"Kyrillisch-Filter", QStringLiteral("2×")}));
    EXPECT_EQ(rows[1].value, QStringLiteral("2×"));
    EXPECT_EQ(rows[2].value, QStringLiteral("0×"));
    // An empty history still gives rows, each with a count of zero.
    for (const Row& row : layer2Rows(stageCounts({}))) {
        EXPECT_EQ(row.value, QStringLiteral("0×")) << row.label.toStdString();
    }
    EXPECT_TRUE(layer2Note(0).contains(QStringLiteral("(0 Einträge)")));
    EXPECT_EQ(emptyHistoryText(), QStringLiteral("Noch kein Diktat aufgezeichnet."));
}

TEST_F(GermanLocale, MemoryAndDatabaseRows) {
    const QLocale de(QLocale::German, QLocale::Germany);
    const std::int64_t mib = 1024 * 1024;
    EXPECT_EQ(memoryRows(300 * mib, std::nullopt, de),
              (std::vector<Row>{{"Prozess-RAM", "300 MB"}, {"Helper-RAM", "— (inaktiv)"}}));
    // A helper size of zero bytes reads the same as no size at all.
    EXPECT_EQ(valueOf(memoryRows(300 * mib, 0, de), "Helper-RAM"), QStringLiteral("— (inaktiv)"));
    EXPECT_EQ(valueOf(memoryRows(300 * mib, 1536 * mib, de), "Helper-RAM"), QStringLiteral("1,5 GB"));

    // The history row shows the first size alone, while the total is the sum of the three:
    // 4,096,000 + 0 + 32,768 = 4,128,768.
    SQLiteInfo::Snapshot sizes{4'096'000, 0, 32'768};
    const std::vector<Row> quiet = sqliteRows(QStringLiteral("history.store"), sizes, 0, de);
    EXPECT_EQ(valueOf(quiet, "Schema"), QStringLiteral("v12 (verschlüsselt)"));
    EXPECT_EQ(valueOf(quiet, "Journal-Mode"), QStringLiteral("<none>"));
    EXPECT_EQ(valueOf(quiet, "Verlauf"),
              QStringLiteral("0 Einträge · ") + SQLiteInfo::formatBytes(4'096'000, de));
    EXPECT_EQ(valueOf(quiet, "Größe gesamt"), SQLiteInfo::formatBytes(4'128'768, de));
    // Once the write-ahead log has a size, the journal row appears. The index check below fixes it
    // as the fourth row.
    sizes.walBytes = 8'192;
    const std::vector<Row> busy = sqliteRows(QStringLiteral("history.store"), sizes, 12, de);
    EXPECT_EQ(valueOf(busy, "Journal-Mode"),
              QStringLiteral("WAL (") + SQLiteInfo::formatBytes(8'192, de) + ")");
    EXPECT_EQ(busy[3].label, QStringLiteral("Journal-Mode"));

    // The home folder is shortened to "~" only at a path boundary, so "/home/annabelle/x" stays as
    // it is although it begins with "/home/anna". The result ends in exactly one slash: one is
    // added where it is missing and not doubled where it is present.
    const struct {
        const char* path;
        const char* shown;
    } folders[] = {{"/home/anna/.local/share/Wortfunk", "~/.local/share/Wortfunk/"},
                   {"/home/anna", "~/"},
                   {"/home/annabelle/x", "/home/annabelle/x/"},
                   {"/srv/wortfunk/", "/srv/wortfunk/"}};
    for (const auto& f : folders) {
        EXPECT_EQ(displayFolder(QString::fromUtf8(f.path), QStringLiteral("/home/anna")),
                  QString::fromUtf8(f.shown));
    }
    const QString note = sqliteNote(QStringLiteral("~/.local/share/Wortfunk/"));
    EXPECT_TRUE(note.contains(QStringLiteral("`~/.local/share/Wortfunk/`")));
    EXPECT_TRUE(note.contains(QStringLiteral("Secret Service")));
}

TEST(TechnikPageTexts, Layer3RowsAndTheLastBackend) {
    using C = SmoothingBackendChoice;
    // Both installed flags are false here, so the active row follows from the choice alone.
    const auto active = [](C choice) {
        QStringList ids;
        for (const ModelRow& row : layer3Rows(choice, false, false)) {
            if (row.isActive) {
                ids << row.id;
            }
        }
        return ids;
    };
    // No on-device system model here: Auto smooths with Qwen, and no row
    // claims a built-in model.
    EXPECT_EQ(active(C::automatic), QStringList{"qwen"});
    EXPECT_EQ(active(C::appleFM), QStringList{"qwen"});
    EXPECT_EQ(active(C::llamaCppDefault), QStringList{"qwen"});
    EXPECT_EQ(active(C::llamaCppHighQuality), QStringList{"gemma"});
    EXPECT_TRUE(active(C::remote).isEmpty());
    EXPECT_TRUE(active(C::off).isEmpty());
    // The first flag belongs to the first row and the second to the second. The status is reported
    // even with smoothing off, when no row is active.
    const std::vector<ModelRow> rows = layer3Rows(C::off, true, false);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].installedStatus, Status::installed);
    EXPECT_EQ(rows[1].installedStatus, Status::missing);
    EXPECT_FALSE(rows[0].metrics);
    // A stored choice of the system model smooths as Auto does and reads so.
    for (const C choice : {C::automatic, C::appleFM}) {
        EXPECT_EQ(valueOf(layer3SettingRows(choice, nullptr), "Einstellung"),
                  QStringLiteral("Auto (Qwen3-4B)"));
    }

    // With no newest entry the row for the last used backend is absent, so the list has a single
    // row.
    EXPECT_EQ(layer3SettingRows(C::off, nullptr), (std::vector<Row>{{"Einstellung", "Aus"}}));
    // An entry that exists but names no smoothing backend gives "— (Layer 2)". When it names one,
    // the stored identifier is shown unchanged, not turned into a display name.
    HistoryEntryFields newest;
    EXPECT_EQ(valueOf(layer3SettingRows(C::llamaCppDefault, &newest), "Zuletzt verwendet"),
              QStringLiteral("— (Layer 2)"));
    newest.layer3Backend = QStringLiteral("llamaCppQwen34B");
    EXPECT_EQ(valueOf(layer3SettingRows(C::llamaCppDefault, &newest), "Zuletzt verwendet"),
              QStringLiteral("llamaCppQwen34B"));
}

} // namespace
} // namespace wf
