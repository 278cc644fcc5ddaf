#include "EgressAPI/EgressEventHub.h"

#include "Logging/AppLog.h"
#include "Text/Graphemes.h"

namespace wf {

EgressEventHub::EgressEventHub(QObject* parent)
    : QObject(parent)
    , owner_(std::make_shared<Owner>())
    , subscribers_([owner = owner_](int count) { postCount(owner, count); }) {
    owner_->hub = this;
}

EgressEventHub::~EgressEventHub() {
    {
        std::lock_guard guard(owner_->lock);
        owner_->hub = nullptr;
    }
    subscribers_.cancelAll();
}

void EgressEventHub::publish(const TranscriptEvent& event) {
    {
        std::lock_guard guard(bufferLock_);
        buffer_.push_back(event);
        while (buffer_.size() > kRingCapacity) {
            buffer_.pop_front();
        }
    }
    const std::size_t delivered = subscribers_.deliver(event);
    AppLog::emit(AppLog::Category::egressApi, AppLog::Level::debug, QStringLiteral("event published"),
                 QStringLiteral("egressApi.publish"),
                 {{QStringLiteral("seq"), QString::number(event.seq)},
                  {QStringLiteral("subscribers"), QString::number(delivered)},
                  {QStringLiteral("textLen"), QString::number(Graphemes::count(event.text))}});
}

std::vector<TranscriptEvent> EgressEventHub::recent(std::uint64_t since) const {
    std::lock_guard guard(bufferLock_);
    std::vector<TranscriptEvent> result;
    for (const TranscriptEvent& event : buffer_) {
        if (event.seq > since) {
            result.push_back(event);
        }
    }
    return result;
}

std::optional<EgressSubscription<TranscriptEvent>> EgressEventHub::subscribe() {
    return subscribers_.subscribe();
}

void EgressEventHub::cancelAll() {
    subscribers_.cancelAll();
    scheduleCountUpdate(0);
}

void EgressEventHub::scheduleCountUpdate(int count) {
    postCount(owner_, count);
}

void EgressEventHub::postCount(const std::shared_ptr<Owner>& owner, int count) {
    // The owner lock keeps the hub alive while the update is posted; Qt drops
    // posted calls of an object deleted before they run.
    std::lock_guard guard(owner->lock);
    if (EgressEventHub* hub = owner->hub) {
        QMetaObject::invokeMethod(
            hub, [hub, count] { hub->setActiveClientCount(count); }, Qt::QueuedConnection);
    }
}

void EgressEventHub::setActiveClientCount(int count) {
    activeClientCount_ = count;
    Q_EMIT activeClientCountChanged(count);
}

} // namespace wf
