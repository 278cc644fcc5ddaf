/*
 * Builds local engines on a worker and puts them into the switchable engine on the GUI thread. A
 * changed engine kind, a finished download and a hang share one path: buildOffMainThread()
 * delivers the result, the continuation drops it if the user has moved on, the outcome goes to
 * currentLocalEngine_ and the health monitor, and installComposite() wraps it for the current
 * mode. Other configuration changes wrap the held engine again without a build. Hang recovery also
 * blocks the calling worker until its replacement is settled. attach() comes first, since
 * downloads and hangs are ignored without settings.
 */
#include "Supervision/STTEngineSwapSupervisor.h"

#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"
#include "Settings/AppSettings.h"
#include "Supervision/STTHealthMonitor.h"
#include "Transcription/MissingModelEngine.h"

#include <QCoreApplication>
#include <QThread>
#include <future>
#include <mutex>
#include <vector>

namespace wf {

namespace {

void log(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::transcribe, level, message);
}

// A placeholder arrives as a successful build, so this is how it is told from a working engine.
// Null gives false, which is why buildOffMainThread() replaces null engines first.
bool isMissingModel(const TranscriptionEnginePtr& engine) {
    return std::dynamic_pointer_cast<MissingModelEngine>(engine) != nullptr;
}

bool onMainThread() {
    auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

} // namespace

// The hang recoveries that wait on a worker for their replacement; the
// supervisor's end releases them all.
struct STTEngineSwapSupervisor::HangWaiters {
    // One blocked worker. The finished replacement and the supervisor's destructor may both
    // release it, and a second set_value() would throw, so the once flag lets only the first
    // through.
    struct Waiter {
        std::promise<void> promise;
        std::once_flag once;
        void release() {
            std::call_once(once, [this] { promise.set_value(); });
        }
    };

    // Guards the list: add() runs on the pipeline's worker, the releases on the GUI thread.
    std::mutex lock;
    std::vector<std::shared_ptr<Waiter>> waiting;

