#pragma once

#include "EgressAPI/EgressEventStream.h"
#include "History/TranscriptEvent.h"

#include <QByteArray>
#include <QObject>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace wf {

// Meeting point of the history and the API's clients: keeps the newest 256
// transcript events for replay and fans every new one out to at most 8
// event-stream subscribers, each of which keeps its newest 64 undelivered
// events. Exactly one exists; create and destroy it on the GUI thread.
//
// Threads: publish() from any thread (the history publishes on the GUI
// thread); recent(), subscribe() and cancelAll() from any thread (the server's
// queue). The ring and the subscriber list have separate locks, never held
// together, nor while delivering or logging. activeClientCount() and its
// signal live on the GUI thread and lag the list briefly.
class EgressEventHub final : public QObject, public TranscriptEventPublisher {
    Q_OBJECT
public:
    static constexpr std::size_t kRingCapacity = 256;
    static constexpr int kMaxSubscribers = egress_detail::SubscriberList<TranscriptEvent>::kMaxSubscribers;

    explicit EgressEventHub(QObject* parent = nullptr);
    ~EgressEventHub() override;

    // Stores the event in the ring and offers it to every live subscriber;
    // logs "egressApi.publish" at debug level. Never waits for a reader.
    void publish(const TranscriptEvent& event) override;

    // The ring's events with a sequence number above `since`, in publication order.
    std::vector<TranscriptEvent> recent(std::uint64_t since) const;
    // The same events as one JSON array, byte for byte what encoding
    // recent(since) gives; each event is encoded once, when published, so a
    // list request only joins them.
    QByteArray recentJson(std::uint64_t since) const;

    // A live subscription that carries events published from now on, or none
    // while 8 exist. The caller supplies any replay from recent().
    std::optional<EgressSubscription<TranscriptEvent>> subscribe();

    // Ends every live subscription; the ring stays.
    void cancelAll();

    // GUI thread.
    int activeClientCount() const { return activeClientCount_; }

Q_SIGNALS:
    // Sent on every update of the count, also when it did not change.
    void activeClientCountChanged(int count);

private:
    struct Owner {
        std::mutex lock;
        EgressEventHub* hub = nullptr;
    };

    void scheduleCountUpdate(int count);
    static void postCount(const std::shared_ptr<Owner>& owner, int count);
    void setActiveClientCount(int count);

    std::shared_ptr<Owner> owner_;
    mutable std::mutex bufferLock_;
    struct Stored {
        TranscriptEvent event;
        QByteArray json; // the event's JSON object
    };
    std::deque<Stored> buffer_;
    egress_detail::SubscriberList<TranscriptEvent> subscribers_;
    int activeClientCount_ = 0;
};

} // namespace wf
