/*
 * Carries download states from a producer to one reader, who either blocks for the next state or
 * has each one posted to a QObject's thread. Until a listener is registered, states collect in a
 * buffer; registering drains it, and later states are posted directly. One mutex guards all of
 * this.
 */
#include "Models/ModelDownloadCoordinator.h"

#include <QMetaObject>

namespace wf {

void ModelDownloadStateStream::yield(const ModelDownloadState& state) {
    std::lock_guard lock(mutex_);
    if (finished_) {
        return;
    }
    if (hasListener_) {
        postLocked([onState = onState_, state] { (*onState)(state); });
    } else {
        buffer_.push_back(state);
    }
    if (state.isTerminal()) {
        // Runs after the state was buffered or posted, so the reader gets the terminal state
        // before the end.
        finishLocked();
    }
    changed_.notify_all();
}

void ModelDownloadStateStream::finish() {
    std::lock_guard lock(mutex_);
    finishLocked();
}

void ModelDownloadStateStream::finishLocked() {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (hasListener_ && *onFinished_) {
        postLocked([onFinished = onFinished_] { (*onFinished)(); });
    }
    changed_.notify_all();
}

bool ModelDownloadStateStream::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::optional<ModelDownloadState> ModelDownloadStateStream::next(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [this] { return !buffer_.empty() || finished_; });
    // Tests the buffer, not the result of the wait, so states already buffered are still handed
    // out after the end or a stop request.
    if (buffer_.empty()) {
        return std::nullopt;
    }
    ModelDownloadState state = std::move(buffer_.front());
    buffer_.pop_front();
    return state;
}

bool ModelDownloadStateStream::listen(QObject* context, OnState onState, OnFinished onFinished) {
    std::lock_guard lock(mutex_);
    if (hasListener_ || context == nullptr) {
        return false;
    }
    hasListener_ = true;
    context_ = context;
    // Queued deliveries share ownership of the callbacks, which therefore outlive the stream if it
    // is destroyed first.
    onState_ = std::make_shared<OnState>(std::move(onState));
    onFinished_ = std::make_shared<OnFinished>(std::move(onFinished));
    while (!buffer_.empty()) {
        postLocked([onState = onState_, state = std::move(buffer_.front())] { (*onState)(state); });
        buffer_.pop_front();
    }
    if (finished_ && *onFinished_) {
        postLocked([onFinished = onFinished_] { (*onFinished)(); });
    }
    return true;
}

void ModelDownloadStateStream::postLocked(std::function<void()> delivery) {
    // Posted under the lock, so deliveries keep the order of the yields.
    if (QObject* context = context_.data()) {
        QMetaObject::invokeMethod(context, std::move(delivery), Qt::QueuedConnection);
    }
}

} // namespace wf
