/*
 * Draws the suggestions page and turns clicks into calls on the model and its accept flow. The
 * constructor lays out a fixed frame once; each changed() from the model then empties and refills
 * the header row, the banner slot and the card list. Because that removes the widget that was
 * clicked, card and menu actions are queued for the next turn of the event loop and carry copies
 * of what they need. Sheets and the real-word confirmation are not part of the redraw: they follow
 * the accept flow's own signals, and the view opens or closes dialogs until they match the flow's
 * state.
 */
#include "UI/Lexicon/LexiconSuggestionsPageView.h"

#include "UI/Components/GermanFormat.h"
#include "UI/Components/Palette.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Components/SymbolIcons.h"
#include "UI/Lexicon/LexiconAcceptControls.h"
#include "UI/Lexicon/LexiconAcceptFlow.h"
#include "UI/Lexicon/LexiconControls.h"
#include "UI/Lexicon/LexiconSheets.h"
#include "UI/Lexicon/LexiconToolControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

using LexiconToolControls::secondaryLabel;

LexiconSuggestionsPageView::LexiconSuggestionsPageView(LexiconSuggestionsModel::Sources sources,
                                                       QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("lexiconSuggestionsPage"));
    // The model is a child of the page, so connections and queued calls that use it as context end
    // with the page.
    model_ = new LexiconSuggestionsModel(std::move(sources), this);
    QVBoxLayout* column = LexiconControls::scrollingColumn(this, QMargins(24, 24, 39, 24));
    // The widget inside the scroll area; labels and cards need it as parent, not the page itself.
    QWidget* content = column->parentWidget();
    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_ = LexiconControls::plainLabel(QString(), content, 1.25, true);
    title_->setObjectName(QStringLiteral("suggestionsTitle"));
    titles->addWidget(title_);
    titles->addWidget(
        secondaryLabel(QStringLiteral("Aus deinen Korrekturen im Verlauf gelernt. Bleibt verschlüsselt "
                                      "auf diesem Gerät — wird nicht hochgeladen."),
                       content));
    header->addLayout(titles);
    // This row, bannerSlot_ and cards_ stay empty here and are filled by rebuild().
    headerRow_ = new QHBoxLayout;
    headerRow_->setSpacing(16);
    header->addLayout(headerRow_);
    column->addLayout(header);
    bannerSlot_ = new QVBoxLayout;
    column->addLayout(bannerSlot_);
    cards_ = new QVBoxLayout;
    cards_->setSpacing(24);
    column->addLayout(cards_);
    // Takes the spare height, so a short list stays at the top.
    column->addStretch(1);
    connect(model_, &LexiconSuggestionsModel::changed, this, &LexiconSuggestionsPageView::rebuild);
    connect(&model_->accepts(), &LexiconAcceptFlow::sheetChanged, this,
            &LexiconSuggestionsPageView::syncSheet);
    connect(&model_->accepts(), &LexiconAcceptFlow::riskyChanged, this,
            &LexiconSuggestionsPageView::syncConfirmation);
    // Must follow the connections, or a changed() emitted during this call would be missed. If the
    // decisions are still being read nothing is emitted yet, and the title stays blank until they
    // are.
    model_->refresh();
}

LexiconSuggestionsPageView::~LexiconSuggestionsPageView() = default;

QWidget* LexiconSuggestionsPageView::card(const QString& suggestionId) const {
    for (QWidget* found : findChildren<QWidget*>(QStringLiteral("suggestionCard"))) {
        // A rebuild makes a new card for the same suggestion id, so a retired card that is still
        // among the children has to be passed over.
        if (found->property("suggestionId").toString() == suggestionId &&
            !LexiconControls::isRetired(found)) {
            return found;
        }
    }
    return nullptr;
}

