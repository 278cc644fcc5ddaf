#include "UI/MainWindow/BannerToastOverlay.h"

#include "UI/Components/BannerToastMotion.h"
#include "UI/Components/EngineFeedback.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace wf {

namespace {

namespace Motion = BannerToastMotion;

// Room around the card inside its holder for the card's shadow.
constexpr QMargins kShadowRoom{12, 8, 12, 16};

const char* const kProgress = "wfToastProgress";

// The card's holder: room around the card, in which it paints the card's
// soft shadow itself. The card carries no graphics effect of its own, so the
// holder's fade while it moves is the one effect on the way to the screen
// (an effect inside another one is never painted).
class ToastHolder final : public QWidget {
public:
    explicit ToastHolder(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("bannerToastHolder"));
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        const QLayout* column = layout();
        const QWidget* card =
            column != nullptr && column->count() > 0 ? column->itemAt(0)->widget() : nullptr;
        if (card == nullptr || !card->isVisible()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Layers of growing size and fading alpha, 4 px below the card: a
        // shadow of about 10 px blur at 12 % black where it is darkest.
        const QRectF base = QRectF(card->geometry()).translated(0, 4);
        constexpr int kLayers = 8;
        for (int layer = kLayers; layer >= 1; --layer) {
            const double grow = layer * 1.25;
            const int alpha = static_cast<int>(0.12 * 255 / kLayers);
            painter.setBrush(QColor(0, 0, 0, alpha));
            painter.drawRoundedRect(base.adjusted(-grow, -grow, grow, grow), 10 + grow, 10 + grow);
        }
    }
};

int cardHeight(QWidget* holder, int width) {
    QLayout* layout = holder->layout();
    QWidget* card = layout != nullptr && layout->count() > 0 ? layout->itemAt(0)->widget() : nullptr;
    if (card == nullptr) {
        return 0;
    }
    return card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
}

} // namespace

BannerToastOverlay::BannerToastOverlay(EngineFeedback& feedback, QWidget& area)
    : QObject(&area)
    , feedback_(feedback)
    , area_(area) {
    if (area_.layout() != nullptr) {
        areaMargins_ = area_.layout()->contentsMargins();
    }
    area_.installEventFilter(this);
    connect(&feedback_, &EngineFeedback::bannerChanged, this, &BannerToastOverlay::follow);
    // The card says how many wait behind it; its height follows the line.
    connect(&feedback_, &EngineFeedback::waitingChanged, this, [this] {
        if (toast_ && holder_) {
            toast_->setWaiting(feedback_.waitingCount());
            place(holder_, holder_->property(kProgress).toDouble());
        }
    });
    follow();
}

QRect BannerToastOverlay::restingFrame() const {
    if (!holder_) {
        return {};
    }
    const QRect resting = Motion::restingFrame(area_.size(), FallbackToastModel::maxWidth, 0);
    return Motion::restingFrame(area_.size(), FallbackToastModel::maxWidth,
                                cardHeight(holder_, resting.width()));
}

bool BannerToastOverlay::isMoving() const {
    return entering_ != nullptr || leaving_ > 0;
}

void BannerToastOverlay::place(QWidget* holder, double progress) {
    const int width = Motion::restingFrame(area_.size(), FallbackToastModel::maxWidth, 0).width();
    const QRect resting =
        Motion::restingFrame(area_.size(), FallbackToastModel::maxWidth, cardHeight(holder, width));
    const Motion::Frame frame = Motion::at(resting, progress);
    holder->setGeometry(frame.frame.marginsAdded(kShadowRoom));
    // The fade exists while the card moves; at rest it is painted plainly.
    if (frame.opacity >= 1.0) {
        if (holder->graphicsEffect() != nullptr) {
            holder->setGraphicsEffect(nullptr);
        }
    } else {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(holder->graphicsEffect());
        if (effect == nullptr) {
            effect = new QGraphicsOpacityEffect(holder);
            holder->setGraphicsEffect(effect);
        }
        effect->setOpacity(frame.opacity);
    }
    holder->setProperty(kProgress, progress);
    holder->raise();
    pushContent();
}

