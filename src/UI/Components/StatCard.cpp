#include "UI/Components/StatCard.h"

#include "UI/Components/CardPainting.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Components/TextFit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace wf {

using namespace CardPainting;

StatCard::StatCard(const QString& icon, const QString& title, const QString& value, const QString& subtitle,
                   QWidget* parent)
    : QFrame(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(makeSymbolLabel(icon, Palette::green, font().pointSize(), this), 0, Qt::AlignVCenter);
    title_ = new QLabel(title, this);
    tint(title_, ControlColors::secondary);
    head->addWidget(title_);
    head->addStretch();
    column->addLayout(head);
    value_ = new QLabel(value, this);
    QFont big = font();
    big.setPointSizeF(21); // 28 px
    big.setWeight(QFont::DemiBold);
    value_->setFont(big);
    // A value of several words ("1 Jahr 1 Monat") takes a second line in a
    // narrow tile rather than reaching past it.
    value_->setWordWrap(true);
    column->addWidget(value_);
    subtitle_ = new QLabel(this);
    subtitle_->setFont(scaled(font(), 0.85));
    tint(subtitle_, ControlColors::secondary.withOpacity(0.7));
    // At most two lines, cut at the tail.
    subtitle_->setWordWrap(true);
    subtitle_->setMaximumHeight(2 * subtitle_->fontMetrics().lineSpacing());
    setSubtitle(subtitle);
    column->addWidget(subtitle_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    fitWords();
}

void StatCard::setValue(const QString& value) {
    value_->setText(value);
    fitWords();
}

void StatCard::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
    subtitle_->setToolTip(subtitle);
    fitWords();
}

QSize StatCard::minimumSizeHint() const {
    // Not narrower than 170 even with short texts: cards in a row look alike.
    QSize size = QFrame::minimumSizeHint();
    size.setWidth(std::max(size.width(), 170));
    return size;
}

void StatCard::fitWords() {
    if (value_ == nullptr || subtitle_ == nullptr) {
        return;
    }
    for (QLabel* label : {value_, subtitle_}) {
        const QFontMetricsF metrics(label->font());
        const double widest = TextFit::widestUnbreakable(
            label->text(), [&metrics](const QString& piece) { return metrics.horizontalAdvance(piece); });
        label->setMinimumWidth(static_cast<int>(std::ceil(widest)));
    }
    updateGeometry();
}

void StatCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        fitWords();
    }
}

void StatCard::paintEvent(QPaintEvent* event) {
    paintCard(this, Palette::controlBackground, 10);
    QFrame::paintEvent(event);
}

} // namespace wf
