/*
 * Shows the lexicon offer as two cards in one column, at most one of them visible. The constructor
 * builds both cards and wires the buttons to the model; showFor() then picks the card and
 * remembers the suggestion on screen, so the accept button acts on exactly what the user reads.
 * The view connects to none of the model's signals, so showFor() has to be called from outside
 * after typing and after the model changes.
 */
#include "UI/History/LexiconNudgeView.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/HistoryRowParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

// A tinted rounded card; the selector keeps the tint off the children.
QFrame* tintedCard(const QString& name, const PaletteColor& tint, QWidget* parent) {
    // The object name and the name in the selector must be the same, or the rule matches nothing
    // and the card loses its tint.
    auto* card = new QFrame(parent);
    card->setObjectName(name);
    const QColor color = toQColor(tint, parent->palette());
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(%2, %3, %4, %5); border-radius: 6px; }")
                            .arg(name)
                            .arg(color.red())
                            .arg(color.green())
                            .arg(color.blue())
                            .arg(color.alpha()));
    return card;
}

} // namespace

LexiconNudgeView::LexiconNudgeView(LexiconNudgeModel& model, QWidget* parent)
    : QFrame(parent)
    , model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    offer_ = tintedCard(QStringLiteral("lexiconNudgeOffer"), Palette::blue.withOpacity(0.10), this);
    auto* row = new QHBoxLayout(offer_);
    row->setContentsMargins(8, 8, 8, 8);
    row->addWidget(makeSymbolLabel(QStringLiteral("lightbulb"), Palette::blue, 14, offer_), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    title_ = makeHistoryLabel(QString(), ControlColors::primary, 0.95, true, offer_);
    message_ = makeHistoryLabel(QString(), ControlColors::secondary, 0.85, false, offer_);
    message_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(message_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    accept_ = new QPushButton(QStringLiteral("Ins Wörterbuch"), offer_);
    later_ = new QPushButton(QStringLiteral("Später unter Vorschläge"), offer_);
    for (QPushButton* button : {accept_, later_}) {
        // Push buttons inside a QDialog are auto-default unless told otherwise, and a focused one
        // would then answer Return in place of the sheet's default button.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    texts->addLayout(buttons);
    // The stretch gives the texts all spare width and so keeps the close cross at the right edge.
    row->addLayout(texts, 1);
    close_ = makeHistoryIconButton(QStringLiteral("xmark"), ControlColors::secondary,
                                   QStringLiteral("Hinweis ausblenden"), {}, offer_);
    row->addWidget(close_, 0, Qt::AlignTop);
    column->addWidget(offer_);

    confirmation_ =
        tintedCard(QStringLiteral("lexiconNudgeAccepted"), Palette::green.withOpacity(0.08), this);
    auto* done = new QHBoxLayout(confirmation_);
    done->setContentsMargins(8, 8, 8, 8);
    done->addWidget(
        makeSymbolLabel(QStringLiteral("checkmark.circle.fill"), Palette::green, 12, confirmation_));
    done->addWidget(makeHistoryLabel(LexiconNudgeModel::acceptedText(), ControlColors::secondary, 0.85, false,
                                     confirmation_),
                    1);
    column->addWidget(confirmation_);

    connect(accept_, &QPushButton::clicked, this, [this] {
        // The model receives a reference into shown_, which a showFor() triggered by changed() may
        // reset. accept() must therefore finish with the suggestion before it emits.
        if (shown_) {
            model_.accept(*shown_);
        }
    });
    // Putting the offer off and closing it with the cross are the same to the model: both count
    // towards the session's limit.
    connect(later_, &QPushButton::clicked, this, [this] { model_.dismiss(); });
    connect(close_, &QToolButton::clicked, this, [this] { model_.dismiss(); });
    // Blank text never matches, so the view starts hidden unless the model was already accepted.
    showFor(QString(), QString());
}

void LexiconNudgeView::showFor(const QString& text, const QString& originalProcessed) {
    // Acceptance is tested first; the suggestion is then empty, which keeps the offer card from
    // appearing beside the confirmation.
    shown_ = model_.isAccepted() ? std::nullopt : model_.matchingSuggestion(text, originalProcessed);
    confirmation_->setVisible(model_.isAccepted());
    offer_->setVisible(shown_.has_value());
    if (shown_) {
        title_->setText(LexiconNudgeModel::title(*shown_));
        message_->setText(LexiconNudgeModel::message(*shown_));
    }
    // Hides the frame itself as well, so that it takes no room in the surrounding layout while
    // there is nothing to show.
    setVisible(model_.isAccepted() || shown_.has_value());
}

} // namespace wf
