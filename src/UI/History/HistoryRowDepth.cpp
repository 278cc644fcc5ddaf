/*
 * Adds to a history row its expandable body, the buttons for it and the sheets that open from it.
 * installHistoryRowDepth creates one shared state, which the connections of the row and its
 * buttons keep alive. Toggling adds or deletes the layer stack, and update then brings buttons and
 * stack in line with the model, as it does whenever the model reports a change. Each sheet is
 * built only after a check that none is on screen, and is then handed to present.
 */
#include "UI/History/HistoryRowDepth.h"

#include "UI/Components/ListKeyboard.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/ComparisonBlock.h"
#include "UI/History/CorrectionSheet.h"
#include "UI/History/ForensicFooter.h"
#include "UI/History/ForensicsBlocks.h"
#include "UI/History/HistoryLayerStack.h"
#include "UI/History/HistoryRow.h"
#include "UI/History/HistoryRowParts.h"
#include "UI/History/PromptForensicsSheet.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>

namespace wf {

namespace {

// What the row's opened body holds beyond the row itself: its model, the
// open stack, the buttons, the one sheet on screen.
struct DepthState {
    ForensicsBlockMakers forensicsBlocks;
    QPointer<HistoryRow> row;
    QPointer<HistoryRowDepthModel> model;
    QPointer<HistoryLayerStack> stack;
    // Both buttons are children of the row. compare stays null when the model offers no comparison
    // and is tested before use; expand is set before the first update runs.
    QToolButton* compare = nullptr;
    QToolButton* expand = nullptr;
    // What the buttons show now; unset until first shown.
    std::optional<bool> shownComparing;
    // Compared with a plain bool, an unset value counts as different, so a state not yet shown is
    // drawn.
    std::optional<bool> shownOpen;
    QPointer<QDialog> sheet;
};
using State = std::shared_ptr<DepthState>;

// Whether the row's one sheet is on screen; a closed sheet waiting for its
// deletion no longer counts.
bool sheetOpen(const State& state) {
    return state->sheet && state->sheet->isVisible();
}

// Presents `sheet` as the row's one sheet; none while another is open.
void present(const State& state, QDialog* sheet) {
    if (sheet == nullptr) {
        return;
    }
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The earlier pointer is simply replaced: the callers have checked sheetOpen before building
    // the sheet. Deletion on close clears it again.
    state->sheet = sheet;
    sheet->open();
}

void openCorrectionSheet(const State& state, bool focusOnRating) {
    // The model has the last word, and its answer may depend on whether the rating is to get the
    // focus.
    if (sheetOpen(state) || !state->model || !state->model->mayOpenCorrectionSheet(focusOnRating)) {
        return;
    }
    const HistoryRowDepthModel& model = *state->model;
    const CorrectionSheetSession& session = model.correctionSession();
    // The session's rating is dereferenced here, so a model that allows the sheet has to provide
    // one. The window is the parent, which lets the sheet outlive the row.
    auto* sheet =
        new CorrectionSheet(model.correctionSheetInput(focusOnRating), model.correctionSheetActions(),
                            *session.rating, session.defaults, state->row->window());
    sheet->setObjectName(QStringLiteral("correctionSheet"));
    // The nudge needs both its content and its session; with only one of them the sheet opens
    // without it.
    if (session.lexiconNudge && session.nudgeSession != nullptr) {
        sheet->setLexiconNudge(*session.lexiconNudge, *session.nudgeSession);
    }
    present(state, sheet);
}

void openComparisonSheet(const State& state, const SmoothingVariant& variant) {
    if (sheetOpen(state)) {
        return;
    }
    // The row is used untested: the request comes from the stack, which is a child of the row.
    auto* sheet = new ComparisonForensicsSheet(variant, state->forensicsBlocks, state->row->window());
    sheet->setObjectName(QStringLiteral("comparisonSheet"));
    present(state, sheet);
}

void openPromptSheet(const State& state) {
    if (sheetOpen(state) || !state->model) {
        return;
    }
    auto* sheet = new PromptForensicsSheet(state->model->promptForensics(), state->model->scheduler(),
                                           state->row->window());
    sheet->setObjectName(QStringLiteral("promptForensicsSheet"));
    present(state, sheet);
}

// The blocks of the comparison forensics sheet: the system prompt and the
// user message with copy buttons. Each block owns the flag that confirms its
// copy button.
ForensicsBlockMakers forensicsBlocksOn(const std::shared_ptr<Scheduler>& scheduler) {
    ForensicsBlockMakers blocks;
    blocks.userMessage = [scheduler](const QString& title, const QString& text, QWidget* parent) -> QWidget* {
        // The block takes the flag by reference, so the flag must exist first and gets its parent
        // only afterwards. As a child it is deleted after the block's own destructor has run, so
        // the reference holds until then.
        auto* copied = new ForensicsCopyFlag(scheduler);
        auto* block = new ForensicsUserMessageBlock(title, text, *copied, parent);
        copied->setParent(block);
        return block;
    };
    blocks.systemPrompt = [scheduler](const std::optional<QString>& prompt, bool expectedFlat,
                                      QWidget* parent) -> QWidget* {
        auto* copied = new ForensicsCopyFlag(scheduler);
        auto* block = new ForensicsSystemPromptBlock(prompt, expectedFlat, *copied, parent);
        copied->setParent(block);
        return block;
    };
    return blocks;
}

void update(const State& state) {
    if (!state->row || !state->model) {
        return;
    }
    const HistoryRowDepthModel& model = *state->model;
    // Whether the body is open is read from the stack pointer alone; there is no second flag that
    // could disagree.
    const bool open = !state->stack.isNull();
    if (state->compare != nullptr) {
        state->compare->setVisible(model.showsCompare());
        state->compare->setEnabled(!model.isComparing());
        if (state->shownComparing != model.isComparing()) {
            state->shownComparing = model.isComparing();
            setHistoryButtonSymbol(state->compare,
                                   model.isComparing() ? QStringLiteral("hourglass")
                                                       : QStringLiteral("sparkles"),
                                   ControlColors::secondary);
        }
    }
    // Visibility depends on the open state too, so it is set anew on each update.
    state->expand->setVisible(model.showsExpand(open));
    // Symbol, tooltip and name change with the state only: a row of a long
    // list is not drawn anew for nothing.
    if (state->shownOpen != open) {
        state->shownOpen = open;
        setHistoryButtonSymbol(
            state->expand, open ? QStringLiteral("chevron.up.circle") : QStringLiteral("chevron.down.circle"),
            ControlColors::secondary);
        state->expand->setToolTip(open ? QStringLiteral("Alle Layer ausblenden")
                                       : QStringLiteral("Alle Layer einblenden"));
        state->expand->setAccessibleName(state->expand->toolTip());
    }
    if (open) {
        state->stack->refresh();
        state->stack->setComparisonError(model.comparisonError());
    }
}

void openStack(const State& state) {
    const HistoryRowDepthModel& model = *state->model;
    auto* stack = new HistoryLayerStack(model.layerStack(), model.footer(&copyPlainText), state->row);
    // The stack's connections hold the state weakly, so an open stack does not prolong its life.
    std::weak_ptr<DepthState> weak = state;
    QObject::connect(stack, &HistoryLayerStack::promptForensicsRequested, stack, [weak] {
        if (const State state = weak.lock()) {
            openPromptSheet(state);
        }
    });
    QObject::connect(stack, &HistoryLayerStack::comparisonForensicsRequested, stack,
                     [weak](const SmoothingVariant& variant) {
                         if (const State state = weak.lock()) {
                             openComparisonSheet(state, variant);
                         }
                     });
    // From here on the body counts as open for update.
    state->stack = stack;
    state->row->layerStackSlot()->addWidget(stack);
    ListKeyboard::markOpenedBody(stack);
}

void toggleStack(const State& state) {
    // Testing the row is enough for openStack as well, since the model is the row's child.
    if (!state->row) {
        return;
    }
    if (state->stack) {
        // Deleted at once, which also takes it out of the layout and clears the QPointer, so the
        // update below already sees a closed body. This works because the click comes from the
        // expand button, which is not part of the stack.
        delete state->stack.data();
    } else {
        openStack(state);
    }
    update(state);
}

// The compare button: opens the stack first, so the result or the error shows.
void compare(const State& state) {
    // A comparison already under way is not started again.
    if (!state->row || !state->model || state->model->isComparing() || !state->model->offersComparison()) {
        return;
    }
    if (!state->stack) {
        openStack(state);
    }
    // The buttons are not touched here; they follow when the model signals a change.
    state->model->compare();
}

void addButtons(const State& state) {
    HistoryRow& row = *state->row;
    if (state->model->offersComparison()) {
        state->compare =
            makeHistoryIconButton(QStringLiteral("sparkles"), ControlColors::secondary,
                                  QStringLiteral("Mit dem On-Device-Sprachmodell vergleichen"), {}, &row);
        state->compare->setObjectName(QStringLiteral("historyRowCompare"));
        row.persistentActionsSlot()->addWidget(state->compare, 0, Qt::AlignTop);
        // The button was just made with this symbol, so the first update redraws it only if a
        // comparison is already running.
        state->shownComparing = false;
        // The state is held strongly. It owns no widget, so no ownership circle arises, and the
        // connection ends with the button or the row.
        QObject::connect(state->compare, &QToolButton::clicked, &row, [state] { compare(state); });
    }
    state->expand = makeHistoryIconButton(QStringLiteral("chevron.down.circle"), ControlColors::secondary,
                                          QStringLiteral("Alle Layer einblenden"), {}, &row);
    // HistoryRow::openFromKeyboard looks the button up by this name; changing it here alone would
    // make Return open the correction sheet instead.
    state->expand->setObjectName(QStringLiteral("historyRowExpand"));
    state->shownOpen = false;
    row.persistentActionsSlot()->addWidget(state->expand, 0, Qt::AlignTop);
    QObject::connect(state->expand, &QToolButton::clicked, &row, [state] { toggleStack(state); });
}

} // namespace

// Takes over the model, which must not be null: it becomes a child of the row and is deleted with
// it. Meant to be called once per row, since each call adds its own buttons and connections.
void installHistoryRowDepth(HistoryRow& row, HistoryRowDepthModel* model) {
    auto state = std::make_shared<DepthState>();
    state->row = &row;
    model->setParent(&row);
    state->model = model;
    state->forensicsBlocks = forensicsBlocksOn(model->scheduler());
    // The row owns its state: the connections below hold it as long as it lives.
    if (state->model->offersCorrectionSheet()) {
        QObject::connect(&row, &HistoryRow::correctionSheetRequested, &row,
                         [state](bool focusOnRating) { openCorrectionSheet(state, focusOnRating); });
    }
    // The correction sheet is connected before this point, so it works for a row without a body
    // too. If neither applies, the state ends with this function.
    if (!model->opens()) {
        return;
    }
    addButtons(state);
    // With the button as context the connection ends when the button goes, so update is not called
    // for a deleted one.
    QObject::connect(state->model.data(), &HistoryRowDepthModel::changed, state->expand,
                     [state] { update(state); });
    // Sets the visibility for the model's present state, without waiting for its first change.
    update(state);
}

} // namespace wf
