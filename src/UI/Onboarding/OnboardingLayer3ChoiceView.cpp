/*
 * Builds the sheet of clickable cards and carries out the user's answer. The dialog makes one card
 * per entry of the choice table and connects its click to choose, which stores the answer, calls
 * the dismiss callback, closes the dialog and may then start a download. A card is a button
 * without button text: its content is child widgets in a layout, which also answers its size
 * questions, and its own painting adds just the background and border. Wrapped labels make heights
 * depend on widths, from the card up to the dialog's first size.
 */
#include "UI/Onboarding/OnboardingLayer3ChoiceView.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

namespace wf {

namespace {

// Scales relative to the base font, so a 10 pt font with factor 1.4 gives 14 pt. The base must
// have its size in points: for one set in pixels, pointSizeF returns -1.
QFont scaled(const QFont& base, double factor, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

QLabel* label(const QString& text, const QFont& font, const PaletteColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // Wrapping makes the label's height depend on its width, which is why the card and the dialog
    // ask for height for width.
    label->setWordWrap(true);
    QPalette palette = label->palette();
    // The colour is resolved once, against the palette the label has at creation.
    palette.setColor(QPalette::WindowText, toQColor(color, palette));
    label->setPalette(palette);
    return label;
}

} // namespace

// ---- ChoiceCard ----

ChoiceCard::ChoiceCard(const OnboardingLayer3Choice::CardSpec& spec, QWidget* parent)
    : QAbstractButton(parent)
    , card_(spec.card) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("card:") + spec.title);
    // The card sets no button text, so a screen reader gets its name and description from these
    // two calls.
    setAccessibleName(spec.title);
    setAccessibleDescription(spec.lines.join(QLatin1Char(' ')));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);

    auto* symbol = makeSymbolLabel(spec.symbol, spec.tint, static_cast<int>(font().pointSizeF() * 1.6), this);
    symbol->setFixedWidth(32);
    row->addWidget(symbol, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    auto* title = label(spec.title, scaled(font(), 1.05, QFont::DemiBold), ControlColors::primary, this);
    // Undoes the wrapping that label switches on: the title stays on one line beside the badge.
    title->setWordWrap(false);
    heading->addWidget(title);
    if (spec.badge) {
        auto* badge = new EngineBadge(*spec.badge, spec.tint, this);
        badge->setObjectName(QStringLiteral("badge"));
        heading->addWidget(badge);
    }
    heading->addStretch(1);
    text->addLayout(heading);
    for (const QString& line : spec.lines) {
        text->addWidget(label(line, scaled(font(), 0.95), ControlColors::secondary, this));
    }
    // Only the text column has a stretch factor, so it takes the width that the symbol and the
    // chevron leave over.
    row->addLayout(text, 1);

    auto* chevron =
        makeSymbolLabel(QStringLiteral("chevron.right"), ControlColors::secondary.withOpacity(0.6),
                        static_cast<int>(font().pointSizeF()), this);
    chevron->setContentsMargins(0, 6, 0, 0);
    row->addWidget(chevron, 0, Qt::AlignTop);
}

// This and the next three methods pass the question on to the layout, which the constructor
// installs and which must therefore exist before anyone asks.
QSize ChoiceCard::sizeHint() const {
    return layout()->sizeHint();
}

QSize ChoiceCard::minimumSizeHint() const {
    return layout()->minimumSize();
}

bool ChoiceCard::hasHeightForWidth() const {
    return layout()->hasHeightForWidth();
}

int ChoiceCard::heightForWidth(int width) const {
    // A narrower card wraps its lines more often and so gets taller; a fixed height would cut them
    // off.
    return layout()->totalHeightForWidth(width);
}

void ChoiceCard::paintEvent(QPaintEvent*) {
    constexpr qreal kRadius = 10;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool lit = isDown() || underMouse();
    const PaletteColor fill = lit ? ControlColors::accent.withOpacity(0.08) : Palette::controlBackground;
    painter.setPen(QPen(toQColor(hasFocus() ? ControlColors::accent : Palette::separator, palette()),
                        hasFocus() ? 2 : 1));
    painter.setBrush(toQColor(fill, palette()));
    // A pen is centred on the outline, so half its width falls outside. Insetting by that half, 1
    // for the 2 px focus border and 0.5 for the 1 px one, keeps the whole stroke inside the
    // widget.
    const qreal inset = hasFocus() ? 1 : 0.5;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kRadius, kRadius);
}

void ChoiceCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // click() emits the same clicked signal as the mouse does. Returning here keeps the key
        // from the base class, which would otherwise decide whether it goes on to the dialog.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// ---- OnboardingLayer3ChoiceView ----

OnboardingLayer3ChoiceView::OnboardingLayer3ChoiceView(OnboardingLayer3Choice::Handles settings,
                                                       std::function<void()> onSelectQwenWithDownload,
                                                       std::function<void()> onDismiss, QWidget* parent)
    : QDialog(parent)
    , settings_(std::move(settings))
    , onSelectQwenWithDownload_(std::move(onSelectQwenWithDownload))
    , onDismiss_(std::move(onDismiss)) {
    setWindowTitle(QStringLiteral("LLM-Glättung wählen"));
    setMinimumWidth(520);
    setMaximumWidth(640);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    auto* title = label(OnboardingLayer3Choice::title(), scaled(font(), 1.4, QFont::DemiBold),
                        ControlColors::primary, this);
    header->addWidget(title);
    header->addWidget(
        label(OnboardingLayer3Choice::subtitle(), scaled(font(), 0.95), ControlColors::secondary, this));
    column->addLayout(header);

    for (const OnboardingLayer3Choice::CardSpec& spec : OnboardingLayer3Choice::cards()) {
        auto* card = new ChoiceCard(spec, this);
        // The card value is copied into the lambda, and passing this as context ends the
        // connection with the dialog.
        connect(card, &QAbstractButton::clicked, this, [this, which = spec.card] { choose(which); });
        column->addWidget(card);
        // The list does not own the cards; as children of the dialog they are deleted with it.
        cards_.append(card);
    }

    column->addSpacing(8);
    column->addWidget(label(OnboardingLayer3Choice::footnote(), scaled(font(), 0.85),
                            ControlColors::secondary.withOpacity(0.7), this));
    constexpr int kIdealWidth = 560;
    // With wrapped text the plain size hint need not fit a width of 560, so the height is asked
    // for at exactly that width.
    resize(kIdealWidth,
           column->hasHeightForWidth() ? column->totalHeightForWidth(kIdealWidth) : sizeHint().height());
}

void OnboardingLayer3ChoiceView::choose(OnboardingLayer3Choice::Card card) {
    // Two writes, in this order: a changed choice is stored (and its change
    // reported) before the question counts as answered.
    OnboardingLayer3Choice::writeChoice(settings_, card);
    // Turning smoothing off is an answer too: the flag is set whichever card was chosen.
    OnboardingLayer3Choice::markCompleted(settings_);
    if (onDismiss_) {
        onDismiss_();
    }
    // Keep what the last step needs: closing may hand the sheet to deletion.
    auto startDownload = card == OnboardingLayer3Choice::Card::qwen ? onSelectQwenWithDownload_ : nullptr;
    accept();
    // Empty for the other cards and when no callback was given. From accept() on, only this local
    // copy is used, no member.
    if (startDownload) {
        startDownload();
    }
}

} // namespace wf
