#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

namespace wf::WindowGeometryPolicy {

// The main window's content size limits, in pixels. The smallest width
// lets the window take half of a 1920-pixel screen (the pages reflow).
inline constexpr QSize minContent{880, 560};
// The smallest content size on a screen whose desktop draws everything
// `scale` times larger (a larger desktop font): half of a 1280-pixel screen
// wide, so that such a window fits twice beside itself on the usual
// narrowest laptop screen, and as many screen pixels high as `minContent`
// at the usual scale. The pages' text is no larger in the window's own
// units then; the sidebar gives way and the pages reflow in that room.
QSize minContentAt(double scale);
// The screen pixels `minContentAt` leaves at a larger scale: half a 1280-pixel screen.
inline constexpr int narrowScreenHalf = 640;
// The narrowest page the pages are laid out for: the whole width of the
// narrowest window at one and a half times the usual scale. The sidebar
// stands beside a page only where the page keeps at least this width.
inline constexpr int narrowestPage = narrowScreenHalf * 2 / 3;
inline constexpr QSize maxContent{1534, 100000}; // the height is practically unbounded
// The content size a restored frame out of the limits is replaced by.
inline constexpr QSize resetContent{1180, 720};
// The user-defaults key of the saved frame.
inline const QString frameAutosaveName = QStringLiteral("WortfunkMainWindow");

// Width raised to the minimum width, then lowered to the maximum; height likewise.
QSize clampedContentSize(QSize size, QSize min = minContent, QSize max = maxContent);
// True when a dimension lies outside its limits (the limits themselves are inside).
bool frameRestoreNeedsReset(QSize restored, QSize min = minContent, QSize max = maxContent);

// What a window manager adds around the content (title bar, borders) before
// it has told: room enough for a usual title bar.
inline constexpr QMargins assumedDecoration{6, 32, 6, 8};

// The content frame moved and shrunk so that it and its decoration lie on
// `available` (a screen's free area): the title bar always on screen. A frame
// that fits is returned as it is.
QRect fittedFrame(QRect frame, QRect available, QMargins decoration = assumedDecoration);

} // namespace wf::WindowGeometryPolicy