// Replaces the contents of all three areas instead of comparing old and new. Any pointer to a
// card, banner or header button is therefore stale after a changed(); look cards up again through
// card().
void LexiconSuggestionsPageView::rebuild() {
    title_->setText(model_->headerTitle());
    QWidget* content = title_->parentWidget();
    // Remembered by object name, since the focused widget itself is about to be replaced. Buttons
    // that should keep the focus need a name that is the same after each rebuild, such as
    // "ignore-" plus the suggestion id.
    const QString focused = LexiconControls::focusedName(content);
    rebuildHeaderRow(content);
    LexiconControls::clearLayout(bannerSlot_);
    // Reset to null when there is no banner, so the member does not keep pointing at the one just
    // cleared.
    banner_ = model_->banner() ? buildBanner(*model_->banner(), content) : nullptr;
    if (banner_ != nullptr) {
        bannerSlot_->addWidget(banner_);
    }
    LexiconControls::clearLayout(cards_);
    if (model_->suggestions().empty()) {
        cards_->addWidget(LexiconToolControls::emptyState(
            QStringLiteral("Noch keine Vorschläge"),
            QStringLiteral(
                "Sobald du im Verlauf einen Begriff mehrfach korrigierst, den die Spracherkennung falsch "
                "versteht, schlägt Wortfunk ihn hier zur Aufnahme ins Wörterbuch vor. Die Auswertung läuft "
                "lokal auf deinem Gerät."),
            content));
    }
    for (const AliasSuggestion& suggestion : model_->suggestions()) {
        cards_->addWidget(buildCard(suggestion, content));
    }
    // Children added to a visible parent are not visible right away, and a hidden widget cannot
    // take the focus. They are shown here so that restoreFocus() can work.
    LexiconControls::showAll(headerRow_);
    LexiconControls::showAll(bannerSlot_);
    LexiconControls::showAll(cards_);
    LexiconControls::restoreFocus(content, focused);
}

QWidget* LexiconSuggestionsPageView::buildBanner(const LexiconSuggestionBanner& banner, QWidget* parent) {
    auto* text = LexiconControls::plainLabel(banner.text(), nullptr, 0.95);
    text->setObjectName(QStringLiteral("bannerText"));
    text->setWordWrap(true);
    auto* trailing = new QWidget;
    auto* buttons = new QHBoxLayout(trailing);
    buttons->setContentsMargins(0, 0, 0, 0);
    // Bulk banners have an empty title and get only the close button.
    if (!banner.actionTitle().isEmpty()) {
        auto* action = new QPushButton(banner.actionTitle(), trailing);
        action->setObjectName(QStringLiteral("bannerAction"));
        connect(action, &QPushButton::clicked, model_, &LexiconSuggestionsModel::runBannerAction);
        buttons->addWidget(action);
    }
    QToolButton* close = LexiconControls::symbolButton(QStringLiteral("xmark.circle.fill"),
                                                       QStringLiteral("Hinweis schließen"), trailing);
    connect(close, &QToolButton::clicked, model_, &LexiconSuggestionsModel::closeBanner);
    buttons->addWidget(close);
    // An ignored suggestion shows the cross, accepted and bulk banners the check mark; the colour
    // is green for all three.
    const bool ignored = banner.kind == LexiconSuggestionBanner::Kind::ignored;
    auto* shell = new SettingsBannerShell(Palette::green,
                                          ignored ? QStringLiteral("xmark.circle.fill")
                                                  : QStringLiteral("checkmark.circle.fill"),
                                          text, trailing, parent);
    shell->setObjectName(QStringLiteral("suggestionBanner"));
    return shell;
}

