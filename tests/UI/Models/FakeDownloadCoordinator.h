/*
 * Lets a test play the downloader itself: control calls just raise counters, while report() pushes
 * a state into the stream that state() hands to whoever follows the download. The factory's
 * function() goes into the code under test, and last() then gives the test the coordinator made
 * most recently.
 */
#pragma once

#include "Models/ModelDownloadCoordinator.h"

#include <atomic>
#include <memory>
#include <vector>

namespace wf::test {

// A coordinator whose reports the test yields itself; counts the calls.
class FakeDownloadCoordinator final : public ModelDownloadCoordinator {
public:
    explicit FakeDownloadCoordinator(QString name)
        : name_(std::move(name)) {}

    QString engineDisplayName() const override { return name_; }
    std::shared_ptr<ModelDownloadStateStream> state() const override { return stream_; }
    void start() override { ++starts; }
    void pause() override { ++pauses; }
    void cancel() override { ++cancels; }
    void resume() override { ++resumes; }

    void report(const ModelDownloadState& state) { stream_->yield(state); }

    std::atomic<int> starts{0};
    std::atomic<int> pauses{0};
    std::atomic<int> cancels{0};
    std::atomic<int> resumes{0};

private:
    QString name_;
    std::shared_ptr<ModelDownloadStateStream> stream_ = std::make_shared<ModelDownloadStateStream>();
};

// Hands out a new fake per call and keeps them all.
struct FakeCoordinatorFactory {
    std::vector<std::shared_ptr<FakeDownloadCoordinator>> made;

    std::function<std::shared_ptr<ModelDownloadCoordinator>(LocalSTTEngine)> function() {
        // Captures this, so the factory has to outlive the returned function and stay at the same
        // address.
        return [this](LocalSTTEngine engine) {
            made.push_back(std::make_shared<FakeDownloadCoordinator>(displayName(engine)));
            return made.back();
        };
    }
    // Needs a coordinator to have been made before; back() on an empty vector is undefined.
    FakeDownloadCoordinator& last() const { return *made.back(); }
};

} // namespace wf::test
