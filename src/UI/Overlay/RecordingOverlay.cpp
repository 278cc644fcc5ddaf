#include "UI/Overlay/RecordingOverlay.h"

#include <QTimer>
#include <utility>

namespace wf {

namespace OverlayLayout {

QSize currentSize(const WaveformModel& model) {
    if (model.notice()) {
        return {300, 48};
    }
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
    , panel_(std::move(panel)) {}

RecordingOverlay::~RecordingOverlay() {
    // The window draws the model: let it go first.
    panel_.reset();
}

void RecordingOverlay::show(const std::optional<QString>& caption, bool livePreview) {
    model_->reset();
    model_->setCaption(caption);
    model_->setWaitMode(std::nullopt);
    model_->setPartialText(std::nullopt);
    model_->setNotice(std::nullopt);
    model_->setLivePreviewEnabled(livePreview);
    applySizeAndPlace();
    panel_->orderFrontWithoutActivating();
    pillShown_ = true;
}

void RecordingOverlay::setWaiting(const std::optional<PillWaitMode>& mode) {
    model_->setWaitMode(mode);
    applySizeIfNeeded();
}

void RecordingOverlay::setPartial(const std::optional<QString>& text) {
    model_->setPartialText(text && !text->isEmpty() ? text : std::nullopt);
    applySizeIfNeeded();
}

void RecordingOverlay::showNotice(const QString& text) {
    pillShown_ = false;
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
    if (pillShown_ && !pillAtPaste) {
        return;
    }
    if (!text.isEmpty()) {
        showNotice(text);
    } else if (!withdrawn.isEmpty() && model_->notice() == withdrawn) {
        hide();
    }
}

void RecordingOverlay::showPassingNotice(const QString& text, std::chrono::milliseconds duration) {
    if (pillShown_) {
        passingNotice_ = PassingNotice{text, duration};
        return;
    }
    passingNotice_.reset();
    showNotice(text);
    // The model goes with the overlay, and the timer with it.
    QTimer::singleShot(duration, model_.get(), [this, text] {
        if (!pillShown_ && model_->notice() == text) {
            hide();
        }
    });
}

void RecordingOverlay::hide() {
    pillShown_ = false;
    if (!standingNotice_.isEmpty()) {
        showNotice(standingNotice_);
        return;
    }
    if (auto passing = std::exchange(passingNotice_, std::nullopt)) {
        showPassingNotice(passing->text, passing->duration);
        return;
    }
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
    panel_->moveTo(OverlayLayout::origin(*available, panel_->frameSize(), position_));
}

} // namespace wf
