#include "UI/MainWindow/BannerToastOverlay.h"

#include "UI/Components/BannerToastMotion.h"
#include "UI/Components/EngineFeedback.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace wf {

namespace {

namespace Motion = BannerToastMotion;

// Room around the card inside its holder for the card's shadow.
constexpr QMargins kShadowRoom{12, 8, 12, 16};

const char* const kProgress = "wfToastProgress";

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
    area_.installEventFilter(this);
    connect(&feedback_, &EngineFeedback::bannerChanged, this, &BannerToastOverlay::follow);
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
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(holder->graphicsEffect())) {
        effect->setOpacity(frame.opacity);
    }
    holder->setProperty(kProgress, progress);
    holder->raise();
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
    });
    motion->start(QAbstractAnimation::DeleteWhenStopped);
}

void BannerToastOverlay::follow() {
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
    auto* holder = new QWidget(&area_);
    holder->setObjectName(QStringLiteral("bannerToastHolder"));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(kShadowRoom);
    QPointer<EngineFeedback> feedback(&feedback_);
    toast_ = new FallbackToastView(
        *banner,
        [feedback] {
            if (feedback) {
                feedback->dismiss();
            }
        },
        holder);
    layout->addWidget(toast_);
    holder->setGraphicsEffect(new QGraphicsOpacityEffect(holder));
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
    return QObject::eventFilter(watched, event);
}

} // namespace wf
