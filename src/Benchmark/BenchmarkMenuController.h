#pragma once

#include "Benchmark/BenchmarkHarness.h"
#include "Layer3/LLMSmoother.h"
#include "Settings/Domains/Layer3Settings.h"

#include <QObject>
#include <memory>
#include <optional>

namespace wf {

class AppSettings;
class FileManagerRevealing;

// The questions and messages of a benchmark run; the widget layer answers
// with file dialogs and message boxes. Every call is modal. GUI thread.
class BenchmarkPrompter {
public:
    virtual ~BenchmarkPrompter() = default;
    // The clip file; absent when cancelled.
    virtual std::optional<QString> promptOpenInput(const QString& title, const QString& message) = 0;
    // The result file, proposed as `defaultFileName`; absent when cancelled.
    virtual std::optional<QString> promptSaveOutput(const QString& title, const QString& message,
                                                    const QString& defaultFileName) = 0;
    virtual void announce(const QString& title, const QString& text) = 0;
    // True when the user asks to see the result file.
    virtual bool showCompletion(const QString& title, const QString& text, const QString& revealButton) = 0;
    virtual void showFailure(const QString& title, const QString& text) = 0;
};

// The user-facing front of the Layer-3 benchmark: asks for the clip file and
// the result file, announces the run, measures the currently chosen Layer-3
// path on a worker thread and reports the outcome. Holds no state between
// runs; nothing is logged. GUI thread.
class BenchmarkMenuController final : public QObject {
    Q_OBJECT

public:
    static constexpr int samplesPerClip = 6;

    // The smoothing entry for a run, from the Layer-3 settings read at its start.
    using SmoothFactory = std::function<BenchmarkHarness::Smooth(const Layer3Settings&)>;

    BenchmarkMenuController(AppSettings& settings, SmoothFactory smooth, BenchmarkPrompter& prompter,
                            FileManagerRevealing* reveal, BenchmarkHarness harness,
                            QObject* parent = nullptr);

    // The menu item: the whole flow; returns once the run is under way (or
    // ended by a cancelled dialog).
    void runLayer3Benchmark();

    // The application's smoother as the entry: each run uses the settings it
    // started with.
    static SmoothFactory smootherEntry(std::shared_ptr<LLMSmoother> smoother);
    // The application's harness: 6 samples, this machine's tag, steady clock.
    static BenchmarkHarness defaultHarness();

    static QString modelTag(SmoothingBackendChoice choice);
    // "glaettung-app-<choice>-A-r1-<yyyy-MM-dd-HHmm>.json" for that local time.
    static QString defaultOutputFileName(SmoothingBackendChoice choice, const QDateTime& localTime);
    // "3 Clips verarbeitet, 1 ohne Layer-3-Durchlauf.\nErgebnis: <name>"
    static QString completionText(int total, int failed, const QString& fileName);

    // The local time of the proposed file name; default: now.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

Q_SIGNALS:
    // After the completion or failure message (tests).
    void runEnded();

private:
    void finish(const std::expected<BenchmarkHarness::RunOutput, QString>& outcome,
                const QString& outputFile);

    AppSettings& settings_;
    SmoothFactory smooth_;
    BenchmarkPrompter& prompter_;
    FileManagerRevealing* reveal_;
    BenchmarkHarness harness_;
};

} // namespace wf
