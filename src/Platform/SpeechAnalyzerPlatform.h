#pragma once

#include <QString>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace wf {

// An error of the speech analyser platform, as the engines pass it on.
struct SpeechAnalyzerError {
    QString typeName;    // for logs ("SpeechAnalyzerError")
    QString description; // English
    bool operator==(const SpeechAnalyzerError&) const = default;
};

// Mono 32-bit float PCM at a sample rate.
struct SpeechAudioFormat {
    double sampleRate = 16000.0;
    std::uint32_t channels = 1;
    bool operator==(const SpeechAudioFormat&) const = default;
};

// One transcriber result: its text, whether it is final (a volatile one is
// replaced by the next) and the end of its audio in seconds.
struct SpeechTranscriberResult {
    QString text;
    bool isFinal = false;
    double audioEndSeconds = 0.0;
};

// Downloads and installs the assets one request stands for. Blocks.
class SpeechAssetInstallationRequest {
public:
    virtual ~SpeechAssetInstallationRequest() = default;
    virtual std::expected<void, SpeechAnalyzerError> downloadAndInstall() = 0;
};

// Converts appended audio into the analyser's format.
class SpeechAudioConverter {
public:
    virtual ~SpeechAudioConverter() = default;
    // One conversion of exactly `input` into at most `outputCapacity` frames.
    // The error is absent when the platform reported a failure without one.
    virtual std::expected<std::vector<float>, std::optional<SpeechAnalyzerError>>
    convert(std::span<const float> input, std::uint32_t outputCapacity) = 0;
};

// One analyser driving one transcriber (volatile results on, audio time
// ranges on). Input is queued without limit; results come out in order.
class SpeechAnalyzerSession {
public:
    virtual ~SpeechAnalyzerSession() = default;
    // The analyser's preferred input format, or none.
    virtual std::optional<SpeechAudioFormat> bestAvailableAudioFormat() = 0;
    // Starts analysing the input in the background.
    virtual std::expected<void, SpeechAnalyzerError> start() = 0;
    // Queues one buffer; ignored after endInput().
    virtual void enqueue(std::vector<float> buffer, const SpeechAudioFormat& format) = 0;
    virtual void endInput() = 0;
    // Finalises every pending result up to the end of input and ends the results.
    virtual std::expected<void, SpeechAnalyzerError> finalizeThroughEndOfInput() = 0;
    // Blocks for the next result; absent once the results have ended.
    virtual std::optional<std::expected<SpeechTranscriberResult, SpeechAnalyzerError>> nextResult() = 0;
};

// The operating system's on-device speech analyser and its language assets.
// Locales are BCP 47 identifiers ("de-DE"). Implementations are thread-safe;
// calls may block.
class SpeechAnalyzerPlatform {
public:
    virtual ~SpeechAnalyzerPlatform() = default;

    // Whether this system has such an analyser at all (assets installed or
    // not). Without one nothing can install it: callers neither offer nor
    // keep it as a choice.
    virtual bool existsOnThisSystem() const { return true; }

    virtual std::vector<QString> installedLocales() = 0;
    // A request when assets must be installed for `locale`, none when nothing is needed.
    virtual std::expected<std::shared_ptr<SpeechAssetInstallationRequest>, SpeechAnalyzerError>
    assetInstallationRequest(const QString& locale) = 0;
    virtual std::vector<QString> reservedLocales() = 0;
    // True when the locale is now reserved for this application, false when refused.
    virtual std::expected<bool, SpeechAnalyzerError> reserve(const QString& locale) = 0;
    virtual int maximumReservedLocales() = 0;
    virtual std::expected<std::unique_ptr<SpeechAnalyzerSession>, SpeechAnalyzerError>
    makeAnalyzer(const QString& locale) = 0;
    // None when the platform declines the conversion.
    virtual std::unique_ptr<SpeechAudioConverter> makeConverter(const SpeechAudioFormat& from,
                                                                const SpeechAudioFormat& to) = 0;

    // Linux has no on-device speech analyser: a stand-in that lists no
    // installed locale, refuses installation and reservation and builds no
    // analyser, so availability checks, fallbacks and banners take their
    // "not available" paths.
    static std::shared_ptr<SpeechAnalyzerPlatform> installed();
};

} // namespace wf
