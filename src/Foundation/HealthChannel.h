#pragma once

#include <functional>
#include <map>

namespace wf {

// A published health value with observers: what a health monitor offers the
// status views. GUI thread only. Observers run after every change; assigning
// the value already held publishes nothing.
template <typename Health> class HealthChannel {
public:
    using Observer = std::function<void(const Health&)>;

    const Health& health() const { return health_; }
    void setHealth(Health health) {
        if (health == health_) {
            return;
        }
        health_ = std::move(health);
        const auto observers = observers_; // an observer may remove itself
        for (const auto& [id, observer] : observers) {
            observer(health_);
        }
    }
    int observe(Observer observer) {
        observers_.emplace(nextId_, std::move(observer));
        return nextId_++;
    }
    void removeObserver(int id) { observers_.erase(id); }

private:
    Health health_{};
    std::map<int, Observer> observers_;
    int nextId_ = 1;
};

} // namespace wf
