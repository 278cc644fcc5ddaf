/*
 * Builds the widgets that show a stored system prompt and the input text, each under a title with
 * a copy button. The system-prompt block takes its form from ForensicsPromptDisplay and lays out a
 * dash, tinted section cards or one undivided text. A click goes through ForensicsClipboard::copy,
 * which fills the clipboard and switches on a ForensicsCopyFlag; the flag's signal then changes
 * the button's symbol. The flags belong to the caller and are held by reference, so they must live
 * as long as the blocks that use them.
 */
#include "UI/History/ForensicsBlocks.h"

#include "UI/Components/Palette.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/HistoryRowParts.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

const QString copySymbol = QStringLiteral("doc.on.doc");
const QString copiedSymbol = QStringLiteral("checkmark.circle.fill");

// Data text: plain, monospaced, wrapping, selectable, never markup.
QLabel* dataLabel(const QString& text, const PaletteColor& color, const QString& name, QWidget* parent) {
    QLabel* label = makeHistoryLabel(text, color, 1.0, false, parent);
    // The system's fixed font comes with its own size, so the label's size is carried over to keep
    // data text in step with the text around it.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(label->font().pointSizeF());
    label->setFont(mono);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Screen readers get the block or section name here in place of the content as the label's
    // name.
    label->setAccessibleName(name);
    return label;
}

// The copy button of a block's header: its symbol follows the confirmation.
QToolButton* makeCopyButton(const QString& tooltip, ForensicsCopyFlag& copied, QWidget* parent) {
    QToolButton* button = makeHistoryIconButton(copySymbol, ControlColors::primary, tooltip, {}, parent);
    // Captures the button by value because the lambda outlives this function. The button is also
    // the connection's context, so the connection ends with it.
    const auto show = [button](bool on) {
        setHistoryButtonSymbol(button, on ? copiedSymbol : copySymbol,
                               on ? Palette::green : ControlColors::primary);
    };
    QObject::connect(&copied, &ForensicsCopyFlag::changed, button, show);
    // The flag may already be on when the block is built, for instance if the view is rebuilt
    // within the 1.2 s, and changed is not emitted again for that.
    show(copied.isOn());
    return button;
}

// Returns the title row so that the caller can append a copy button; the stretch added here pushes
// it to the right edge.
QHBoxLayout* header(const QString& title, QWidget* parent, QVBoxLayout* column) {
    auto* row = new QHBoxLayout();
    row->addWidget(makeHistoryLabel(title, ControlColors::primary, 0.95, true, parent));
    row->addStretch(1);
    column->addLayout(row);
    return row;
}

// A text in a rounded card with 8 points of inset.
ForensicsCard* textCard(QLabel* text, PaletteColor fill, QWidget* parent) {
    auto* card = new ForensicsCard(fill, Palette::separator, 10, parent);
    auto* inset = new QVBoxLayout(card);
    inset->setContentsMargins(8, 8, 8, 8);
    // The label was created as a child of the block; from here on the card owns it and deletes it.
    text->setParent(card);
    inset->addWidget(text);
    return card;
}

} // namespace

