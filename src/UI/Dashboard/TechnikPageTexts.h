#pragma once

#include "Diagnostics/SQLiteInfo.h"
#include "History/HistoryEntry.h"
#include "Models/LocalSTTEngine.h"
#include "Models/ModelInventory.h"
#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"
#include "Transcription/STTBackendConfig.h"
#include "UI/Components/GermanFormat.h"
#include "UI/Components/ModelRows.h"
#include "UI/Dashboard/DashboardTexts.h"

#include <QLocale>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

// Everything the technical page says, section by section. Pure; any thread.
// Numbers in "%.2f s", "%.1f GB" and "RTF %.3f" keep a point whatever the
// locale; memory and file sizes follow `locale`.
namespace TechnikPageTexts {

// A label with its value on the right.
struct Row {
    QString label;
    QString value;
    bool operator==(const Row&) const = default;
};

// One line of a model list.
struct ModelRow {
    QString id;
    QString displayName;
    bool isActive = false;
    ModelKennzahlen::InstalledStatus installedStatus = ModelKennzahlen::InstalledStatus::missing;
    std::optional<QString> metrics;
    bool operator==(const ModelRow&) const = default;
};

// The seven section headers, in page order.
QStringList sectionTitles();

// "Transkriptions-Engine (STT)": the mode badge, then "Modell", "Endpoint"
// (remote with an endpoint only), "Sprache" and "Sampling".
EngineStatusTexts::Badge modeBadge(STTEngineMode mode);
std::vector<Row> sttRows(const STTBackendConfig& backend);

// "Modell-Kennzahlen (STT)".
// A megabyte figure: "66 MB" below 1000, else "%.1f GB".
QString formatMB(int megabytes);
// The model's size on disk in megabytes: Parakeet from the files the
// catalogue installs, Whisper its approximate figure.
int diskMB(LocalSTTEngine engine);
// "3.0 GB RAM · 3.0 GB Disk · RTF 0.067".
QString engineKennzahlen(LocalSTTEngine engine);
std::vector<ModelRow> sttModelRows(const STTBackendConfig& backend, const ModelInventory& inventory);
QString sttModelsNote();

// "Letztes Diktat": rows of the newest entry; the text for an empty history
// and for one still being read.
std::vector<Row> lastDictationRows(const HistoryEntryFields& newest);
QString emptyHistoryText();
QString historyLoadingText();
// The value of a figure of the history while it is being read.
QString loadingValue();

// "Layer-2-Subprocessing": how often each stage fired over the stored
// entries (entries without a stage list are skipped), one row per stage of
// the catalogue in its order, and the note. No counts or entry count: the
// history is still being read.
std::map<QString, int> stageCounts(const std::vector<std::shared_ptr<HistoryEntry>>& entries);
std::vector<Row> layer2Rows(const std::optional<std::map<QString, int>>& counts);
QString layer2Note(std::optional<std::size_t> entryCount);

// "Speicher": the process and the helper (absent or below 1 byte: inactive).
std::vector<Row> memoryRows(std::int64_t processBytes, std::optional<std::int64_t> helperBytes,
                            const QLocale& locale = GermanFormat::locale());
QString memoryNote();

// "SQLite": the store's file sizes, its schema version and the entry count
// (none: still being read).
std::vector<Row> sqliteRows(const QString& fileName, const SQLiteInfo::Snapshot& sizes,
                            std::optional<std::size_t> entryCount,
                            const QLocale& locale = GermanFormat::locale());
// `folder` is the store's folder as the user should read it ("~/…/").
QString sqliteNote(const QString& folder);
// `path` with the home folder written as "~", ending in "/".
QString displayFolder(const QString& path, const QString& home);

// "LLM-Glättung": "Einstellung", "Zuletzt verwendet" (only with a newest
// entry, or while the history is being read), the two local Layer-3 model
// rows and the note.
std::vector<Row> layer3SettingRows(SmoothingBackendChoice choice, const HistoryEntryFields* newest,
                                   bool historyLoading = false);
std::vector<ModelRow> layer3Rows(SmoothingBackendChoice choice, bool qwenInstalled, bool gemmaInstalled);
QString layer3Note();

} // namespace TechnikPageTexts

} // namespace wf