// Builds one card from top to bottom: term, count and buttons, the heard forms, what accepting
// would do, then the optional warning and example. It only reads the suggestion; its handlers copy
// it, because the model's list may be replaced before they run.
QWidget* LexiconSuggestionsPageView::buildCard(const AliasSuggestion& suggestion, QWidget* parent) {
    auto* card = new LexiconCard(parent, 0.05);
    card->setObjectName(QStringLiteral("suggestionCard"));
    // The key by which card() finds this widget; the object name is the same for all cards.
    card->setProperty("suggestionId", suggestion.id);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(LexiconControls::plainLabel(suggestion.suggestedTerm, card, 1.0, true));
    QLabel* frequency = LexiconControls::plainLabel(
        GermanFormat::count(suggestion.frequency) + QStringLiteral("×"), card, 0.8, true);
    frequency->setObjectName(QStringLiteral("frequency"));
    frequency->setToolTip(QStringLiteral("So oft im Verlauf korrigiert"));
    row->addWidget(frequency);
    row->addStretch(1);
    row->addWidget(buildAcceptMenu(suggestion, card));
    QToolButton* ignore = LexiconControls::symbolButton(QStringLiteral("xmark.circle.fill"),
                                                        QStringLiteral("Diesen Vorschlag ignorieren"), card);
    // The id in the name lets rebuild() give the focus back to this button if the suggestion is
    // still listed.
    ignore->setObjectName(QStringLiteral("ignore-") + suggestion.id);
    ignore->setAccessibleName(QStringLiteral("Diesen Vorschlag ignorieren: ") + suggestion.suggestedTerm);
    // At the next turn: the click's own card goes away with the refresh.
    connect(ignore, &QToolButton::clicked, model_, [model = model_, suggestion] {
        QMetaObject::invokeMethod(
            model, [model, suggestion] { model->ignore(suggestion); }, Qt::QueuedConnection);
    });
    row->addWidget(ignore);
    column->addLayout(row);
    QLabel* heard = secondaryLabel(LexiconSuggestionsModel::heardLine(suggestion), card);
    heard->setObjectName(QStringLiteral("heardLine"));
    column->addWidget(heard);
    auto* actionRow = new QHBoxLayout;
    actionRow->setSpacing(4);
    // Worked out once per card. It stays right because a lexicon revision makes the model refresh,
    // which rebuilds the cards.
    const LexiconSuggestionsModel::ActionLine line = model_->actionLine(suggestion);
    QLabel* action = secondaryLabel(line.text, card);
    action->setObjectName(QStringLiteral("actionLine"));
    auto* actionSymbol = new QLabel(card);
    actionSymbol->setObjectName(QStringLiteral("actionSymbol"));
    // Taken from the label's font, so the symbol grows with the text beside it.
    const int symbolSize = action->fontMetrics().height();
    actionSymbol->setPixmap(SymbolIcons::icon(line.symbol).pixmap(symbolSize, symbolSize));
    actionRow->addWidget(actionSymbol);
    actionRow->addWidget(action, 1);
    column->addLayout(actionRow);
    // Only a warning: the accept menu above stays usable. hasSafeSuggestion() passes over such
    // suggestions when deciding whether "Alle annehmen" appears.
    if (suggestion.realWordRisk) {
        column->addWidget(
            new InlineNotice(InlineNotice::Style::pill,
                             QStringLiteral("»") + suggestion.heardSurface +
                                 QStringLiteral("« ist ein echtes Wort — vor dem Annehmen bearbeiten "
                                                "empfohlen, sonst trifft die Korrektur auch legitime "
                                                "Vorkommen."),
                             card));
    }
    if (!suggestion.exampleContext.isEmpty()) {
        // Two lines at most, cut with "…"; the whole example in the tooltip.
        auto* example = new LineLimitedLabel(2, card);
        example->setText(suggestion.exampleContext);
        example->setToolTip(suggestion.exampleContext);
        QFont small = example->font();
        small.setPointSizeF(small.pointSizeF() * 0.85); // as the page's other secondary lines
        example->setFont(small);
        example->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(example);
    }
    return card;
}

// Fills the row with the target picker on the left and "Alle annehmen" on the right. Both depend
// on there being suggestions, so an empty list leaves the row empty.
void LexiconSuggestionsPageView::rebuildHeaderRow(QWidget* parent) {
    LexiconControls::clearLayout(headerRow_);
    if (model_->suggestions().empty()) {
        return;
    }
    LexiconAcceptFlow& accepts = model_->accepts();
    const auto libraries = model_->userLibraries();
    // Without a user library there is nothing to pick, so the picker is left out. The accept
    // buttons then pass on an empty target.
    if (!libraries.empty()) {
        auto* picker = new QWidget(parent);
        auto* row = new QHBoxLayout(picker);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(secondaryLabel(QStringLiteral("Aufnehmen in:"), picker));
        auto* button = new LexiconMenuButton(picker);
        button->setObjectName(QStringLiteral("targetPicker"));
        button->setPopupMode(QToolButton::InstantPopup);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        const QString label = model_->targetLabel();
        // Qt reads "&" in button and menu texts as a shortcut mark, so library names go through
        // plainMenuText() first. The accessible name takes the label unchanged.
        button->setText(plainMenuText(label));
        button->setAccessibleName(QStringLiteral("Aufnehmen in: ") + label);
        QFont font = button->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        font.setWeight(QFont::Medium);
        button->setFont(font);
        auto* menu = new QMenu(button);
        menu->setObjectName(QStringLiteral("targetMenu"));
        // The resolved target, not the raw choice, decides the tick. With libraries A and B and
        // nothing chosen, B is ticked, because a plain accept would go there.
        const std::optional<QUuid> target = model_->resolveTarget();
        for (const LexiconLibrary* library : libraries) {
            QAction* item = menu->addAction(plainMenuText(library->name));
            item->setCheckable(true);
            item->setChecked(target == library->id);
            item->setData(library->id);
            // Queued because selectLibrary() emits changed(), and the rebuild clears this very
            // menu while its action would still be reporting the click. The id is captured instead
            // of the library pointer, which may not outlast a lexicon change.
            connect(item, &QAction::triggered, model_, [model = model_, id = library->id] {
                QMetaObject::invokeMethod(
                    model, [model, id] { model->selectLibrary(id); }, Qt::QueuedConnection);
            });
        }
        button->setMenu(menu);
        row->addWidget(button);
        headerRow_->addWidget(picker);
    }
    // Keeps the button at the right edge, also when the picker is missing.
    headerRow_->addStretch(1);
    // With only real-word risks in the list a bulk accept would have nothing to take, so the
    // button is not offered.
    if (model_->hasSafeSuggestion()) {
        auto* acceptAll = new QPushButton(QStringLiteral("Alle annehmen"), parent);
        acceptAll->setObjectName(QStringLiteral("acceptAll"));
        acceptAll->setToolTip(QStringLiteral("Übernimmt alle Vorschläge ohne Warnung ins Ziel-Wörterbuch"));
        connect(acceptAll, &QPushButton::clicked, &accepts, &LexiconAcceptFlow::acceptAll);
        headerRow_->addWidget(acceptAll);
    }
}

