/*
 * Draws the alias warnings of a LexiconAliasCheckModel as a column of cards and turns clicks on
 * them into model calls. Control runs in a loop: an action calls the model, the model emits
 * warningsChanged, and redraw replaces the cards with new ones built from warnings(). The page
 * holds no copy of the list apart from what the widget handlers capture. Since a redraw takes away
 * the very card that was clicked, those handlers keep the warning by value. Keyboard focus crosses
 * a redraw by object name, which is why the buttons' names contain the entry id.
 */
#include "UI/Lexicon/LexiconAliasCheckPageView.h"

#include "UI/Components/Palette.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SymbolIcons.h"
#include "UI/Lexicon/LexiconSheets.h"
#include "UI/Lexicon/LexiconToolControls.h"
#include "UI/Lexicon/LexiconToolTexts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

using LexiconToolControls::secondaryLabel;

// Ties a card to its entry: buildCard writes this property and card() compares it, so both must go
// on using the same key.
const char* const warningProperty = "entryId";

} // namespace

// Builds the fixed parts once; later only the contents of cards_ change. The closing redraw shows
// what the model holds at this moment, and asking for a new audit is left to refresh().
LexiconAliasCheckPageView::LexiconAliasCheckPageView(std::unique_ptr<LexiconAliasCheckModel> model,
                                                     QWidget* parent)
    : QWidget(parent)
    , model_(std::move(model)) {
    setObjectName(QStringLiteral("lexiconAliasCheckPage"));
    QVBoxLayout* column = LexiconControls::scrollingColumn(this, QMargins(24, 24, 24, 24));
    QWidget* content = column->parentWidget();
    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    title_ = LexiconControls::plainLabel(QString(), content, 1.25, true);
    title_->setObjectName(QStringLiteral("aliasCheckTitle"));
    header->addWidget(title_);
    header->addWidget(secondaryLabel(
        QStringLiteral(
            "Ein „klingt wie“-Alias, der zugleich ein echtes Wort ist, lässt die Layer-2-Korrektur auch "
            "absichtlich diktierte Vorkommen ersetzen. Sicherer sind Mehrwort-Aliase (mit Kontext "
            "davor/danach)."),
        content));
    column->addLayout(header);
    cards_ = new QVBoxLayout;
    cards_->setSpacing(24);
    column->addLayout(cards_);
    // Takes up the spare height below cards_, so that a few cards stay at the top and do not
    // spread over the page.
    column->addStretch(1);
    connect(model_.get(), &LexiconAliasCheckModel::warningsChanged, this, &LexiconAliasCheckPageView::redraw);
    redraw();
}

// Gives null when the entry has no card. Retired cards are passed over, so that a search after a
// redraw does not return the outgoing card in place of its successor with the same id.
QWidget* LexiconAliasCheckPageView::card(const QUuid& entryId) const {
    for (QWidget* found : findChildren<QWidget*>(QStringLiteral("aliasWarningCard"))) {
        if (found->property(warningProperty).toUuid() == entryId && !LexiconControls::isRetired(found)) {
            return found;
        }
    }
    return nullptr;
}

void LexiconAliasCheckPageView::refresh() {
    model_->refresh();
}

void LexiconAliasCheckPageView::redraw() {
    const std::vector<LexiconAliasWarning>& warnings = model_->warnings();
    title_->setText(LexiconToolTexts::aliasCheckTitle(static_cast<int>(warnings.size())));
    QWidget* content = title_->parentWidget();
    // Has to be read before clearLayout takes the focused button away. An entry that still has its
    // warning gets new buttons with the same names, which restoreFocus can look for.
    const QString focused = LexiconControls::focusedName(content);
    LexiconControls::clearLayout(cards_);
    if (warnings.empty()) {
        cards_->addWidget(LexiconToolControls::emptyState(
            QStringLiteral("Keine riskanten Aliase"),
            QStringLiteral(
                "Alle „klingt wie“-Einträge sind Kunstwörter — keine Kollision mit echten Wörtern."),
            content));
    }
    for (const LexiconAliasWarning& warning : warnings) {
        cards_->addWidget(buildCard(warning, content));
    }
    // Widgets created under a visible parent start out hidden. They are shown before restoreFocus,
    // because a hidden widget does not take the keyboard focus at once.
    LexiconControls::showAll(cards_);
    LexiconControls::restoreFocus(content, focused);
}

