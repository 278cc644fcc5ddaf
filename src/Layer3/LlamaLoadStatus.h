#pragma once

#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace wf {

// How the in-process model's latest load ended, for the status views: absent
// after a successful load (or before the first), else the German reason it
// failed. Kept across backends by the selector, so a rebuilt backend's next
// load is what changes it. Any thread; observers are called on the thread
// that set the value, outside the lock, and only when it changed.
class LlamaLoadStatus {
public:
    std::optional<QString> failure() const;
    void setFailure(std::optional<QString> failure);
    void addObserver(std::function<void()> observer);

private:
    mutable std::mutex mutex_;
    std::optional<QString> failure_;
    std::vector<std::function<void()>> observers_;
};

} // namespace wf
