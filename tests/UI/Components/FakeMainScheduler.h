/*
 * Keeps each action in a map under its token, together with the fake time it falls due, and runs
 * it only when a test calls advance.
 */
#pragma once

#include "UI/Components/MainScheduler.h"

#include <map>
#include <tuple>

namespace wf::test {

// A scheduler whose time moves only when the test says so.
class FakeMainScheduler final : public MainScheduler {
public:
    Token schedule(std::chrono::milliseconds delay, Action action) override {
        const Token token = next_++;
        pending_.emplace(token, std::make_pair(now_ + delay, std::move(action)));
        return token;
    }
    void cancel(Token token) override { pending_.erase(token); }

    // Runs every action that falls due within `step`, in time order.
    void advance(std::chrono::milliseconds step) {
        const auto end = now_ + step;
        for (;;) {
            auto due = pending_.end();
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                // Strictly earlier wins, so of two actions due at the same time the lower token,
                // scheduled first, runs first.
                if (it->second.first <= end &&
                    (due == pending_.end() || it->second.first < due->second.first)) {
                    due = it;
                }
            }
            if (due == pending_.end()) {
                break;
            }
            // The clock stands at the due time while the action runs. One due at 2 that schedules
            // another in 3 gets 5, which still runs in an advance to 5.
            now_ = due->second.first;
            Action action = std::move(due->second.second);
            // Removed before it runs, so the action may schedule or cancel freely.
            pending_.erase(due);
            action();
        }
        now_ = end;
    }
    std::size_t pendingCount() const { return pending_.size(); }

private:
    std::map<Token, std::pair<std::chrono::milliseconds, Action>> pending_;
    std::chrono::milliseconds now_{0};
    Token next_ = 1;
};

} // namespace wf::test
