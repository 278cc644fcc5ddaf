/*
 * Leads the user through a benchmark run: two file dialogs, an announcement, the measurement on a
 * worker queue and a closing message. The Layer-3 settings are read once between the dialogs, and
 * the file name, the tag and the smoothing function all derive from that snapshot. The worker gets
 * copies of what it needs and posts its outcome to the main thread, where finish reports it if the
 * controller still exists.
 */
#include "Benchmark/BenchmarkMenuController.h"

#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"
#include "Platform/FileManagerReveal.h"
#include "Settings/AppSettings.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>

namespace wf {

BenchmarkMenuController::BenchmarkMenuController(AppSettings& settings, SmoothFactory smooth,
                                                 BenchmarkPrompter& prompter, FileManagerRevealing* reveal,
                                                 BenchmarkHarness harness, QObject* parent)
    : QObject(parent)
    , settings_(settings)
    , smooth_(std::move(smooth))
    , prompter_(prompter)
    , reveal_(reveal)
    , harness_(std::move(harness)) {}

// Two nested functions: the outer one copies the three settings when a run starts, the inner one
// passes that copy with each text. Changing the settings during a run therefore has no effect on
// it. Both share ownership of the smoother, which stays alive until the worker is done.
BenchmarkMenuController::SmoothFactory
BenchmarkMenuController::smootherEntry(std::shared_ptr<LLMSmoother> smoother) {
    return [smoother = std::move(smoother)](const Layer3Settings& layer3) -> BenchmarkHarness::Smooth {
        const LLMSmoother::RunSettings run{layer3.smoothingBackendChoice, layer3.layer3MinTokens,
                                           layer3.layer3AdaptiveEnabled};
        return [smoother, run](const QString& raw, const QString& processed, const Layer2Signals& signals) {
            return smoother->smooth(raw, processed, signals, run);
        };
    };
}

BenchmarkHarness BenchmarkMenuController::defaultHarness() {
    return BenchmarkHarness(samplesPerClip, BenchmarkHarness::machineTag());
}

QString BenchmarkMenuController::modelTag(SmoothingBackendChoice choice) {
    switch (choice) {
    case SmoothingBackendChoice::automatic:
        return QStringLiteral("app-auto-A");
    case SmoothingBackendChoice::llamaCppDefault:
        return QStringLiteral("app-qwen3-4b-A");
    case SmoothingBackendChoice::appleFM:
        return QStringLiteral("app-apple-fm-A");
    case SmoothingBackendChoice::llamaCppHighQuality:
        return QStringLiteral("app-gemma-4-26b-a4b-A");
    case SmoothingBackendChoice::remote:
        return QStringLiteral("app-remote-A");
    case SmoothingBackendChoice::off:
        return QStringLiteral("app-off-A");
    }
    // Reached only by a value outside the enumerators; it is tagged like automatic.
    return QStringLiteral("app-auto-A");
}

// The time has minute resolution, so two runs with the same choice within one minute are offered
// the same name.
QString BenchmarkMenuController::defaultOutputFileName(SmoothingBackendChoice choice,
                                                       const QDateTime& localTime) {
    return QStringLiteral("glaettung-app-") + rawValue(choice) + QStringLiteral("-A-r1-") +
           QLocale::c().toString(localTime, QStringLiteral("yyyy-MM-dd-HHmm")) + QStringLiteral(".json");
}

QString BenchmarkMenuController::completionText(int total, int failed, const QString& fileName) {
    return QStringLiteral("%1 Clips verarbeitet, %2 ohne Layer-3-Durchlauf.\nErgebnis: %3")
        .arg(total)
        .arg(failed)
        .arg(fileName);
}

void BenchmarkMenuController::runLayer3Benchmark() {
    const auto input = prompter_.promptOpenInput(
        QStringLiteral("Layer-3-Benchmark — Input-Clips"),
        QStringLiteral("Wähle layer3-input-kurz.json (oder kompatibles JSON mit clip/input-Paaren)."));
    if (!input) {
        return;
    }
    // Read after the first dialog closes, so a change made up to then still counts.
    const Layer3Settings layer3 = settings_.layer3();
    const SmoothingBackendChoice choice = layer3.smoothingBackendChoice;
    const auto output = prompter_.promptSaveOutput(
        QStringLiteral("Benchmark-Ergebnis speichern"),
        QStringLiteral("Ein JSON im Format von benchmark/results/llm/glaettung-<…>.json, direkt scorebar mit "
                       "score-glaettung.py."),
        defaultOutputFileName(choice, now()));
    if (!output) {
        return;
    }
    const QString tag = modelTag(choice);
    // The announcement is modal: the measurement starts once the user has closed it.
    prompter_.announce(
        QStringLiteral("Benchmark gestartet"),
        QStringLiteral("Wortfunk läuft die Clip-Pipeline aus der gewählten JSON durch den aktiven "
                       "Layer-3-Pfad (%1). Das kann ein paar Minuten dauern.")
            .arg(tag));

    // Becomes null when the controller is destroyed. The worker merely carries it along; it is
    // read on the main thread, so the check and the call to finish cannot be separated by the
    // destruction there.
    QPointer<BenchmarkMenuController> self(this);
    SerialQueue::runOnce("de.talvik.wortfunk.benchmark",
                         [self, harness = harness_, smooth = smooth_(layer3), inputFile = *input,
                          outputFile = *output, choice, tag] {
                             // Blocks this worker until every clip is measured and the file is
                             // written. It works on copies, so it can finish without the
                             // controller.
                             auto outcome = harness.run(inputFile, outputFile, smooth, choice, tag);
                             MainThread::post([self, outcome = std::move(outcome), outputFile] {
                                 // Without the controller the outcome is dropped silently; a
                                 // result file that was written stays.
                                 if (self) {
                                     self->finish(outcome, outputFile);
                                 }
                             });
                         });
}

void BenchmarkMenuController::finish(const std::expected<BenchmarkHarness::RunOutput, QString>& outcome,
                                     const QString& outputFile) {
    if (!outcome) {
        prompter_.showFailure(QStringLiteral("Benchmark fehlgeschlagen"), outcome.error());
        // Emitted after the modal message on this path and on the successful one, so a listener
        // hears of the end exactly once per finish.
        Q_EMIT runEnded();
        return;
    }
    const QString text =
        completionText(static_cast<int>(outcome->clips.size()), static_cast<int>(outcome->failed.size()),
                       QFileInfo(outputFile).fileName());
    // The message comes first in the condition and is shown in any case; reveal_ may be null and
    // is checked before use.
    if (prompter_.showCompletion(QStringLiteral("Benchmark abgeschlossen"), text,
                                 QStringLiteral("Im Dateimanager zeigen")) &&
        reveal_) {
        reveal_->reveal(outputFile);
    }
    Q_EMIT runEnded();
}

} // namespace wf
