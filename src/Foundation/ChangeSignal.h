#pragma once

#include <functional>
#include <map>
#include <memory>

namespace wf {

// A change notification any number of observers can connect to. Observers run
// synchronously, in the order they connected, on the thread that notifies
// (for settings: the GUI thread). An observer may connect or disconnect
// observers, itself included, while it runs: one disconnected before its turn
// is not called, one connected during a notification waits for the next.
template <typename... Args> class ChangeSignal {
public:
    using Observer = std::function<void(const Args&...)>;
    using Id = int;
    static constexpr Id noId = 0;

    ChangeSignal() = default;
    ChangeSignal(const ChangeSignal&) = delete;
    ChangeSignal& operator=(const ChangeSignal&) = delete;

    // Returns the id that disconnects this observer again; never `noId`.
    Id connect(Observer observer) {
        const Id id = nextId_++;
        observers_.emplace(id, std::make_shared<Observer>(std::move(observer)));
        return id;
    }
    // Unknown ids are ignored.
    void disconnect(Id id) { observers_.erase(id); }
    bool empty() const { return observers_.empty(); }

    // The values are copied first: an observer that changes their source
    // does not change what the observers after it get.
    void notify(Args... args) const {
        // A snapshot: the running observer stays alive even if it disconnects.
        const auto observers = observers_;
        for (const auto& [id, observer] : observers) {
            if (observers_.contains(id) && *observer) {
                (*observer)(args...);
            }
        }
    }

private:
    std::map<Id, std::shared_ptr<Observer>> observers_;
    Id nextId_ = noId + 1;
};

} // namespace wf
