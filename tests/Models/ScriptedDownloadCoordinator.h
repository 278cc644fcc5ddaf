#pragma once

#include "Models/ModelDownloadCoordinator.h"

#include <atomic>
#include <memory>

namespace wf::test {

// A download whose reports the test yields itself, from the GUI thread;
// start() only records that it ran (on the controller's worker), cancel()
// counts the requests.
class ScriptedCoordinator : public ModelDownloadCoordinator {
public:
    QString engineDisplayName() const override { return QStringLiteral("Scripted"); }
    std::shared_ptr<ModelDownloadStateStream> state() const override { return stream_; }
    void start() override { started = true; }
    void pause() override { cancel(); }
    void resume() override {}
    void cancel() override { ++cancels; }

    void report(const ModelDownloadState& state) { stream_->yield(state); }

    std::atomic<bool> started = false;
    std::atomic<int> cancels = 0;

private:
    std::shared_ptr<ModelDownloadStateStream> stream_ = std::make_shared<ModelDownloadStateStream>();
};

} // namespace wf::test
