/*
 * Shows one smoothing variant in two forms: a tinted card with its text, and a window-modal sheet
 * with the prompt and input behind it. Both keep their own copy of the variant and build their
 * widgets once, in the constructor, with ComparisonTexts supplying most of the derived wording.
 * The card does not open the sheet itself; it only emits forensicsRequested and leaves the rest to
 * its owner. The sheet takes optional makers for its two text blocks and falls back to plain ones
 * where a maker is unset.
 */
#include "UI/History/ComparisonBlock.h"

#include "UI/Components/Palette.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/CompareInfoButton.h"
#include "UI/History/ComparisonTexts.h"
#include "UI/History/ForensicFooter.h"
#include "UI/History/HistoryRowParts.h"
#include "UI/History/HistoryStyledTextView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

constexpr PaletteColor accent = Palette::blue; // the comparison accent
constexpr PaletteColor tertiary = PaletteColor::systemColor(PaletteColor::System::secondaryLabel, 0.7);

// A heading over a read-only plain text: the sheet's blocks when the root
// hands in none.
QWidget* plainBlock(const QString& title, const QString& text, QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(makeHistoryLabel(title, ControlColors::primary, 1.0, true, block));
    auto* view = new QPlainTextEdit(block);
    view->setReadOnly(true);
    view->setPlainText(text.isEmpty() ? QStringLiteral("—") : text);
    view->setAccessibleName(title);
    // Tab moves on to the next control, so keyboard users are not held in the text.
    view->setTabChangesFocus(true);
    column->addWidget(view);
    return block;
}

// A label on a rounded tinted card.
class TintedLabel : public QLabel {
public:
    TintedLabel(const QString& text, PaletteColor fill, int radius, QWidget* parent)
        : QLabel(text, parent)
        , fill_(fill)
        , radius_(radius) {
        // Left to itself a label guesses the format and could take text that looks like markup for
        // rich text.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setMargin(8);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // The card goes first; painted after the label it would cover the text.
        paintHistoryCard(this, fill_, std::nullopt, radius_);
        QLabel::paintEvent(event);
    }

private:
    PaletteColor fill_;
    int radius_;
};

// Adds a symbol and its text to `row` and returns the text label, so that the caller can keep hold
// of it, as the sheet does for tag_.
QLabel* symbolWithText(const QString& symbol, const QString& text, QWidget* parent, QHBoxLayout* row) {
    row->addWidget(makeSymbolLabel(symbol, ControlColors::secondary, 10, parent));
    QLabel* label = makeHistoryLabel(text, ControlColors::secondary, 0.85, false, parent);
    row->addWidget(label);
    return label;
}

} // namespace