void LexiconAliasCheckPageView::edit(const LexiconAliasWarning& warning) {
    // Without a config no sheet opens; the entry is gone, and the list catches up through
    // warningsChanged.
    if (auto config = model_->editSheet(warning)) {
        sheets_.present(new LexiconEntrySheet(std::move(*config), this));
    }
}

void LexiconAliasCheckPageView::removeEntry(const LexiconAliasWarning& warning) {
    model_->removeEntry(warning);
}

void LexiconAliasCheckPageView::markIntended(const LexiconAliasWarning& warning) {
    model_->markIntended(warning);
}

QWidget* LexiconAliasCheckPageView::buildCard(const LexiconAliasWarning& warning, QWidget* parent) {
    auto* card = new LexiconCard(parent, 0.05);
    card->setObjectName(QStringLiteral("aliasWarningCard"));
    card->setProperty(warningProperty, warning.entryID);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(LexiconControls::plainLabel(warning.term, card, 1.0, true));
    row->addWidget(secondaryLabel(QStringLiteral("in ") + warning.libName, card));
    row->addStretch(1);
    const QString key = warning.entryID.toString(QUuid::WithoutBraces);
    auto* edit = new QPushButton(QStringLiteral("Bearbeiten"), card);
    edit->setObjectName(QStringLiteral("edit-") + key);
    edit->setToolTip(QStringLiteral("Eintrag hier bearbeiten — den riskanten Alias korrigieren"));
    edit->setAccessibleName(QStringLiteral("Bearbeiten: ") + warning.term);
    // The copy is needed because the parameter refers into the model's vector, which the next
    // audit can replace while this button still exists. The explicit this-> reaches the method, as
    // the local variable edit hides its name.
    connect(edit, &QPushButton::clicked, this, [this, warning] { this->edit(warning); });
    row->addWidget(edit);
    QToolButton* more = LexiconControls::symbolButton(
        QStringLiteral("ellipsis.circle"),
        QStringLiteral("Weitere Aktionen: löschen oder Warnung ausblenden"), card);
    more->setObjectName(QStringLiteral("more-") + key);
    // Lets the page's eventFilter see key presses before the button does.
    more->installEventFilter(this);
    // The raw pointer stays good for as long as the lambda can run, since the connection ends with
    // its sender, which is the same button.
    connect(more, &QToolButton::clicked, this, [this, more, warning] { openMenu(more, warning); });
    row->addWidget(more);
    column->addLayout(row);
    column->addWidget(
        new InlineNotice(InlineNotice::Style::pill, LexiconToolTexts::riskText(warning.riskyAliases), card));
    return card;
}

// The menu's parent is the page, not the card, so a redraw does not destroy the menu along with
// the card.
void LexiconAliasCheckPageView::openMenu(QWidget* anchor, const LexiconAliasWarning& warning) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("aliasWarningMenu"));
    // Each action runs at the next turn of the event loop: it redraws the card holding the menu's button.
    menu->addAction(SymbolIcons::icon(QStringLiteral("trash")), QStringLiteral("Eintrag löschen"), this,
                    [this, warning] {
                        // With the page as context object, a call still waiting in the queue is
                        // dropped if the page is destroyed first. The inner lambda carries its own
                        // copy of the warning, as the outer one belongs to the menu's action.
                        QMetaObject::invokeMethod(
                            this, [this, warning] { removeEntry(warning); }, Qt::QueuedConnection);
                    });
    menu->addAction(SymbolIcons::icon(QStringLiteral("checkmark.circle")), QStringLiteral("Ist Absicht"),
                    this, [this, warning] {
                        QMetaObject::invokeMethod(
                            this, [this, warning] { markIntended(warning); }, Qt::QueuedConnection);
                    });
    LexiconControls::popUp(menu, anchor);
}

bool LexiconAliasCheckPageView::eventFilter(QObject* watched, QEvent* event) {
    // The menu button also opens on Return and the Menu key (Space clicks it).
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Qt tells the two keys apart: Key_Enter is the one on the numeric keypad.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
            LexiconControls::isContextMenuKey(key)) {
            if (auto* button = qobject_cast<QToolButton*>(watched)) {
                // Emits clicked, so the keyboard reaches openMenu the same way as the mouse.
                // Returning true then consumes the key press, and neither the button nor a parent
                // handles it again.
                button->click();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace wf
