/*
 * Builds the engine card and its two clickable columns from Qt widgets and keeps them in step with
 * an EngineStatusCardModel. The model's change signals lead to showStatus, showMemoryLine and
 * showMemoryRow, which read the model afresh and write into existing widgets. These paths end in
 * reflow, as resizing also uses it, because new text can change what fits side by side. Clicks go
 * the other way: a column emits `clicked`, and the card passes it on as a request to open
 * settings. Showing and hiding the card is reported to the model.
 */
#include "UI/Dashboard/EngineStatusCard.h"

#include "UI/Components/CardPainting.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Components/WaitLabelWidgets.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

namespace wf {

// ---- EngineStatusColumn ----

EngineStatusColumn::EngineStatusColumn(const QString& title, const QString& symbol, const QString& toolTip,
                                       QWidget* parent)
    : QWidget(parent)
    , title_(title) {
    setToolTip(toolTip);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Maximum makes the size hint the upper limit for the width, so a column does not spread over
    // spare room in the card.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(4);

    auto* head = new QHBoxLayout;
    head->setSpacing(4);
    head->addWidget(makeSymbolLabel(symbol, Palette::green, font().pointSize() - 1, this), 0,
                    Qt::AlignVCenter);
    auto* heading = new QLabel(title, this);
    heading->setFont(CardPainting::scaled(font(), 0.85, QFont::DemiBold));
    CardPainting::tint(heading, ControlColors::secondary);
    head->addWidget(heading);
    head->addStretch();
    column->addLayout(head);

    // The order in this row is fixed: dot at index 0, line at 1, chevron at 2. setStatus relies on
    // it when it inserts the badge at index 2, so a new widget before the chevron would need that
    // index changed.
    statusRow_ = new QHBoxLayout;
    statusRow_->setSpacing(6);
    dot_ = new StatusDot(7, this);
    statusRow_->addWidget(dot_, 0, Qt::AlignVCenter);
    line_ = new QLabel(this);
    line_->setTextFormat(Qt::PlainText); // names the user typed
    statusRow_->addWidget(line_, 0, Qt::AlignVCenter);
    chevron_ = makeSymbolLabel(QStringLiteral("chevron.right"), ControlColors::secondary.withOpacity(0.6),
                               font().pointSize() - 3, this);
    statusRow_->addWidget(chevron_, 0, Qt::AlignVCenter);
    statusRow_->addStretch();
    column->addLayout(statusRow_);

    subline_ = new QLabel(this);
    subline_->setTextFormat(Qt::PlainText);
    subline_->setWordWrap(true);
    subline_->setFont(CardPainting::scaled(font(), 0.8));
    column->addWidget(subline_);
    column->addStretch();

    // The labels must not swallow the clicks meant for the column.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void EngineStatusColumn::setStatus(const QString& line, const std::optional<EngineStatusTexts::Badge>& badge,
                                   const EngineStatusTexts::Indicator& indicator) {
    indicator_ = indicator;
    dot_->setColor(toQColor(indicator.dot, palette()));
    line_->setText(line);
    // The badge is rebuilt on each call. Deleting the old widget also takes it out of the layout,
    // so index 2 again lies between line and chevron. The pointer is reset because badge() hands
    // it out and may return null.
    if (badge_) {
        delete badge_;
        badge_ = nullptr;
    }
    if (badge) {
        badge_ = new EngineBadge(badge->label, badge->color, this);
        // The constructor's loop ran before this badge existed, so it needs its own setting to let
        // clicks through to the column.
        badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
        statusRow_->insertWidget(2, badge_, 0, Qt::AlignVCenter);
    }
    chevron_->setVisible(indicator.subline.has_value());
    subline_->setVisible(indicator.subline.has_value());
    subline_->setText(indicator.subline.value_or(QString()));
    CardPainting::tint(subline_, indicator.sublineColor);
    // Joins the separate labels into one text for screen readers: title "A", line "B" and subline
    // "C" give "A: B. C".
    QString name = title_ + QStringLiteral(": ") + line;
    if (indicator.subline) {
        name += QStringLiteral(". ") + *indicator.subline;
    }
    setAccessibleName(name);
}

void EngineStatusColumn::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Accepting the press makes this widget receive the matching release. An ignored press
        // would go on to the parent, and `clicked` would not be emitted.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void EngineStatusColumn::mouseReleaseEvent(QMouseEvent* event) {
    // The click counts on release and only inside the column, so dragging off before letting go
    // cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Gives keyboard users the same `clicked` signal as the mouse; Key_Enter is the keypad's key.
// Other keys go to the base class so that normal handling continues.
void EngineStatusColumn::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT clicked();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void EngineStatusColumn::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // QWidget's default focus handlers request a repaint, so the frame appears and disappears with
    // the focus without further code here.
    if (hasFocus()) {
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

// ---- EngineStatusCard ----

EngineStatusCard::EngineStatusCard(EngineStatusCardModel& model, QWidget* parent)
    : QFrame(parent)
    , model_(model) {
    // The starting direction and the spacing of 24 must match reflow's side-by-side state. reflow
    // changes spacing only together with the direction, so a different starting value would stay
    // until the first switch.
    outer_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    outer_->setContentsMargins(16, 16, 16, 16);
    outer_->setSpacing(24);
    engines_ = new QBoxLayout(QBoxLayout::LeftToRight);
    engines_->setSpacing(24);
    QBoxLayout* row = engines_;
    stt_ = new EngineStatusColumn(EngineStatusCardModel::sttTitle(), QStringLiteral("waveform"),
                                  EngineStatusCardModel::sttToolTip(), this);
    llm_ = new EngineStatusColumn(EngineStatusCardModel::llmTitle(), QStringLiteral("sparkles"),
                                  EngineStatusCardModel::llmToolTip(), this);
    connect(stt_, &EngineStatusColumn::clicked, this, &EngineStatusCard::openSTTSettings);
    connect(llm_, &EngineStatusColumn::clicked, this, &EngineStatusCard::openSmoothingSettings);
    row->addWidget(stt_, 0, Qt::AlignTop);
    auto* divider = new QWidget(this);
    divider->setFixedSize(1, 36);
    // Without this the widget would not paint its Window colour and the divider line would be
    // invisible.
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, toQColor(ControlColors::secondary.withOpacity(0.3), palette()));
    divider->setPalette(line);
    row->addWidget(divider, 0, Qt::AlignTop);
    enginesDivider_ = divider;
    row->addWidget(llm_, 0, Qt::AlignTop);
    outer_->addLayout(engines_);
    outer_->addStretch();
    // Must come before the connections and the first show calls, since those write to the labels
    // created here and reflow measures memory_.
    memory_ = buildMemoryColumn();
    outer_->addWidget(memory_, 0, Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    connect(&model_, &EngineStatusCardModel::statusChanged, this, &EngineStatusCard::showStatus);
    connect(&model_, &EngineStatusCardModel::memoryLineChanged, this, &EngineStatusCard::showMemoryLine);
    connect(&model_, &EngineStatusCardModel::memoryRowChanged, this, &EngineStatusCard::showMemoryRow);
    // The signals report later changes only, so the first content is fetched here. showStatus also
    // calls showMemoryRow, which is why that one is not called separately.
    showStatus();
    showMemoryLine();
}

// Creates the heading, the app line and three alternative rows below it: helper figures, start
// countdown and Qwen pin. All three start hidden, and showMemoryRow makes at most one visible, so
// updates switch rows without rebuilding widgets.
QWidget* EngineStatusCard::buildMemoryColumn() {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* heading = new QLabel(EngineStatusCardModel::memoryTitle(), box);
    heading->setFont(CardPainting::scaled(font(), 0.85, QFont::DemiBold));
    CardPainting::tint(heading, ControlColors::secondary);
    column->addWidget(heading, 0, Qt::AlignRight);
    appMemory_ = new QLabel(box);
    column->addWidget(appMemory_, 0, Qt::AlignRight);

    helperRow_ = new QWidget(box);
    auto* helper = new QHBoxLayout(helperRow_);
    helper->setContentsMargins(0, 0, 0, 0);
    helper->setSpacing(4);
    helperText_ = new QLabel(helperRow_);
    CardPainting::tint(helperText_, ControlColors::secondary);
    helper->addWidget(helperText_);
    helperBadge_ = new EngineBadge(EngineStatusCardModel::helperPinLabel(), Palette::red, helperRow_);
    helper->addWidget(helperBadge_);
    column->addWidget(helperRow_, 0, Qt::AlignRight);

    helperStarting_ = new HelperStartingLabel(model_.lastHelperBootDurationSec(), box);
    column->addWidget(helperStarting_, 0, Qt::AlignRight);

    qwenRow_ = new QWidget(box);
    auto* qwen = new QHBoxLayout(qwenRow_);
    qwen->setContentsMargins(0, 0, 0, 0);
    qwen->setSpacing(4);
    // The pin row's content does not change, so it is filled once and later only shown or hidden.
    // The badge is read without a test, so the row from qwenPinRow() has to carry one.
    const EngineStatusTexts::MemoryRow pin = EngineStatusCardModel::qwenPinRow();
    auto* qwenText = new QLabel(pin.text, qwenRow_);
    CardPainting::tint(qwenText, ControlColors::secondary);
    qwen->addWidget(qwenText);
    qwen->addWidget(new EngineBadge(pin.badge->label, pin.badge->color, qwenRow_));
    qwenRow_->setToolTip(pin.toolTip);
    column->addWidget(qwenRow_, 0, Qt::AlignRight);

    helperRow_->hide();
    helperStarting_->hide();
    qwenRow_->hide();
    return box;
}

void EngineStatusCard::showStatus() {
    const EngineStatusCardModel::Column stt = model_.stt();
    stt_->setStatus(stt.line, stt.badge, stt.indicator);
    const EngineStatusCardModel::Column llm = model_.llm();
    llm_->setStatus(llm.line, llm.badge, llm.indicator);
    // Also ends in reflow, which is needed here because new lines or badges can change the
    // columns' widths.
    showMemoryRow();
}

namespace {

// Must equal the spacing set in the constructor, as the width sums below count on it.
constexpr int besideSpacing = 24;

} // namespace

// Adds both columns, the gaps on either side of the divider and its width of 1. Columns of 180 and
// 200 need 180 + 24 + 1 + 24 + 200 = 429.
int EngineStatusCard::enginesBesideWidth() const {
    return stt_->minimumSizeHint().width() + besideSpacing + 1 + besideSpacing +
           llm_->minimumSizeHint().width();
}

// Reports the width of the fully stacked card. The layout's own minimum follows its current
// direction and would keep a side-by-side card from being made narrow enough to stack. With
// columns of 180 and 200, figures of 120 and margins of 16 this gives 200 + 32 = 232.
QSize EngineStatusCard::minimumSizeHint() const {
    const QMargins margins = outer_->contentsMargins();
    const int engines = std::max(stt_->minimumSizeHint().width(), llm_->minimumSizeHint().width());
    const int width =
        std::max(engines, memory_->minimumSizeHint().width()) + margins.left() + margins.right();
    return {width, QFrame::minimumSizeHint().height()};
}

void EngineStatusCard::resizeEvent(QResizeEvent* event) {
    reflow(event->size().width());
    QFrame::resizeEvent(event);
}

// Chooses between three arrangements by width. With columns of 180 and 200 and figures of 120,
// everything stands in one row from 429 + 24 + 120 + 32 = 605 up; from 461 to 604 the figures move
// below the engines; under 461 the engines are stacked too.
void EngineStatusCard::reflow(int width) {
    const QMargins margins = outer_->contentsMargins();
    const int room = width - margins.left() - margins.right();
    const bool enginesBeside = room >= enginesBesideWidth();
    // The layout's current direction serves as the stored state, so nothing is touched while the
    // arrangement stays the same.
    if (enginesBeside != (engines_->direction() == QBoxLayout::LeftToRight)) {
        engines_->setDirection(enginesBeside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        engines_->setSpacing(enginesBeside ? besideSpacing : 12);
        enginesDivider_->setVisible(enginesBeside);
    }
    const bool beside = room >= enginesBesideWidth() + besideSpacing + memory_->minimumSizeHint().width();
    const QBoxLayout::Direction direction = beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // This early return concerns only the outer layout, so the engines' own switch has to stay
    // above it.
    if (outer_->direction() == direction) {
        return;
    }
    outer_->setDirection(direction);
    outer_->setAlignment(memory_, beside ? Qt::AlignTop : Qt::AlignTop | Qt::AlignLeft);
    // The figures line up with the card's edge they stand at.
    QLayout* figures = memory_->layout();
    for (int i = 0; i < figures->count(); ++i) {
        figures->itemAt(i)->setAlignment(beside ? Qt::AlignRight : Qt::AlignLeft);
    }
    // The alignments were set on the items directly, which the layout does not notice, so it must
    // be told to compute again.
    figures->invalidate();
    outer_->setSpacing(beside ? besideSpacing : 12);
}

void EngineStatusCard::showMemoryLine() {
    appMemory_->setText(model_.appMemoryLine());
    // A longer figure can need more room without any resize event, so the arrangement is checked
    // again at the current width.
    reflow(width());
}

void EngineStatusCard::showMemoryRow() {
    using Kind = EngineStatusTexts::MemoryRow::Kind;
    const EngineStatusTexts::MemoryRow& memoryRow = model_.memoryRow();
    helperRow_->setVisible(memoryRow.kind == Kind::helper);
    // Text and badge are set for any kind of row. For a Qwen pin they go unseen because their
    // parent helperRow_ is hidden and qwenRow_ has its own labels.
    helperText_->setText(memoryRow.text);
    helperBadge_->setVisible(memoryRow.badge.has_value());
    helperRow_->setToolTip(memoryRow.kind == Kind::helper ? memoryRow.toolTip : QString());
    helperStarting_->setVisible(memoryRow.kind == Kind::helperStarting);
    qwenRow_->setVisible(memoryRow.kind == Kind::qwenPin);
    reflow(width());
}

void EngineStatusCard::showEvent(QShowEvent* event) {
    // Qt also sends show and hide events when a parent page appears or disappears, so switching
    // pages reaches the model as well.
    model_.setShown(true);
    QFrame::showEvent(event);
}

void EngineStatusCard::hideEvent(QHideEvent* event) {
    model_.setShown(false);
    QFrame::hideEvent(event);
}

void EngineStatusCard::paintEvent(QPaintEvent* event) {
    CardPainting::paintCard(this, Palette::controlBackground, 10);
    QFrame::paintEvent(event);
}

} // namespace wf
