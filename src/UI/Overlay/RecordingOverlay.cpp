/*
 * Decides what the floating pill shows and for how long: a dictation's pill or notice, a standing
 * notice, or the front of a queue of timed notices. shown_ records which of them is up, and the
 * methods that switch between them test or set it. Content goes into the model first, because the
 * size is worked out from it; then the window is sized, placed and raised. When something goes
 * away, hide picks the successor: the standing notice, then the queue, then an empty screen.
 */
#include "UI/Overlay/RecordingOverlay.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace wf {

namespace OverlayLayout {

QSize currentSize(const WaveformModel& model) {
    if (model.notice()) {
        return {300, 48};
    }
    // Tested before the wait mode, so with live preview the pill keeps its wide size through the
    // wait stages, although pillContent shows the stage then.
    if (model.livePreviewEnabled()) {
        return {520, 96};
    }
    if (!model.waitMode() && model.partialText()) {
        return {520, 96};
    }
    if (model.caption()) {
        return {320, 70};
    }
    return {180, 48};
}

QPoint origin(QRect available, QSize size, WaveformPosition position) {
    // In a usable area of 1920×1040 at (0, 0), a 180×48 pill gets x = 870 and y = 1040 - 80 - 48 =
    // 912 at the bottom, or y = 80 at the top.
    const int x = available.x() + (available.width() - size.width()) / 2;
    const int y = position == WaveformPosition::bottom
                      ? available.y() + available.height() - edgeDistance - size.height()
                      : available.y() + edgeDistance;
    return {x, y};
}

} // namespace OverlayLayout

RecordingOverlay::RecordingOverlay(std::unique_ptr<OverlayPanel> panel)
    : RecordingOverlay(std::make_unique<WaveformModel>(), std::move(panel)) {}

RecordingOverlay::RecordingOverlay(std::unique_ptr<WaveformModel> model, std::unique_ptr<OverlayPanel> panel)
    : model_(std::move(model))
    , panel_(std::move(panel))
    , passingTimer_(std::make_unique<QTimer>()) {
    passingTimer_->setSingleShot(true);
    QObject::connect(passingTimer_.get(), &QTimer::timeout, [this] { passingEnded(); });
}

RecordingOverlay::~RecordingOverlay() {
    // Stopped first so that no timeout can reach passingEnded while the panel is going away.
    passingTimer_->stop();
    // The window draws the model: let it go first.
    panel_.reset();
}

void RecordingOverlay::show(const std::optional<QString>& caption, bool livePreview) {
    // Must run before shown_ changes: it banks the remaining time of a passing notice only while
    // that notice counts as shown.
    pausePassing();
    model_->reset();
    model_->setCaption(caption);
    model_->setWaitMode(std::nullopt);
    model_->setPartialText(std::nullopt);
    model_->setNotice(std::nullopt);
    model_->setLivePreviewEnabled(livePreview);
    // Places the window even if its size is unchanged, so that a new position setting or another
    // screen takes effect.
    applySizeAndPlace();
    panel_->orderFrontWithoutActivating();
    shown_ = Shown::pill;
}

void RecordingOverlay::setWaiting(const std::optional<PillWaitMode>& mode) {
    model_->setWaitMode(mode);
    applySizeIfNeeded();
}

void RecordingOverlay::setPartial(const std::optional<QString>& text) {
    // The size rules test whether there is a text, not its length; an empty one would widen the
    // pill to 520×96 for nothing.
    model_->setPartialText(text && !text->isEmpty() ? text : std::nullopt);
    applySizeIfNeeded();
}

void RecordingOverlay::showNotice(const QString& text) {
    pausePassing();
    putUpNotice(text);
    shown_ = Shown::notice;
}

void RecordingOverlay::putUpNotice(const QString& text) {
    model_->setCaption(std::nullopt);
    model_->setWaitMode(std::nullopt);
    model_->setPartialText(std::nullopt);
    model_->setNotice(text);
    applySizeAndPlace();
    // A notice is for the user to read: on screen also when the pill had gone.
    panel_->orderFrontWithoutActivating();
}

