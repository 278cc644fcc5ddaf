#pragma once

#include "Transcription/TranscriptionEngine.h"

#include <atomic>
#include <cstdint>
#include <mutex>

struct parakeet_context;

namespace wf {

// One loaded Parakeet TDT model (whisper.cpp's parakeet library): the
// recognition manager the Parakeet engine keeps between calls. Runs one
// transcription at a time; every call starts from a fresh decoder state.
// Any thread; `transcribe` blocks its caller.
class ParakeetRecognizer {
public:
    // Loads the model file; null when the library refuses it.
    static std::shared_ptr<ParakeetRecognizer> load(const QString& modelPath);
    ~ParakeetRecognizer();
    ParakeetRecognizer(const ParakeetRecognizer&) = delete;
    ParakeetRecognizer& operator=(const ParakeetRecognizer&) = delete;

    // The untrimmed text. No language hint: the model detects the language.
    // Empty audio gives the empty text without running the library (it would
    // decode stale features). A stop request aborts the run with the
    // cancellation error.
    TranscriptionExpected<QString> transcribe(std::span<const float> samples, std::stop_token stop);

    // How many times the library was asked to transcribe.
    std::uint64_t libraryRuns() const { return libraryRuns_.load(); }

private:
    explicit ParakeetRecognizer(parakeet_context* context)
        : context_(context) {}

    std::mutex mutex_;
    parakeet_context* context_;
    std::atomic<std::uint64_t> libraryRuns_{0};
};

} // namespace wf
