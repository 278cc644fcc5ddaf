#pragma once

#include "Models/ModelDownloadState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace wf {

// The state stream of one download coordinator: unbounded, one reader. It
// ends with the first terminal state (completed or failed), or when the
// coordinator finishes it (when it is released); states yielded after the end
// are dropped. Thread-safe.
class ModelDownloadStateStream {
public:
    using OnState = std::function<void(const ModelDownloadState&)>;
    using OnFinished = std::function<void()>;

    // Producer side.
    void yield(const ModelDownloadState& state);
    void finish();
    bool isFinished() const;

    // Reader side, on a worker thread: the next state, waiting for it; absent
    // once the stream has ended and everything was read, or when `stop` is
    // requested while waiting.
    std::optional<ModelDownloadState> next(std::stop_token stop = {});

    // Reader side, on a QObject's thread (the GUI thread): every state,
    // buffered ones first, then `onFinished` once, each queued to `context`'s
    // thread in order. Nothing is delivered once `context` is gone. Returns
    // false (and changes nothing) when the stream already has a listener.
    bool listen(QObject* context, OnState onState, OnFinished onFinished = {});

private:
    void finishLocked();
    void postLocked(std::function<void()> delivery);

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<ModelDownloadState> buffer_;
    bool finished_ = false;
    bool hasListener_ = false;
    QPointer<QObject> context_;
    std::shared_ptr<OnState> onState_;
    std::shared_ptr<OnFinished> onFinished_;
};

// A model download that can be started, paused, resumed and cancelled. None
// of the operations fails: every outcome arrives on `state()`. Consumers take
// a new coordinator for every download, read the stream in one place and run
// `start()` on a worker.
class ModelDownloadCoordinator {
public:
    virtual ~ModelDownloadCoordinator() = default;

    // "Whisper Large v3", "Parakeet TDT v3" or "Silero VAD".
    virtual QString engineDisplayName() const = 0;
    // Made with the coordinator and never replaced; ended after the terminal
    // state and when the coordinator is released.
    virtual std::shared_ptr<ModelDownloadStateStream> state() const = 0;

    // Runs one download, verify and install sequence on the calling worker
    // thread and returns when it has ended or paused. Never on the GUI thread.
    virtual void start() = 0;
    // Return at once; any thread. A coordinator that cannot pause treats
    // pause() as cancel().
    virtual void pause() = 0;
    virtual void cancel() = 0;
    // Continues a paused download like start() (on a worker); does nothing
    // after a cancel.
    virtual void resume() = 0;
};

} // namespace wf
