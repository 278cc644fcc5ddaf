/*
 * Runs at most one download per local speech engine and turns the coordinators' states into the
 * state the rest of the program reads. startDownload() takes a coordinator from the factory, gives
 * the download a run number, listens to its state stream and then queues start() on the engine's
 * worker. Reported states come back through applyState(), which drops those of a run that is no
 * longer the engine's; a terminal state releases the coordinator and frees the engine for another
 * start. The bookkeeping maps carry no lock, so calls have to stay on one thread.
 */
#include "Models/STTModelDownloadController.h"

#include "Foundation/SerialQueue.h"
#include "Models/ModelCatalogue.h"
#include "Models/ParakeetModelDownloader.h"
#include "Models/WhisperModelDownloader.h"

#include <QDir>
#include <algorithm>
#include <cmath>

namespace wf {

STTModelDownloadController::STTModelDownloadController(CoordinatorFactory coordinatorFactory,
                                                       EngineSwapper engineSwapper, QObject* parent)
    : QObject(parent)
    , coordinatorFactory_(std::move(coordinatorFactory))
    , engineSwapper_(std::move(engineSwapper)) {}

STTModelDownloadController::~STTModelDownloadController() {
    // Every coordinator is told to cancel before the first worker is waited for, so the downloads
    // wind down side by side instead of one after another.
    for (const auto& [engine, coordinator] : coordinators_) {
        coordinator->cancel();
    }
    workers_.clear();
}

STTModelDownloadState STTModelDownloadController::state(LocalSTTEngine engine) const {
    // The last outcome stays in states_ after the cleanup, so a failure or completion can be read
    // until the next start; an engine that never had a download gets the default state.
    const auto found = states_.find(engine);
    return found == states_.end() ? STTModelDownloadState{} : found->second;
}

SerialQueue& STTModelDownloadController::worker(LocalSTTEngine engine) {
    // The lookup leaves a null pointer for a new engine, which is filled once; later downloads of
    // that engine reuse the queue. It stays in the map until the destructor, so the returned
    // reference remains valid.
    auto& queue = workers_[engine];
    if (!queue) {
        queue = std::make_unique<SerialQueue>("de.talvik.wortfunk.models." + id(engine).toStdString());
    }
    return *queue;
}

void STTModelDownloadController::setState(LocalSTTEngine engine, const STTModelDownloadState& state) {
    states_[engine] = state;
}

void STTModelDownloadController::startDownload(LocalSTTEngine engine) {
    if (activeEngines_.contains(engine)) {
        return;
    }
    std::shared_ptr<ModelDownloadCoordinator> coordinator = coordinatorFactory_(engine);
    coordinators_[engine] = coordinator;
    activeEngines_.insert(engine);
    didSwap_.erase(engine);
    STTModelDownloadState starting;
    starting.kind = STTModelDownloadState::Kind::downloading;
    setState(engine, starting);

    // The number tells this download from earlier ones of the same engine: if run 1 was cancelled
    // and run 2 has begun, a late state of run 1 no longer matches runs_ and is ignored.
    const std::uint64_t run = nextRun_++;
    runs_[engine] = run;
    // Listening comes before the start is queued, so the states have a receiver from the
    // beginning.
    coordinator->state()->listen(
        this, [this, engine, run](const ModelDownloadState& state) { applyState(state, engine, run); });
    // The lambda holds its own reference, so the coordinator outlives start() even when
    // cleanupAfterTerminal() has already dropped the one in coordinators_.
    worker(engine).async([coordinator] { coordinator->start(); });
    Q_EMIT changed();
}

void STTModelDownloadController::cancelDownload(LocalSTTEngine engine) {
    const auto found = coordinators_.find(engine);
    if (found != coordinators_.end()) {
        found->second->cancel();
    }
}

void STTModelDownloadController::applyState(const ModelDownloadState& state, LocalSTTEngine engine,
                                            std::uint64_t run) {
    // A finished run has no entry at all, so anything arriving after its terminal state is dropped
    // as well.
    const auto current = runs_.find(engine);
    if (current == runs_.end() || current->second != run) {
        return;
    }
    // Built from scratch for every state, so fields a kind does not set, such as the byte counts
    // while verifying, fall back to their defaults.
    STTModelDownloadState next;
    switch (state.kind) {
    case ModelDownloadState::Kind::downloading:
        next.kind = STTModelDownloadState::Kind::downloading;
        next.fractionCompleted = state.progress.fractionCompleted();
        next.bytesDownloaded = state.progress.bytesDownloaded;
        next.totalBytes = state.progress.totalBytes;
        next.bytesPerSecond = state.progress.bytesPerSecond;
        next.fileLabel = state.progress.fileLabel;
        setState(engine, next);
        break;
    case ModelDownloadState::Kind::verifying:
        next.kind = STTModelDownloadState::Kind::verifying;
        next.fileLabel = state.fileLabel;
        setState(engine, next);
        break;
    // Idle is not terminal: the engine stays in activeEngines_ and another startDownload() is
    // still refused, unlike after paused, failed or completed.
    case ModelDownloadState::Kind::idle:
        setState(engine, next);
        break;
    case ModelDownloadState::Kind::paused:
        setState(engine, next);
        cleanupAfterTerminal(engine);
        break;
    case ModelDownloadState::Kind::failed:
        // A cancel is what the user asked for, not a failure: the engine is
        // back where it was before the download.
        if (state.error.kind != ModelDownloadError::Kind::cancelled) {
            next.kind = STTModelDownloadState::Kind::failed;
            next.message = humanMessage(state.error);
        }
        setState(engine, next);
        cleanupAfterTerminal(engine);
        break;
    case ModelDownloadState::Kind::completed:
        // The mark is set before the call, so a second completed state delivered while the swapper
        // is still running cannot ask for another swap. The engine also still counts as active
        // then, and a startDownload() from inside the swapper does nothing.
        if (!didSwap_.contains(engine)) {
            didSwap_.insert(engine);
            if (engineSwapper_) {
                engineSwapper_(engine);
            }
        }
        next.kind = STTModelDownloadState::Kind::completed;
        setState(engine, next);
        cleanupAfterTerminal(engine);
        break;
    }
    // Emitted last, so a listener that asks for state() or activeEngines() sees the new state and
    // the finished cleanup together.
    Q_EMIT changed();
}

void STTModelDownloadController::cleanupAfterTerminal(LocalSTTEngine engine) {
    runs_.erase(engine);
    coordinators_.erase(engine);
    activeEngines_.erase(engine);
}

STTModelDownloadController::CoordinatorFactory
STTModelDownloadController::applicationFactory(const QString& modelsRoot, ModelInventoryStore* inventory) {
    // The path is copied into the factory but `inventory` is kept as a plain pointer, so it must
    // stay alive as long as the factory can be called. Engines other than parakeetTdtV3 get the
    // Whisper downloader; a further engine needs its own branch.
    return [modelsRoot, inventory](LocalSTTEngine engine) -> std::shared_ptr<ModelDownloadCoordinator> {
        if (engine == LocalSTTEngine::parakeetTdtV3) {
            const QString folder =
                QDir(modelsRoot).filePath(ModelCatalogue::entry(CatalogueModel::parakeetTdtV3).folder);
            return std::make_shared<ParakeetModelDownloader>(
                ParakeetModelDownloader::applicationConfig(folder, inventory));
        }
        const QString folder =
            QDir(modelsRoot).filePath(ModelCatalogue::entry(CatalogueModel::whisperLargeV3).folder);
        return std::make_shared<WhisperModelDownloader>(
            WhisperModelDownloader::applicationConfig(folder, inventory));
    };
}

QString STTModelDownloadController::humanMessage(const ModelDownloadError& error) {
    using Kind = ModelDownloadError::Kind;
    switch (error.kind) {
    case Kind::hashMismatch:
        return QStringLiteral("Prüfsumme stimmt nicht — Datei beschädigt.");
    case Kind::networkTimeout:
        return QStringLiteral("Verbindung hat zu lange gebraucht (%1 s).").arg(error.afterSeconds);
    case Kind::httpError:
        return QStringLiteral("Server-Fehler (HTTP %1).").arg(error.status);
    case Kind::ioError:
        return QStringLiteral("Schreibfehler: ") + error.message;
    case Kind::unzipFailed:
        return QStringLiteral("Entpacken fehlgeschlagen: ") + error.message;
    case Kind::offline:
        return QStringLiteral("Keine Internetverbindung oder Server nicht erreichbar.");
    case Kind::cancelled:
        return QStringLiteral("Abgebrochen.");
    case Kind::connectionLost:
        return QStringLiteral("Verbindung zum Server unterbrochen.");
    case Kind::diskFull:
        // Both figures must be known for the detailed text: a need of 0 or an availability of -1,
        // which stands for a volume that could not be asked, leads to the general sentence.
        if (error.bytes > 0 && error.availableBytes >= 0) {
            return diskSpaceMessage(error.bytes, error.availableBytes);
        }
        return QStringLiteral("Nicht genug freier Speicherplatz.");
    case Kind::tooLarge:
        return QStringLiteral("Datei größer als erwartet — Download gestoppt.");
    case Kind::insecureRedirect:
        return QStringLiteral("Unsichere Weiterleitung (ohne HTTPS) abgelehnt.");
    case Kind::tooManyRedirects:
        return QStringLiteral("Zu viele Weiterleitungen.");
    }
    return {};
}

QString STTModelDownloadController::diskSpaceMessage(std::int64_t needed, std::int64_t available) {
    return QStringLiteral("Mindestens %1 freier Festplattenspeicher nötig (verfügbar: %2).")
        .arg(diskSpaceFigure(needed, true), diskSpaceFigure(available, false));
}

QString STTModelDownloadController::diskSpaceFigure(std::int64_t bytes, bool roundUp) {
    constexpr double kMiB = 1048576.0;
    constexpr double kGiB = 1073741824.0;
    const double value = static_cast<double>(std::max<std::int64_t>(bytes, 0));
    // The unit is chosen before rounding, so a need of 1073741823 bytes, one short of a GB, reads
    // "1024,0 MB".
    const bool inGB = value >= kGiB;
    // Counted in tenths so that ceil and floor work on the one decimal shown. The 1e-9 absorbs
    // floating-point noise yet is less than one byte even in GB (about 9.3e-9 tenths): 1610612736
    // bytes give "1,5 GB", and one byte more gives "1,6 GB" as a need but still "1,5 GB" as free
    // space.
    const double tenths = value / (inGB ? kGiB : kMiB) * 10.0;
    // A need is rounded up and free space down, so the text never makes
    // the gap look smaller than it is.
    const double rounded = (roundUp ? std::ceil(tenths - 1e-9) : std::floor(tenths + 1e-9)) / 10.0;
    QString number = QString::number(rounded, 'f', 1);
    number.replace(QLatin1Char('.'), QLatin1Char(','));
    return number + (inGB ? QStringLiteral(" GB") : QStringLiteral(" MB"));
}

} // namespace wf
