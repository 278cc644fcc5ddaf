/*
 * Holds the one pending payload; every change passes through set, which stores before it signals.
 */
#include "Dictation/ResultFallbackBus.h"

namespace wf {

ResultFallbackBus::ResultFallbackBus(QObject* parent)
    : QObject(parent) {}

void ResultFallbackBus::present(const QString& text, ResultFallbackPayload::Origin origin) {
    set(ResultFallbackPayload{QUuid::createUuid(), text, origin});
}

void ResultFallbackBus::clear() {
    set(std::nullopt);
}

void ResultFallbackBus::set(std::optional<ResultFallbackPayload> payload) {
    // Fresh ids make every present differ, so only a clear with nothing pending stops here.
    if (pending_ == payload) {
        return;
    }
    pending_ = std::move(payload);
    Q_EMIT pendingChanged();
}

} // namespace wf
