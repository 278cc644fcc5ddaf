#pragma once

#include "Layer3/LLMSmootherResult.h"
#include "PostProcessing/Smoothing/Layer2Signals.h"
#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

namespace wf {

// A measuring tool for the Layer-3 step: runs every clip of a JSON file
// several times through the same smoothing entry point that dictations use,
// records the latency of every run, the text that came back and the backend
// that produced it, and writes one JSON result file (snake-case keys, pretty,
// sorted). No user interface.
//
// `run` blocks: call it on a worker thread, never on the GUI thread (the
// smoothing step may hop there).
class BenchmarkHarness {
public:
    struct InputClip {
        QString clip;
        QString input;
    };

    struct OutputClip {
        QString clip;
        QString input;
        std::optional<QString> output;
        std::vector<double> latenciesMs;
        std::optional<double> p50Ms;
        std::optional<double> p95Ms;
        std::optional<QString> usedBackend;
        std::optional<QString> error; // "no-layer3-path"

        QJsonObject toJSON() const;
    };

    struct RunOutput {
        QString model;
        QString role = QStringLiteral("candidate");
        QString hardware;
        QString date; // "yyyy-MM-dd" in UTC
        QString appVersion;
        QString layer3Choice;
        int samplesPerClip = 0;
        std::vector<OutputClip> clips;
        QStringList failed;

        QJsonObject toJSON() const;
    };

    // One smoothing run: raw text, Layer-2 text, Layer-2 signals.
    using Smooth = std::function<LLMSmootherResult(const QString&, const QString&, const Layer2Signals&)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using DateProvider = std::function<QDateTime()>;

    // `clock` times the runs; `today` dates the result. Defaults: the steady
    // clock and the current time.
    BenchmarkHarness(int samplesPerClip, QString hardwareTag, Clock clock = {}, DateProvider today = {});

    int samplesPerClip() const { return samplesPerClip_; }
    const QString& hardwareTag() const { return hardwareTag_; }

    // Reads the clips, warms up once on the first clip, measures, writes the
    // result. A German error text when the input cannot be read or decoded
    // (nothing is smoothed then) or the result cannot be written.
    std::expected<RunOutput, QString> run(const QString& inputFile, const QString& outputFile,
                                          const Smooth& smooth, SmoothingBackendChoice choice,
                                          const QString& modelTag) const;

    // The clips of an input file's bytes, or why they cannot be read.
    static std::expected<std::vector<InputClip>, QString> decodeInput(const QByteArray& bytes);
    // Nearest rank; absent for an empty list.
    static std::optional<double> percentile(std::vector<double> values, double p);
    // This machine: its model and its memory ("Dell Inc. XPS 13 9310, 16 GB").
    static QString machineTag();

private:
    int samplesPerClip_;
    QString hardwareTag_;
    Clock clock_;
    DateProvider today_;
};

} // namespace wf
