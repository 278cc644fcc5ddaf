/*
 * Measures a smoothing function over a list of clips and saves the result as JSON. run reads and
 * decodes the clip file first, so bad input ends it before any smoothing, then makes one
 * unmeasured call and times the configured number of calls per clip. Each clip's latencies are
 * condensed by percentile, and clips that no backend touched are listed as failed. The clock, the
 * date and the smoothing function are passed in, so the measuring loop itself depends on no
 * particular backend.
 */
#include "Benchmark/BenchmarkHarness.h"

#include "Diagnostics/AppVersion.h"
#include "Diagnostics/BuildRepro.h"
#include "Diagnostics/SystemInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

namespace wf {

namespace {

const QString kNoLayer3Path = QStringLiteral("no-layer3-path");

// An absent value leaves its key out of the object; it is not written as null.
template <class T> void putOptional(QJsonObject& object, const QString& key, const std::optional<T>& value) {
    if (value) {
        object.insert(key, *value);
    }
}

} // namespace

QJsonObject BenchmarkHarness::OutputClip::toJSON() const {
    QJsonArray latencies;
    for (const double value : latenciesMs) {
        latencies.append(value);
    }
    QJsonObject object{{QStringLiteral("clip"), clip},
                       {QStringLiteral("input"), input},
                       {QStringLiteral("latencies_ms"), latencies}};
    putOptional(object, QStringLiteral("output"), output);
    putOptional(object, QStringLiteral("p50_ms"), p50Ms);
    putOptional(object, QStringLiteral("p95_ms"), p95Ms);
    putOptional(object, QStringLiteral("used_backend"), usedBackend);
    putOptional(object, QStringLiteral("error"), error);
    return object;
}

// A failed clip appears twice: by name in "failed" and with its full record, including the error,
// in "clips".
QJsonObject BenchmarkHarness::RunOutput::toJSON() const {
    QJsonArray clipArray;
    for (const OutputClip& clip : clips) {
        clipArray.append(clip.toJSON());
    }
    return QJsonObject{
        {QStringLiteral("model"), model},
        {QStringLiteral("role"), role},
        {QStringLiteral("hardware"), hardware},
        {QStringLiteral("date"), date},
        {QStringLiteral("app_version"), appVersion},
        {QStringLiteral("layer3_choice"), layer3Choice},
        {QStringLiteral("samples_per_clip"), samplesPerClip},
        {QStringLiteral("clips"), clipArray},
        {QStringLiteral("failed"), QJsonArray::fromStringList(failed)},
    };
}

// A negative sample count becomes 0; run then records clips without latencies, percentiles or
// output. Empty functions are replaced here, so run can call both without checking them.
BenchmarkHarness::BenchmarkHarness(int samplesPerClip, QString hardwareTag, Clock clock, DateProvider today)
    : samplesPerClip_(std::max(0, samplesPerClip))
    , hardwareTag_(std::move(hardwareTag))
    , clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
    , today_(today ? std::move(today) : DateProvider([] { return QDateTime::currentDateTimeUtc(); })) {}

std::expected<std::vector<BenchmarkHarness::InputClip>, QString>
BenchmarkHarness::decodeInput(const QByteArray& bytes) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return std::unexpected(QStringLiteral("Die Clip-Datei ist kein gültiges JSON: %1 (Zeichen %2).")
                                   .arg(parseError.errorString())
                                   .arg(parseError.offset));
    }
    if (!document.isArray()) {
        return std::unexpected(
            QStringLiteral("Die Clip-Datei muss eine JSON-Liste von clip/input-Paaren sein."));
    }
    std::vector<InputClip> clips;
    const QJsonArray array = document.array();
    for (qsizetype index = 0; index < array.size(); ++index) {
        // toObject gives an empty object for any other kind of value, so the lookups below are
        // harmless and the isObject test afterwards rejects the entry.
        const QJsonObject object = array.at(index).toObject();
        const QJsonValue clip = object.value(QStringLiteral("clip"));
        const QJsonValue input = object.value(QStringLiteral("input"));
        if (!array.at(index).isObject() || !clip.isString() || !input.isString()) {
            // One bad entry rejects the whole file. The number in the message counts from 1.
            return std::unexpected(
                QStringLiteral("Eintrag %1 der Clip-Datei braucht die Texte \"clip\" und \"input\".")
                    .arg(index + 1));
        }
        clips.push_back(InputClip{clip.toString(), input.toString()});
    }
    return clips;
}

