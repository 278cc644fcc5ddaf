/*
 * Builds the widgets of a model list: a line with name, badges and figures, the columns of a
 * running download, and a selectable row for a backend. Texts, badges and colours come from the
 * helpers in ModelRows; the code here lays them out, paints them and turns input into a signal.
 * The selectable row takes its look once, in its constructor, and afterwards only reports clicks
 * and keys, so showing another state takes a new row.
 */
#include "UI/Components/ModelRowWidgets.h"

#include "UI/Components/FlowRowLayout.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace wf {

namespace {

// Works on a copy, so the caller's font stays as it is: 10 pt with a factor of 0.85 gives 8.5 pt.
QFont scaled(QFont font, double factor) {
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

// Changes only the text colour in a copy of the label's palette; the other roles stay as they
// were.
void tint(QLabel* label, const PaletteColor& color) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, toQColor(color, label->palette()));
    label->setPalette(colours);
}

// The size is relative to the parent's font, not to the one the new label starts with, so lines
// made for one parent with the same factor match.
QLabel* smallGrey(const QString& text, QWidget* parent, double factor) {
    auto* label = new QLabel(text, parent);
    label->setFont(scaled(parent->font(), factor));
    tint(label, ControlColors::secondary);
    return label;
}

} // namespace

ModelKennzahlenRow::ModelKennzahlenRow(const QString& displayName, bool isActive,
                                       ModelKennzahlen::InstalledStatus installedStatus,
                                       const std::optional<QString>& metricsText, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Name and figures wrap at words where a narrow window or a large font
    // leaves them too little room on one line.
    auto* name = new QLabel(displayName, this);
    name->setWordWrap(true);
    row->addWidget(name);
    for (const BadgeSpec& badge : ModelKennzahlen::badges(isActive, installedStatus)) {
        row->addWidget(new EngineBadge(badge.label, badge.color, this));
    }
    // Takes up the spare width, which pushes the figures to the right edge.
    row->addStretch();
    metrics_ = smallGrey(metricsText.value_or(QString()), this, 0.85);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font comes with a size of its own; it takes over the reduced size
    // smallGrey() has just set.
    mono.setPointSizeF(metrics_->font().pointSizeF());
    metrics_->setFont(mono);
    metrics_->setWordWrap(true);
    metrics_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The label exists even without figures, so metricsLabel() is never null; hidden, it takes no
    // room in the layout. An empty but present text leaves it visible.
    metrics_->setVisible(metricsText.has_value());
    row->addWidget(metrics_);
}

// Reads the labels back from the badge widgets themselves, so the result is what the row really
// holds.
QStringList ModelKennzahlenRow::badgeLabels() const {
    QStringList labels;
    for (const EngineBadge* badge : findChildren<EngineBadge*>()) {
        labels << badge->text();
    }
    return labels;
}

DownloadProgressColumns::DownloadProgressColumns(QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Makes one empty label of the given width, appends it to the row and returns it for the
    // member that setProgress() fills later.
    const auto column = [this, row](int width) {
        // The desktop's sans fonts draw digits of equal width; the fixed
        // column keeps the next one in place.
        auto* label = smallGrey(QString(), this, 0.78);
        label->setFixedWidth(width);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(label);
        return label;
    };
    percent_ = column(DownloadProgressTexts::percentWidth);
    bytes_ = column(DownloadProgressTexts::bytesWidth);
    rate_ = column(DownloadProgressTexts::rateWidth);
    row->addStretch();
}

// Replaces all three texts on each call. A value that make() cannot express comes back empty and
// clears its column, while the fixed width keeps the others from moving.
void DownloadProgressColumns::setProgress(double fraction, std::int64_t bytesDone, std::int64_t bytesTotal,
                                          double bytesPerSecond) {
    const auto texts = DownloadProgressTexts::make(fraction, bytesDone, bytesTotal, bytesPerSecond);
    percent_->setText(texts.percent);
    bytes_->setText(texts.bytes);
    rate_->setText(texts.rate);
}

