#pragma once

#include "EgressAPI/EgressEventStream.h"
#include "EgressAPI/EgressPartialEvent.h"

#include <optional>

namespace wf {

// Fans live partial transcripts out to at most 8 live-stream subscribers,
// each keeping its newest 64 undelivered partials. No history: a partial
// nobody receives is gone. All members may be called from any thread; one
// lock guards the list and is never held while delivering or logging.
class EgressPartialBus {
public:
    static constexpr int kMaxSubscribers = egress_detail::SubscriberList<EgressPartialEvent>::kMaxSubscribers;

    // Offers the partial to every subscriber and logs
    // "egressApi.partial.publish"; with no subscriber does nothing at all.
    void publish(const EgressPartialEvent& event);
    // A live subscription, or none while 8 exist.
    std::optional<EgressSubscription<EgressPartialEvent>> subscribe();
    // Ends every live subscription.
    void cancelAll();

private:
    egress_detail::SubscriberList<EgressPartialEvent> subscribers_;
};

} // namespace wf