// Takes its own copy of the values, because sorting must not disturb the caller's latencies, which
// stay in the order they were measured.
std::optional<double> BenchmarkHarness::percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const auto count = static_cast<double>(values.size());
    // With 6 values, p50 gives ceil(3.0) = 3, the third smallest, and p95 gives ceil(5.7) = 6, the
    // largest. The clamp keeps p = 0 at rank 1, so the index below cannot go under zero.
    const auto rank = static_cast<std::size_t>(std::clamp(std::ceil(p / 100.0 * count), 1.0, count));
    return values[rank - 1];
}

QString BenchmarkHarness::machineTag() {
    const QString model =
        BuildRepro::current().deviceModelIdentifier.value_or(QStringLiteral("unbekanntes Gerät"));
    // Divides by 2^30 and rounds to whole units: 15.6 is shown as "16 GB".
    const double gib = static_cast<double>(SystemInfo::physicalMemoryBytes()) / double(1ULL << 30);
    return QStringLiteral("%1, %2 GB").arg(model).arg(std::llround(gib));
}

std::expected<BenchmarkHarness::RunOutput, QString>
BenchmarkHarness::run(const QString& inputFile, const QString& outputFile, const Smooth& smooth,
                      SmoothingBackendChoice choice, const QString& modelTag) const {
    QFile file(inputFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::unexpected(
            QStringLiteral("Die Clip-Datei %1 ist nicht lesbar: %2").arg(inputFile, file.errorString()));
    }
    auto decoded = decodeInput(file.readAll());
    if (!decoded) {
        return std::unexpected(decoded.error());
    }
    const std::vector<InputClip>& clips = *decoded;
    const Layer2Signals noSignals{};
    // The result of this call is discarded and not timed, so that one-time start costs stay out of
    // the first clip's latencies.
    if (!clips.empty()) {
        (void)smooth(clips.front().input, clips.front().input, noSignals);
    }

    RunOutput result;
    result.model = modelTag;
    result.hardware = hardwareTag_;
    result.appVersion = AppVersion::display();
    result.layer3Choice = rawValue(choice);
    result.samplesPerClip = samplesPerClip_;
    for (const InputClip& clip : clips) {
        // Filled by position, in the order of the members of OutputClip; a new or moved member has
        // to be matched here.
        OutputClip out{clip.clip,    clip.input,   std::nullopt, {},
                       std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        bool anyBackend = false;
        for (int sample = 0; sample < samplesPerClip_; ++sample) {
            const auto start = clock_();
            // The clip text serves as both the raw and the Layer-2 text, with default signals, so
            // only the smoothing step lies between the two clock readings.
            const LLMSmootherResult smoothed = smooth(clip.input, clip.input, noSignals);
            const auto end = clock_();
            out.latenciesMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            // Each sample overwrites the one before, so the last text is kept. usedBackend changes
            // only when a sample names a backend and can therefore stem from an earlier sample
            // than the text.
            out.output = smoothed.injectedText;
            if (smoothed.usedBackend) {
                out.usedBackend = smoothed.usedBackend->logTag();
                anyBackend = true;
            }
        }
        // All three conditions must hold: something was measured, no sample named a backend, and
        // the last text equals the input. A backend that returns the text unchanged is therefore
        // no failure, and neither is a run with 0 samples.
        if (!out.latenciesMs.empty() && !anyBackend && out.output == clip.input) {
            out.error = kNoLayer3Path;
            result.failed << clip.clip;
        }
        out.p50Ms = percentile(out.latenciesMs, 50);
        out.p95Ms = percentile(out.latenciesMs, 95);
        result.clips.push_back(std::move(out));
    }
    // Taken after the measuring, so a run that passes midnight UTC carries the later date. The C
    // locale keeps the digits independent of the user's settings.
    result.date = QLocale::c().toString(today_().toUTC().date(), QStringLiteral("yyyy-MM-dd"));

    const QFileInfo target(outputFile);
    if (!QDir().mkpath(target.absolutePath())) {
        return std::unexpected(
            QStringLiteral("Der Ordner %1 lässt sich nicht anlegen.").arg(target.absolutePath()));
    }
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed save
    // leaves an earlier result in place. A failed write also makes commit return false, which is
    // why the write below is not checked separately.
    QSaveFile out(outputFile);
    if (!out.open(QIODevice::WriteOnly)) {
        return std::unexpected(QStringLiteral("Das Ergebnis %1 lässt sich nicht schreiben: %2")
                                   .arg(outputFile, out.errorString()));
    }
    out.write(QJsonDocument(result.toJSON()).toJson(QJsonDocument::Indented));
    if (!out.commit()) {
        return std::unexpected(QStringLiteral("Das Ergebnis %1 lässt sich nicht schreiben: %2")
                                   .arg(outputFile, out.errorString()));
    }
    return result;
}

} // namespace wf
