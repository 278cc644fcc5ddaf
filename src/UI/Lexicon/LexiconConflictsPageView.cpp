/*
 * Shows the duplicate terms as cards on which the user ticks groups, picks a target entry and an
 * IPA, and sees the result before merging. The choices live in the model: a handler writes to it,
 * its changed signal runs rebuild, and the cards are all drawn anew, including the one just
 * clicked. Handlers therefore capture ids by value and not references to groups, and focus is
 * carried over by object name. The header buttons and shortcuts are made once and only switched on
 * and off.
 */
#include "UI/Lexicon/LexiconConflictsPageView.h"

#include "UI/Components/GermanFormat.h"
#include "UI/Components/KeyboardFocus.h"
#include "UI/Components/Palette.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Components/SymbolIcons.h"
#include "UI/Lexicon/LexiconConflictsModel.h"
#include "UI/Lexicon/LexiconControls.h"
#include "UI/Lexicon/LexiconToolControls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace wf {

namespace {

using LexiconToolControls::secondaryLabel;

// The colour is resolved against the parent's palette at this moment, and the label keeps that
// tint until it is built again. A tooltip also becomes the accessible name, since a pixmap gives a
// screen reader no text.
QLabel* symbolLabel(const QString& symbol, const PaletteColor& color, QWidget* parent,
                    const QString& tooltip = {}) {
    auto* label = new QLabel(parent);
    label->setPixmap(tintedSymbol(symbol, toQColor(color, parent->palette()), 14));
    if (!tooltip.isEmpty()) {
        label->setToolTip(tooltip);
        label->setAccessibleName(tooltip);
    }
    return label;
}

QString quoted(const QString& text) {
    return QStringLiteral("„") + text + QStringLiteral("“");
}

// A tinted, rounded panel (the IPA row, the preview).
QFrame* tintedPanel(const QString& name, const QColor& fill, QWidget* parent) {
    // The style rule selects by object name because a bare QFrame selector would also match the
    // labels inside, QLabel being a subclass of QFrame. The name therefore has to work as an id in
    // a style sheet, without spaces.
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    // Red, green and blue go in as 0 to 255, alpha as a fraction from 0 to 1.
    panel->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(%2,%3,%4,%5); border-radius: 6px; }")
                             .arg(name)
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alphaF()));
    return panel;
}

} // namespace

LexiconConflictsPageView::LexiconConflictsPageView(std::unique_ptr<LexiconConflictsModel> model,
                                                   QWidget* parent)
    : QWidget(parent)
    , model_(model.release()) {
    // Ownership passes from the unique_ptr to Qt's parent relation here: the model is deleted
    // together with the page's other children.
    model_->setParent(this);
    setObjectName(QStringLiteral("lexiconConflictsPage"));
    QVBoxLayout* column = LexiconControls::scrollingColumn(this, QMargins(24, 24, 24, 24));
    QWidget* content = column->parentWidget();

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = LexiconControls::plainLabel(QString(), content, 1.25, true);
    title_->setObjectName(QStringLiteral("conflictsTitle"));
    // The headline names the count and what it counts: it wraps beside the buttons in a narrow window.
    title_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(secondaryLabel(LexiconConflictsModel::headerSubtitle(), content));
    header->addLayout(texts, 1);
    selectAll_ = new QPushButton(QStringLiteral("Alle auswählen"), content);
    selectAll_->setObjectName(QStringLiteral("selectAllButton"));
    connect(selectAll_, &QPushButton::clicked, model_, &LexiconConflictsModel::selectAllMergeable);
    header->addWidget(selectAll_);
    merge_ = new QPushButton(SymbolIcons::icon(QStringLiteral("arrow.triangle.merge")),
                             QStringLiteral("Auswahl mergen"), content);
    merge_->setObjectName(QStringLiteral("mergeButton"));
    // Marks the main action. Qt presses a default button on Return only inside dialogs, so on this
    // page the shortcuts below handle the key.
    merge_->setDefault(true);
    connect(merge_, &QPushButton::clicked, model_, &LexiconConflictsModel::mergeSelected);
    header->addWidget(merge_);
    column->addLayout(header);

    // Page-wide keys; a disabled shortcut does nothing, so each follows its button.
    selectAllKey_ = new QShortcut(QKeySequence::SelectAll, this);
    mergeKey_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
    mergeEnterKey_ = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    for (QShortcut* key : {selectAllKey_, mergeKey_, mergeEnterKey_}) {
        // Limits the keys to times when the focus is on the page or a widget inside it, so Return
        // elsewhere in the window does not start a merge. Within the page, Return merges even
        // while a tick or a target row has the focus; Space still presses that widget.
        key->setContext(Qt::WidgetWithChildrenShortcut);
    }
    // The keys go through click() and not straight to the model, so a disabled button stops them
    // as well.
    connect(selectAllKey_, &QShortcut::activated, selectAll_, &QPushButton::click);
    connect(mergeKey_, &QShortcut::activated, merge_, &QPushButton::click);
    connect(mergeEnterKey_, &QShortcut::activated, merge_, &QPushButton::click);

    cards_ = new QVBoxLayout;
    cards_->setSpacing(24);
    column->addLayout(cards_);
    column->addStretch(1);

    // Connected before the refresh, whose changed signal draws the page for the first time. In the
    // reverse order the page would stay without cards until the next change.
    connect(model_, &LexiconConflictsModel::changed, this, &LexiconConflictsPageView::rebuild);
    model_->refresh();
}

