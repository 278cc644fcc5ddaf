/*
 * Decides which banner stands and which wait behind it. show and showFallback build a banner and
 * pass it to setBanner, which puts it on the stand at once unless its id already waits; showInTurn
 * queues a new one behind a standing one. Closing, withdrawing, a success and the timer all free
 * the stand through dismiss, which brings up the next in line. At most one timer is tracked, and
 * it belongs to the standing banner: the delay of a waiting one starts counting only when it takes
 * the stand.
 */
#include "UI/Components/EngineFeedback.h"

#include "UI/Components/ContinuousClockScheduler.h"

#include <QPointer>

#include <algorithm>

namespace wf {

EngineFeedback::EngineFeedback(std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent)
    , scheduler_(scheduler ? std::move(scheduler) : std::make_shared<ContinuousClockScheduler>()) {}

EngineFeedback::~EngineFeedback() {
    // The scheduler is shared and may live on, so the pending task is taken back from it here.
    cancelPending();
}

void EngineFeedback::show(const QString& message, EngineBanner::Kind kind,
                          const std::optional<QString>& detail,
                          std::optional<std::chrono::milliseconds> autoDismissAfter,
                          bool dismissOnNextSuccess, std::optional<EngineBanner::Action> action) {
    EngineBanner banner;
    banner.message = message;
    banner.kind = kind;
    banner.detail = detail;
    banner.dismissOnNextSuccess = dismissOnNextSuccess;
    banner.action = std::move(action);
    setBanner(banner, autoDismissAfter);
}

void EngineFeedback::showFallback(const QString& engineName, const QString& errorDescription) {
    EngineBanner banner;
    banner.message = QString::fromUtf8("Remote-Backend nicht erreichbar — lokal transkribiert mit ") +
                     engineName + QLatin1Char('.');
    banner.kind = EngineBanner::Kind::fallback;
    banner.detail = errorDescription;
    banner.dismissOnNextSuccess = true;
    setBanner(banner, std::chrono::duration_cast<std::chrono::milliseconds>(fallbackAutoDismiss));
}

void EngineFeedback::notifySuccess() {
    const auto flagged = [](const Waiting& waiting) { return waiting.banner.dismissOnNextSuccess; };
    // The line is cleared before the stand; otherwise dismiss below could bring up a flagged
    // banner that this same success should clear.
    if (std::erase_if(waiting_, flagged) > 0) {
        Q_EMIT waitingChanged();
    }
    if (banner_ && banner_->dismissOnNextSuccess) {
        dismiss();
    }
}

void EngineFeedback::showInTurn(const EngineBanner& banner) {
    // A known id is changed in place and loses any delay it had, so it now lasts until it is
    // closed, withdrawn or cleared.
    if (holds(banner.id)) {
        setBanner(banner, std::nullopt);
        return;
    }
    if (banner_) {
        waiting_.push_back({banner, std::nullopt});
        Q_EMIT waitingChanged();
        return;
    }
    stand(banner, std::nullopt);
}

void EngineFeedback::dismiss() {
    cancelPending();
    standNext();
}

void EngineFeedback::standNext() {
    if (waiting_.empty()) {
        standingLasts_ = false;
        store(std::nullopt);
        return;
    }
    // The next in line takes the place at once: the model is never empty
    // in between, so nobody waiting for a free place jumps the line.
    const Waiting next = waiting_.front();
    waiting_.pop_front();
    stand(next.banner, next.autoDismissAfter);
    Q_EMIT waitingChanged();
}

void EngineFeedback::setBanner(const EngineBanner& banner,
                               std::optional<std::chrono::milliseconds> autoDismissAfter) {
    const auto waiting = std::ranges::find(waiting_, banner.id, [](const Waiting& w) { return w.banner.id; });
    if (waiting != waiting_.end()) {
        *waiting = {banner, autoDismissAfter};
        return;
    }
    // A banner replaced by a new version of itself is not queued, or it would wait behind itself;
    // one with a delay is simply dropped. Example: A lasts on the stand and C waits; raising B
    // makes the line A, C, and when B goes, A stands again before C.
    if (banner_ && banner_->id != banner.id && standingLasts_) {
        waiting_.push_front({*banner_, std::nullopt});
        Q_EMIT waitingChanged();
    }
    stand(banner, autoDismissAfter);
}

void EngineFeedback::withdraw(const QUuid& id) {
    if (banner_ && banner_->id == id) {
        dismiss();
        return;
    }
    if (std::erase_if(waiting_, [&id](const Waiting& waiting) { return waiting.banner.id == id; }) > 0) {
        Q_EMIT waitingChanged();
    }
}

bool EngineFeedback::holds(const QUuid& id) const {
    return (banner_ && banner_->id == id) ||
           std::ranges::any_of(waiting_, [&id](const Waiting& waiting) { return waiting.banner.id == id; });
}

void EngineFeedback::stand(const EngineBanner& banner,
                           std::optional<std::chrono::milliseconds> autoDismissAfter) {
    // The old timer goes first, so a banner raised again under its own id starts its full delay
    // anew: 12 s set again after 10 s ends 22 s after the first raise.
    cancelPending();
    standingLasts_ = !autoDismissAfter.has_value();
    const QUuid id = banner.id;
    store(banner);
    if (!autoDismissAfter) {
        return;
    }
    // Becomes null when this object is destroyed, so a task that still runs after that does
    // nothing.
    QPointer<EngineFeedback> self(this);
    autoDismissTask_ = scheduler_->schedule(*autoDismissAfter, [self, id]() {
        if (!self) {
            return;
        }
        // This timer has already fired; forgetting its id first keeps dismiss from cancelling a
        // finished task.
        self->autoDismissTask_.reset();
        if (self->banner_ && self->banner_->id == id) {
            self->dismiss();
        }
    });
}

void EngineFeedback::cancelPending() {
    if (autoDismissTask_) {
        scheduler_->cancel(*autoDismissTask_);
        autoDismissTask_.reset();
    }
}

bool EngineFeedback::sameBanner(const std::optional<EngineBanner>& a, const std::optional<EngineBanner>& b) {
    // Two empty values count as the same, so clearing an empty stand emits no signal.
    if (!a || !b) {
        return a.has_value() == b.has_value();
    }
    const auto actionLabel = [](const EngineBanner& banner) {
        return banner.action ? std::optional<QString>(banner.action->label) : std::nullopt;
    };
    return a->id == b->id && a->message == b->message && a->kind == b->kind && a->detail == b->detail &&
           a->dismissOnNextSuccess == b->dismissOnNextSuccess && actionLabel(*a) == actionLabel(*b);
}

void EngineFeedback::store(std::optional<EngineBanner> banner) {
    if (sameBanner(banner_, banner)) {
        return;
    }
    banner_ = std::move(banner);
    Q_EMIT bannerChanged();
}

} // namespace wf
