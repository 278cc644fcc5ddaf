/*
 * Builds the labels, switches, icon buttons and composite controls of the settings sections. The
 * free helpers return new widgets that belong to the parent passed in, and OptionRow and
 * InfoButton are built on top of them. SegmentedPicker changes its own value on a click and then
 * reports it, whereas OptionRow leaves its selection to its user, who calls setSelected. Colours
 * are resolved against the palette in force at the time of the call, so a state change that
 * affects a colour has to set it again.
 */
#include "UI/Settings/SettingsWidgets.h"

#include "UI/Components/KeyboardFocus.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

// Works on a copy, so the caller must set the result on its widget. The factor applies to the
// point size: 13 pt at 0.88 becomes 11.44 pt. The font must be sized in points, because
// pointSizeF() is -1 for one sized in pixels. The bold flag is written either way, so the default
// also removes bold.
QFont scaled(QFont font, double factor, bool bold = false) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

} // namespace

void SettingsWidgets::setColor(QLabel* label, const PaletteColor& color) {
    QPalette palette = label->palette();
    // Without a colour group this sets the role for the active, inactive and disabled state alike,
    // so a disabled label does not grey out by itself. OptionRow therefore picks its title colour
    // by hand.
    palette.setColor(QPalette::WindowText, toQColor(color, label->palette()));
    label->setPalette(palette);
}

QLabel* SettingsWidgets::footnote(const QString& text, QWidget* parent, const PaletteColor& color) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(scaled(label->font(), 0.88));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Changes a copy of the current policy instead of building a new one, which keeps the
    // height-for-width flag that word wrap has set. Without that flag a layout would not give
    // wrapped lines their height.
    QSizePolicy wide = label->sizePolicy();
    wide.setHorizontalPolicy(QSizePolicy::Expanding);
    label->setSizePolicy(wide);
    setColor(label, color);
    return label;
}

QLabel* SettingsWidgets::headline(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(scaled(label->font(), 1.0, true));
    return label;
}

QCheckBox* SettingsWidgets::toggle(const QString& text, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    // Strong focus means Tab and click both reach the box, whatever the platform style sets as the
    // default for buttons.
    box->setFocusPolicy(Qt::StrongFocus);
    return box;
}

QToolButton* SettingsWidgets::symbolButton(const QString& symbol, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setToolTip(tooltip);
    // The button has no text, so the tooltip is also its name for screen readers. The name stays
    // when the tooltip is cleared later, as InfoButton does.
    button->setAccessibleName(tooltip);
    // The icon is a square as high as one text line, so it grows with the font.
    const int pixels = QFontMetrics(button->font()).height();
    button->setIcon(
        QIcon(tintedSymbol(symbol, toQColor(ControlColors::secondary, button->palette()), pixels)));
    button->setIconSize(QSize(pixels, pixels));
    return button;
}

// ---- SegmentedPicker ----

SegmentedPicker::SegmentedPicker(const QString& label, std::vector<std::pair<QString, int>> options,
                                 QWidget* parent)
    : QWidget(parent)
    , options_(std::move(options)) {
    setAccessibleName(label);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Exclusive by hand: in a button group Tab would reach only the
    // checked button.
    for (const auto& [title, value] : options_) {
        auto* button = new QPushButton(title, this);
        button->setCheckable(true);
        markAsSegment(button);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setAccessibleName(title);
        button->setAccessibleDescription(label);
        row->addWidget(button);
        buttons_ << button;
        connect(button, &QPushButton::clicked, this, [this, value = value] {
            // Compared before setValue overwrites value_, otherwise no click would ever count as a
            // change.
            const bool changed = value != value_;
            // Needed even when the value stays the same: Qt has already toggled the checkable
            // button, so a click on the selected one has just unchecked it. With value 1 shown,
            // clicking option 1 again checks it once more here and emits nothing.
            setValue(value);
            if (changed) {
                // Emitted last, so a slot that reads value() already gets the new option.
                Q_EMIT picked(value);
            }
        });
    }
    row->addStretch(1);
}

// Rechecks every button from the one value, which is what keeps them exclusive. setChecked emits
// toggled but not clicked, so this never leads back into the click handler. A value that no option
// has, such as the initial -1 with options 0 and 1, leaves all buttons unchecked.
void SegmentedPicker::setValue(int value) {
    value_ = value;
    for (std::size_t i = 0; i < options_.size(); ++i) {
        // Relies on buttons_ and options_ having the same order, as the constructor fills one from
        // the other.
        buttons_[static_cast<qsizetype>(i)]->setChecked(options_[i].second == value);
    }
}

