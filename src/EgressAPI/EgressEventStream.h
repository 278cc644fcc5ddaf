#pragma once

#include <QUuid>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace wf {

namespace egress_detail {

// The shared state of one subscription's stream: a queue that keeps the
// newest `kCapacity` undelivered values. The producer yields and finishes;
// the reader takes values and is woken through its callback. The stream ends
// once: by finish() (buffered values can still be taken) or by the reader's
// cancel() (they are dropped); either runs the termination handler once.
// The lock is never held while the wake callback or the handler runs.
template <class T> class StreamChannel {
public:
    static constexpr std::size_t kCapacity = 64;

    explicit StreamChannel(std::function<void()> onTermination)
        : onTermination_(std::move(onTermination)) {}

    // Stores `value`, dropping the oldest undelivered one when full; ignored
    // once the stream has ended.
    void yield(const T& value) {
        std::function<void()> wake;
        {
            std::lock_guard guard(lock_);
            if (ended_) {
                return;
            }
            if (buffer_.size() >= kCapacity) {
                buffer_.pop_front();
            }
            buffer_.push_back(value);
            wake = wake_;
        }
        if (wake) {
            wake();
        }
    }

    void finish() { end(false); }
    void cancel() { end(true); }

    void setWakeHandler(std::function<void()> wake) {
        bool pending = false;
        {
            std::lock_guard guard(lock_);
            wake_ = wake;
            pending = !buffer_.empty() || ended_;
        }
        if (wake && pending) {
            wake();
        }
    }

    std::optional<T> next() {
        std::lock_guard guard(lock_);
        if (buffer_.empty()) {
            return std::nullopt;
        }
        T value = std::move(buffer_.front());
        buffer_.pop_front();
        return value;
    }

    bool isDrained() const {
        std::lock_guard guard(lock_);
        return ended_ && buffer_.empty();
    }

private:
    void end(bool dropBuffered) {
        std::function<void()> termination;
        std::function<void()> wake;
        {
            std::lock_guard guard(lock_);
            if (dropBuffered) {
                buffer_.clear();
                wake_ = nullptr;
            }
            if (ended_) {
                return;
            }
            ended_ = true;
            termination = std::move(onTermination_);
            onTermination_ = nullptr;
            wake = wake_;
        }
        if (termination) {
            termination();
        }
        if (wake) {
            wake();
        }
    }

    mutable std::mutex lock_;
    std::deque<T> buffer_;
    bool ended_ = false;
    std::function<void()> wake_;
    std::function<void()> onTermination_;
};

} // namespace egress_detail

// The reading end of one subscription (an event-stream client of the hub or
// the partial bus). Move-only; destroying it, or cancel(), ends the
// subscription and removes it from its hub or bus. Any thread.
template <class T> class EgressEventStream {
public:
    EgressEventStream() = default;
    explicit EgressEventStream(std::shared_ptr<egress_detail::StreamChannel<T>> channel)
        : channel_(std::move(channel)) {}
    EgressEventStream(EgressEventStream&&) noexcept = default;
    EgressEventStream& operator=(EgressEventStream&& other) noexcept {
        if (this != &other) {
            cancel();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    EgressEventStream(const EgressEventStream&) = delete;
    EgressEventStream& operator=(const EgressEventStream&) = delete;
    ~EgressEventStream() { cancel(); }

    // Called (on the producer's thread, without locks held) after each new
    // value and when the stream ends; at once when values are already
    // waiting. It should only schedule the reading, not read in place. A
    // publisher that took the callback just before it was replaced or the
    // stream cancelled may still call it once afterwards: let it hold only
    // what stays valid (a weak or shared pointer, never a stack address).
    void setWakeHandler(std::function<void()> wake) {
        if (channel_) {
            channel_->setWakeHandler(std::move(wake));
        }
    }
    // The oldest waiting value, or none.
    std::optional<T> next() { return channel_ ? channel_->next() : std::nullopt; }
    // Every waiting value, oldest first.
    std::vector<T> takeAll() {
        std::vector<T> values;
        while (auto value = next()) {
            values.push_back(std::move(*value));
        }
        return values;
    }
    // The producer finished the stream and every value has been taken.
    bool isFinished() const { return !channel_ || channel_->isDrained(); }
    void cancel() {
        if (channel_) {
            auto channel = std::move(channel_);
            channel->cancel();
        }
    }

private:
    std::shared_ptr<egress_detail::StreamChannel<T>> channel_;
};

// A subscription as the hub and the bus hand it out.
template <class T> struct EgressSubscription {
    QUuid id;
    EgressEventStream<T> stream;
};

namespace egress_detail {

// The subscriber list shared by the event hub and the partial bus: at most
// `kMaxSubscribers` live streams. Its lock is never held while yielding,
// finishing or calling `countChanged`. A stream's termination (its reader
// went away, or finish) removes it; the handler holds the list weakly.
template <class T> class SubscriberList {
public:
    static constexpr int kMaxSubscribers = 8;

    // `countChanged` (may be empty) receives the count observed under the
    // lock after every registration and removal; it runs on the thread that
    // made the change.
    explicit SubscriberList(std::function<void(int)> countChanged = {})
        : state_(std::make_shared<State>()) {
        state_->countChanged = std::move(countChanged);
    }

    std::optional<EgressSubscription<T>> subscribe() {
        const QUuid id = QUuid::createUuid();
        std::weak_ptr<State> weak = state_;
        auto channel = std::make_shared<StreamChannel<T>>([weak, id] {
            if (auto state = weak.lock()) {
                remove(*state, id);
            }
        });
        int count = 0;
        {
            std::lock_guard guard(state_->lock);
            if (static_cast<int>(state_->subscribers.size()) >= kMaxSubscribers) {
                return std::nullopt; // `channel` never registered; its handler finds nothing
            }
            state_->subscribers.push_back({id, channel});
            count = static_cast<int>(state_->subscribers.size());
        }
        if (state_->countChanged) {
            state_->countChanged(count);
        }
        return EgressSubscription<T>{id, EgressEventStream<T>(std::move(channel))};
    }

    // Offers `value` to every subscriber of a snapshot; returns the snapshot's size.
    std::size_t deliver(const T& value) {
        const auto snapshot = this->snapshot();
        for (const auto& subscriber : snapshot) {
            subscriber.channel->yield(value);
        }
        return snapshot.size();
    }

    // Finishes every stream and leaves the list empty.
    void cancelAll() {
        std::vector<Subscriber> taken;
        {
            std::lock_guard guard(state_->lock);
            taken.swap(state_->subscribers);
        }
        for (const auto& subscriber : taken) {
            subscriber.channel->finish();
        }
    }

    int count() const {
        std::lock_guard guard(state_->lock);
        return static_cast<int>(state_->subscribers.size());
    }

private:
    struct Subscriber {
        QUuid id;
        std::shared_ptr<StreamChannel<T>> channel;
    };
    struct State {
        mutable std::mutex lock;
        std::vector<Subscriber> subscribers;
        std::function<void(int)> countChanged;
    };

    std::vector<Subscriber> snapshot() const {
        std::lock_guard guard(state_->lock);
        return state_->subscribers;
    }

    static void remove(State& state, const QUuid& id) {
        int count = 0;
        {
            std::lock_guard guard(state.lock);
            std::erase_if(state.subscribers, [&](const Subscriber& s) { return s.id == id; });
            count = static_cast<int>(state.subscribers.size());
        }
        if (state.countChanged) {
            state.countChanged(count);
        }
    }

    std::shared_ptr<State> state_;
};

} // namespace egress_detail

} // namespace wf