// Builds a split button: its main part accepts into the current target, its arrow opens the menu
// with the other ways. The handlers go through `later` and end in requestAccept() or
// editBeforeAccept() on the flow.
QWidget* LexiconSuggestionsPageView::buildAcceptMenu(const AliasSuggestion& suggestion, QWidget* parent) {
    LexiconAcceptFlow* accepts = &model_->accepts();
    auto* button = new LexiconMenuButton(parent);
    button->setObjectName(QStringLiteral("accept-") + suggestion.id);
    button->setText(QStringLiteral("Annehmen"));
    button->setIcon(SymbolIcons::icon(QStringLiteral("plus")));
    // This mode keeps clicked() for the main part and opens the menu from the arrow only; the
    // target picker's InstantPopup opens on any click.
    button->setPopupMode(QToolButton::MenuButtonPopup);
    button->setToolTip(QStringLiteral("Begriff ins Wörterbuch aufnehmen"));
    button->setAccessibleName(QStringLiteral("Annehmen: ") + suggestion.suggestedTerm);
    // Every item acts at the next turn of the event loop: the page redraws
    // the card holding the menu.
    auto later = [accepts](std::function<void(LexiconAcceptFlow&)> action) {
        // Two layers: the outer function is the slot, the inner one runs in the next turn. The
        // action is copied into each queued call because the same slot can fire more than once.
        return [accepts, action = std::move(action)] {
            QMetaObject::invokeMethod(
                accepts, [accepts, action] { action(*accepts); }, Qt::QueuedConnection);
        };
    };
    // The target is resolved when the action runs, not when the card is built, so it follows the
    // library selected at that moment.
    auto acceptHere = later([model = model_, suggestion](LexiconAcceptFlow& flow) {
        flow.requestAccept(suggestion, LexiconAcceptTarget::library(model->resolveTarget()));
    });
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("acceptMenu"));
    connect(menu->addAction(QStringLiteral("Annehmen")), &QAction::triggered, accepts, acceptHere);
    // Present even without user libraries, since "Neues Wörterbuch…" below is then still a way to
    // accept.
    QMenu* other = menu->addMenu(QStringLiteral("In anderes Wörterbuch"));
    other->setObjectName(QStringLiteral("otherLibraryMenu"));
    for (const LexiconLibrary* library : model_->userLibraries()) {
        QAction* item = other->addAction(plainMenuText(library->name));
        item->setData(library->id);
        // Here the target is fixed by id while building, unlike in acceptHere.
        connect(item, &QAction::triggered, accepts,
                later([suggestion, id = library->id](LexiconAcceptFlow& flow) {
                    flow.requestAccept(suggestion, LexiconAcceptTarget::library(id));
                }));
    }
    other->addSeparator();
    connect(other->addAction(QStringLiteral("Neues Wörterbuch…")), &QAction::triggered, accepts,
            later([suggestion](LexiconAcceptFlow& flow) {
                flow.requestAccept(suggestion, LexiconAcceptTarget::newLibrary());
            }));
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Vor dem Annehmen bearbeiten…")), &QAction::triggered, accepts,
            later([suggestion](LexiconAcceptFlow& flow) { flow.editBeforeAccept(suggestion); }));
    button->setMenu(menu);
    // Shares its handler with the first menu item, so both do exactly the same.
    connect(button, &QToolButton::clicked, accepts, acceptHere);
    return button;
}

