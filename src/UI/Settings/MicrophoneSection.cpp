/*
 * Shows the input device picker and a live level meter, both driven by the model's signals. A
 * level change sets the number and hands the bar a new look, which the bar animates by repainting
 * as little as it can. A device change refills the picker and then restores the selection. The
 * user's choice goes to the model, and the show and hide events tell it when the section is
 * visible.
 */
#include "UI/Settings/MicrophoneSection.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControls.h"

#include <QComboBox>
#include <QEasingCurve>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace wf {

namespace {

// Scales the label's current size, so 12 points with a factor of 0.9 become 10.8, and a second
// call would shrink it again. The font has to be sized in points, since pointSizeF() returns -1
// for one sized in pixels.
void makeSecondary(QLabel* label, double pointScale) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * pointScale);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toQColor(ControlColors::secondary, palette));
    label->setPalette(palette);
}

} // namespace

MicrophoneSectionLevelBar::MicrophoneSectionLevelBar(QWidget* parent)
    : QWidget(parent)
    , look_(MicrophoneSectionTexts::levelLook(0))
    , animation_(new QVariantAnimation(this)) {
    animation_->setDuration(80);
    animation_->setEasingCurve(QEasingCurve::OutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The old end has to be measured before shown_ changes, because fillWidth() is computed
        // from it.
        const double before = fillWidth();
        shown_ = value.toDouble();
        updateBetween(before, fillWidth());
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(8);
}

double MicrophoneSectionLevelBar::fillWidth() const {
    // Rounds to whole device pixels and converts back to logical ones. With a width of 200 and a
    // ratio of 1.5, a share of 0.333 gives 99.9, rounded to 100 device pixels or about 66.67
    // logical ones.
    return std::round(width() * std::clamp(shown_, 0.0, 1.0) * devicePixelRatioF()) / devicePixelRatioF();
}

void MicrophoneSectionLevelBar::updateBetween(double from, double to) {
    // Comparing doubles exactly works here because both ends were rounded to the same pixel grid,
    // so steps too small to see cause no repaint.
    if (from == to) {
        return;
    }
    // The strip between the two ends, with room for the rounded end's edge.
    constexpr int kEdge = 4;
    // For a fill going from 100 to 120 this marks 96 to 124. Taking the minimum and maximum makes
    // it work for a shrinking fill as well.
    const int left = static_cast<int>(std::floor(std::min(from, to))) - kEdge;
    const int right = static_cast<int>(std::ceil(std::max(from, to))) + kEdge;
    update(QRect(left, 0, right - left, height()));
}

void MicrophoneSectionLevelBar::setLook(const MicrophoneSectionTexts::LevelLook& look) {
    if (look == look_) {
        return;
    }
    // Both comparisons need the previous look, so they come before look_ is overwritten.
    const bool colourChanged = look.color != look_.color;
    // Compared in whole pixels: on a bar 200 wide, 0.500 and 0.502 both round to 100 and start no
    // animation, while 0.510 gives 102 and does.
    const double target = std::round(width() * std::clamp(look.widthFraction, 0.0, 1.0));
    const bool widthChanged = target != std::round(width() * std::clamp(look_.widthFraction, 0.0, 1.0));
    look_ = look;
    if (colourChanged) {
        // The whole fill takes the new colour.
        update(QRect(0, 0, static_cast<int>(std::ceil(fillWidth())) + 4, height()));
    }
    if (widthChanged) {
        animation_->stop();
        // Starts from what is drawn now and not from the previous target, so a new level arriving
        // in mid-run continues without a jump.
        animation_->setStartValue(shown_);
        animation_->setEndValue(look.widthFraction);
        animation_->start();
    }
}

QSize MicrophoneSectionLevelBar::sizeHint() const {
    return {200, 8};
}

// Draws the full bar each time; Qt clips the painter to the region marked for update, so the
// narrow strips still pay off.
void MicrophoneSectionLevelBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track = QRectF(rect());
    painter.setBrush(toQColor(ControlColors::secondary.withOpacity(0.15), palette()));
    painter.drawRoundedRect(track, 3, 3);
    // The animation's end value is not clamped, so the share is limited to 0 to 1 here, as in
    // fillWidth().
    const double width = track.width() * std::clamp(shown_, 0.0, 1.0);
    if (width > 0) {
        painter.setBrush(toQColor(look_.color, palette()));
        painter.drawRoundedRect(QRectF(track.left(), track.top(), width, track.height()), 3, 3);
    }
}

