#include "UI/Components/StatCard.h"

#include "UI/Components/CardPainting.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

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
    subtitle_->setText(subtitle);
    subtitle_->setToolTip(subtitle);
    subtitle_->setWordWrap(true);
    subtitle_->setMaximumHeight(2 * subtitle_->fontMetrics().lineSpacing());
    column->addWidget(subtitle_);
    setMinimumWidth(170);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void StatCard::setValue(const QString& value) {
    value_->setText(value);
}

void StatCard::paintEvent(QPaintEvent* event) {
    paintCard(this, Palette::controlBackground, 10);
    QFrame::paintEvent(event);
}

} // namespace wf