HistoryRowComparisonBlock::HistoryRowComparisonBlock(SmoothingVariant variant, QWidget* parent)
    : QFrame(parent)
    , variant_(std::move(variant)) {
    setObjectName(QStringLiteral("comparisonBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    auto* header = new QHBoxLayout();
    header->setSpacing(4);
    header->addWidget(makeSymbolLabel(QStringLiteral("sparkles"), accent, 11, this));
    header->addWidget(makeHistoryLabel(variant_.backend, accent, 0.85, true, this));
    // From here on the code reads variant_, since the parameter has been moved from.
    info_ = new CompareInfoButton(ComparisonTexts::infoTooltip(variant_),
                                  QStringLiteral("Vergleichs-Variante"), this);
    header->addWidget(info_);
    header->addStretch(1);
    header->addWidget(
        makeHistoryLabel(ComparisonTexts::latency(variant_.latencyMs), tertiary, 0.78, false, this));
    // A variant without a stored system prompt gets no forensics button, so the request cannot
    // come from such a card.
    if (variant_.systemPrompt) {
        forensics_ = makeHistoryIconButton(
            QStringLiteral("text.magnifyingglass"), ControlColors::secondary,
            QStringLiteral("Verwendeten System-Prompt und Eingabe-Text anzeigen"), {}, this);
        connect(forensics_, &QToolButton::clicked, this, &HistoryRowComparisonBlock::forensicsRequested);
        header->addWidget(forensics_);
    }
    copy_ = makeHistoryIconButton(QStringLiteral("doc.on.doc"), ControlColors::secondary,
                                  QStringLiteral("Vergleichs-Text kopieren"), {}, this);
    // Copies the variant's text itself, not the styled body drawn below.
    connect(copy_, &QToolButton::clicked, this, [this] { copyPlainText(variant_.text); });
    header->addWidget(copy_);
    column->addLayout(header);
    text_ = new HistoryStyledTextView(this);
    text_->setAccessibleName(variant_.backend);
    text_->setStyledText(ComparisonTexts::body(variant_));
    column->addWidget(text_);
}

// The base class is not called, so the tinted card is all that is painted behind the child
// widgets.
void HistoryRowComparisonBlock::paintEvent(QPaintEvent* /*event*/) {
    paintHistoryCard(this, accent.withOpacity(0.12), std::nullopt, 6);
}

ComparisonForensicsSheet::ComparisonForensicsSheet(SmoothingVariant variant,
                                                   const ForensicsBlockMakers& blocks, QWidget* parent)
    : QDialog(parent)
    , variant_(std::move(variant)) {
    setWindowTitle(QStringLiteral("Compare-Forensik"));
    // Blocks the parent window only; other windows of the application stay usable.
    setWindowModality(Qt::WindowModal);
    setMinimumSize(540, 480);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The scroll area itself is no Tab stop, so focus goes straight to the controls inside it.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);

    column->addWidget(
        makeHistoryLabel(QStringLiteral("Compare-Forensik"), ControlColors::primary, 1.25, true, content));
    auto* header = new QVBoxLayout();
    header->setSpacing(4);
    header->addWidget(makeHistoryLabel(variant_.backend, ControlColors::primary, 1.05, true, content));
    auto* facts = new QHBoxLayout();
    facts->setSpacing(16);
    auto* latency = new QHBoxLayout();
    latency->setSpacing(4);
    symbolWithText(QStringLiteral("clock"), ComparisonTexts::latency(variant_.latencyMs), content, latency);
    facts->addLayout(latency);
    // A tag without a display name leaves out the symbol and its text together, while the
    // explanation card below is shown in either case.
    if (const auto tag = ComparisonTexts::tagDisplayName(variant_.promptStyleTag)) {
        auto* tagRow = new QHBoxLayout();
        tagRow->setSpacing(4);
        tag_ = symbolWithText(QStringLiteral("tag"), *tag, content, tagRow);
        facts->addLayout(tagRow);
    }
    facts->addStretch(1);
    header->addLayout(facts);
    column->addLayout(header);

    explanation_ = new TintedLabel(ComparisonTexts::tagExplanation(variant_.promptStyleTag),
                                   ControlColors::secondary.withOpacity(0.08), 10, content);
    QFont caption = explanation_->font();
    // Scales the label's own font, so the caption follows the application's font size: 10 pt
    // becomes 8.5 pt.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    explanation_->setFont(caption);
    column->addWidget(explanation_);

    // A missing input is treated like an empty one, which the plain block shows as a dash.
    const QString input = variant_.inputText.value_or(QString());
    const QString inputTitle = QStringLiteral("Eingabe ans LLM");
    // Each maker is checked on its own, so one block can come from the caller while the other is
    // the plain fallback.
    column->addWidget(blocks.userMessage ? blocks.userMessage(inputTitle, input, content)
                                         : plainBlock(inputTitle, input, content));
    // Only the caller's maker receives this flag; the plain fallback shows the prompt the same way
    // for every tag.
    const bool flat = ComparisonTexts::expectsFlatPrompt(variant_.promptStyleTag);
    // The maker gets the optional itself and can tell a missing prompt from an empty one. The
    // fallback cannot: both end up as a dash.
    column->addWidget(blocks.systemPrompt ? blocks.systemPrompt(variant_.systemPrompt, flat, content)
                                          : plainBlock(QStringLiteral("System-Prompt"),
                                                       variant_.systemPrompt.value_or(QString()), content));
    column->addWidget(makeHistoryLabel(QStringLiteral("Bleibt verschlüsselt auf diesem Gerät — wird nicht "
                                                      "hochgeladen."),
                                       ControlColors::secondary, 0.78, false, content));
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Schließen"), content);
    close->setObjectName(QStringLiteral("comparisonSheetClose"));
    // As the default button it answers Enter, and closing this way ends the dialog as accepted.
    close->setDefault(true);
    close->setAutoDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    column->addLayout(buttons);
    // Takes up spare height at the bottom, so the button stays right below the text when the sheet
    // is enlarged.
    column->addStretch(1);
    // Handed over only once its layout is in place, as QScrollArea requires for the content to be
    // sized and shown properly. The scroll area owns the widget from then on.
    scroll->setWidget(content);
    outer->addWidget(scroll);
    resize(600, 640);
}

} // namespace wf
