/*
 * Holds the text of a dictation result that was not pasted, picks the German title and explanation
 * for its origin and runs the copy and close callbacks. The payload stays as delivered, while
 * text_ starts as a copy of its text and takes the edits. copy() hands out text_, turns the
 * confirmation on and schedules the timer that turns it off again. The ids of timers still to fire
 * are kept in resets_, so that the destructor can cancel them.
 */
#include "UI/Components/ResultFallbackSheetModel.h"

#include <QPointer>
#include <algorithm>

namespace wf {

// Members are set up in the order of their declaration: payload_ comes before text_, so text_
// copies from the member and not from the moved-from parameter. A null scheduler is replaced by a
// QtScheduler of the model's own.
ResultFallbackSheetModel::ResultFallbackSheetModel(ResultFallbackPayload payload,
                                                   std::function<void(const QString&)> onCopy,
                                                   std::function<void()> onClose,
                                                   std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent)
    , payload_(std::move(payload))
    , onCopy_(std::move(onCopy))
    , onClose_(std::move(onClose))
    , scheduler_(scheduler ? std::move(scheduler) : std::make_shared<QtScheduler>())
    , text_(payload_.text) {}

// The scheduler is shared and can outlive the model, so the timers still waiting are cancelled
// here.
ResultFallbackSheetModel::~ResultFallbackSheetModel() {
    for (Scheduler::TimerId token : resets_) {
        scheduler_->cancel(token);
    }
}

QString ResultFallbackSheetModel::title() const {
    // There is no default case, so a compiler that checks switches over enums can name an origin
    // that is not handled here. The empty string after the switch is for a value outside the enum.
    switch (payload_.origin) {
    case ResultFallbackPayload::Origin::ownApp:
    case ResultFallbackPayload::Origin::ownWindowFocused:
        return QStringLiteral("Diktat im Wortfunk-Fenster");
    case ResultFallbackPayload::Origin::retranscribed:
        return QStringLiteral("Erneut transkribiert");
    case ResultFallbackPayload::Origin::clipboardTaken:
    case ResultFallbackPayload::Origin::clipboardRefused:
    case ResultFallbackPayload::Origin::noPasteRoute:
    case ResultFallbackPayload::Origin::keystrokeNotAllowed:
    case ResultFallbackPayload::Origin::keystrokeDeclined:
    case ResultFallbackPayload::Origin::keystrokeFailed:
    case ResultFallbackPayload::Origin::notFetched:
    case ResultFallbackPayload::Origin::targetUnnamed:
        return QStringLiteral("Nicht eingefügt");
    }
    return {};
}

QString ResultFallbackSheetModel::subtitle() const {
    // Only ownApp and noPasteRoute tell the user that the text is on the clipboard;
    // ownWindowFocused says that the clipboard is unchanged. A new text has to match what really
    // happened to the clipboard, since the user decides by it whether to copy.
    switch (payload_.origin) {
    case ResultFallbackPayload::Origin::ownApp:
        return QStringLiteral("Die aktive App hatte kein Eingabefeld. Text liegt in der Zwischenablage.");
    case ResultFallbackPayload::Origin::retranscribed:
        return QStringLiteral("Der Verlauf ist aktualisiert. Der Text wurde nicht eingefügt.");
    case ResultFallbackPayload::Origin::clipboardTaken:
        return QStringLiteral(
            "Ein anderes Programm hat die Zwischenablage belegt. Der Text wurde nicht eingefügt.");
    case ResultFallbackPayload::Origin::clipboardRefused:
        return QStringLiteral(
            "Die Arbeitsumgebung hat das Schreiben in die Zwischenablage abgelehnt. Der Text "
            "wurde nicht eingefügt.");
    case ResultFallbackPayload::Origin::noPasteRoute:
        return QStringLiteral(
            "In dieser Sitzung kann Wortfunk keine Tastendrücke an das aktive Fenster senden. "
            "Der Text liegt in der Zwischenablage.");
    case ResultFallbackPayload::Origin::keystrokeNotAllowed:
        return QStringLiteral(
            "Die Arbeitsumgebung hat Wortfunk das Senden von Tastendrücken nicht oder nicht rechtzeitig "
            "erlaubt. Der Text wurde nicht eingefügt.");
    case ResultFallbackPayload::Origin::keystrokeDeclined:
        return QStringLiteral(
            "Im Dialog „Entfernter Bildschirm“ wurde das Einfügen abgelehnt. Wortfunk fragt bis zum nächsten "
            "Start nicht wieder und zeigt Diktate hier an. Um es zu erlauben, Wortfunk neu starten und im "
            "Dialog „Fernzugriff zulassen“ einschalten. Der Text wurde nicht eingefügt.");
    case ResultFallbackPayload::Origin::keystrokeFailed:
        return QStringLiteral(
            "Der Tastendruck zum Einfügen konnte nicht gesendet werden. Der Text wurde nicht eingefügt.");
    case ResultFallbackPayload::Origin::notFetched:
        return QStringLiteral(
            "Das aktive Fenster hat den Text nicht aus der Zwischenablage abgerufen. Der Text wurde nicht "
            "eingefügt.");
    case ResultFallbackPayload::Origin::ownWindowFocused:
        return QStringLiteral(
            "Beim Einfügen war ein Fenster von Wortfunk aktiv. Der Text wurde nicht eingefügt, "
            "die Zwischenablage ist unverändert.");
    case ResultFallbackPayload::Origin::targetUnnamed:
        return QStringLiteral("Wortfunk konnte nicht feststellen, welches Fenster aktiv ist, und hat keinen "
                              "Tastendruck gesendet, "
                              "der dort etwas anderes bewirken könnte. Der Text wurde nicht eingefügt.");
    }
    return {};
}

// Sends no signal: in the sheet the change comes from the editor, which shows it already.
void ResultFallbackSheetModel::setText(const QString& text) {
    text_ = text;
}

void ResultFallbackSheetModel::copy() {
    // Calling an empty std::function throws, so a missing handler is skipped.
    if (onCopy_) {
        onCopy_(text_);
    }
    setCopiedHint(true);
    QPointer<ResultFallbackSheetModel> self(this);
    // The callback needs its own timer id, which is known only once schedule() has returned. The
    // shared cell is filled then and read when the timer fires, so the callback must not run
    // inside schedule() itself.
    auto token = std::make_shared<Scheduler::TimerId>(0);
    *token = scheduler_->schedule(copiedHintDuration, [self, token]() {
        if (!self) {
            return;
        }
        // A timer that has fired leaves the list, so resets_ holds only ids that can still be
        // cancelled. With copies at 0 s and 1 s, the reset at 2 s hides the hint and the one at 3
        // s finds it hidden already.
        std::erase(self->resets_, *token);
        self->setCopiedHint(false);
    });
    resets_.push_back(*token);
}

void ResultFallbackSheetModel::close() {
    if (onClose_) {
        onClose_();
    }
}

void ResultFallbackSheetModel::setCopiedHint(bool visible) {
    // A second copy while the hint is showing changes nothing here, so no signal goes out and the
    // sheet does not start its fade again.
    if (copiedHint_ == visible) {
        return;
    }
    // Set before the signal, so that a slot reading copiedHint() gets the new value.
    copiedHint_ = visible;
    Q_EMIT copiedHintChanged(visible);
}

} // namespace wf
