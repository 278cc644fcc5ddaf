/*
 * A fake speech analyser driven by fields that a test fills in before it runs the code under test;
 * afterwards the test reads the counters and the recorded sizes. Analysers, converters and
 * installation requests refer back to this one object, so it must outlive them. Several script
 * fields are read without its mutex and have to be set before the work starts, while the mutex
 * guards the recording of buffers and capacities.
 */
#pragma once

#include "Platform/SpeechAnalyzerPlatform.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace wf::test {

// A speech analyser that answers from a script: every analyser it builds
// collects its input and, when finalised, delivers the scripted results.
class ScriptedSpeechAnalyzer final : public SpeechAnalyzerPlatform {
public:
    struct Analyzer final : SpeechAnalyzerSession {
        ScriptedSpeechAnalyzer& owner;
        std::optional<SpeechAudioFormat> format;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::expected<SpeechTranscriberResult, SpeechAnalyzerError>> pending;
        // Once set, enqueue drops further buffers without recording them.
        bool inputEnded = false;
        // Until this is set, an empty queue makes nextResult wait; afterwards it means the end.
        bool resultsEnded = false;

        Analyzer(ScriptedSpeechAnalyzer& o, std::optional<SpeechAudioFormat> f)
            : owner(o)
            , format(f) {}
        std::optional<SpeechAudioFormat> bestAvailableAudioFormat() override { return format; }
        std::expected<void, SpeechAnalyzerError> start() override {
            if (owner.startError) {
                return std::unexpected(*owner.startError);
            }
            return {};
        }
        void enqueue(std::vector<float> buffer, const SpeechAudioFormat& f) override {
            std::lock_guard lock(mutex);
            if (inputEnded) {
                return;
            }
            // Taken while the analyser's own mutex is held, so code that needs both must lock them
            // in this order to avoid a deadlock.
            std::lock_guard ownerLock(owner.mutex);
            owner.enqueued.push_back(buffer.size());
            owner.enqueuedFormats.push_back(f);
        }
        void endInput() override {
            std::lock_guard lock(mutex);
            inputEnded = true;
        }
        // Queues the results and marks the end even when finalizeError is set, so a waiting reader
        // is released in either case. A second call would queue the results again.
        std::expected<void, SpeechAnalyzerError> finalizeThroughEndOfInput() override {
            {
                std::lock_guard lock(mutex);
                for (const auto& result : owner.results) {
                    pending.push_back(result);
                }
                resultsEnded = true;
            }
            changed.notify_all();
            if (owner.finalizeError) {
                return std::unexpected(*owner.finalizeError);
            }
            return {};
        }
        std::optional<std::expected<SpeechTranscriberResult, SpeechAnalyzerError>> nextResult() override {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !pending.empty() || resultsEnded; });
            // Queued results go out first; the end is reported only when none are left.
            if (pending.empty()) {
                return std::nullopt;
            }
            auto next = pending.front();
            pending.pop_front();
            return next;
        }
    };

    struct Converter final : SpeechAudioConverter {
        ScriptedSpeechAnalyzer& owner;
        explicit Converter(ScriptedSpeechAnalyzer& o)
            : owner(o) {}
        std::expected<std::vector<float>, std::optional<SpeechAnalyzerError>>
        convert(std::span<const float> input, std::uint32_t capacity) override {
            std::lock_guard lock(owner.mutex);
            // Recorded ahead of the failure check, so failed conversions leave an entry too.
            owner.capacities.push_back(capacity);
            if (owner.convertFails) {
                // convertError may be unset, which gives a failure without an error value.
                return std::unexpected(owner.convertError);
            }
            // Three output samples for each input sample, as from 16 to 48 kHz: 800 in give 2400
            // out. The capacity is recorded but does not limit the output.
            return std::vector<float>(input.size() * 3, 0.0f);
        }
    };

    // The script.
    std::vector<QString> installed;
    std::vector<QString> reserved;
    // Takes precedence over needsInstallation.
    std::optional<SpeechAnalyzerError> requestError;
    bool needsInstallation = false;
    std::optional<SpeechAnalyzerError> downloadError;
    std::expected<bool, SpeechAnalyzerError> reserveAnswer = true;
    // Copied into an analyser when it is built, so a later change reaches only analysers built
    // after it.
    std::optional<SpeechAudioFormat> analyzerFormat;
    std::optional<SpeechAnalyzerError> startError;
    std::optional<SpeechAnalyzerError> finalizeError;
    std::vector<std::expected<SpeechTranscriberResult, SpeechAnalyzerError>> results;
    bool convertFails = false;
    std::optional<SpeechAnalyzerError> convertError;

    // What happened.
    mutable std::mutex mutex;
    int analyzersBuilt = 0;
    int reserveCalls = 0;
    int downloads = 0;
    std::vector<std::size_t> enqueued;
    // Runs parallel to enqueued: the same index gives a buffer's size and its format.
    std::vector<SpeechAudioFormat> enqueuedFormats;
    std::vector<std::uint32_t> capacities;

    std::vector<QString> installedLocales() override { return installed; }
    std::expected<std::shared_ptr<SpeechAssetInstallationRequest>, SpeechAnalyzerError>
    assetInstallationRequest(const QString&) override {
        if (requestError) {
            return std::unexpected(*requestError);
        }
        if (!needsInstallation) {
            // A null request inside a successful answer means there is nothing to install.
            return std::shared_ptr<SpeechAssetInstallationRequest>();
        }
        struct Request final : SpeechAssetInstallationRequest {
            ScriptedSpeechAnalyzer& owner;
            explicit Request(ScriptedSpeechAnalyzer& o)
                : owner(o) {}
            std::expected<void, SpeechAnalyzerError> downloadAndInstall() override {
                // Counts attempts, so a failing download is included.
                ++owner.downloads;
                if (owner.downloadError) {
                    return std::unexpected(*owner.downloadError);
                }
                return {};
            }
        };
        return std::make_shared<Request>(*this);
    }
    std::vector<QString> reservedLocales() override { return reserved; }
    std::expected<bool, SpeechAnalyzerError> reserve(const QString&) override {
        // Only counts the call; the list from reservedLocales() stays as the test set it.
        ++reserveCalls;
        return reserveAnswer;
    }
    int maximumReservedLocales() override { return 3; }
    std::expected<std::unique_ptr<SpeechAnalyzerSession>, SpeechAnalyzerError>
    makeAnalyzer(const QString&) override {
        std::lock_guard lock(mutex);
        ++analyzersBuilt;
        return std::make_unique<Analyzer>(*this, analyzerFormat);
    }
    std::unique_ptr<SpeechAudioConverter> makeConverter(const SpeechAudioFormat&,
                                                        const SpeechAudioFormat&) override {
        return std::make_unique<Converter>(*this);
    }
};

inline SpeechTranscriberResult result(const char* text, bool isFinal, double end = 0.0) {
    return {QString::fromUtf8(text), isFinal, end};
}

} // namespace wf::test
