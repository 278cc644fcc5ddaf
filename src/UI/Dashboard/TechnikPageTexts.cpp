/*
 * Turns settings, catalogue figures, history entries and size readings into the German rows,
 * badges and notes of the technical page. The functions hold no state between calls: the caller
 * passes in the current values and gets finished strings back. An absent count means the history
 * is still being read and yields the loading text, while a present zero is shown as a real zero.
 * Stage counts take two steps, first tallied by stageCounts and then laid out by layer2Rows in the
 * order of the stage catalogue. Backticks in a note mark spans that TechnikPageView draws in a
 * fixed font, so they must come in pairs.
 */
#include "UI/Dashboard/TechnikPageTexts.h"

#include "Diagnostics/SystemInfo.h"
#include "History/HistorySchema.h"
#include "Layer2/PostProcessor.h"
#include "Models/ModelCatalogue.h"
#include "UI/Components/GermanFormat.h"
#include "UI/Components/SharedControls.h"

#include <QDir>
#include <cmath>

namespace wf {

namespace TechnikPageTexts {

namespace {

const QString kDash = QStringLiteral("—");

// There is no system speech analyser here: a stored choice of it transcribes
// with the local engine, so the page shows that engine.
bool transcribesLocally(STTEngineMode mode) {
    // sttRows and sttModelRows both ask this, so the model named in the one and the row marked
    // active in the other agree.
    return mode == STTEngineMode::local || mode == STTEngineMode::appleSpeech;
}

} // namespace

// The order must match TechnikPageModel::Section, because the page picks each box title by the
// section's number. A new section needs its title at the same position here.
QStringList sectionTitles() {
    return {QStringLiteral("Transkriptions-Engine (STT)"),
            QStringLiteral("Modell-Kennzahlen (STT)"),
            QStringLiteral("Letztes Diktat"),
            QStringLiteral("Layer-2-Subprocessing"),
            QStringLiteral("Speicher"),
            QStringLiteral("SQLite"),
            QStringLiteral("LLM-Glättung")};
}

// Only remote gets the orange badge; every other mode reads as local, including appleSpeech, in
// line with transcribesLocally.
EngineStatusTexts::Badge modeBadge(STTEngineMode mode) {
    const PaletteColor green = PaletteColor::systemColor(PaletteColor::System::green);
    if (mode == STTEngineMode::remote) {
        return {QStringLiteral("Remote"), ControlColors::orange};
    }
    return {QStringLiteral("Lokal"), green};
}

std::vector<Row> sttRows(const STTBackendConfig& backend) {
    QString model;
    if (transcribesLocally(backend.mode)) {
        // Any local engine other than Parakeet is named as Whisper, so a further engine would need
        // its own case here.
        model = backend.localEngine == LocalSTTEngine::parakeetTdtV3
                    ? QStringLiteral("Parakeet TDT v3 (libparakeet, in-process)")
                    : QStringLiteral("Whisper Large v3 (whisper.cpp, in-process)");
    } else {
        // Trimmed before the test, so that a name made of blanks alone counts as not set instead
        // of showing as empty brackets. " abc " reads "Remote STT (abc)".
        const QString name = EngineStatusTexts::trimBlanksAndTabs(backend.model);
        model = name.isEmpty() ? QStringLiteral("— (Modell nicht gesetzt)")
                               : QStringLiteral("Remote STT (") + name + QLatin1Char(')');
    }
    std::vector<Row> rows{{QStringLiteral("Modell"), model}};
    // The mode is checked as well, because an endpoint can be stored while a local engine is in
    // use; it is then left out.
    if (backend.mode == STTEngineMode::remote && backend.endpoint) {
        rows.push_back({QStringLiteral("Endpoint"), backend.endpoint->toString()});
    }
    // Language and sampling are fixed texts, not read from the backend settings.
    rows.push_back({QStringLiteral("Sprache"), QStringLiteral("Deutsch")});
    rows.push_back({QStringLiteral("Sampling"), QStringLiteral("16 kHz mono Float32")});
    return rows;
}

QString formatMB(int megabytes) {
    if (megabytes < 1000) {
        return GermanFormat::megabytes(megabytes);
    }
    // Dividing by a double keeps the fraction: 1624 becomes 1.624 and reads "1.6 GB". The step is
    // decimal, so 999 is still shown in megabytes and 1000 reads "1.0 GB".
    return GermanFormat::decimal(megabytes / 1000.0, 1) + QStringLiteral(" GB");
}

int diskMB(LocalSTTEngine engine) {
    if (engine != LocalSTTEngine::parakeetTdtV3) {
        return approxDiskMB(engine);
    }
    // Summed in 64 bits, since model files together can exceed what a 32-bit int holds.
    std::int64_t bytes = 0;
    for (const auto& file : ModelCatalogue::entry(CatalogueModel::parakeetTdtV3).files) {
        bytes += file.size;
    }
    // Rounded to the nearest decimal megabyte: 600,400,000 and 66,300,000 bytes give 666.7 and so
    // 667. A sum of zero, as from an empty file list, falls back to the approximate figure rather
    // than claiming 0 MB.
    return bytes > 0 ? static_cast<int>(std::llround(static_cast<double>(bytes) / 1e6))
                     : approxDiskMB(engine);
}

// RAM and RTF are the approximate figures per engine, while the disk size goes through diskMB and
// so follows the catalogue for Parakeet.
QString engineKennzahlen(LocalSTTEngine engine) {
    return formatMB(approxRamMB(engine)) + QStringLiteral(" RAM · ") + formatMB(diskMB(engine)) +
           QStringLiteral(" Disk · RTF ") + GermanFormat::decimal(approxRTF(engine), 3);
}

std::vector<ModelRow> sttModelRows(const STTBackendConfig& backend, const ModelInventory& inventory) {
    std::vector<ModelRow> rows;
    rows.reserve(kAllLocalSTTEngines.size());
    for (LocalSTTEngine engine : kAllLocalSTTEngines) {
        // With a remote backend no row is active, even though localEngine still holds a choice. A
        // model counts as installed only when its inventory entry is verified; anything less reads
        // as missing.
        rows.push_back({id(engine), displayName(engine),
                        transcribesLocally(backend.mode) && backend.localEngine == engine,
                        inventory.entry(engine).verified ? ModelKennzahlen::InstalledStatus::installed
                                                         : ModelKennzahlen::InstalledStatus::missing,
                        engineKennzahlen(engine)});
    }
    return rows;
}

QString sttModelsNote() {
    return QStringLiteral("Richtwerte, nicht auf diesem Rechner gemessen.");
}

std::vector<Row> lastDictationRows(const HistoryEntryFields& newest) {
    // An absent and an empty app name both become the dash.
    const QString app =
        newest.targetAppName && !newest.targetAppName->isEmpty() ? *newest.targetAppName : kDash;
    return {
        {QStringLiteral("Transkriptions-Zeit"),
         GermanFormat::count(newest.processingMs) + QStringLiteral(" ms")},
        {QStringLiteral("Audio-Länge"),
         GermanFormat::decimal(newest.audioDurationSec, 2) + QStringLiteral(" s")},
        {QStringLiteral("Hotkey-Dauer"), GermanFormat::count(newest.hotkeyHeldMs) + QStringLiteral(" ms")},
        {QStringLiteral("Zielapp"), app},
        {QStringLiteral("Engine"), newest.engine},
        {QStringLiteral("LLM-Glättung"), newest.layer3Backend.value_or(kDash)},
    };
}

QString emptyHistoryText() {
    return QStringLiteral("Noch kein Diktat aufgezeichnet.");
}

QString historyLoadingText() {
    return QStringLiteral("Verlauf lädt …");
}

QString loadingValue() {
    return QStringLiteral("lädt …");
}

// Tallies every mention, so a stage listed twice in one entry counts twice. Entries with [a, b],
// [a] and no list give a = 2 and b = 1. Stages that never occur get no key, which layer2Rows reads
// as zero.
std::map<QString, int> stageCounts(const std::vector<std::shared_ptr<HistoryEntry>>& entries) {
    std::map<QString, int> counts;
    for (const auto& entry : entries) {
        if (!entry || !entry->summary().postprocStages) {
            continue;
        }
        for (const QString& stage : *entry->summary().postprocStages) {
            ++counts[stage];
        }
    }
    return counts;
}

std::vector<Row> layer2Rows(const std::optional<std::map<QString, int>>& counts) {
    std::vector<Row> rows;
    rows.reserve(PostProcessor::stageLabels().size());
    for (const auto& [stageID, label] : PostProcessor::stageLabels()) {
        QString value = loadingValue();
        if (counts) {
            const auto found = counts->find(QString::fromStdU16String(std::u16string(stageID)));
            // Counts are present here, so a missing key means the stage never fired and reads
            // "0×"; a count of 12 reads "12×".
            value = GermanFormat::count(found == counts->end() ? 0 : found->second) + QChar(0x00D7);
        }
        rows.push_back({QString::fromStdU16String(std::u16string(label)), value});
    }
    return rows;
}

QString layer2Note(std::optional<std::size_t> entryCount) {
    return QStringLiteral(
               "Deterministische Post-Routinen zwischen STT und LLM-Glättung. Zähler aus dem lokalen "
               "Verlauf (") +
           (entryCount ? GermanFormat::counted(static_cast<std::int64_t>(*entryCount),
                                               QStringLiteral("Eintrag"), QStringLiteral("Einträge"))
                       : loadingValue()) +
           QStringLiteral("); Routinen-Listen werden seit Schema v4 erfasst, ältere Einträge fließen "
                          "nicht ein.");
}

std::vector<Row> memoryRows(std::int64_t processBytes, std::optional<std::int64_t> helperBytes,
                            const QLocale& locale) {
    const QString helper = helperBytes && *helperBytes >= 1 ? SystemInfo::formatMemory(*helperBytes, locale)
                                                            : QStringLiteral("— (inaktiv)");
    return {{QStringLiteral("Prozess-RAM"), SystemInfo::formatMemory(processBytes, locale)},
            {QStringLiteral("Helper-RAM"), helper}};
}

// The two seconds in the text repeat the interval at which TechnikPageModel reads memory again;
// change both together.
QString memoryNote() {
    return QStringLiteral(
        "App-Prozess inkl. geladenem Whisper-Modell. Helper ist der `llama-server`-Subprozess für Slot 3 "
        "(Gemma 4) — läuft nur, solange das Hochqualitäts-Backend aktiv ist. Aktualisierung alle 2 "
        "Sekunden.");
}

std::vector<Row> sqliteRows(const QString& fileName, const SQLiteInfo::Snapshot& sizes,
                            std::optional<std::size_t> entryCount, const QLocale& locale) {
    std::vector<Row> rows{
        {QStringLiteral("Datei"), fileName},
        {QStringLiteral("Größe gesamt"), SQLiteInfo::formatBytes(sizes.totalBytes(), locale)},
        {QStringLiteral("Schema"), QStringLiteral("v%1 (verschlüsselt)").arg(HistorySchema::currentVersion)},
    };
    // The journal row exists only while the WAL is active, so the number of rows varies between
    // readings.
    if (sizes.walActive()) {
        rows.push_back(
            {QStringLiteral("Journal-Mode"),
             QStringLiteral("WAL (") + SQLiteInfo::formatBytes(sizes.walBytes, locale) + QLatin1Char(')')});
    }
    // This size is the main file's alone and can differ from the total shown above.
    rows.push_back({QStringLiteral("Verlauf"),
                    (entryCount ? GermanFormat::counted(static_cast<std::int64_t>(*entryCount),
                                                        QStringLiteral("Eintrag"), QStringLiteral("Einträge"))
                                : loadingValue()) +
                        QStringLiteral(" · ") + SQLiteInfo::formatBytes(sizes.mainBytes, locale)});
    return rows;
}

// The folder lands between backticks and is drawn as code. The five seconds repeat the model's
// interval for reading the file sizes.
QString sqliteNote(const QString& folder) {
    return QStringLiteral("Lokale Diktat-Datenbank in `") + folder +
           QStringLiteral(
               "`. Sensible Felder AES-GCM-verschlüsselt (ADR-0020), Schlüssel im Schlüsselbund des "
               "Secret Service. Aktualisierung alle 5 Sekunden.");
}

QString displayFolder(const QString& path, const QString& home) {
    QString folder = QDir::cleanPath(path);
    const QString cleanHome = QDir::cleanPath(home);
    // The slash in the prefix keeps "/home/u2" from passing as part of "/home/u". An empty home
    // would make the prefix "/" and match every absolute path, and a home of "/" would turn the
    // root itself into "~"; both are left alone. With home "/home/u/", "/home/u/data" becomes
    // "~/data" and then "~/data/".
    if (!cleanHome.isEmpty() && cleanHome != QStringLiteral("/") &&
        (folder == cleanHome || folder.startsWith(cleanHome + QLatin1Char('/')))) {
        folder = QLatin1Char('~') + folder.mid(cleanHome.size());
    }
    // Cleaning strips a trailing slash except from the root, which must not become "//".
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return folder;
}

// `newest` may be null. If it is set, it wins over historyLoading; if it is null and nothing is
// loading, the history has no entry to report and the second row is left out.
std::vector<Row> layer3SettingRows(SmoothingBackendChoice choice, const HistoryEntryFields* newest,
                                   bool historyLoading) {
    std::vector<Row> rows{{QStringLiteral("Einstellung"), displayName(choice)}};
    if (newest) {
        rows.push_back({QStringLiteral("Zuletzt verwendet"),
                        newest->layer3Backend.value_or(QStringLiteral("— (Layer 2)"))});
    } else if (historyLoading) {
        rows.push_back({QStringLiteral("Zuletzt verwendet"), loadingValue()});
    }
    return rows;
}

// Active follows the choice alone and installed follows the two flags, so a row can be active and
// missing at once.
std::vector<ModelRow> layer3Rows(SmoothingBackendChoice choice, bool qwenInstalled, bool gemmaInstalled) {
    using Status = ModelKennzahlen::InstalledStatus;
    using C = SmoothingBackendChoice;
    // No on-device system model exists here: Auto (and a stored choice of the
    // system model) smooths with Qwen, so that row is the active one.
    return {
        {QStringLiteral("qwen"), QStringLiteral("Qwen3-4B"),
         choice == C::llamaCppDefault || choice == C::automatic || choice == C::appleFM,
         qwenInstalled ? Status::installed : Status::missing, std::nullopt},
        {QStringLiteral("gemma"), QStringLiteral("Gemma 4 26B-A4B"), choice == C::llamaCppHighQuality,
         gemmaInstalled ? Status::installed : Status::missing, std::nullopt},
    };
}

// The text quotes the row label and dash that layer3SettingRows produces for an entry without a
// Layer-3 backend; keep the wording in step.
QString layer3Note() {
    return QStringLiteral(
        "Die Einstellung greift ab dem nächsten Diktat. Bei Fallback (Modell fehlt, Timeout, Guardrail) wird "
        "Layer 2 ohne Glättung durchgereicht — sichtbar am Eintrag 'Zuletzt verwendet: —'. Umschalten in "
        "Einstellungen, Abschnitt 'LLM-Glättung'.");
}

} // namespace TechnikPageTexts

} // namespace wf
