/*
 * Pins down how a signal delivers to its observers: in connect order, with one unchanged value per
 * notification, and with connects and disconnects allowed while it runs. Each test records the
 * calls in a vector and compares the whole sequence, so a missing, extra or reordered call fails.
 */
#include "Foundation/ChangeSignal.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace wf {
namespace {

TEST(ChangeSignal, EveryObserverGetsTheValueInConnectOrder) {
    ChangeSignal<int> signal;
    std::vector<std::string> seen;
    signal.connect([&](int v) { seen.push_back("a" + std::to_string(v)); });
    const auto b = signal.connect([&](int v) { seen.push_back("b" + std::to_string(v)); });
    signal.connect([&](int v) { seen.push_back("c" + std::to_string(v)); });
    signal.notify(1);
    signal.disconnect(b);
    signal.disconnect(b); // twice, and unknown ids, are harmless
    signal.disconnect(ChangeSignal<int>::noId);
    signal.notify(2);
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1", "c1", "a2", "c2"}));
}

TEST(ChangeSignal, ObserversThatRewireDuringANotification) {
    ChangeSignal<> signal;
    std::vector<std::string> seen;
    // Declared before the observers because the first lambda captures both ids by reference and
    // reads them only when notified, after they have been assigned.
    ChangeSignal<>::Id second = ChangeSignal<>::noId;
    ChangeSignal<>::Id self = ChangeSignal<>::noId;
    // The first removes itself and the second, and connects a newcomer.
    self = signal.connect([&] {
        seen.emplace_back("first");
        signal.disconnect(self);
        signal.disconnect(second);
        signal.connect([&] { seen.emplace_back("newcomer"); });
    });
    second = signal.connect([&] { seen.emplace_back("second"); });
    signal.connect([&] { seen.emplace_back("third"); });
    signal.notify();
    // The second is dropped before its turn although the round had begun; the newcomer has to wait
    // for the next round.
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "third"}));
    seen.clear();
    signal.notify();
    EXPECT_EQ(seen, (std::vector<std::string>{"third", "newcomer"}));
}

TEST(ChangeSignal, LaterObserversGetTheNotifiedValueEvenIfItsSourceChanges) {
    ChangeSignal<std::string> signal;
    std::string source = "old";
    std::vector<std::string> seen;
    signal.connect([&](const std::string& v) {
        seen.push_back(v);
        // Changes the very string passed to notify, so handing on a plain reference would show the
        // next observer "changed".
        source = "changed";
    });
    signal.connect([&](const std::string& v) { seen.push_back(v); });
    source = "new";
    signal.notify(source);
    EXPECT_EQ(seen, (std::vector<std::string>{"new", "new"}));
}

} // namespace
} // namespace wf
