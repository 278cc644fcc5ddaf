/*
 * Covers the two ways of reading a download's state stream: a worker thread that blocks in next(),
 * and a listener whose callbacks run on the thread of a Qt object. In both, a producer thread
 * yields the same run of states, and the reader must receive them complete and in order.
 */
#include "Models/DownloadPrinters.h"
#include "Models/ModelDownloadCoordinator.h"
#include "support/SpinUntil.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

namespace wf {
namespace {

// The terminal state has to come last, because it is what ends the stream and lets both readers
// stop.
const std::vector<ModelDownloadState> kRun{
    ModelDownloadState::downloading({QStringLiteral("f"), 10, 20, 0, std::nullopt}),
    ModelDownloadState::verifying(QStringLiteral("f")),
    ModelDownloadState::completed(),
};

TEST(ModelDownloadStateStream, AWorkerReaderGetsEveryStateUntilTheEnd) {
    auto stream = std::make_shared<ModelDownloadStateStream>();
    std::thread producer([&] {
        for (const auto& state : kRun) {
            stream->yield(state);
        }
        // The terminal state ended the stream: this one is dropped.
        stream->yield(ModelDownloadState::failed(ModelDownloadError::cancelled()));
    });
    std::vector<ModelDownloadState> seen;
    // An empty result means that the stream has ended and its buffer is used up.
    while (const auto state = stream->next()) {
        seen.push_back(*state);
    }
    // Only after the join is it certain that the late state was offered too.
    producer.join();
    EXPECT_EQ(seen, kRun);
    EXPECT_TRUE(stream->isFinished());

    // A pause is not terminal: the stream stays open until its owner ends it.
    auto paused = std::make_shared<ModelDownloadStateStream>();
    paused->yield(ModelDownloadState::paused(100, QStringLiteral("f")));
    EXPECT_FALSE(paused->isFinished());
    EXPECT_EQ(paused->next(), ModelDownloadState::paused(100, QStringLiteral("f")));
    paused->finish();
    EXPECT_FALSE(paused->next());
}

TEST(ModelDownloadStateStream, AGuiReaderGetsStatesQueuedOnItsThread) {
    int argc = 1;
    char name[] = "models_tests";
    char* argv[] = {name, nullptr};
    // Queued callbacks need an application object and a running event loop.
    QCoreApplication app(argc, argv);
    QObject receiver;
    auto stream = std::make_shared<ModelDownloadStateStream>();
    stream->yield(kRun[0]); // buffered before anyone listens

    std::vector<ModelDownloadState> seen;
    bool onGuiThread = true;
    bool finished = false;
    ASSERT_TRUE(stream->listen(
        &receiver,
        [&](const ModelDownloadState& state) {
            onGuiThread = onGuiThread && QThread::currentThread() == app.thread();
            seen.push_back(state);
        },
        [&] { finished = true; }));
    EXPECT_FALSE(stream->listen(&receiver, [](const ModelDownloadState&) {})); // one reader
    EXPECT_TRUE(seen.empty()); // nothing is delivered synchronously

    std::thread producer([&] {
        stream->yield(kRun[1]);
        stream->yield(kRun[2]);
    });
    // The producer is finished before any event is processed, so the callbacks are still waiting
    // when spinUntil starts.
    producer.join();
    ASSERT_TRUE(test::spinUntil([&] { return finished; }));
    EXPECT_EQ(seen, kRun);
    EXPECT_TRUE(onGuiThread);
}

} // namespace
} // namespace wf