MicrophoneSection::MicrophoneSection(MicrophoneSectionModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , picker_(new QComboBox(this))
    , number_(new QLabel(this))
    , bar_(new MicrophoneSectionLevelBar(this))
    , notice_(new QLabel(MicrophoneSectionTexts::missingDeviceNotice(), this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);

    auto* description = new QLabel(MicrophoneSectionTexts::description(), this);
    description->setWordWrap(true);
    makeSecondary(description, 0.9);
    column->addWidget(description);

    auto* pickerRow = new QHBoxLayout();
    auto* pickerLabel = new QLabel(MicrophoneSectionTexts::pickerLabel(), this);
    pickerLabel->setBuddy(picker_);
    picker_->setAccessibleName(MicrophoneSectionTexts::pickerLabel());
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pickerRow->addWidget(pickerLabel);
    pickerRow->addWidget(picker_, 1);
    column->addLayout(pickerRow);

    auto* levelColumn = new QVBoxLayout();
    levelColumn->setSpacing(6);
    auto* levelLine = new QHBoxLayout();
    auto* levelTitle = new QLabel(MicrophoneSectionTexts::levelTitle(), this);
    QFont titleFont = levelTitle->font();
    titleFont.setWeight(QFont::DemiBold);
    levelTitle->setFont(titleFont);
    makeSecondary(levelTitle, 0.85);
    QFont numberFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Takes the title's size after makeSecondary() has scaled it, so that the figure and the title
    // match.
    numberFont.setPointSizeF(levelTitle->font().pointSizeF());
    number_->setFont(numberFont);
    QPalette numberPalette = number_->palette();
    numberPalette.setColor(QPalette::WindowText,
                           toQColor(ControlColors::secondary.withOpacity(0.7), numberPalette));
    number_->setPalette(numberPalette);
    // As wide as the widest figure: a new figure does not lay the page out again.
    number_->setFixedSize(number_->fontMetrics().horizontalAdvance(QStringLiteral("0.00")) + 2,
                          number_->sizeHint().height());
    number_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    levelLine->addWidget(levelTitle);
    levelLine->addStretch(1);
    levelLine->addWidget(number_);
    levelColumn->addLayout(levelLine);
    levelColumn->addWidget(bar_);
    column->addLayout(levelColumn);

    notice_->setWordWrap(true);
    notice_->setTextFormat(Qt::PlainText);
    QPalette noticePalette = notice_->palette();
    noticePalette.setColor(QPalette::WindowText, toQColor(ControlColors::orange, noticePalette));
    notice_->setPalette(noticePalette);
    QFont noticeFont = notice_->font();
    noticeFont.setPointSizeF(noticeFont.pointSizeF() * 0.85);
    notice_->setFont(noticeFont);
    column->addWidget(notice_);

    // Gives the picker an entry to show until the first devicesChanged() replaces the list.
    picker_->addItem(MicrophoneSectionTexts::systemDefaultEntry());
    // activated() is emitted only for a choice by the user, so refilling the picker or setting its
    // index in code does not call choose().
    connect(picker_, &QComboBox::activated, this, [this](int index) { model_.choose(index); });
    connect(&model_, &MicrophoneSectionModel::levelChanged, this, &MicrophoneSection::refreshLevel);
    connect(&model_, &MicrophoneSectionModel::devicesChanged, this, &MicrophoneSection::refreshDevices);
    connect(&model_, &MicrophoneSectionModel::selectionChanged, this, &MicrophoneSection::refreshSelection);
    refreshSelection();
    refreshLevel();
}

MicrophoneSection::~MicrophoneSection() = default;

// Paired with hideEvent(), so the model can tie its work to the time the section is visible.
void MicrophoneSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.appeared();
}

void MicrophoneSection::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.disappeared();
}

void MicrophoneSection::refreshDevices() {
    picker_->clear();
    // Names come from the sound server: shown as plain text.
    picker_->addItems(model_.entries());
    // Clearing the picker lost the current index, so the model's selection has to be applied again
    // once the entries are in.
    refreshSelection();
}

void MicrophoneSection::refreshSelection() {
    picker_->setCurrentIndex(model_.pickerIndex());
    notice_->setVisible(model_.deviceMissing());
}

void MicrophoneSection::refreshLevel() {
    // Read once, so that the number and the bar show the same level.
    const MicrophoneSectionTexts::LevelLook look = model_.levelLook();
    number_->setText(look.number);
    bar_->setLook(look);
}

} // namespace wf
