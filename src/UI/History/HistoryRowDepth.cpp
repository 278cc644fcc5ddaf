#include "UI/History/HistoryRowDepth.h"

#include "History/HistoryRowPresentation.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/HistoryLayerStack.h"
#include "UI/History/HistoryRow.h"
#include "UI/History/HistoryRowParts.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

void installHistoryRowDepth(HistoryRow& row, const HistoryRowDepthServices& services) {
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
            owner->layerStackSlot()->addWidget(stack->data());
        }
        update();
    });
    QObject::connect(row.entry().get(), &HistoryEntry::changed, expand, update);
    update();
}

} // namespace wf
