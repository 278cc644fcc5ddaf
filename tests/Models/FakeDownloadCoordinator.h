/*
 * Plays a fixed list of states in place of a real download, so a controller test decides which
 * transitions arrive. While held, start() blocks the thread that called it, and the semaphore
 * carries the wake-up from cancel() or pause() on another thread.
 */
#pragma once

#include "Models/ModelDownloadCoordinator.h"

#include <memory>
#include <semaphore>
#include <vector>

namespace wf::test {

// A download that yields its script, then (when held) waits for cancel() and
// ends with failed(cancelled).
class FakeCoordinator : public ModelDownloadCoordinator {
public:
    FakeCoordinator(std::vector<ModelDownloadState> script, bool hold)
        : script_(std::move(script))
        , hold_(hold) {}
    QString engineDisplayName() const override { return QStringLiteral("Fake"); }
    std::shared_ptr<ModelDownloadStateStream> state() const override { return stream_; }
    void start() override {
        for (const auto& s : script_) {
            stream_->yield(s);
        }
        if (hold_) {
            // A cancel() that comes before this line is not lost: its release raises the count
            // from 0 to 1, and acquire() then returns at once.
            cancelled_.acquire();
            stream_->yield(ModelDownloadState::failed(ModelDownloadError::cancelled()));
        }
    }
    void pause() override { cancel(); }
    void resume() override {}
    void cancel() override { cancelled_.release(); }

private:
    std::vector<ModelDownloadState> script_;
    bool hold_;
    std::shared_ptr<ModelDownloadStateStream> stream_ = std::make_shared<ModelDownloadStateStream>();
    std::binary_semaphore cancelled_{0};
};

} // namespace wf::test
