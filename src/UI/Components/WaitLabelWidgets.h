#pragma once

#include "UI/Components/WaitLabels.h"

#include <QLabel>
#include <QTimer>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace wf {

// A label in orange that fades between full and 55 % opacity while shown.
class PulsingLabel : public QLabel {
    Q_OBJECT

public:
    explicit PulsingLabel(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QGraphicsOpacityEffect* opacity_ = nullptr;
    QPropertyAnimation* pulse_ = nullptr;
};

// "Helper startet … (~N s)", counting down once a second from the moment
// it comes on screen.
class HelperStartingLabel final : public PulsingLabel {
    Q_OBJECT

public:
    HelperStartingLabel(std::function<std::optional<double>()> lastBootDurationSec, QWidget* parent = nullptr,
                        HelperStartingLabelModel::Clock clock = nullptr);
    const HelperStartingLabelModel& model() const { return model_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    HelperStartingLabelModel model_;
    QTimer ticker_;
};

// "Modell wird geladen …".
class STTWarmupLabel final : public PulsingLabel {
    Q_OBJECT

public:
    explicit STTWarmupLabel(QWidget* parent = nullptr);
};

} // namespace wf
