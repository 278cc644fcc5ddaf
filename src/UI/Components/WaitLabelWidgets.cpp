/*
 * Shows the wait labels: a looping opacity animation runs while a label is visible, and the
 * countdown label adds a timer that moves its model on and copies the model's text into the label.
 * Show and hide events start and stop both, so a hidden label does no periodic work.
 */
#include "UI/Components/WaitLabelWidgets.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

namespace wf {

PulsingLabel::PulsingLabel(QWidget* parent)
    : QLabel(parent) {
    setStyleSheet(QStringLiteral("color: #ff9500;"));
    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(1.0);
    setGraphicsEffect(opacity_);
    pulse_ = new QPropertyAnimation(opacity_, "opacity", this);
    // One loop holds both fades: 1400 ms down to the key at 0.5 and 1400 ms up again, 2800 ms in
    // all.
    pulse_->setDuration(static_cast<int>(WaitLabels::pulseHalfPeriod.count() * 2));
    pulse_->setKeyValueAt(0.0, 1.0);
    pulse_->setKeyValueAt(0.5, WaitLabels::pulseLowOpacity);
    pulse_->setKeyValueAt(1.0, 1.0);
    pulse_->setEasingCurve(QEasingCurve::InOutQuad);
    pulse_->setLoopCount(-1);
}

void PulsingLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    pulse_->start();
}

void PulsingLabel::hideEvent(QHideEvent* event) {
    pulse_->stop();
    // Stopping leaves the opacity wherever the fade was, so it is set back to full.
    opacity_->setOpacity(1.0);
    QLabel::hideEvent(event);
}

HelperStartingLabel::HelperStartingLabel(std::function<std::optional<double>()> lastBootDurationSec,
                                         QWidget* parent, HelperStartingLabelModel::Clock clock)
    : PulsingLabel(parent)
    , model_(std::move(lastBootDurationSec), std::move(clock)) {
    ticker_.setInterval(static_cast<int>(HelperStartingLabelModel::tickInterval.count()));
    connect(&ticker_, &QTimer::timeout, this, [this]() {
        model_.tick();
        refresh();
    });
    refresh();
}

void HelperStartingLabel::showEvent(QShowEvent* event) {
    // The model restarts before the text is read, or the label would show the countdown of its
    // last appearance.
    model_.appear();
    refresh();
    ticker_.start();
    PulsingLabel::showEvent(event);
}

void HelperStartingLabel::hideEvent(QHideEvent* event) {
    ticker_.stop();
    PulsingLabel::hideEvent(event);
}

void HelperStartingLabel::refresh() {
    setText(model_.labelText());
}

STTWarmupLabel::STTWarmupLabel(QWidget* parent)
    : PulsingLabel(parent) {
    setText(STTWarmupLabelModel::labelText());
}

} // namespace wf