// Brings the open sheet in line with the flow's active sheet, comparing ids. The same id leaves
// the sheet and its typed text alone, a different one replaces it, and none closes it. It can be
// called again at any time without opening a second sheet.
void LexiconSuggestionsPageView::syncSheet() {
    const auto& wanted = model_->accepts().activeSheet();
    const QString wantedId = wanted ? wanted->id() : QString();
    if (sheet_ && sheet_->property("sheetId").toString() == wantedId) {
        return;
    }
    const bool replacing = !sheet_.isNull();
    if (QDialog* old = sheet_.data()) {
        // Cleared and disconnected before closing: close() on a visible dialog emits finished(),
        // which would otherwise report this sheet to the flow as closed by the user.
        sheet_ = nullptr;
        old->disconnect(this);
        old->close();
    }
    if (!wanted) {
        return;
    }
    // The next sheet waits one turn of the event loop so that the old window-modal one is done
    // closing. Only the id is carried over, and presentSheet() looks the sheet up again.
    if (replacing) {
        QTimer::singleShot(0, this, [this, wantedId] { presentSheet(wantedId); });
    } else {
        presentSheet(wantedId);
    }
}

void LexiconSuggestionsPageView::presentSheet(const QString& sheetId) {
    LexiconAcceptFlow& accepts = model_->accepts();
    const auto& wanted = accepts.activeSheet();
    // Between scheduling and running, the flow may have dropped this sheet, moved on to another,
    // or already have one open. In each case this call does nothing.
    if (!wanted || wanted->id() != sheetId || sheet_) {
        return;
    }
    QDialog* sheet = nullptr;
    if (wanted->kind == LexiconAcceptSheet::Kind::edit) {
        sheet = new LexiconEntrySheet(accepts.editSheet(wanted->suggestion), this);
    } else {
        sheet = new LexiconNameSheet(
            LexiconNameSheet::Kind::newLibrary, QString(),
            [flow = QPointer(&accepts)](const QString& name) {
                if (flow) {
                    flow->confirmNewLibrary(name);
                }
            },
            this);
    }
    sheet->setProperty("sheetId", sheetId);
    // finished() comes on confirm, cancel and Escape alike, so the flow hears of each way the
    // sheet can end. The id tells it which sheet is meant.
    connect(sheet, &QDialog::finished, this, [this, sheetId] { model_->accepts().sheetClosed(sheetId); });
    // Stored before open(), so that a syncSheet() triggered meanwhile already sees this sheet.
    // open() returns at once and does not wait for the user.
    sheet_ = sheet;
    sheet->open();
}

// Does for the real-word question what syncSheet() does for sheets: a pending accept opens the
// dialog, none closes it.
void LexiconSuggestionsPageView::syncConfirmation() {
    LexiconAcceptFlow& accepts = model_->accepts();
    if (!accepts.pendingRiskyAccept()) {
        if (QDialog* open = confirmation_.data()) {
            // Forgotten and disconnected first, so that closing from here does not come back as a
            // choice by the user.
            confirmation_ = nullptr;
            open->disconnect(this);
            open->close();
        }
        return;
    }
    // A dialog already on screen is kept, with the title and message it was opened with.
    if (confirmation_) {
        return;
    }
    auto* dialog =
        new LexiconRealWordConfirmation(accepts.riskyDialogTitle(), accepts.riskyDialogMessage(), this);
    connect(dialog, &LexiconRealWordConfirmation::chosen, this,
            [this](LexiconAcceptFlow::RiskyChoice choice) {
                // Must be cleared before resolveRisky(). If that call emits riskyChanged(),
                // syncConfirmation() runs inside it and should neither close the dialog that is
                // just reporting nor take it for the one belonging to a new question.
                confirmation_ = nullptr;
                model_->accepts().resolveRisky(choice);
            });
    confirmation_ = dialog;
    dialog->open();
}

} // namespace wf