// ---- OptionRow ----

OptionRow::OptionRow(QWidget* parent)
    : QAbstractButton(parent)
    , mark_(new QLabel(this))
    , title_(new QLabel(this))
    , badge_(new QLabel(this))
    , subtitle_(SettingsWidgets::footnote({}, this)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    for (QLabel* label : {mark_, title_, badge_, subtitle_}) {
        // Lets clicks on the labels fall through to the row, which is the actual button.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    title_->setTextFormat(Qt::PlainText);
    badge_->setTextFormat(Qt::PlainText);
    badge_->setFont(scaled(badge_->font(), 0.78, true));
    badge_->setContentsMargins(6, 1, 6, 1);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(6);
    row->addWidget(mark_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(4);
    titleLine->addWidget(title_);
    titleLine->addWidget(badge_);
    titleLine->addStretch(1);
    column->addLayout(titleLine);
    column->addWidget(subtitle_);
    row->addLayout(column, 1);
    refreshColors();
}

void OptionRow::setTexts(const QString& title, const QString& badge, const PaletteColor& badgeColor,
                         const QString& subtitle) {
    title_->setText(title);
    // The button's own text is not drawn, since paintEvent paints just the focus frame; title_
    // shows it.
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    badge_->setText(badge);
    // A hidden label takes no room in the layout, so an empty badge leaves no coloured pill
    // behind.
    badge_->setVisible(!badge.isEmpty());
    const QColor color = toQColor(badgeColor, palette());
    QColor fill = color;
    // The fill is the text colour at 15 % opacity. HexArgb keeps the alpha in the style sheet:
    // opaque red is #ffff0000 as text and #26ff0000 as background.
    fill.setAlphaF(0.15);
    badge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 7px; }")
                              .arg(color.name(QColor::HexArgb), fill.name(QColor::HexArgb)));
    subtitle_->setText(subtitle);
}

void OptionRow::setSelected(bool selected) {
    selected_ = selected;
    refreshColors();
}

QSize OptionRow::sizeHint() const {
    return layout()->sizeHint();
}

// Redraws what depends on the selection and the enabled state. It must run after either changes,
// because the mark is a finished pixmap and the title colour is fixed in the label's palette.
void OptionRow::refreshColors() {
    const int pixels = QFontMetrics(font()).height();
    mark_->setPixmap(tintedSymbol(
        selected_ ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"),
        toQColor(selected_ ? ControlColors::accent : ControlColors::secondary, palette()), pixels));
    SettingsWidgets::setColor(title_, isEnabled() ? ControlColors::primary : ControlColors::secondary);
}

void OptionRow::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        refreshColors();
    }
}

// QAbstractButton leaves painting to its subclasses. The child labels draw themselves, so what
// remains is the keyboard focus frame.
void OptionRow::paintEvent(QPaintEvent*) {
    if (hasFocus()) {
        QStylePainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
    }
}

// ---- InfoButton ----

InfoButton::InfoButton(const QString& text, QWidget* parent)
    : QWidget(parent)
    , button_(SettingsWidgets::symbolButton(QStringLiteral("info.circle"), QStringLiteral("Info"), this))
    , text_(text) {
    button_->setToolTip(QString());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(button_);
    connect(button_, &QToolButton::clicked, this, [this] {
        if (popup_ != nullptr && popup_->isVisible()) {
            hidePopup();
        } else {
            showPopup();
        }
    });
}

void InfoButton::showPopup() {
    // Built on first use and then reused. The popup is a window of its own but still a child of
    // this widget, so it is destroyed along with it.
    if (popup_ == nullptr) {
        popup_ = new QFrame(this, Qt::Popup);
        auto* column = new QVBoxLayout(popup_);
        column->setContentsMargins(12, 12, 12, 12);
        auto* label = new QLabel(text_, popup_);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setMaximumWidth(360);
        column->addWidget(label);
    }
    // Size and position are settled before show(), so the popup appears in place, with its top
    // left corner at the button's bottom left.
    popup_->adjustSize();
    popup_->move(button_->mapToGlobal(QPoint(0, button_->height())));
    popup_->show();
    Q_EMIT opened();
}

void InfoButton::hidePopup() {
    if (popup_ != nullptr) {
        popup_->hide();
    }
}

} // namespace wf