void BannerToastOverlay::pushContent() {
    QLayout* column = area_.layout();
    if (column == nullptr) {
        return;
    }
    // The content moves down as far as the lowest card reaches at the moment
    // (with the same room beneath it as above it): a banner never covers what
    // is on the page, and the page follows the card as it comes and goes.
    int reach = 0;
    const int width = Motion::restingFrame(area_.size(), FallbackToastModel::maxWidth, 0).width();
    for (QWidget* holder :
         area_.findChildren<QWidget*>(QStringLiteral("bannerToastHolder"), Qt::FindDirectChildrenOnly)) {
        if (!holder->isVisible()) {
            continue;
        }
        const QRect resting =
            Motion::restingFrame(area_.size(), FallbackToastModel::maxWidth, cardHeight(holder, width));
        const QRect frame = Motion::at(resting, holder->property(kProgress).toDouble()).frame;
        reach = std::max(reach, frame.bottom() + 1 + Motion::topInset);
    }
    QMargins margins = areaMargins_;
    margins.setTop(areaMargins_.top() + reach);
    if (column->contentsMargins() != margins) {
        column->setContentsMargins(margins);
    }
}

void BannerToastOverlay::leave(QWidget* holder, double from) {
    holder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* motion = new QVariantAnimation(holder);
    motion->setDuration(static_cast<int>(Motion::duration.count() * from));
    motion->setStartValue(from);
    motion->setEndValue(0.0);
    ++leaving_;
    QPointer<QWidget> guard(holder);
    connect(motion, &QVariantAnimation::valueChanged, holder, [this, guard](const QVariant& value) {
        if (guard) {
            place(guard, value.toDouble());
        }
    });
    connect(motion, &QVariantAnimation::finished, this, [this, guard] {
        --leaving_;
        if (guard) {
            guard->hide();
            guard->deleteLater();
        }
        pushContent();
    });
    motion->start(QAbstractAnimation::DeleteWhenStopped);
}

FallbackToastView* BannerToastOverlay::makeCard(const EngineBanner& banner, QWidget* holder) {
    QPointer<EngineFeedback> feedback(&feedback_);
    auto* card = new FallbackToastView(
        banner,
        [feedback] {
            if (feedback) {
                feedback->dismiss();
            }
        },
        holder);
    card->setWaiting(feedback_.waitingCount());
    return card;
}

void BannerToastOverlay::follow() {
    const auto& standing = feedback_.banner();
    if (holder_ && toast_ && standing && toast_->model().banner().id == standing->id) {
        // The same banner with new words (a count that changed): the card
        // changes where it stands instead of leaving and coming in again.
        FallbackToastView* card = makeCard(*standing, holder_);
        delete holder_->layout()->replaceWidget(toast_, card);
        toast_->hide();
        toast_->deleteLater();
        toast_ = card;
        card->show();
        place(holder_, holder_->property(kProgress).toDouble());
        return;
    }
    if (holder_) {
        const double shown = holder_->property(kProgress).toDouble();
        if (entering_) {
            entering_->stop(); // deletes itself when stopped
        }
        leave(holder_, shown);
        holder_ = nullptr;
        toast_ = nullptr;
    }
    const auto& banner = feedback_.banner();
    if (!banner) {
        return;
    }
    auto* holder = new ToastHolder(&area_);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(kShadowRoom);
    toast_ = makeCard(*banner, holder);
    layout->addWidget(toast_);
    holder_ = holder;
    place(holder, 0.0);
    holder->show();

    auto* motion = new QVariantAnimation(holder);
    motion->setDuration(static_cast<int>(Motion::duration.count()));
    motion->setStartValue(0.0);
    motion->setEndValue(1.0);
    QPointer<QWidget> guard(holder);
    connect(motion, &QVariantAnimation::valueChanged, holder, [this, guard](const QVariant& value) {
        if (guard) {
            place(guard, value.toDouble());
        }
    });
    entering_ = motion;
    motion->start(QAbstractAnimation::DeleteWhenStopped);
}

bool BannerToastOverlay::eventFilter(QObject* watched, QEvent* event) {
    // The card follows the window's width and stays above the pages.
    if (watched == &area_ && event->type() == QEvent::Resize && holder_) {
        place(holder_, holder_->property(kProgress).toDouble());
    }
    // A panel laid into the area later would cover the card: the card stays on top.
    if (watched == &area_ && event->type() == QEvent::ChildAdded && holder_) {
        holder_->raise();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace wf
