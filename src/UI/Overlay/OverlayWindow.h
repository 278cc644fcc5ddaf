#pragma once

#include "UI/Overlay/OverlayPanel.h"
#include "UI/Overlay/RecordingOverlay.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace wf {

class WaveformView;

// The pill's window: frameless, above other windows, never focused, and
// transparent for input, so the application being dictated into stays
// active and clicks reach the window below.
class OverlayWindow final : public QWidget, public OverlayPanel {
    Q_OBJECT

public:
    OverlayWindow(const WaveformModel& model,
                  std::function<std::optional<double>()> lastHelperBootDurationSec);

    QSize frameSize() const override { return size(); }
    void setContentSize(QSize size) override;
    void moveTo(QPoint topLeft) override;
    std::optional<QRect> availableGeometry() const override;
    void orderFrontWithoutActivating() override;
    void orderOut() override;
    QSize noticeSize(const QString& notice, QSize least) const override;

    WaveformView* view() const { return view_; }

    // The overlay with its window, as the composition root builds it.
    // `lastHelperBootDurationSec` feeds the helper's start countdown.
    static std::unique_ptr<RecordingOverlay>
    makeOverlay(std::function<std::optional<double>()> lastHelperBootDurationSec = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    WaveformView* view_ = nullptr;
};

} // namespace wf
