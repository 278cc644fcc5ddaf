#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace wf {

// The on-screen window of the recording pill, as the overlay drives it. The
// widget implementation is a frameless, always-on-top window that takes no
// focus and lets clicks through. Coordinates are screen pixels, y down.
class OverlayPanel {
public:
    virtual ~OverlayPanel() = default;

    virtual QSize frameSize() const = 0;
    // Changes the size, keeping the top-left corner.
    virtual void setContentSize(QSize size) = 0;
    virtual void moveTo(QPoint topLeft) = 0;
    // The usable area (without panels and docks) of the screen the pill goes
    // on: the screen of the focused window, else the primary, else the first;
    // absent when there is no screen.
    virtual std::optional<QRect> availableGeometry() const = 0;
    // Shows the window above the others without activating it.
    virtual void orderFrontWithoutActivating() = 0;
    virtual void orderOut() = 0;
    // The size that shows `notice` whole at a readable size: `least` or more,
    // wider and taller as the text needs, within the usable screen area. A
    // panel that draws no text keeps `least`.
    virtual QSize noticeSize(const QString& notice, QSize least) const {
        (void)notice;
        return least;
    }
};

} // namespace wf