// Gives null when no card shows the group. Retired cards are skipped, because after a rebuild an
// outgoing card can bear the same group id as its replacement.
QWidget* LexiconConflictsPageView::card(const QString& groupId) const {
    for (QWidget* found : findChildren<QWidget*>(QStringLiteral("conflictCard"))) {
        if (found->property("groupId").toString() == groupId && !LexiconControls::isRetired(found)) {
            return found;
        }
    }
    return nullptr;
}

// Brings the whole page in line with the model after any change; nothing is updated piece by
// piece, so a new control only has to read its state from the model when it is built.
void LexiconConflictsPageView::rebuild() {
    title_->setText(model_->headerTitle());
    selectAll_->setEnabled(model_->canSelectAll());
    merge_->setEnabled(model_->canMerge());
    selectAllKey_->setEnabled(selectAll_->isEnabled());
    mergeKey_->setEnabled(merge_->isEnabled());
    mergeEnterKey_->setEnabled(merge_->isEnabled());

    QWidget* content = title_->parentWidget();
    // Taken before the cards go. Names are made of the group id and a position, so the same tick,
    // target row or IPA segment has the same name on the new card and a keyboard user keeps their
    // place.
    const QString focused = LexiconControls::focusedName(content);
    LexiconControls::clearLayout(cards_);
    if (model_->groups().empty()) {
        cards_->addWidget(LexiconToolControls::emptyState(
            QStringLiteral("Keine Konflikte gefunden"),
            QStringLiteral("Alle Wörterbücher sind sauber — keine doppelten Begriffe."), content));
    }
    for (const LexiconConflictGroup& group : model_->groups()) {
        cards_->addWidget(buildCard(group, content));
    }
    // The new cards have to be visible before the focus is put back, since a hidden widget does
    // not take it at once.
    LexiconControls::showAll(cards_);
    LexiconControls::restoreFocus(content, focused);
}

// Builds one of two forms. A group that cannot be merged gets a plain list of its occurrences and
// returns early; the others get target rows, an IPA choice where needed and a preview of the
// result.
QWidget* LexiconConflictsPageView::buildCard(const LexiconConflictGroup& group, QWidget* parent) {
    const bool selected = model_->selection().contains(group.id);
    auto* card = new LexiconCard(parent, 0.05);
    card->setObjectName(QStringLiteral("conflictCard"));
    card->setProperty("groupId", group.id);
    if (selected) {
        const QColor outline = toQColor(Palette::green.withOpacity(0.4));
        card->setStyleSheet(
            QStringLiteral("LexiconCard { border: 1px solid rgba(%1,%2,%3,%4); border-radius: 10px; }")
                .arg(outline.red())
                .arg(outline.green())
                .arg(outline.blue())
                .arg(outline.alphaF()));
    }
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* tick = new QCheckBox(card);
    tick->setObjectName(QStringLiteral("tick-") + group.id);
    // Set before toggled is connected, so that drawing the stored state is not reported to the
    // model as a choice by the user.
    tick->setChecked(selected);
    tick->setEnabled(group.isMergeable());
    const QString tip = group.isMergeable() ? QStringLiteral("Diesen Konflikt mergen")
                                            : QStringLiteral("Nur Built-in-Vorkommen — nicht mergeable");
    tick->setToolTip(tip);
    tick->setAccessibleName(tip + QStringLiteral(": ") + group.canonicalTerm);
    // A copy for the handler: group refers into the model's vector, which the next refresh
    // replaces.
    const QString id = group.id;
    connect(tick, &QCheckBox::toggled, model_, [this, id](bool on) { model_->setSelected(id, on); });
    titleRow->addWidget(tick);
    titleRow->addWidget(LexiconControls::plainLabel(group.canonicalTerm, card, 1.0, true));
    QLabel* badge = secondaryLabel(
        QStringLiteral("×") + GermanFormat::count(static_cast<std::int64_t>(group.occurrences.size())), card);
    badge->setObjectName(QStringLiteral("countBadge"));
    // Keeps the multiplication sign and the number together on one line when the row gets narrow.
    badge->setWordWrap(false);
    titleRow->addWidget(badge);
    if (!group.isMergeable()) {
        titleRow->addWidget(secondaryLabel(QStringLiteral("nur Built-in"), card, 0.8));
    }
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    if (!group.isMergeable()) {
        column->addWidget(secondaryLabel(QStringLiteral("Vorkommen (alle eingebaut, read-only):"), card));
        for (const LexiconConflictOccurrence& occurrence : group.occurrences) {
            column->addWidget(secondaryLabel(QStringLiteral("• ") + occurrence.libName +
                                                 QStringLiteral(" · ") + quoted(occurrence.entry.term),
                                             card, 0.8));
        }
        return card;
    }
    column->addWidget(secondaryLabel(QStringLiteral("Ziel-Eintrag (wird erweitert):"), card));
    // Passes the position and not the occurrence, because the row's object name is made from it.
    for (int i = 0; i < static_cast<int>(group.occurrences.size()); ++i) {
        column->addWidget(buildTargetRow(group, i, card));
    }
    if (group.ipaConflict) {
        column->addWidget(buildIPARow(group, card));
    }
    // Null means that the group has no target yet, so there is no result to show.
    if (QWidget* preview = buildPreview(group, card)) {
        column->addWidget(preview);
    }
    return card;
}