namespace ForensicsClipboard {

void copy(const QString& text, ForensicsCopyFlag& flag) {
    // Empty text leaves the clipboard's present content alone and shows no confirmation.
    if (text.isEmpty()) {
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    // Comes last, so the check mark appears after the text has been handed to the clipboard.
    flag.confirm();
}

} // namespace ForensicsClipboard

ForensicsCard::ForensicsCard(PaletteColor fill, std::optional<PaletteColor> border, int radius,
                             QWidget* parent)
    : QFrame(parent)
    , fill_(fill)
    , border_(border)
    , radius_(radius) {}

void ForensicsCard::paintEvent(QPaintEvent* event) {
    // The background goes first, so whatever the frame draws lies on top of it; child labels are
    // painted after both.
    paintHistoryCard(this, fill_, border_, radius_);
    QFrame::paintEvent(event);
}

ForensicsSystemPromptBlock::ForensicsSystemPromptBlock(const std::optional<QString>& prompt,
                                                       bool expectedFlat, ForensicsCopyFlag& copied,
                                                       QWidget* parent)
    : QWidget(parent)
    , display_(ForensicsPromptDisplay::of(prompt, expectedFlat)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QHBoxLayout* top = header(QStringLiteral("System-Prompt"), this, column);
    // A placeholder gets no copy button at all, since there is no prompt text behind the dash.
    if (display_.offersCopy()) {
        copy_ = makeCopyButton(QStringLiteral("Prompt in die Zwischenablage kopieren"), copied, this);
        // The lambda owns its copy of the prompt but refers to the caller's flag. It copies the
        // whole prompt, also when the view shows separate sections.
        const QString text = display_.text;
        connect(copy_, &QToolButton::clicked, this,
                [text, &copied] { ForensicsClipboard::copy(text, copied); });
        top->addWidget(copy_);
    }

    // flat_ is set in each case except sections, which fills cards_ instead, one card per section
    // in prompt order.
    switch (display_.kind) {
    case ForensicsPromptDisplay::Kind::placeholder: {
        flat_ = dataLabel(ForensicsPromptDisplay::placeholder(), ControlColors::secondary,
                          QStringLiteral("System-Prompt"), this);
        // Matches the 8-point inset of textCard, so the bare dash starts where a text inside a
        // card would.
        flat_->setContentsMargins(8, 8, 8, 8);
        column->addWidget(flat_);
        break;
    }
    case ForensicsPromptDisplay::Kind::sections: {
        auto* cards = new QVBoxLayout();
        cards->setSpacing(6);
        for (const PromptSection& section : display_.sections) {
            auto* card = new ForensicsCard(PromptOriginTint::color(section.origin), std::nullopt, 6, this);
            auto* inner = new QVBoxLayout(card);
            inner->setContentsMargins(8, 6, 8, 6);
            inner->setSpacing(2);
            // The heading shows this name in capitals, while the text below keeps the normal
            // spelling as its accessible name.
            const QString label = displayName(section.origin);
            inner->addWidget(makeHistoryLabel(label.toUpper(), ControlColors::secondary, 0.78, true, card));
            inner->addWidget(dataLabel(section.text, ControlColors::primary, label, card));
            cards->addWidget(card);
            cards_.push_back(card);
        }
        column->addLayout(cards);
        break;
    }
    case ForensicsPromptDisplay::Kind::flatWithDriftHint: {
        driftHint_ = new QWidget(this);
        auto* hint = new QHBoxLayout(driftHint_);
        hint->setContentsMargins(0, 0, 0, 0);
        hint->addWidget(makeSymbolLabel(QStringLiteral("exclamationmark.triangle"), ControlColors::orange, 11,
                                        driftHint_),
                        0, Qt::AlignTop);
        QLabel* text = makeHistoryLabel(ForensicsPromptDisplay::driftHint(), ControlColors::orange, 0.85,
                                        false, driftHint_);
        text->setWordWrap(true);
        hint->addWidget(text, 1);
        column->addWidget(driftHint_);
        // The hint is already in the column, so falling through puts the undivided text directly
        // below it. Moving the flat case away from here would leave the hint without its text.
        [[fallthrough]];
    }
    case ForensicsPromptDisplay::Kind::flat: {
        flat_ = dataLabel(display_.text, ControlColors::primary, QStringLiteral("System-Prompt"), this);
        column->addWidget(textCard(flat_, Palette::controlBackground, this));
        break;
    }
    }
}

ForensicsUserMessageBlock::ForensicsUserMessageBlock(const QString& title, const QString& text,
                                                     ForensicsCopyFlag& copied, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QHBoxLayout* top = header(title, this, column);
    copy_ = makeCopyButton(QStringLiteral("Eingabe-Text in die Zwischenablage kopieren"), copied, this);
    // Unlike the system-prompt block, this one keeps the button for an empty text and disables it,
    // so the header looks the same in both cases.
    copy_->setEnabled(!text.isEmpty());
    // Copies the text as passed in, never the dash that stands in for an empty one.
    connect(copy_, &QToolButton::clicked, this, [text, &copied] { ForensicsClipboard::copy(text, copied); });
    top->addWidget(copy_);
    // An empty text shows the dash in the secondary colour, here inside the same card as a real
    // text.
    text_ = dataLabel(text.isEmpty() ? ForensicsPromptDisplay::placeholder() : text,
                      text.isEmpty() ? ControlColors::secondary : ControlColors::primary, title, this);
    column->addWidget(textCard(text_, ControlColors::secondary.withOpacity(0.10), this));
}

} // namespace wf
