#pragma once

#include "UI/Components/FallbackToastView.h"

#include <QMargins>
#include <QObject>
#include <QPointer>

class QVariantAnimation;

namespace wf {

class EngineFeedback;

// The standing banner as a toast at the top of `area` (the main window's
// page column, beside the sidebar): the card floats there, and the area's content moves down beneath
// it for as long as it stands, so that it covers nothing. A banner that
// appears slides in from above the top edge while it fades in, the content
// moving with it; a banner that goes leaves the same way back
// (BannerToastMotion); a new banner replaces the shown one, which leaves as
// the new one comes, and the same banner with new words changes in place. The card says how many banners wait
// in line behind it. The card follows the area's width. GUI thread only.
class BannerToastOverlay final : public QObject {
    Q_OBJECT

public:
    BannerToastOverlay(EngineFeedback& feedback, QWidget& area);

    // The card of the banner shown (or coming in); null while none is set.
    FallbackToastView* toast() const { return toast_; }
    // The card's frame in the area once it has come to rest.
    QRect restingFrame() const;
    // True while a card is still moving (in or out).
    bool isMoving() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    // The card of `banner` in `holder`, saying how many wait behind it.
    FallbackToastView* makeCard(const EngineBanner& banner, QWidget* holder);
    void place(QWidget* holder, double progress);
    void leave(QWidget* holder, double from);
    // The area's top margin: as far down as the cards reach now.
    void pushContent();

    EngineFeedback& feedback_;
    QWidget& area_;
    QPointer<FallbackToastView> toast_;
    QPointer<QWidget> holder_;
    QPointer<QVariantAnimation> entering_;
    int leaving_ = 0;
    QMargins areaMargins_; // the area's own, without a card
};

} // namespace wf
