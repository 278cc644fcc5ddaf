/*
 * Holds the latest failure text behind a mutex and calls the registered observers after each
 * change of it.
 */
#include "Layer3/LlamaLoadStatus.h"

namespace wf {

std::optional<QString> LlamaLoadStatus::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void LlamaLoadStatus::setFailure(std::optional<QString> failure) {
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(mutex_);
        if (failure_ == failure) {
            return;
        }
        failure_ = std::move(failure);
        // Copied under the lock and called after its release, so an observer may itself call
        // failure() or addObserver() without deadlock.
        observers = observers_;
    }
    for (const auto& observer : observers) {
        observer();
    }
}

void LlamaLoadStatus::addObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
}

} // namespace wf