    std::shared_ptr<Waiter> add() {
        auto waiter = std::make_shared<Waiter>();
        std::lock_guard guard(lock);
        waiting.push_back(waiter);
        return waiter;
    }
    // Harmless after releaseAll(): the once flag ignores the second release and the erase finds
    // nothing.
    void release(const std::shared_ptr<Waiter>& waiter) {
        waiter->release();
        std::lock_guard guard(lock);
        std::erase(waiting, waiter);
    }
    void releaseAll() {
        std::lock_guard guard(lock);
        for (const auto& waiter : waiting) {
            // Done while holding the lock, which cannot deadlock because Waiter::release() does
            // not take it.
            waiter->release();
        }
        waiting.clear();
    }
};

// Nothing is built or installed here. initialKey must be the kind of initialEngine, because
// handleBackendChange() skips the build when the configured kind equals the current one.
STTEngineSwapSupervisor::STTEngineSwapSupervisor(LocalSTTEngine initialKey,
                                                 TranscriptionEnginePtr initialEngine, Builders builders,
                                                 std::shared_ptr<SwitchableTranscriptionEngine> transcriber,
                                                 STTHealthMonitor& sttHealthMonitor, QObject* parent)
    : QObject(parent)
    , currentLocalKey_(initialKey)
    , currentLocalEngine_(std::move(initialEngine))
    , builders_(std::move(builders))
    , transcriber_(std::move(transcriber))
    , sttHealthMonitor_(sttHealthMonitor)
    , hangWaiters_(std::make_shared<HangWaiters>()) {}

STTEngineSwapSupervisor::~STTEngineSwapSupervisor() {
    // A build still running drops its continuation once this object is gone, and with it the call
    // that would wake the pipeline's worker. Without this line that worker would wait for good.
    hangWaiters_->releaseAll();
}

void STTEngineSwapSupervisor::attach(AppSettings& settings) {
    settings_ = &settings;
    QPointer<STTEngineSwapSupervisor> self(this);
    // The transcriber is shared and may outlive the supervisor, so the closure it stores holds the
    // supervisor and the waiters weakly.
    std::weak_ptr<HangWaiters> waiters = hangWaiters_;
    // Called on the pipeline's worker, which waits until the replacement is
    // in place so that the next dictation runs on it.
    transcriber_->setHangRecovery([self, waiters] {
        auto* app = QCoreApplication::instance();
        auto held = waiters.lock();
        // Without an application or a supervisor no replacement can come, so the caller goes on
        // instead of waiting.
        if (app == nullptr || !held) {
            return;
        }
        if (onMainThread()) {
            // Nobody may wait here: the replacement needs this thread.
            if (self) {
                self->replaceHungEngine();
            }
            return;
        }
        // Registered before the task is posted, so a destructor that runs in between finds the
        // waiter. The future is then ready already and wait() returns at once.
        auto waiter = held->add();
        std::future<void> replaced = waiter->promise.get_future();
        // Posted to the application, not the supervisor, so the task runs and releases the waiter
        // even when the supervisor is gone.
        QMetaObject::invokeMethod(
            app,
            [self, waiters, waiter] {
                auto release = [waiters, waiter] {
                    if (auto live = waiters.lock()) {
                        live->release(waiter);
                    } else {
                        // The list may be gone by now, but the captured pointer keeps the waiter
                        // itself alive.
                        waiter->release();
                    }
                };
                if (!self) {
                    release();
                    return;
                }
                self->replaceHungEngine(release);
            },
            Qt::QueuedConnection);
        // Given up before blocking, so a waiting worker does not keep the waiter list alive beyond
        // the supervisor.
        held.reset();
        replaced.wait();
    });
    settings.changes().stt.backend.connect([self](const STTBackendConfig& config) {
        if (self) {
            self->handleBackendChange(config);
        }
    });
}

// Configuration change

void STTEngineSwapSupervisor::handleBackendChange(const STTBackendConfig& config) {
    // Same kind, so wrapping the held engine again is enough. If a build of this kind is still
    // running, the previous engine is wrapped for now and the continuation composes again.
    if (config.localEngine == currentLocalKey_) {
        rebuildForMode(config);
        return;
    }
    const LocalSTTEngine kind = config.localEngine;
    // Set before the build, so it names the kind wanted last; currentLocalEngine_ keeps the
    // previous engine until the continuation runs.
    currentLocalKey_ = kind;
    log(AppLog::Level::info, QStringLiteral("local engine switch starting: %1").arg(rawValue(kind)));
    buildOffMainThread(kind, [this, kind, config](TranscriptionExpected<TranscriptionEnginePtr> built) {
        // Worked out before an error is turned into a placeholder. A placeholder from the builder
        // is a value too, but not a good build.
        bool good = built.has_value() && !isMissingModel(*built);
        TranscriptionEnginePtr engine;
        if (built) {
            engine = *built;
        } else {
            const QString error = built.error().description();
            log(AppLog::Level::error,
                QString::fromUtf8("local engine switch to %1 failed: %2 — using MissingModelEngine")
                    .arg(rawValue(kind), error));
            AppLog::fileSink::settings(QStringLiteral("local engine switch failed: ") + error +
                                       QString::fromUtf8(" — MissingModelEngine fallback"));
            // Takes the slot so that the engine of the previous kind does not go on serving under
            // the new one.
            engine = std::make_shared<MissingModelEngine>(kind);
        }
        // Example: going from Whisper to Parakeet and back while both builds run, the Parakeet
        // result finds Whisper here and is dropped, whichever build ends first.
        if (currentLocalKey_ != kind) {
            log(AppLog::Level::info, QStringLiteral("local engine rebuild stale; user moved on to %1")
                                         .arg(rawValue(currentLocalKey_)));
            return;
        }
        currentLocalEngine_ = engine;
        log(AppLog::Level::info, QStringLiteral("local engine switched to %1").arg(rawValue(kind)));
        if (isMissingModel(engine)) {
            log(AppLog::Level::info,
                QString::fromUtf8(
                    "local engine swapped to MissingModelEngine for %1 — user-directed via Settings, "
                    "no auto-sheet")
                    .arg(rawValue(kind)));
        }
        if (good) {
            sttHealthMonitor_.clearBuildFailure(kind);
        } else {
            sttHealthMonitor_.markBuildFailure(kind);
        }
        // The settings are read again because mode or endpoint may have changed during the build;
        // config is the older snapshot, used only when no settings are attached.
        rebuildForMode(settings_ ? settings_->stt().backend : config);
    });
}

// Hang recovery

void STTEngineSwapSupervisor::replaceHungEngine(std::function<void()> done) {
    // Has to run on every way out of this method and its continuation, because a worker may be
    // blocked on it. When the supervisor dies first, its destructor does the waking.
    auto finish = [done = std::move(done)] {
        if (done) {
            done();
        }
    };
    if (!settings_) {
        finish();
        return;
    }
    const LocalSTTEngine kind = settings_->stt().backend.localEngine;
    buildOffMainThread(kind, [this, kind, finish](TranscriptionExpected<TranscriptionEnginePtr> built) {
        TranscriptionEnginePtr engine;
        if (built) {
            engine = *built;
        } else {
            log(AppLog::Level::error,
                QStringLiteral("hung engine rebuild failed: %1").arg(built.error().description()));
            // Unlike swapAfterDownload(), a failed build still installs something: a placeholder
            // is better than keeping the engine that hung.
            engine = std::make_shared<MissingModelEngine>(kind);
        }
        // A switch made meanwhile has started its own build through handleBackendChange(), so this
        // result can go.
        if (!settings_ || settings_->stt().backend.localEngine != kind) {
            log(AppLog::Level::info, QStringLiteral("hung engine rebuild stale; settings moved on"));
            finish();
            return;
        }
        // Comes before installComposite(), which wraps whatever currentLocalEngine_ holds.
        recordBuild(kind, engine);
        installComposite(settings_->stt().backend);
        AppLog::emit(AppLog::Category::transcribe, AppLog::Level::notice,
                     QStringLiteral("hung engine replaced"), QStringLiteral("transcribe.hang.replaced"),
                     {{QStringLiteral("engine"), rawValue(kind)}});
        // Last, so the woken worker finds the new engine in place.
        finish();
    });
}

// After a download

void STTEngineSwapSupervisor::swapAfterDownload(LocalSTTEngine engine) {
    const auto skip = [this] {
        log(AppLog::Level::info, QStringLiteral("engine swap skipped: user moved on to %1")
                                     .arg(settings_ ? rawValue(settings_->stt().backend.localEngine)
                                                    : QStringLiteral("<detached>")));
    };
    // Tested before the build to spare opening a model that is no longer chosen, and again
    // afterwards because the user may switch while it opens.
    if (!settings_ || settings_->stt().backend.localEngine != engine) {
        skip();
        return;
    }
    // A model of gigabytes opens on a worker; the live engine serves meanwhile.
    buildOffMainThread(engine, [this, engine, skip](TranscriptionExpected<TranscriptionEnginePtr> built) {
        if (!settings_ || settings_->stt().backend.localEngine != engine) {
            skip();
            return;
        }
        if (!built) {
            log(AppLog::Level::error,
                QStringLiteral("post-download engine rebuild failed: %1").arg(built.error().description()));
            // No placeholder here: the engine in use keeps serving and only the health record
            // changes.
            sttHealthMonitor_.markBuildFailure(engine);
            return;
        }
        // After a deletion the builder yields the placeholder, which is then recorded as a build
        // failure.
        recordBuild(engine, *built);
        installComposite(settings_->stt().backend);
        log(AppLog::Level::info, QStringLiteral("engine swapped to verified %1").arg(rawValue(engine)));
    });
}

// Shared steps

void STTEngineSwapSupervisor::buildOffMainThread(
    LocalSTTEngine kind, std::function<void(TranscriptionExpected<TranscriptionEnginePtr>)> then) {
    QPointer<STTEngineSwapSupervisor> self(this);
    auto* app = QCoreApplication::instance();
    // The builder is copied into the task, so the build does not touch the supervisor, which may
    // be destroyed meanwhile.
    SerialQueue::runOnce("de.talvik.wortfunk.stt.swap", [build = builders_.buildLocalEngine, kind, self, app,
                                                         then = std::move(then)]() mutable {
        auto built =
            build ? build(kind)
                  : TranscriptionExpected<TranscriptionEnginePtr>(std::make_shared<MissingModelEngine>(kind));
        // A null engine would pass as a success; as a placeholder it is recognised by
        // isMissingModel().
        if (built && !*built) {
            built = std::make_shared<MissingModelEngine>(kind);
        }
        if (app == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            app,
            [self, then = std::move(then), built = std::move(built)]() mutable {
                // The continuations capture a plain this, so they may run only behind this test,
                // on the GUI thread.
                if (self) {
                    then(std::move(built));
                }
            },
            Qt::QueuedConnection);
    });
}

// Errors do not get this far: callers have replaced them with a placeholder or returned.
void STTEngineSwapSupervisor::recordBuild(LocalSTTEngine kind, const TranscriptionEnginePtr& engine) {
    if (isMissingModel(engine)) {
        sttHealthMonitor_.markBuildFailure(kind);
    } else {
        sttHealthMonitor_.clearBuildFailure(kind);
    }
    currentLocalEngine_ = engine;
    currentLocalKey_ = kind;
}

void STTEngineSwapSupervisor::installComposite(const STTBackendConfig& config) {
    // Without a composer the bare local engine is installed, whatever the mode.
    TranscriptionEnginePtr composite = builders_.buildComposite
                                           ? builders_.buildComposite(config, currentLocalEngine_)
                                           : currentLocalEngine_;
    transcriber_->replace(std::move(composite));
}

void STTEngineSwapSupervisor::rebuildForMode(const STTBackendConfig& config) {
    installComposite(config);
    log(AppLog::Level::info, QStringLiteral("STT engine rebuilt for mode=%1").arg(rawValue(config.mode)));
}

} // namespace wf
