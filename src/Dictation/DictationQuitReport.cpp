#include "Dictation/DictationQuitReport.h"

#include <QStringList>

namespace wf {

namespace {

// "1 Diktat", "2 Diktate".
QString dictations(int count) {
    return count == 1 ? QStringLiteral("1 Diktat") : QStringLiteral("%1 Diktate").arg(count);
}

} // namespace

int DictationQuitReport::lostCount() const {
    return static_cast<int>(lost.size()) + stillWriting + (releaseUnqueued ? 1 : 0);
}

QString DictationQuitReport::lostReasons() const {
    QStringList reasons;
    const auto add = [&reasons](const QString& reason) {
        if (!reasons.contains(reason)) {
            reasons.append(reason);
        }
    };
    for (const auto failure : lost) {
        add(PendingAudioStore::reasonText(failure));
    }
    if (const int late = stillWriting + (releaseUnqueued ? 1 : 0); late > 0) {
        add(late == 1 ? QStringLiteral("Aufnahme nicht rechtzeitig gesichert")
                      : QStringLiteral("Aufnahmen nicht rechtzeitig gesichert"));
    }
    return reasons.join(QStringLiteral(", "));
}

QString DictationQuitReport::logLine(std::chrono::milliseconds bound) const {
    QStringList reasons;
    for (const auto failure : lost) {
        const QString reason = PendingAudioStore::reasonLogText(failure);
        if (!reasons.contains(reason)) {
            reasons.append(reason);
        }
    }
    if (stillWriting > 0 || releaseUnqueued) {
        reasons.append(QStringLiteral("not written in time"));
    }
    QString line = QStringLiteral("quit: %1 dictation run(s) still in flight after %2 ms; kept %3 (listed in "
                                  "the history at the next start), lost %4")
                       .arg(inFlight)
                       .arg(bound.count())
                       .arg(kept)
                       .arg(lostCount());
    if (!reasons.isEmpty()) {
        line += QStringLiteral(" (") + reasons.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return line;
}

QString DictationQuitReport::userText() const {
    QStringList told;
    if (kept > 0) {
        told.append(dictations(kept) +
                    (kept == 1 ? QStringLiteral(" wurde beim Beenden abgebrochen. Die Aufnahme steht")
                               : QStringLiteral(" wurden beim Beenden abgebrochen. Die Aufnahmen stehen")) +
                    QStringLiteral(" beim nächsten Start im Verlauf und ") +
                    (kept == 1 ? QStringLiteral("kann") : QStringLiteral("können")) +
                    QStringLiteral(" erneut transkribiert werden."));
    }
    if (const int count = lostCount(); count > 0) {
        told.append(dictations(count) + (count == 1 ? QStringLiteral(" ging") : QStringLiteral(" gingen")) +
                    QStringLiteral(" beim Beenden verloren: ") + lostReasons() + QLatin1Char('.'));
    }
    if (notPastedChordHeld == 1) {
        told.append(
            QStringLiteral("Ein Diktat wurde beim Beenden nicht eingefügt, weil das Tastenkürzel noch "
                           "gedrückt war. Der Text steht im Verlauf."));
    } else if (notPastedChordHeld > 1) {
        told.append(dictations(notPastedChordHeld) +
                    QStringLiteral(" wurden beim Beenden nicht eingefügt, weil das Tastenkürzel noch "
                                   "gedrückt war. Die Texte stehen im Verlauf."));
    } else if (pasteUnfinished) {
        told.append(
            QStringLiteral("Ein Diktat wurde beim Beenden nicht mehr eingefügt. Der Text steht im Verlauf."));
    }
    return told.join(QLatin1Char(' '));
}

QString DictationQuitReport::title() {
    return QStringLiteral("Wortfunk wurde beendet");
}

} // namespace wf
