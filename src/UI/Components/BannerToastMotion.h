#pragma once

#include <QEasingCurve>
#include <QRect>
#include <QSize>
#include <chrono>

namespace wf::BannerToastMotion {

// How the banner toast comes and goes over the top of the main window: it
// moves in from above the top edge while it fades in, eased in and out over
// `duration`, and leaves the same way back. Pure; any thread.

inline constexpr std::chrono::milliseconds duration{200};
// Room between the card and the window's sides, and above it.
inline constexpr int sideInset = 16;
inline constexpr int topInset = 8;

QEasingCurve easing();

// Where the card rests in an area of `area` for a card `cardHeight` high:
// centred, at most `maxWidth` wide and `sideInset` from either side,
// `topInset` below the top.
QRect restingFrame(QSize area, int maxWidth, int cardHeight);

struct Frame {
    QRect frame;
    double opacity = 0;
};

// The card at `progress` of its way in (0: all of it above the top edge and
// invisible; 1: resting, opaque), eased. Leaving runs the same way back.
Frame at(const QRect& resting, double progress);

} // namespace wf::BannerToastMotion
