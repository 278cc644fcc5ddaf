/*
 * Builds the card of one banner as a row of icon, texts, an optional action button and a close
 * button, and paints its rounded background itself. The constructor takes the contents from the
 * model once; afterwards setWaiting changes just the waiting line and the spoken description.
 * Clicks go to the model, whose dismiss callback tells the owner: the widget neither hides nor
 * deletes itself.
 */
#include "UI/Components/FallbackToastView.h"

#include "UI/Components/PaletteColors.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

FallbackToastView::FallbackToastView(EngineBanner banner, std::function<void()> onDismiss, QWidget* parent)
    : QFrame(parent)
    , model_(std::move(banner), std::move(onDismiss)) {
    setObjectName(QStringLiteral("FallbackToastView"));
    setMaximumWidth(FallbackToastModel::maxWidth);
    // Keeps Qt from filling the background, so the corners outside the rounded shape drawn in
    // paintEvent stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    row->setAlignment(Qt::AlignTop);

    auto* icon = new QLabel(this);
    const QColor iconColor = toQColor(model_.iconColor(), palette());
    QIcon themed = QIcon::fromTheme(model_.iconName());
    // An icon theme may lack the name. The style's own icons then stand in: the warning sign for
    // an error, the information sign for the other kinds, fallback included.
    if (themed.isNull()) {
        themed = style()->standardIcon(model_.banner().kind == EngineBanner::Kind::error
                                           ? QStyle::SP_MessageBoxWarning
                                           : QStyle::SP_MessageBoxInformation);
    }
    icon->setPixmap(themed.pixmap(20, 20));
    icon->setContentsMargins(0, 2, 0, 0);
    icon->setStyleSheet(QStringLiteral("color: %1;").arg(iconColor.name()));
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    message_ = new QLabel(model_.banner().message, this);
    // A label left to detect the format by itself could take a text holding tags for rich text;
    // plain text shows it as written. The detail and waiting labels do the same.
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(message_);
    detail_ = new QLabel(model_.detailText(), this);
    detail_->setTextFormat(Qt::PlainText);
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont small = detail_->font();
    // A 10 pt font becomes 8.5 pt; the waiting line further down shares this font.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    detail_->setFont(small);
    detail_->setForegroundRole(QPalette::PlaceholderText);
    // A hidden label takes no room in the layout, so a banner without a detail gives a lower card.
    detail_->setVisible(model_.showsDetail());
    texts->addWidget(detail_);
    waiting_ = new QLabel(this);
    waiting_->setTextFormat(Qt::PlainText);
    waiting_->setWordWrap(true);
    waiting_->setFont(small);
    waiting_->setForegroundRole(QPalette::PlaceholderText);
    waiting_->hide();
    texts->addWidget(waiting_);
    // The texts get the spare width of the row; the icon and buttons keep their own.
    row->addLayout(texts, 1);
    row->addSpacing(8);

    // Without an action the button is not made and action_ stays null, so callers of actionButton
    // must check for that.
    if (model_.hasAction()) {
        action_ = new QPushButton(model_.actionLabel(), this);
        action_->setObjectName(QStringLiteral("toastAction"));
        connect(action_, &QPushButton::clicked, this, [this]() { model_.triggerAction(); });
        row->addWidget(action_, 0, Qt::AlignTop);
    }
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("toastClose"));
    close_->setAutoRaise(true);
    close_->setIcon(QIcon::fromTheme(QStringLiteral("window-close"),
                                     style()->standardIcon(QStyle::SP_TitleBarCloseButton)));
    close_->setAccessibleName(FallbackToastModel::closeAccessibleName());
    close_->setToolTip(FallbackToastModel::closeAccessibleName());
    connect(close_, &QToolButton::clicked, this, [this]() { model_.close(); });
    row->addWidget(close_, 0, Qt::AlignTop);

    // The card reads as one: its message, then the detail.
    setAccessibleName(model_.banner().message);
    setAccessibleDescription(model_.accessibleDescription());
    detail_->setAccessibleDescription(model_.detailText());

    // No graphics effect here: the window that shows the card paints its
    // shadow, and may fade it while it moves (effects do not nest).
}

void FallbackToastView::setWaiting(int count) {
    const QString text = FallbackToastModel::waitingText(count);
    waiting_->setText(text);
    waiting_->setVisible(!text.isEmpty());
    // Built from the model's description each time, not from the current one, so repeated calls do
    // not pile up lines and a count of 0 brings back the plain text.
    setAccessibleDescription(text.isEmpty() ? model_.accessibleDescription()
                                            : model_.accessibleDescription() + QLatin1Char('\n') + text);
}

void FallbackToastView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A 1 px pen is centred on the path, so the half-pixel inset keeps the border inside the
    // widget: at a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.96f);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(toQColor(model_.borderColor(), palette()), 1));
    painter.drawPath(shape);
    QFrame::paintEvent(event);
}

} // namespace wf
