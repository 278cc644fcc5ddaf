#include "UI/History/HistoryRowDepth.h"

#include "History/HistoryRowPresentation.h"
#include "History/HistoryStore.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/CorrectionSheet.h"
#include "UI/History/HistoryLayerStack.h"
#include "UI/History/HistoryRow.h"
#include "UI/History/HistoryRowParts.h"
#include "UI/History/PromptForensicsSheet.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

void openCorrectionSheet(HistoryRow& row, bool focusOnRating, const HistoryRowDepthServices& services) {
    if (focusOnRating && services.ratingSession->isSuppressed()) {
        return;
    }
    const HistoryEntry& entry = *row.entry();
    const QString processed = entry.processedText();
    CorrectionSheetInput input{entry.userCorrection().value_or(processed),
                               processed,
                               entry.correctionComment(),
                               entry.stored().rating,
                               entry.ratingComment(),
                               focusOnRating};
    HistoryStore* store = services.store;
    const QUuid id = entry.id();
    CorrectionSheetActions actions{
        [store, id](const std::optional<QString>& correction, const std::optional<QString>& comment) {
            store->updateUserCorrection(id, correction, comment);
        },
        [store, id](std::optional<std::int64_t> rating, const std::optional<QString>& note) {
            store->updateRating(id, rating, note);
        },
        [store, id] { store->updateUserCorrection(id, std::nullopt, std::nullopt); },
        [store, id] { store->updateRating(id, std::nullopt, std::nullopt); },
    };
    auto* sheet = new CorrectionSheet(std::move(input), std::move(actions), *services.ratingSession,
                                      services.defaults, row.window());
    sheet->setObjectName(QStringLiteral("correctionSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    if (services.lexiconNudge && services.nudgeSession != nullptr) {
        sheet->setLexiconNudge(*services.lexiconNudge, *services.nudgeSession);
    }
    sheet->open();
}

} // namespace

void installHistoryRowDepth(HistoryRow& row, const HistoryRowDepthServices& services) {
    if (services.store != nullptr && services.ratingSession != nullptr) {
        QObject::connect(
            &row, &HistoryRow::correctionSheetRequested, &row,
            [&row, services](bool focusOnRating) { openCorrectionSheet(row, focusOnRating, services); });
    }
    if (services.layerSettings == nullptr) {
        return;
    }
    auto* expand = makeHistoryIconButton(QStringLiteral("chevron.down.circle"), ControlColors::secondary,
                                         QStringLiteral("Alle Layer einblenden"), {}, &row);
    expand->setObjectName(QStringLiteral("historyRowExpand"));
    row.persistentActionsSlot()->addWidget(expand, 0, Qt::AlignTop);
    auto stack = std::make_shared<QPointer<HistoryLayerStack>>();
    HistoryLayerViewSettings* settings = services.layerSettings;
    const auto fmIsReady = services.fmIsReady;
    QPointer<HistoryRow> owner(&row);
    const auto update = [owner, expand, stack, fmIsReady] {
        if (!owner) {
            return;
        }
        const bool ready = fmIsReady ? fmIsReady() : false;
        const bool open = !stack->isNull();
        expand->setVisible(HistoryRowDecisions::hasExpandableContent(*owner->entry(), ready) || open);
        setHistoryButtonSymbol(
            expand, open ? QStringLiteral("chevron.up.circle") : QStringLiteral("chevron.down.circle"),
            ControlColors::secondary);
        expand->setToolTip(open ? QStringLiteral("Alle Layer ausblenden")
                                : QStringLiteral("Alle Layer einblenden"));
        expand->setAccessibleName(expand->toolTip());
        if (open) {
            (*stack)->refresh();
        }
    };
    QObject::connect(expand, &QToolButton::clicked, &row, [owner, stack, settings, update] {
        if (!owner) {
            return;
        }
        if (*stack) {
            delete stack->data();
        } else {
            *stack = new HistoryLayerStack(owner->entry(), *settings, owner);
            QObject::connect(stack->data(), &HistoryLayerStack::promptForensicsRequested, owner,
                             [owner] { openPromptForensicsSheet(owner->entry(), owner->window()); });
            owner->layerStackSlot()->addWidget(stack->data());
        }
        update();
    });
    QObject::connect(row.entry().get(), &HistoryEntry::changed, expand, update);
    update();
}

} // namespace wf