// The look is worked out from `state` before any child is made, because the radio symbol, the
// title colour and the opacity below are read from it.
BackendChoiceRow::BackendChoiceRow(const QString& title, const QList<BadgeSpec>& badges,
                                   const QString& detail, const std::optional<QString>& secondary,
                                   State state, QWidget* trailing, QWidget* parent)
    : QFrame(parent)
    , state_(state)
    , look_(BackendChoiceLook::of(state.isSelected, state.isModelMissing, state.isLoadedInactiveCandidate,
                                  state.enabled)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(0);

    // Holds everything that counts as the choice. `trailing` stays outside it, so a click there
    // does not select the row, and disabling this area leaves the trailing widget's own enabled
    // state alone.
    choice_ = new QWidget(this);
    choice_->setEnabled(state.enabled);
    choice_->setCursor(state.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    choice_->setAccessibleName(title);
    // Keyboard users reach an enabled row with Tab and choose it with Space or Return.
    choice_->setFocusPolicy(state.enabled ? Qt::StrongFocus : Qt::NoFocus);
    // The area is a plain QWidget, so the row handles its mouse, key and focus events in
    // eventFilter().
    choice_->installEventFilter(this);
    auto* content = new QHBoxLayout(choice_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(8);
    radio_ = makeSymbolLabel(look_.radioSymbol, look_.radioColor, 12, choice_);
    radio_->setContentsMargins(0, 1, 0, 0);
    content->addWidget(radio_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    // The badges go below the title where the row is narrow.
    auto* titleRow = new FlowRowLayout(nullptr, 6, 4);
    title_ = new QLabel(title, choice_);
    QFont bold = title_->font();
    bold.setWeight(QFont::DemiBold);
    title_->setFont(bold);
    tint(title_, look_.titleColor);
    titleRow->addWidget(title_);
    for (const BadgeSpec& badge : badges) {
        titleRow->addWidget(new EngineBadge(badge.label, badge.color, choice_));
    }
    column->addLayout(titleRow);
    if (secondary) {
        auto* line = smallGrey(*secondary, choice_, 0.85);
        line->setWordWrap(true);
        column->addWidget(line);
        ++lines_;
    }
    auto* detailLine = smallGrey(detail, choice_, 0.85);
    detailLine->setWordWrap(true);
    column->addWidget(detailLine);
    ++lines_;
    content->addLayout(column, 1);
    row->addWidget(choice_, 1, Qt::AlignTop);
    if (trailing) {
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignTop);
    }
    // The whole row, trailing content included, fades when disabled.
    auto* fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(look_.opacity);
    setGraphicsEffect(fade);
}

int BackendChoiceRow::lineCount() const {
    return lines_;
}

// Turns a left click or a key on the choice area into selected(). Handled events return true and
// go no further; everything else, focus changes included, passes on to the base class.
bool BackendChoiceRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == choice_ && event->type() == QEvent::MouseButtonRelease && state_.enabled) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Qt sends the release to the widget that took the press, even when the pointer has left
        // it. The position is relative to the area, so dragging out before letting go selects
        // nothing.
        if (mouse->button() == Qt::LeftButton && choice_->rect().contains(mouse->position().toPoint())) {
            Q_EMIT selected();
            return true;
        }
    }
    if (watched == choice_ && event->type() == QEvent::KeyPress && state_.enabled) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            Q_EMIT selected();
            return true;
        }
    }
    // The area has the focus, but paintEvent() of the row draws the ring, so the row has to be
    // repainted when the focus comes or goes.
    if (watched == choice_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();
    }
    return QFrame::eventFilter(watched, event);
}

// Draws the background and outline first, then the focus ring over them; Qt paints the child
// widgets afterwards, on top of both.
void BackendChoiceRow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toQColor(look_.outline, palette()), 1));
    painter.setBrush(toQColor(look_.background, palette()));
    // A pen is centred on its path, so half its width is taken off each side: 0.5 for this 1 px
    // outline, 1 for the 2 px ring below. Without the inset the outer half would be cut off at the
    // widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    if (choice_->hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    QFrame::paintEvent(event);
}

} // namespace wf
