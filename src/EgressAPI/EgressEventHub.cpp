/*
 * Stores each published event with its encoded JSON in a bounded ring, then hands it to the live
 * subscribers. List requests read the ring, while streams are fed by the subscriber list. Changes
 * in the number of subscribers travel back as calls queued to the hub's own thread, through a
 * small shared record that can outlive the hub.
 */
#include "EgressAPI/EgressEventHub.h"

#include "EgressAPI/TranscriptEventJSON.h"

#include "Logging/AppLog.h"
#include "Text/Graphemes.h"

namespace wf {

// The callback captures the shared record instead of the hub, so a count reported late never
// touches a destroyed object. owner_ must stay declared before subscribers_, because this
// initializer copies it.
EgressEventHub::EgressEventHub(QObject* parent)
    : QObject(parent)
    , owner_(std::make_shared<Owner>())
    , subscribers_([owner = owner_](int count) { postCount(owner, count); }) {
    owner_->hub = this;
}

EgressEventHub::~EgressEventHub() {
    {
        // Waits for a postCount in progress; later ones find null and post nothing.
        std::lock_guard guard(owner_->lock);
        owner_->hub = nullptr;
    }
    subscribers_.cancelAll();
}

void EgressEventHub::publish(const TranscriptEvent& event) {
    QByteArray json = TranscriptEventJSON::encode(event); // outside the lock
    {
        std::lock_guard guard(bufferLock_);
        buffer_.push_back({event, std::move(json)});
        while (buffer_.size() > kRingCapacity) {
            buffer_.pop_front();
        }
    }
    // The event is in the ring before delivery, so a client that subscribes first and then reads
    // recent() may meet it in both places and should compare sequence numbers.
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
    for (const Stored& stored : buffer_) {
        // Strictly greater: a client passes the last number it has, so 41 yields 42 onwards.
        if (stored.event.seq > since) {
            result.push_back(stored.event);
        }
    }
    return result;
}

QByteArray EgressEventHub::recentJson(std::uint64_t since) const {
    std::vector<QByteArray> parts; // shared copies: the joining happens outside the lock
    {
        std::lock_guard guard(bufferLock_);
        for (const Stored& stored : buffer_) {
            if (stored.event.seq > since) {
                parts.push_back(stored.json);
            }
        }
    }
    // Two brackets plus one byte per part for commas, one more than needed: three parts of 10
    // bytes reserve 35 and fill 34. No parts give "[]".
    qsizetype size = 2 + qsizetype(parts.size());
    for (const QByteArray& part : parts) {
        size += part.size();
    }
    QByteArray array;
    array.reserve(size);
    array.append('[');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            array.append(',');
        }
        array.append(parts[i]);
    }
    array.append(']');
    return array;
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