// Draws one occurrence as a flat button that works like a radio button. No button group links the
// rows: a click goes to chooseTarget, and the rebuild that follows checks this row and unchecks
// the former one. index must lie within group.occurrences, as the access is not range-checked.
QWidget* LexiconConflictsPageView::buildTargetRow(const LexiconConflictGroup& group, int index,
                                                  QWidget* parent) {
    const LexiconConflictOccurrence& occurrence = group.occurrences[static_cast<std::size_t>(index)];
    // Compares an optional with an id, so without a target none of the rows is chosen.
    const bool chosen = model_->effectiveTarget(group) == occurrence.id;
    auto* row = new QPushButton(parent);
    row->setObjectName(QStringLiteral("target-%1-%2").arg(group.id).arg(index));
    row->setFlat(true);
    row->setCheckable(true);
    row->setChecked(chosen);
    // Matches chooseTarget, which ignores a read-only entry anyway; disabled, the row shows this
    // beforehand.
    row->setEnabled(!occurrence.isReadOnly);
    row->setAccessibleName(QStringLiteral("Ziel: ") + occurrence.libName + QStringLiteral(" · ") +
                           quoted(occurrence.entry.term));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    // The symbol takes the place of a radio button's dot, with a lock where the entry cannot be
    // picked.
    const QString symbol = chosen                  ? QStringLiteral("largecircle.fill.circle")
                           : occurrence.isReadOnly ? QStringLiteral("lock.fill")
                                                   : QStringLiteral("circle");
    layout->addWidget(
        symbolLabel(symbol,
                    chosen ? Palette::green
                           : ControlColors::secondary.withOpacity(occurrence.isReadOnly ? 0.5 : 1.0),
                    row),
        0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    head->addWidget(secondaryLabel(occurrence.libName, row));
    if (occurrence.isReadOnly) {
        head->addWidget(secondaryLabel(QStringLiteral("eingebaut"), row, 0.8));
    }
    // This lock stands for the entry's protected flag, while the same symbol at the start of the
    // row means that the entry is read-only. Only this one has a tooltip to say so.
    if (occurrence.entry.isProtected) {
        head->addWidget(symbolLabel(QStringLiteral("lock.fill"), ControlColors::secondary, row,
                                    QStringLiteral("Geschützt")));
    }
    head->addStretch(1);
    texts->addLayout(head);
    texts->addWidget(LexiconControls::plainLabel(quoted(occurrence.entry.term), row, 0.95));
    // An absent hint and an empty one are treated alike, so no label is left with a prefix and
    // nothing after it. The IPA below follows the same rule.
    if (occurrence.entry.soundsLike && !occurrence.entry.soundsLike->isEmpty()) {
        texts->addWidget(
            secondaryLabel(QStringLiteral("klingt wie: ") + *occurrence.entry.soundsLike, row, 0.8));
    }
    if (occurrence.entry.ipa && !occurrence.entry.ipa->isEmpty()) {
        texts->addWidget(secondaryLabel(QStringLiteral("IPA: ") + *occurrence.entry.ipa, row, 0.8));
    }
    layout->addLayout(texts, 1);
    // A push button takes its size from its own text and icon, not from a layout placed inside it.
    // Without this the row would be as low as an empty button and cut off its labels. It has to
    // come after the last label is added, as the hint is read only once.
    row->setMinimumHeight(layout->sizeHint().height());
    const QString id = group.id;
    const QUuid entryId = occurrence.id;
    // clicked is emitted for a press but not for setChecked, so checking the row above records no
    // target.
    connect(row, &QPushButton::clicked, model_, [this, id, entryId] { model_->chooseTarget(id, entryId); });
    return row;
}

// Offers each distinct IPA hint of the group as a segment. A click stores the choice in the model,
// and the rebuild then shows it here and in the preview.
QWidget* LexiconConflictsPageView::buildIPARow(const LexiconConflictGroup& group, QWidget* parent) {
    QFrame* panel =
        tintedPanel(QStringLiteral("ipaRow"), toQColor(ControlColors::orange.withOpacity(0.08)), parent);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);
    row->addWidget(
        symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), ControlColors::orange, panel));
    row->addWidget(
        LexiconControls::plainLabel(QStringLiteral("Verschiedene IPA — bitte wählen:"), panel, 0.85));
    auto* segments = new QButtonGroup(panel);
    segments->setExclusive(true);
    // Before the user has picked, this is the IPA the merge would use, so a segment can be marked
    // without a recorded choice. If there is none, the text is empty and no segment matches,
    // because ipaOptions leaves empty hints out.
    const QString shown = model_->shownIPA(group);
    const QString id = group.id;
    int index = 0;
    for (const QString& option : LexiconConflictsModel::ipaOptions(group)) {
        auto* segment = new QPushButton(option, panel);
        // The number is the option's place in the sorted list, starting at 0. It stays the same
        // across rebuilds as long as the group's hints do, which lets the focus return to the
        // segment.
        segment->setObjectName(QStringLiteral("ipa-%1-%2").arg(id).arg(index++));
        segment->setCheckable(true);
        segment->setChecked(option == shown);
        markAsSegment(segment);
        segment->setAccessibleName(QStringLiteral("IPA ") + option);
        // Limits how far a long transcription can stretch the row.
        segment->setMaximumWidth(240);
        segments->addButton(segment);
        connect(segment, &QPushButton::clicked, model_,
                [this, id, option] { model_->chooseIPA(id, option); });
        row->addWidget(segment);
    }
    row->addStretch(1);
    return panel;
}

