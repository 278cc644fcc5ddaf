#pragma once

#include "UI/Components/FallbackToastModel.h"

#include <QFrame>

class QLabel;
class QPushButton;
class QToolButton;

namespace wf {

// The standing banner as a card at the top of the main window, its message
// and detail shown whole.
class FallbackToastView final : public QFrame {
    Q_OBJECT

public:
    FallbackToastView(EngineBanner banner, std::function<void()> onDismiss, QWidget* parent = nullptr);

    const FallbackToastModel& model() const { return model_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* detailLabel() const { return detail_; }
    QLabel* waitingLabel() const { return waiting_; }
    // Says how many banners wait behind this one (none: the line is hidden).
    void setWaiting(int count);
    QPushButton* actionButton() const { return action_; }
    QToolButton* closeButton() const { return close_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FallbackToastModel model_;
    QLabel* message_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* waiting_ = nullptr;
    QPushButton* action_ = nullptr;
    QToolButton* close_ = nullptr;
};

} // namespace wf
