#pragma once

#include "Transcription/TranscriptionEngine.h"

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

namespace wf::test {

// One QCoreApplication for the whole test binary (queued hops need its thread).
void ensureApp();

// Points XDG_DATA_HOME/XDG_STATE_HOME at one temporary folder for the whole
// binary and switches the shared JSON-lines sink on there, so tests can read
// the records the engines write.
class EngineEventLog {
public:
    static void enable();
    // Marks the records written so far as seen.
    static void clear();
    // Records written since the last clear(), flushed first.
    static std::vector<nlohmann::json> records();
    // Just the "event" values, in order.
    static std::vector<std::string> events();
    static std::vector<nlohmann::json> withEvent(const std::string& event);
};

// 16 kHz mono samples of a 16-bit PCM WAV file (empty when unreadable).
std::vector<float> readWav(const QString& path);
QString fixturePath(const QString& name);

// A scripted engine: answers with `text`, or fails with `error`.
class FakeEngine final : public TranscriptionEngine {
public:
    explicit FakeEngine(QString name, QString text = QStringLiteral("hallo"))
        : name_(std::move(name))
        , text_(std::move(text)) {}

    QString displayName() const override { return name_; }
    TranscriptionExpected<TranscriptionResult> transcribe(std::span<const float> samples,
                                                          const std::optional<QString>& prompt,
                                                          std::stop_token stop) override {
        ++calls;
        lastSampleCount = samples.size();
        lastPrompt = prompt;
        if (onTranscribe) {
            onTranscribe(stop);
        }
        if (error) {
            return std::unexpected(*error);
        }
        return TranscriptionResult{text_, name_, false};
    }
    TranscriptionExpected<void> reset() override {
        ++resets;
        if (resetError) {
            return std::unexpected(*resetError);
        }
        return {};
    }

    std::optional<TranscriptionError> error;
    std::optional<TranscriptionError> resetError;
    std::function<void(std::stop_token)> onTranscribe;
    std::atomic<int> calls{0};
    std::atomic<int> resets{0};
    std::size_t lastSampleCount = 0;
    std::optional<QString> lastPrompt;

private:
    QString name_;
    QString text_;
};

} // namespace wf::test
