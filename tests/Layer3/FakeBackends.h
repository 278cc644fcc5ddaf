#pragma once

#include "Layer3/QStringPrinting.h"
#include "PostProcessing/Smoothing/SmoothingBackend.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <utility>

namespace wf::test {

// A one-shot signal with a bounded wait, for handing "it happened" between
// threads without sleeping.
class Signal {
public:
    // Notifies under the lock: a waiter that returns may destroy the signal,
    // and it can only return once the raising thread is done with it.
    void raise() {
        std::lock_guard lock(mutex_);
        raised_ = true;
        cv_.notify_all();
    }
    bool waitFor(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return raised_; });
    }
    bool isRaised() {
        std::lock_guard lock(mutex_);
        return raised_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

// A backend whose answer is scripted per test. Records what it was asked.
class ScriptedBackend final : public SmoothingBackend {
public:
    using Script =
        std::function<std::expected<QString, SmoothingError>(const QString& text, std::stop_token stop)>;

    explicit ScriptedBackend(Script script, std::optional<QString> prompt = std::nullopt)
        : script_(std::move(script))
        , prompt_(std::move(prompt)) {}

    static std::shared_ptr<ScriptedBackend> answering(QString output) {
        return std::make_shared<ScriptedBackend>(
            [output](const QString&, std::stop_token) { return output; });
    }
    static std::shared_ptr<ScriptedBackend> failing(SmoothingError error) {
        return std::make_shared<ScriptedBackend>(
            [error](const QString&, std::stop_token) -> std::expected<QString, SmoothingError> {
                return std::unexpected(error);
            });
    }

    std::expected<QString, SmoothingError> smooth(const QString& text, const std::optional<QString>& override,
                                                  std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            lastOverride_ = override;
        }
        ++calls;
        return script_(text, std::move(stop));
    }

    // Told to the progress before the script runs and with each answer; set
    // before the first call.
    std::optional<SmoothingGenerationFigures> figures;
    std::expected<Smoothed, SmoothingError> smoothWithFigures(const QString& text,
                                                              const std::optional<QString>& override,
                                                              std::stop_token stop,
                                                              const FiguresProgress& progress = {}) override {
        if (figures && progress) {
            progress(*figures);
        }
        auto answer = smooth(text, override, std::move(stop));
        if (!answer) {
            return std::unexpected(answer.error());
        }
        return Smoothed{*answer, figures};
    }

    std::optional<QString> previewSystemPrompt() override { return prompt_; }
    std::optional<QString> previewSystemPrompt(const std::optional<Layer2Signals>& signals) override {
        std::lock_guard lock(mutex_);
        lastSignals_ = signals;
        ++previews;
        return prompt_;
    }

    std::optional<QString> lastOverride() {
        std::lock_guard lock(mutex_);
        return lastOverride_;
    }
    std::optional<Layer2Signals> lastSignals() {
        std::lock_guard lock(mutex_);
        return lastSignals_;
    }

    std::atomic<int> calls{0};
    std::atomic<int> previews{0};

private:
    Script script_;
    std::optional<QString> prompt_;
    std::mutex mutex_;
    std::optional<QString> lastOverride_;
    std::optional<Layer2Signals> lastSignals_;
};

// Blocks until its stop token is requested (or `release` is raised), then
// answers late. Raises `started` on entry and `stopped` when it saw the stop.
struct HangingScript {
    std::shared_ptr<Signal> started = std::make_shared<Signal>();
    std::shared_ptr<Signal> stopped = std::make_shared<Signal>();
    std::shared_ptr<Signal> release = std::make_shared<Signal>();

    ScriptedBackend::Script script(QString lateAnswer = QStringLiteral("zu spät")) const {
        return [started = started, stopped = stopped, release = release,
                lateAnswer](const QString&, std::stop_token stop) -> std::expected<QString, SmoothingError> {
            started->raise();
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            // Wakes on stop; polls the release signal in short steps.
            while (!stop.stop_requested() && !release->isRaised()) {
                cv.wait_for(lock, stop, std::chrono::milliseconds(20), [] { return false; });
            }
            if (stop.stop_requested()) {
                stopped->raise();
            }
            return lateAnswer;
        };
    }
};

} // namespace wf::test