void RecordingOverlay::setStandingNotice(const QString& text) {
    const QString withdrawn = std::exchange(standingNotice_, text);
    // A dictation's pill, unless it waits for the very paste the notice is
    // about, stays: the notice comes up when the pill goes.
    const bool pillAtPaste = model_->waitMode() == PillWaitMode::injecting();
    if (shown_ == Shown::pill && !pillAtPaste) {
        return;
    }
    if (!text.isEmpty()) {
        pausePassing();
        putUpNotice(text);
        shown_ = Shown::standing;
    } else if (!withdrawn.isEmpty() && shown_ == Shown::standing && model_->notice() == withdrawn) {
        // standingNotice_ is empty by now, so hide goes on to the queue or clears the screen.
        shown_ = Shown::nothing;
        hide();
    }
}

void RecordingOverlay::showPassingNotice(const QString& text, std::chrono::milliseconds duration) {
    using std::chrono::milliseconds;
    const auto same = std::ranges::find(passing_, text, &PassingNotice::text);
    if (same == passing_.end()) {
        passing_.push_back({text, duration});
    } else if (same == passing_.begin() && shown_ == Shown::passing) {
        // On screen now: it stays at least `duration` from now.
        const milliseconds left = same->left - milliseconds(passingSince_.elapsed());
        // With 5000 ms granted and 3000 gone, 2000 are left: a request for 4000 restarts clock and
        // timer with 4000, one for 1000 changes nothing. The clock must restart too, since
        // pausePassing subtracts its elapsed time from left.
        if (left < duration) {
            same->left = duration;
            passingSince_.start();
            passingTimer_->start(duration);
        }
        return;
    } else {
        same->left = std::max(same->left, duration);
    }
    showPassing();
}

void RecordingOverlay::showPassing() {
    if (passing_.empty() || shown_ != Shown::nothing) {
        return; // on screen already, or waiting for what is up to go
    }
    putUpNotice(passing_.front().text);
    shown_ = Shown::passing;
    passingSince_.start();
    passingTimer_->start(passing_.front().left);
}

void RecordingOverlay::pausePassing() {
    if (shown_ != Shown::passing) {
        return;
    }
    passingTimer_->stop();
    PassingNotice& front = passing_.front();
    // A 5000 ms notice interrupted after 2000 keeps 3000 for its return. At zero or below its time
    // is used up although the timeout has not arrived, so it leaves the queue.
    front.left -= std::chrono::milliseconds(passingSince_.elapsed());
    if (front.left <= std::chrono::milliseconds(0)) {
        passing_.pop_front();
    }
    shown_ = Shown::nothing;
}

void RecordingOverlay::passingEnded() {
    if (shown_ != Shown::passing) {
        return;
    }
    passing_.pop_front();
    // Needed before hide, which returns at once while a passing notice counts as shown.
    shown_ = Shown::nothing;
    hide();
}

void RecordingOverlay::hide() {
    if (shown_ == Shown::passing) {
        return; // no pill of a dictation is up: the notice keeps its time
    }
    shown_ = Shown::nothing;
    if (!standingNotice_.isEmpty()) {
        putUpNotice(standingNotice_);
        shown_ = Shown::standing;
        return;
    }
    if (!passing_.empty()) {
        showPassing();
        return;
    }
    // The window goes before the model is cleared, so the emptied pill is not seen.
    panel_->orderOut();
    model_->setCaption(std::nullopt);
    model_->setWaitMode(std::nullopt);
    model_->setPartialText(std::nullopt);
    model_->setNotice(std::nullopt);
}

void RecordingOverlay::push(float level) {
    model_->push(level);
}

QSize RecordingOverlay::wantedSize() const {
    const QSize size = OverlayLayout::currentSize(*model_);
    return model_->notice() ? panel_->noticeSize(*model_->notice(), size) : size;
}

void RecordingOverlay::applySizeIfNeeded() {
    if (wantedSize() == panel_->frameSize()) {
        return;
    }
    applySizeAndPlace();
}

void RecordingOverlay::applySizeAndPlace() {
    panel_->setContentSize(wantedSize());
    positionOnScreen();
}

void RecordingOverlay::positionOnScreen() {
    const std::optional<QRect> available = panel_->availableGeometry();
    if (!available) {
        return;
    }
    // Reads the size back from the panel, so setContentSize must come first.
    panel_->moveTo(OverlayLayout::origin(*available, panel_->frameSize(), position_));
}

} // namespace wf
