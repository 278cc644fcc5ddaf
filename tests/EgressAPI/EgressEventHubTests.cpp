/*
 * Exercises two publish/subscribe channels: a hub that stores transcript events in a ring of 256
 * and a bus for partial results. Both hand each published item to the live streams, at most eight
 * at once, and each stream buffers up to 64 unread items. Ending a stream frees its place, but
 * what it has buffered can still be read before it counts as finished. The hub also mirrors its
 * number of streams on the GUI thread through posted updates, so tests of that count have to wait
 * with spinUntil instead of reading it straight away.
 */
#include "EgressAPI/EgressEventHub.h"
#include "EgressAPI/EgressPartialBus.h"
#include "EgressAPI/TranscriptEventJSON.h"
#include "EgressTestSupport.h"
#include "support/EventLog.h"
#include "support/SpinUntil.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace wf {
namespace {

// Reduces events to their sequence numbers in the order given, so one comparison checks selection,
// order and duplicates together.
std::vector<std::uint64_t> seqs(const std::vector<TranscriptEvent>& events) {
    std::vector<std::uint64_t> result;
    for (const auto& e : events) {
        result.push_back(e.seq);
    }
    return result;
}

class EventHub : public ::testing::Test {
protected:
    // The hub posts its client count to the GUI thread, and ClientCountFollowsOnTheGuiThread
    // dereferences QCoreApplication::instance(), so the application object has to exist before a
    // test body runs.
    void SetUp() override { test::ensureApp(); }
};

// One event more than the ring holds: publishing 1 to 257 evicts 1 and leaves 2 to 257. The
// argument of recent() is an exclusive lower bound, so 255 returns 256 and 257, while 257 itself
// returns nothing. The largest 64-bit value must give an empty list too, which an implementation
// computing since + 1 would break by wrapping round to 0.
TEST_F(EventHub, RingKeepsTheNewest256InPublicationOrder) {
    EgressEventHub hub;
    for (std::uint64_t seq = 1; seq <= 257; ++seq) {
        hub.publish(test::event(seq));
    }
    const auto all = hub.recent(0);
    ASSERT_EQ(all.size(), 256U);
    EXPECT_EQ(all.front().seq, 2U);
    EXPECT_EQ(all.back().seq, 257U);
    EXPECT_EQ(seqs(hub.recent(255)), (std::vector<std::uint64_t>{256, 257}));
    EXPECT_TRUE(hub.recent(257).empty());
    EXPECT_TRUE(hub.recent(std::numeric_limits<std::uint64_t>::max()).empty());
}

// recentJson() has to match encoding the list from recent() exactly, byte for byte, so a change to
// the event encoding must reach both paths.
TEST_F(EventHub, ListJsonIsByteForByteTheEncodingOfTheSameEvents) {
    EgressEventHub hub;
    EXPECT_EQ(hub.recentJson(0), QByteArray("[]"));
    for (std::uint64_t seq = 1; seq <= 258; ++seq) {
        // Quotes, a newline, a tab, multi-byte letters and a control character put JSON escaping
        // to work in every event.
        TranscriptEvent event = test::event(seq, QStringLiteral("Zeile \"%1\"\n\tÄ€ \u0001").arg(seq));
        if (seq % 2 == 0) { // the optional fields now and then
            event.language = QStringLiteral("de");
            event.durationMs = 1234;
            event.smoothingBackend = QStringLiteral("llama");
            event.appBundleID = QStringLiteral("org.example.editor");
        }
        hub.publish(event);
    }
    // After 258 events the ring holds 3 to 258. The four bounds therefore select 256 events, 158
    // events (101 to 258), a single event and none, which covers the separators between entries as
    // well as the empty list.
    for (const std::uint64_t since :
         {std::uint64_t(0), std::uint64_t(100), std::uint64_t(257), std::uint64_t(258)}) {
        SCOPED_TRACE(since);
        EXPECT_EQ(hub.recentJson(since),
                  TranscriptEventJSON::encode(TranscriptEventJSON::toJson(hub.recent(since))));
    }
}

// Publication order is 5, 3, 5. Asking for events after 4 must skip the 3 in the middle and still
// find both fives, so the filter has to look at each entry; a binary search or a stop at the first
// smaller number would lose one. Nothing is merged by sequence number either: the older text stays
// in front of the newer one.
TEST_F(EventHub, RepublishedSequenceNumberIsKeptTwiceAndFilterIgnoresOrder) {
    EgressEventHub hub;
    hub.publish(test::event(5, QStringLiteral("alt")));
    hub.publish(test::event(3));
    hub.publish(test::event(5, QStringLiteral("neu")));
    const auto events = hub.recent(4);
    ASSERT_EQ(seqs(events), (std::vector<std::uint64_t>{5, 5}));
    EXPECT_EQ(events[0].text, QStringLiteral("alt"));
    EXPECT_EQ(events[1].text, QStringLiteral("neu"));
}

TEST_F(EventHub, SubscribersGetOnlyLaterEventsAndAreWoken) {
    EgressEventHub hub;
    hub.publish(test::event(1));
    auto subscription = hub.subscribe();
    ASSERT_TRUE(subscription);
    std::atomic<int> wakes = 0;
    subscription->stream.setWakeHandler([&] { ++wakes; });
    EXPECT_EQ(wakes, 0); // nothing waiting yet
    // Publishing from a second thread and joining it before the check means both wakes must have
    // happened by the time publish() has returned there. Each event wakes once, even though the
    // first is still unread when the second arrives.
    std::thread publisher([&] {
        hub.publish(test::event(2));
        hub.publish(test::event(3));
    });
    publisher.join();
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(seqs(subscription->stream.takeAll()), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_FALSE(subscription->stream.isFinished());
}

// A full buffer drops its oldest entry and never blocks the publisher: of 100 events the first 36
// are lost, leaving 37 to 100.
TEST_F(EventHub, IdleReaderKeepsTheNewest64) {
    EgressEventHub hub;
    auto subscription = hub.subscribe();
    ASSERT_TRUE(subscription);
    for (std::uint64_t seq = 1; seq <= 100; ++seq) {
        hub.publish(test::event(seq));
    }
    const auto received = seqs(subscription->stream.takeAll());
    ASSERT_EQ(received.size(), 64U);
    EXPECT_EQ(received.front(), 37U);
    EXPECT_EQ(received.back(), 100U);
}

TEST_F(EventHub, NinthSubscriberIsRefusedUntilAStreamEnds) {
    EgressEventHub hub;
    std::vector<EgressSubscription<TranscriptEvent>> streams;
    for (int i = 0; i < 8; ++i) {
        auto subscription = hub.subscribe();
        ASSERT_TRUE(subscription);
        streams.push_back(std::move(*subscription));
    }
    EXPECT_FALSE(hub.subscribe());
    // Destroying a subscription gives its place back; no explicit cancel is needed.
    streams.erase(streams.begin() + 3); // the reader goes away
    auto again = hub.subscribe();
    ASSERT_TRUE(again);
    EXPECT_FALSE(hub.subscribe());
    // Cancelling frees the place as well, although the subscription object is still held here.
    again->stream.cancel();
    EXPECT_TRUE(hub.subscribe());
}

TEST_F(EventHub, ClientCountFollowsOnTheGuiThread) {
    EgressEventHub hub;
    std::vector<int> signalled;
    // Connected without a context object, the lambda runs in whichever thread emits the signal, so
    // the check inside it really tests where the hub emits.
    QObject::connect(&hub, &EgressEventHub::activeClientCountChanged, [&](int n) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        signalled.push_back(n);
    });
    std::optional<EgressSubscription<TranscriptEvent>> a;
    std::optional<EgressSubscription<TranscriptEvent>> b;
    // Subscribing from a thread without an event loop shows that the count does not depend on the
    // caller's thread. Each change is signalled separately, hence 1, 2, 1 and not a merged 2, 1.
    std::thread([&] {
        a = hub.subscribe();
        b = hub.subscribe();
    }).join();
    EXPECT_EQ(hub.activeClientCount(), 0); // not yet: the update is posted
    ASSERT_TRUE(test::spinUntil([&] { return hub.activeClientCount() == 2; }));
    a.reset();
    ASSERT_TRUE(test::spinUntil([&] { return hub.activeClientCount() == 1; }));
    EXPECT_EQ(signalled, (std::vector<int>{1, 2, 1}));
}

TEST_F(EventHub, CancelAllEndsEveryStreamAndKeepsTheRing) {
    EgressEventHub hub;
    hub.publish(test::event(1));
    std::vector<EgressSubscription<TranscriptEvent>> streams;
    std::atomic<int> wakes = 0;
    for (int i = 0; i < 8; ++i) {
        streams.push_back(std::move(*hub.subscribe()));
        streams.back().stream.setWakeHandler([&] { ++wakes; });
    }
    hub.publish(test::event(2));
    // The count starts at 0 and follows late. Waiting for 8 first keeps the wait for 0 further
    // down from being met by that starting value.
    ASSERT_TRUE(test::spinUntil([&] { return hub.activeClientCount() == 8; }));
    hub.cancelAll();
    EXPECT_EQ(wakes, 16); // one for the event, one for the end, per stream
    for (auto& s : streams) {
        EXPECT_FALSE(s.stream.isFinished()); // the buffered event can still be read
        EXPECT_EQ(seqs(s.stream.takeAll()), (std::vector<std::uint64_t>{2}));
        EXPECT_TRUE(s.stream.isFinished());
    }
    ASSERT_TRUE(test::spinUntil([&] { return hub.activeClientCount() == 0; }));
    EXPECT_EQ(hub.recent(0).size(), 2U);
    hub.publish(test::event(3)); // finished streams ignore it
    EXPECT_TRUE(streams.front().stream.takeAll().empty());
    EXPECT_TRUE(hub.subscribe()); // accepted again at once
}

// The hub writes its log record with no one subscribed, unlike the partial bus below. The text
// length counts user-perceived characters: five letters, a space and one emoji with its skin tone
// make 7, where UTF-16 units would give 10. Numbers arrive in the metadata as strings.
TEST_F(EventHub, PublishLogsEvenWithoutSubscribers) {
    test::EventLog log;
    EgressEventHub hub;
    hub.publish(test::event(7, QStringLiteral("Grüße 👍🏽")));
    auto subscription = hub.subscribe();
    hub.publish(test::event(8, QString()));
    const auto records = log.withEvent(QStringLiteral("egressApi.publish"));
    ASSERT_EQ(records.size(), 2U);
    const auto meta0 = records[0].value(QStringLiteral("meta")).toObject();
    EXPECT_EQ(records[0].value(QStringLiteral("level")).toString(), QStringLiteral("debug"));
    EXPECT_EQ(records[0].value(QStringLiteral("logger")).toString(), QStringLiteral("egress-api"));
    EXPECT_EQ(meta0.value(QStringLiteral("seq")).toString(), QStringLiteral("7"));
    EXPECT_EQ(meta0.value(QStringLiteral("subscribers")).toString(), QStringLiteral("0"));
    EXPECT_EQ(meta0.value(QStringLiteral("textLen")).toString(), QStringLiteral("7"));
    const auto meta1 = records[1].value(QStringLiteral("meta")).toObject();
    EXPECT_EQ(meta1.value(QStringLiteral("subscribers")).toString(), QStringLiteral("1"));
    EXPECT_EQ(meta1.value(QStringLiteral("textLen")).toString(), QStringLiteral("0"));
}

// Destroying the hub ends its streams but leaves their buffers readable, so a reader may hold a
// subscription longer than the hub exists.
TEST_F(EventHub, StreamsOutliveTheHub) {
    auto hub = std::make_unique<EgressEventHub>();
    auto subscription = hub->subscribe();
    hub->publish(test::event(1));
    hub.reset();
    EXPECT_EQ(seqs(subscription->stream.takeAll()), (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(subscription->stream.isFinished());
    QCoreApplication::processEvents(); // posted count updates of the gone hub are dropped
}

// Two publishers send the same numbers 1 to 2000, told apart by their text, while four readers
// keep subscribing and leaving. Run under a thread sanitizer, it also exercises the locking
// between publish, takeAll and handler changes.
TEST_F(EventHub, ConcurrentPublishersAndReadersKeepOrderAndCleanUp) {
    EgressEventHub hub;
    std::atomic<bool> publishing = true;
    std::vector<std::thread> threads;
    for (int publisher = 0; publisher < 2; ++publisher) {
        threads.emplace_back([&hub, publisher] {
            for (std::uint64_t seq = 1; seq <= 2000; ++seq) {
                hub.publish(test::event(seq, QString::number(publisher)));
            }
        });
    }
    std::atomic<int> outOfOrder = 0;
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 4; ++reader) {
        readers.emplace_back([&] {
            while (publishing) {
                auto subscription = hub.subscribe();
                if (!subscription) {
                    continue;
                }
                auto wakes = std::make_shared<std::atomic<int>>(0); // may be called once after the reset
                subscription->stream.setWakeHandler([wakes] { ++*wakes; });
                // Last number seen from each publisher, indexed by the event text "0" or "1". Zero
                // works as the start because numbering begins at 1. Order is checked per
                // publisher, since the two interleave freely, and gaps are accepted because a slow
                // reader loses old events.
                std::uint64_t last[2] = {0, 0};
                for (int round = 0; round < 20; ++round) {
                    for (const auto& e : subscription->stream.takeAll()) {
                        auto& previous = last[e.text.toInt()];
                        outOfOrder += e.seq <= previous ? 1 : 0;
                        previous = e.seq;
                    }
                    std::this_thread::yield();
                }
                subscription->stream.setWakeHandler(nullptr);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Cleared after the publishers are joined, so readers come and go for the whole time events
    // are flowing; their loops end on this flag.
    publishing = false;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(hub.recent(0).size(), EgressEventHub::kRingCapacity);
    ASSERT_TRUE(test::spinUntil([&] { return hub.activeClientCount() == 0; }));
    std::vector<EgressSubscription<TranscriptEvent>> all;
    // Subscribing until refused counts the free places: fewer than eight would mean that a reader
    // left one occupied.
    while (auto subscription = hub.subscribe()) {
        all.push_back(std::move(*subscription));
    }
    EXPECT_EQ(all.size(), 8U);
}

// With no subscribers the bus skips its log record, so the first publish leaves no trace and the
// second is the single record found. Every stream has been drained by the time of cancelAll(),
// which is why they are finished at once, without another takeAll().
TEST(PartialBus, FansOutLogsOnlyWithSubscribersAndCaps) {
    test::EventLog log;
    EgressPartialBus bus;
    bus.publish(EgressPartialEvent(QStringLiteral("nie gehört"), false, 100));
    EXPECT_TRUE(log.withEvent(QStringLiteral("egressApi.partial.publish")).empty());

    std::vector<EgressSubscription<EgressPartialEvent>> streams;
    for (int i = 0; i < 8; ++i) {
        auto subscription = bus.subscribe();
        ASSERT_TRUE(subscription);
        streams.push_back(std::move(*subscription));
    }
    EXPECT_FALSE(bus.subscribe());
    const EgressPartialEvent last(QStringLiteral("hallo"), true, 1520);
    bus.publish(last);
    for (auto& s : streams) {
        EXPECT_EQ(s.stream.takeAll(), std::vector<EgressPartialEvent>{last});
    }
    const auto records = log.withEvent(QStringLiteral("egressApi.partial.publish"));
    ASSERT_EQ(records.size(), 1U);
    const auto meta = records[0].value(QStringLiteral("meta")).toObject();
    EXPECT_EQ(meta.value(QStringLiteral("subscribers")).toString(), QStringLiteral("8"));
    EXPECT_EQ(meta.value(QStringLiteral("isFinal")).toString(), QStringLiteral("true"));

    streams.pop_back();
    EXPECT_TRUE(bus.subscribe());
    bus.cancelAll();
    for (auto& s : streams) {
        EXPECT_TRUE(s.stream.isFinished());
    }
    for (int i = 0; i < 8; ++i) {
        // The new subscription is made before the assignment drops the old one, so for a moment
        // both hold a place.
        streams[0] = std::move(*bus.subscribe()); // the list is empty again; replacing cancels the old one
    }
}

// Same limit as for the hub: 100 partials lose the first 36, and the end time doubles as a running
// number to show that 37 is the oldest left.
TEST(PartialBus, IdleReaderKeepsTheNewest64) {
    EgressPartialBus bus;
    auto subscription = bus.subscribe();
    for (int ms = 1; ms <= 100; ++ms) {
        bus.publish(EgressPartialEvent(QString(), false, ms));
    }
    const auto received = subscription->stream.takeAll();
    ASSERT_EQ(received.size(), 64U);
    EXPECT_EQ(received.front().audioEndMs, 37);
}

} // namespace
} // namespace wf
