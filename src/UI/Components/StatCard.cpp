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

namespace {

// The usual smallest width of a card.
constexpr int narrowest = 170;

} // namespace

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
    // At most two lines, cut at the tail with "…".
    subtitle_ = new LineLimitedLabel(2, this);
    subtitle_->setFont(scaled(font(), 0.85));
    tint(subtitle_, ControlColors::secondary.withOpacity(0.7));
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
    // Not narrower than this even with short texts: cards in a row look alike.
    QSize size = QFrame::minimumSizeHint();
    size.setWidth(std::max(size.width(), narrowest));
    return size;
}

void StatCard::fitWords() {
    if (value_ == nullptr || subtitle_ == nullptr) {
        return;
    }
    const auto widestWord = [](const QLabel* label) {
        const QFontMetricsF metrics(label->font());
        return static_cast<int>(std::ceil(TextFit::widestUnbreakable(
            label->text(), [&metrics](const QString& piece) { return metrics.horizontalAdvance(piece); })));
    };
    value_->setMinimumWidth(widestWord(value_));
    // The subtitle's words count up to the card's usual width; a longer one
    // (an application's identifier) is cut, the whole text in the tool tip.
    const QMargins margins = layout()->contentsMargins();
    subtitle_->setMinimumWidth(std::min(widestWord(subtitle_), narrowest - margins.left() - margins.right()));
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
