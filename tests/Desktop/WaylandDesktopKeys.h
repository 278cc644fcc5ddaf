#pragma once
// Keys pressed through a desktop started by scripts/with-wayland, and what a
// key source hands over, stamped with the time it arrived.
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <utility>
#include <vector>

namespace wf::wayland_keys {

using Clock = std::chrono::steady_clock;

// Runs scripts/wayland-keys with `arguments` ("down Alt_R", "--compositor up d").
inline void press(const QStringList& arguments) {
    const char* keys = std::getenv("WF_WAYLAND_KEYS");
    ASSERT_NE(keys, nullptr) << "run under scripts/with-wayland";
    ASSERT_EQ(QProcess::execute(QString::fromUtf8(keys), arguments), 0)
        << arguments.join(QLatin1Char(' ')).toStdString();
}

template <class T> class Inbox {
public:
    void push(T value) {
        {
            std::lock_guard guard(mutex_);
            items_.push_back({std::move(value), Clock::now()});
        }
        changed_.notify_all();
    }
    // Everything so far, once the latest item is one `last` accepts (or 15 s passed).
    std::vector<std::pair<T, Clock::time_point>> waitUntil(const std::function<bool(const T&)>& last) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(15),
                          [&] { return !items_.empty() && last(items_.back().first); });
        return items_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<T, Clock::time_point>> items_;
};

} // namespace wf::wayland_keys
