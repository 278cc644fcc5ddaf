/*
 * Stands in for a foundation model in tests, so that code depending on one can run against fixed
 * answers. A call to respond first stores its arguments in the record and then lets the script
 * produce the answer or the error. Availability is a separate value that respond does not consult.
 * One mutex guards availability and record, so a test may change or read them while another thread
 * is calling.
 */
#pragma once

#include "Platform/FoundationModelRuntime.h"

#include <functional>
#include <mutex>
#include <vector>

namespace wf::test {

// A foundation-model runtime whose availability and answers are scripted per
// test. Records every request it was asked.
class ScriptedFoundationModelRuntime final : public FoundationModelRuntime {
public:
    struct Request {
        QString instructions;
        QString prompt;
        std::int64_t maximumResponseTokens = 0;
    };
    using Script =
        std::function<std::expected<QString, FoundationModelError>(const Request&, std::stop_token)>;

    // Without a script every request succeeds with an empty answer.
    explicit ScriptedFoundationModelRuntime(Script script = {}, FoundationModelAvailability availability =
                                                                    FoundationModelAvailability::available())
        : script_(std::move(script))
        , availability_(std::move(availability)) {}

    static std::shared_ptr<ScriptedFoundationModelRuntime> answering(QString answer) {
        return std::make_shared<ScriptedFoundationModelRuntime>(
            [answer = std::move(answer)](const Request&, std::stop_token) { return answer; });
    }
    static std::shared_ptr<ScriptedFoundationModelRuntime> failing(FoundationModelError error) {
        return std::make_shared<ScriptedFoundationModelRuntime>(
            [error = std::move(error)](const Request&, std::stop_token) { return std::unexpected(error); });
    }

    FoundationModelAvailability availability() override {
        std::lock_guard lock(mutex_);
        return availability_;
    }
    void setAvailability(FoundationModelAvailability availability) {
        std::lock_guard lock(mutex_);
        availability_ = std::move(availability);
    }

    std::expected<QString, FoundationModelError> respond(const QString& instructions, const QString& prompt,
                                                         std::int64_t maximumResponseTokens,
                                                         std::stop_token stop) override {
        Request request{instructions, prompt, maximumResponseTokens};
        {
            // The lock covers only the recording and is released before the script runs, so a
            // script may itself call requests() or setAvailability() without deadlocking.
            // Recording first also means that a request whose script fails is still listed.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        return script_ ? script_(request, std::move(stop)) : QString();
    }

    // Returns a copy, which later calls to respond do not change.
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    Script script_;
    std::mutex mutex_;
    FoundationModelAvailability availability_;
    std::vector<Request> requests_;
};

} // namespace wf::test
