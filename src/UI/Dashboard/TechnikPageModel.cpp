/*
 * Supplies the content of a technical page section by section. Changes in settings, history, model
 * inventory, downloads and the memory probe become sectionChanged() signals naming the sections
 * that depend on them, and content() builds the asked section anew from the current sources. Two
 * timers announce the memory and database sections again while the page is shown. A new source in
 * content() therefore needs a matching signal, or its section goes stale.
 */
#include "UI/Dashboard/TechnikPageModel.h"

#include "Diagnostics/SQLiteInfo.h"
#include "Diagnostics/SystemInfo.h"
#include "Layer3/LlamaServerMemoryProbe.h"
#include "Models/LLMModelDownloadController.h"

#include <QDir>
#include <QFileInfo>

namespace wf {

namespace {

using namespace TechnikPageTexts;

constexpr std::chrono::seconds kMemoryRefresh{2};
constexpr std::chrono::seconds kSQLiteRefresh{5};

// A missing controller counts as not installed.
bool isInstalled(const LLMModelDownloadController* controller) {
    return controller && controller->state().kind == LLMModelDownloadState::Kind::installed;
}

} // namespace

TechnikPageModel::TechnikPageModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(std::move(inputs)) {
    if (!in_.scheduler) {
        in_.scheduler = std::make_shared<QtScheduler>();
    }
    if (!in_.processMemory) {
        in_.processMemory = &SystemInfo::processMemoryBytes;
    }
    // Two sections read this setting in content(), so both are announced.
    observers_.emplace_back(in_.sttBackend, [this](const STTBackendConfig&) {
        Q_EMIT sectionChanged(engine);
        Q_EMIT sectionChanged(engineFigures);
    });
    observers_.emplace_back(in_.smoothingChoice,
                            [this](SmoothingBackendChoice) { Q_EMIT sectionChanged(layer3); });
    if (in_.history) {
        in_.history->entriesChanged(this, [this] { historyChanged(); });
        in_.history->loadedChanged(this, [this] { historyChanged(); });
    }
    if (in_.inventory) {
        in_.inventory->changed(this, [this] { Q_EMIT sectionChanged(engineFigures); });
    }
    // Both downloads feed the same section, and either may be missing.
    for (LLMModelDownloadController* download : {in_.qwenDownload, in_.gemma4Download}) {
        if (download) {
            connect(download, &LLMModelDownloadController::stateChanged, this,
                    [this] { Q_EMIT sectionChanged(layer3); });
        }
    }
    if (in_.probe) {
        connect(in_.probe, &LlamaServerMemoryProbe::changed, this, [this] { Q_EMIT sectionChanged(memory); });
    }
}

// The timer callbacks hold this and references to its timer members, so none may fire after
// destruction.
TechnikPageModel::~TechnikPageModel() {
    stopTicking();
}

// Announces the sections that use the entries in content(): the newest entry, the stage counts,
// the entry count beside the file sizes, and the newest entry again for layer 3.
void TechnikPageModel::historyChanged() {
    Q_EMIT sectionChanged(lastDictation);
    Q_EMIT sectionChanged(layer2);
    // The file sizes are read again when the page is shown.
    if (shown_) {
        Q_EMIT sectionChanged(sqlite);
    }
    Q_EMIT sectionChanged(layer3);
}

// Having no history at all is not loading, so the page then shows the empty text instead of the
// loading text.
bool TechnikPageModel::isHistoryLoading() const {
    return in_.history && !in_.history->isLoaded();
}

QString TechnikPageModel::modeLabel() {
    return QStringLiteral("Modus");
}

TechnikPageModel::Content TechnikPageModel::content(Section section) const {
    Content content;
    // Bound by reference: a copy of the list would cost every redraw the history's size.
    static const std::vector<std::shared_ptr<HistoryEntry>> none;
    const auto& entries = in_.history ? in_.history->entries() : none;
    // Takes the front of the list as the newest entry. The result is null for an empty list or a
    // null front entry, and it points into the history, so it must not be kept beyond this call.
    const HistoryEntryFields* newest =
        entries.empty() || !entries.front() ? nullptr : &entries.front()->stored();
    // Separates unknown from zero: a history still being read gives no count, a missing one gives
    // 0, and a loaded one with 12 entries gives 12.
    const bool loading = isHistoryLoading();
    // Appended while the read runs, the list holds only the newest records.
    const std::optional<std::size_t> entryCount = loading ? std::nullopt : std::optional(entries.size());
    switch (section) {
    case engine: {
        const STTBackendConfig backend = in_.sttBackend.get();
        content.modeBadge = modeBadge(backend.mode);
        content.rows = sttRows(backend);
        break;
    }
    case engineFigures:
        content.modelRows = sttModelRows(in_.sttBackend.get(), in_.inventory ? in_.inventory->inventory()
                                                                             : ModelInventory::empty());
        content.note = sttModelsNote();
        break;
    case lastDictation:
        if (newest) {
            content.rows = lastDictationRows(*newest);
        } else {
            content.note = loading ? historyLoadingText() : emptyHistoryText();
        }
        break;
    case layer2:
        // The entries are counted only once loading is over; until then the rows get no value
        // instead of a partial count.
        content.rows = layer2Rows(loading ? std::nullopt : std::optional(stageCounts(entries)));
        content.note = layer2Note(entryCount);
        break;
    case memory:
        content.rows =
            memoryRows(in_.processMemory(), in_.probe ? in_.probe->helperResidentBytes() : std::nullopt);
        content.note = memoryNote();
        break;
    case sqlite: {
        // Without a path no sizes are read and a fixed file name stands in. With one, each request
        // takes a new snapshot.
        const QString& path = in_.historyStorePath;
        const SQLiteInfo::Snapshot sizes =
            path.isEmpty() ? SQLiteInfo::Snapshot{} : SQLiteInfo::snapshot(path);
        const QFileInfo file(path);
        content.rows =
            sqliteRows(path.isEmpty() ? QStringLiteral("history.store") : file.fileName(), sizes, entryCount);
        content.note = sqliteNote(displayFolder(file.absolutePath(), QDir::homePath()));
        break;
    }
    case layer3: {
        const SmoothingBackendChoice choice = in_.smoothingChoice.get();
        // Gets the loading flag beside newest, because a null entry alone could mean either no
        // dictation or a history not yet read.
        content.rows = layer3SettingRows(choice, newest, loading);
        content.modelRows =
            layer3Rows(choice, isInstalled(in_.qwenDownload), isInstalled(in_.gemma4Download));
        content.note = layer3Note();
        break;
    }
    // Not a section to show; it returns content with nothing filled in.
    case sectionCount:
        break;
    }
    return content;
}

void TechnikPageModel::setShown(bool shown) {
    // A second show would arm both timers again and lose the ids needed to cancel the first pair.
    if (shown == shown_) {
        return;
    }
    shown_ = shown;
    if (in_.probe) {
        in_.probe->setWatching(this, shown);
    }
    if (!shown) {
        stopTicking();
        return;
    }
    // Announced at once, since the first ticks come only 2 and 5 seconds later.
    Q_EMIT sectionChanged(memory);
    Q_EMIT sectionChanged(sqlite);
    tick(memoryTimer_, kMemoryRefresh, memory);
    tick(sqliteTimer_, kSQLiteRefresh, sqlite);
}

// The callback keeps the reference to timer after this call returns, so the argument has to be a
// member such as memoryTimer_, not a local variable.
void TechnikPageModel::tick(Scheduler::TimerId& timer, std::chrono::seconds interval, Section section) {
    timer = in_.scheduler->schedule(interval, [this, &timer, interval, section] {
        // Cleared before the signal, so a slot that hides the page finds no id to cancel here; the
        // shown_ test afterwards then ends the chain.
        timer = 0;
        Q_EMIT sectionChanged(section);
        if (shown_) {
            tick(timer, interval, section);
        }
    });
}

// Zeroing each id makes a repeated call harmless, as when the page is hidden first and destroyed
// later.
void TechnikPageModel::stopTicking() {
    for (Scheduler::TimerId* timer : {&memoryTimer_, &sqliteTimer_}) {
        if (*timer != 0) {
            in_.scheduler->cancel(*timer);
            *timer = 0;
        }
    }
}

} // namespace wf