// Asks the model for the proposal each time the card is built, so the preview follows each new
// choice of target or IPA. Without a target it returns null before creating any widget.
QWidget* LexiconConflictsPageView::buildPreview(const LexiconConflictGroup& group, QWidget* parent) {
    const auto proposal = model_->proposal(group);
    if (!proposal) {
        return nullptr;
    }
    QFrame* panel =
        tintedPanel(QStringLiteral("resultPreview"), toQColor(Palette::green.withOpacity(0.06)), parent);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);
    column->addWidget(secondaryLabel(QStringLiteral("Resultat:"), panel));
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    QLabel* term = LexiconControls::plainLabel(quoted(proposal->mergedTerm), panel, 0.95, true);
    term->setObjectName(QStringLiteral("mergedTerm"));
    head->addWidget(term);
    if (proposal->mergedIsProtected) {
        head->addWidget(symbolLabel(QStringLiteral("lock.fill"), Palette::green, panel,
                                    QStringLiteral("Geschützt (OR über alle Vorkommen)")));
    }
    head->addStretch(1);
    column->addLayout(head);
    if (proposal->mergedSoundsLike && !proposal->mergedSoundsLike->isEmpty()) {
        column->addWidget(
            secondaryLabel(QStringLiteral("klingt wie: ") + *proposal->mergedSoundsLike, panel, 0.8));
    }
    if (proposal->mergedIPA && !proposal->mergedIPA->isEmpty()) {
        QLabel* ipa = secondaryLabel(QStringLiteral("IPA: ") + *proposal->mergedIPA, panel, 0.8);
        ipa->setObjectName(QStringLiteral("mergedIPA"));
        column->addWidget(ipa);
    }
    // The verb belongs to the counted phrase because German changes it with the number: one entry
    // goes with "wird", three go with "werden". With nothing to delete the line is left out.
    if (!proposal->entriesToDelete.empty()) {
        QLabel* removed =
            secondaryLabel(GermanFormat::counted(static_cast<std::int64_t>(proposal->entriesToDelete.size()),
                                                 QStringLiteral("doppelter Eintrag wird"),
                                                 QStringLiteral("doppelte Einträge werden")) +
                               QStringLiteral(" entfernt (Hints sind oben unioniert)."),
                           panel, 0.8);
        removed->setObjectName(QStringLiteral("removedCount"));
        column->addWidget(removed);
    }
    return panel;
}

} // namespace wf
