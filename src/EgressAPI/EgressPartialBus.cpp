/*
 * Passes partials, subscriptions and cancellation on to one subscriber list and logs a publication
 * that reached someone.
 */
#include "EgressAPI/EgressPartialBus.h"

#include "Logging/AppLog.h"

namespace wf {

void EgressPartialBus::publish(const EgressPartialEvent& event) {
    const std::size_t delivered = subscribers_.deliver(event);
    if (delivered == 0) {
        return;
    }
    // Only the number of deliveries and the final flag are logged, never the transcript text.
    AppLog::emit(
        AppLog::Category::egressApi, AppLog::Level::debug, QStringLiteral("partial published"),
        QStringLiteral("egressApi.partial.publish"),
        {{QStringLiteral("subscribers"), QString::number(delivered)},
         {QStringLiteral("isFinal"), event.isFinal ? QStringLiteral("true") : QStringLiteral("false")}});
}

std::optional<EgressSubscription<EgressPartialEvent>> EgressPartialBus::subscribe() {
    return subscribers_.subscribe();
}

void EgressPartialBus::cancelAll() {
    subscribers_.cancelAll();
}

} // namespace wf
