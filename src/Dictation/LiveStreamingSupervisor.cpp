/*
 * Feeds recorded audio to a streaming speech session and passes its partial texts to two
 * receivers, the pill and the transcript API. A helper thread creates the session and appends
 * chunks from a Feed; a second one reads partials and posts them to the main thread, which
 * throttles and delivers them. endSession closes the audio and lets the session run out, while
 * teardownSession abandons it. feedLock_ guards only the feed handle; the other session state is
 * used without a lock and so belongs to the main thread. A generation number keeps results of an
 * older session out of a newer one.
 */
#include "Dictation/LiveStreamingSupervisor.h"

#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

namespace wf {

namespace {
using Category = AppLog::Category;
using Level = AppLog::Level;
QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

// The audio stream of one session: chunks in order, then the end.
struct LiveStreamingSupervisor::Feed {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<AudioSamples> chunks;
    bool finished = false;
    std::stop_source stop; // teardown: abandon the session

    // Chunks that arrive after finish are dropped, so the reader's end of stream is final. The
    // lock is released before notifying, so the woken reader does not run straight into a held
    // mutex.
    void yield(const AudioSamples& chunk) {
        {
            std::lock_guard lock(mutex);
            if (finished) {
                return;
            }
            chunks.push_back(chunk);
        }
        wake.notify_all();
    }
    void finish() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        wake.notify_all();
    }
    // The next chunk, or none once finished and empty.
    std::optional<AudioSamples> next() {
        std::unique_lock lock(mutex);
        // The predicate also covers a chunk or a finish that came before the wait began. Chunks
        // still queued at the finish are handed out first: with two waiting, the third call
        // returns none.
        wake.wait(lock, [this] { return !chunks.empty() || finished; });
        if (chunks.empty()) {
            return std::nullopt;
        }
        auto chunk = std::move(chunks.front());
        chunks.pop_front();
        return chunk;
    }
};

// Instances must be held by a shared_ptr, because the background work reaches them through
// weak_from_this. A null scheduler is replaced by a QtScheduler.
std::shared_ptr<LiveStreamingSupervisor>
LiveStreamingSupervisor::create(std::shared_ptr<StreamingCapableEngine> engine,
                                std::chrono::nanoseconds throttleInterval, int pillTailWords,
                                std::shared_ptr<Scheduler> scheduler) {
    if (!scheduler) {
        scheduler = std::make_shared<QtScheduler>();
    }
    return std::shared_ptr<LiveStreamingSupervisor>(new LiveStreamingSupervisor(
        std::move(engine), throttleInterval, pillTailWords, std::move(scheduler)));
}

LiveStreamingSupervisor::LiveStreamingSupervisor(std::shared_ptr<StreamingCapableEngine> engine,
                                                 std::chrono::nanoseconds throttleInterval, int pillTailWords,
                                                 std::shared_ptr<Scheduler> scheduler)
    : engine_(std::move(engine))
    , throttleInterval_(throttleInterval)
    , pillTailWords_(pillTailWords)
    , scheduler_(std::move(scheduler)) {}

// The helper threads hold the feed and only a weak reference to the supervisor, so they may
// outlive it. Finishing the feed wakes a thread waiting for audio, which would otherwise block
// forever.
LiveStreamingSupervisor::~LiveStreamingSupervisor() {
    std::shared_ptr<Feed> feed;
    {
        std::lock_guard lock(feedLock_);
        feed = std::exchange(feedCont_, nullptr);
    }
    if (feed) {
        feed->finish();
    }
    if (sessionFeed_) {
        sessionFeed_->stop.request_stop();
        sessionFeed_->finish();
    }
    if (flushTimer_ != 0) {
        scheduler_->cancel(flushTimer_);
    }
}

// Needs both the current setting and pillRuntimeEnabled_, the copy taken by useSettings and
// handleSettingsChange. Switching the pill off therefore counts at once, switching it on only when
// the copy is renewed.
bool LiveStreamingSupervisor::pillSinkActive() const {
    return isEngineAvailable_ && settings_ != nullptr && settings_->livePillEnabled() && pillRuntimeEnabled_;
}

bool LiveStreamingSupervisor::egressSinkActive() const {
    return isEngineAvailable_ && settings_ != nullptr && settings_->liveEgressEnabled();
}

bool LiveStreamingSupervisor::anySinkDesired() const {
    return pillSinkActive() || egressSinkActive();
}

// The pointer is kept without ownership and read again at later calls, so the settings must stay
// alive until they are replaced. Null turns both sinks off.
void LiveStreamingSupervisor::useSettings(LiveStreamingSettingsProviding* settings) {
    settings_ = settings;
    pillRuntimeEnabled_ = settings_ != nullptr && settings_->livePillEnabled();
    refreshAvailabilityAsync();
}

void LiveStreamingSupervisor::feed(const AudioSamples& chunk) {
    // The lock is held across yield, so endSession cannot take the handle halfway through a chunk.
    // Feed never takes feedLock_ itself, which keeps the order of the two locks fixed.
    std::lock_guard lock(feedLock_);
    if (feedCont_) {
        feedCont_->yield(chunk);
    }
}

void LiveStreamingSupervisor::handleSettingsChange() {
    pillRuntimeEnabled_ = settings_ != nullptr && settings_->livePillEnabled();
    refreshAvailabilityAsync();
}

// The engine is asked in the background and the answer stored by a posted task. Until that task
// runs, isEngineAvailable_ keeps its old value, so a beginSession right after a settings change
// still decides by the old one.
void LiveStreamingSupervisor::refreshAvailabilityAsync() {
    std::weak_ptr<LiveStreamingSupervisor> weak = weak_from_this();
    auto engine = engine_;
    auto scheduler = scheduler_;
    scheduler_->runInBackground([weak, engine, scheduler] {
        const bool available = engine && engine->isAvailable();
        scheduler->post([weak, available] {
            if (auto self = weak.lock()) {
                self->isEngineAvailable_ = available;
            }
        });
    });
}

void LiveStreamingSupervisor::beginSession() {
    if (!anySinkDesired()) {
        AppLog::emit(
            Category::transcribe, Level::info,
            QStringLiteral("live-streaming session skipped (no sink desired)"),
            QStringLiteral("liveStream.session.skip"),
            {{QStringLiteral("pillSink"), flag(pillSinkActive())},
             {QStringLiteral("egressSink"), flag(egressSinkActive())},
             {QStringLiteral("engineAvailable"), flag(isEngineAvailable_)},
             {QStringLiteral("pillEnabled"), flag(settings_ != nullptr && settings_->livePillEnabled())},
             {QStringLiteral("pillRuntime"), flag(pillRuntimeEnabled_)}});
        return;
    }
    // Must come before startSession, which overwrites sessionFeed_; the previous session could
    // then no longer be told to stop.
    teardownSession();
    startSession();
}

void LiveStreamingSupervisor::startSession() {
    // Tasks posted by the helper threads carry this number, and handlePartial and
    // sessionDidComplete ignore those whose number is no longer current.
    const auto generation = ++generation_;
    sessionActive_ = true;
    partialsHandledCount_ = 0;
    pillDeliveredCount_ = 0;
    auto feed = std::make_shared<Feed>();
    {
        std::lock_guard lock(feedLock_);
        feedCont_ = feed;
    }
    // A second handle to the same feed. endSession gives up feedCont_ only, so a session that is
    // still working off its audio can be stopped through this one.
    sessionFeed_ = feed;
    std::weak_ptr<LiveStreamingSupervisor> weak = weak_from_this();
    auto engine = engine_;
    auto scheduler = scheduler_;
    // The session is made and fed on one helper thread and read on another.
    // The feed is open from the start, so a recording that ends before the
    // session exists still finishes it.
    SerialQueue::runOnce("de.talvik.wortfunk.live.feed", [weak, engine, scheduler, feed, generation] {
        auto made =
            engine ? engine->makeSession() : TranscriptionExpected<std::shared_ptr<StreamingSession>>{};
        std::shared_ptr<StreamingSession> session = made ? *made : nullptr;
        if (!session) {
            // Without a session no reading thread exists to report the end, so completion is
            // posted from here and the end callbacks still run.
            scheduler->post([weak, generation] {
                if (auto self = weak.lock()) {
                    self->sessionDidComplete(generation);
                }
            });
            return;
        }
        // Reading has its own thread because nextPartial may wait for text while this thread goes
        // on appending audio.
        SerialQueue::runOnce("de.talvik.wortfunk.live.read", [weak, scheduler, session, feed, generation] {
            while (auto partial = session->nextPartial(feed->stop.get_token())) {
                scheduler->post([weak, generation, partial = *partial] {
                    if (auto self = weak.lock()) {
                        self->handlePartial(generation, partial);
                    }
                });
            }
            // Posted after the last partial by the same thread, so that completion does not
            // overtake the text before it.
            scheduler->post([weak, generation] {
                if (auto self = weak.lock()) {
                    self->sessionDidComplete(generation);
                }
            });
        });
        while (auto chunk = feed->next()) {
            session->append(*chunk);
        }
        // Checked only after the feed has run dry, so chunks queued at a teardown are still
        // appended before the session is abandoned.
        if (feed->stop.stop_requested()) {
            session->finishWithoutFinalResult();
            return;
        }
        // Ask the main thread whether the transcript API still wants the final text.
        auto wantsFinal = std::make_shared<std::promise<bool>>();
        auto answer = wantsFinal->get_future();
        scheduler->post([weak, wantsFinal] {
            auto self = weak.lock();
            // A supervisor that is already gone answers false, and the session then ends without a
            // final text.
            wantsFinal->set_value(self && self->egressSinkActive());
        });
        bool finalWanted = false;
        try {
            finalWanted = answer.get();
        } catch (const std::future_error&) {
            // The main thread is gone (shutdown): no final text.
        }
        if (finalWanted) {
            session->finish();
        } else {
            session->finishWithoutFinalResult();
        }
    });
    AppLog::emit(Category::transcribe, Level::info, QStringLiteral("live-streaming session started"),
                 QStringLiteral("liveStream.session.start"), {});
}

// Ends the audio only. The session stays active, so partials from the remaining audio are still
// delivered until sessionDidComplete. A second call finds no handle and does nothing.
void LiveStreamingSupervisor::endSession() {
    std::shared_ptr<Feed> feed;
    {
        std::lock_guard lock(feedLock_);
        feed = std::exchange(feedCont_, nullptr);
    }
    if (feed) {
        feed->finish();
    }
}

void LiveStreamingSupervisor::cancelFlush() {
    if (flushTimer_ != 0) {
        scheduler_->cancel(flushTimer_);
        flushTimer_ = 0;
    }
}

void LiveStreamingSupervisor::handlePartial(std::uint64_t generation, const StreamingPartial& partial) {
    // Both checks are needed: a teardown clears sessionActive_ without changing the number, and
    // the next start sets it again under a new one.
    if (generation != generation_ || !sessionActive_) {
        return;
    }
    ++partialsHandledCount_;
    if (partial.isFinal) {
        // The waiting interim text is dropped along with its timer; otherwise it could be
        // delivered after the final text and replace it.
        cancelFlush();
        pendingSnapshot_.reset();
        deliver(partial);
        return;
    }
    pendingSnapshot_ = partial;
    // A running timer is not restarted, so steady partials cannot postpone delivery. With a 100 ms
    // interval and partials at 0, 40 and 90 ms, the timer fires at 100 and delivers only the one
    // from 90.
    if (flushTimer_ != 0) {
        return;
    }
    std::weak_ptr<LiveStreamingSupervisor> weak = weak_from_this();
    flushTimer_ = scheduler_->schedule(throttleInterval_, [weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Cleared before delivery, so that the next partial can start a new timer.
        self->flushTimer_ = 0;
        if (auto snapshot = std::exchange(self->pendingSnapshot_, std::nullopt)) {
            self->deliver(*snapshot);
        }
    });
}

// The sinks are checked at each delivery, so a setting changed during a session takes effect with
// the next partial. The pill gets only the last words, the transcript API the whole partial.
void LiveStreamingSupervisor::deliver(const StreamingPartial& partial) {
    if (pillSinkActive()) {
        ++pillDeliveredCount_;
        if (onPillPartial) {
            onPillPartial(tailWindow(partial.text, pillTailWords_), partial.isFinal);
        }
    }
    if (egressSinkActive() && onEgressPartial) {
        onEgressPartial(partial);
    }
}

void LiveStreamingSupervisor::sessionDidComplete(std::uint64_t generation) {
    if (generation != generation_ || !sessionActive_) {
        return; // an older, torn-down session
    }
    // An interim text still waiting for its timer is discarded here, so no partial follows the end
    // callbacks.
    cancelFlush();
    pendingSnapshot_.reset();
    sessionActive_ = false;
    sessionFeed_.reset();
    AppLog::emit(Category::transcribe, Level::info, QStringLiteral("live-streaming session summary"),
                 QStringLiteral("liveStream.session.summary"),
                 {{QStringLiteral("handled"), QString::number(partialsHandledCount_)},
                  {QStringLiteral("deliveredPill"), QString::number(pillDeliveredCount_)},
                  {QStringLiteral("pillSinkActive"), flag(pillSinkActive())},
                  {QStringLiteral("egressSinkActive"), flag(egressSinkActive())}});
    if (onPillSessionEnd) {
        onPillSessionEnd();
    }
    if (onEgressSessionEnd) {
        onEgressSessionEnd();
    }
}

void LiveStreamingSupervisor::teardownSession() {
    std::shared_ptr<Feed> feed;
    {
        std::lock_guard lock(feedLock_);
        feed = std::exchange(feedCont_, nullptr);
    }
    if (sessionFeed_) {
        // Stop is requested before the feed is finished. In the other order the feeding thread
        // could wake, see no stop and go on to ask for a final text.
        sessionFeed_->stop.request_stop();
        sessionFeed_->finish();
        sessionFeed_.reset();
    }
    // This is usually the feed finished above; finishing it twice has no further effect.
    if (feed) {
        feed->finish();
    }
    cancelFlush();
    pendingSnapshot_.reset();
    sessionActive_ = false;
}

// Splits at spaces only. With words = 3, "a b c d e" becomes "… c d e", while "a b c" comes back
// unchanged, its spacing included. A shortened text is rejoined with single spaces.
QString LiveStreamingSupervisor::tailWindow(const QString& text, int words) {
    const QStringList pieces = text.split(QChar(u' '), Qt::SkipEmptyParts);
    if (pieces.size() <= words) {
        return text;
    }
    return QStringLiteral("… ") + pieces.mid(pieces.size() - words).join(QChar(u' '));
}

} // namespace wf
