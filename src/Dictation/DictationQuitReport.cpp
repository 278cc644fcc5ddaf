/*
 * Counts and words what a quit leaves of its dictations. The tallies in the report are turned into
 * an English log line and into German notices for three moments: during the wait, at the end of
 * the quit and at the next start. The last two share one builder, `sentences`, and differ in the
 * words for time and place that they pass to it. The methods read the fields without changing
 * them, so the caller fills the report first and may then ask for the texts in any order.
 */
#include "Dictation/DictationQuitReport.h"

#include <QStringList>

#include <algorithm>

namespace wf {

namespace {

// "1 Diktat", "2 Diktate".
QString dictations(int count) {
    // Zero would give the plural "0 Diktate"; the callers here ask for a count of at least one.
    return count == 1 ? QStringLiteral("1 Diktat") : QStringLiteral("%1 Diktate").arg(count);
}

} // namespace

// Adds three separate groups: recordings with a known failure, those still being written and a
// release not yet queued. With two entries in `lost`, one recording still being written and an
// unqueued release, the answer is 2 + 1 + 1 = 4. Whoever fills the report must put a recording in
// one group only, or it is counted twice.
int DictationQuitReport::lostCount() const {
    return static_cast<int>(lost.size()) + stillWriting + (releaseUnqueued ? 1 : 0);
}

// Gives each reason once, in the order it first occurs, so three recordings that failed for the
// same cause yield a single phrase.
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
    // Recordings that ran out of time have no entry in `lost`, so their reason is added here. One
    // still being written plus an unqueued release makes `late` 2 and takes the plural wording.
    if (const int late = stillWriting + (releaseUnqueued ? 1 : 0); late > 0) {
        add(late == 1 ? QStringLiteral("Aufnahme nicht rechtzeitig gesichert")
                      : QStringLiteral("Aufnahmen nicht rechtzeitig gesichert"));
    }
    return reasons.join(QStringLiteral(", "));
}

// The recordings lost in flight and those lost after ending without a text are told apart here,
// while the reasons are gathered for both together.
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
    const QString why =
        reasons.isEmpty() ? QString() : QStringLiteral(" (") + reasons.join(QStringLiteral(", ")) + u')';
    // `lostCount` also covers the runs that ended inside the wait, which are not in flight. With
    // three lost and `discardsLost` 1, two are reported as lost in flight and the third in the
    // part after the semicolon.
    const int lostInFlight = lostCount() - discardsLost;
    QString line = QStringLiteral("quit: %1 dictation run(s) still in flight after %2 ms; kept %3 (listed in "
                                  "the history at the next start), lost %4")
                       .arg(inFlight)
                       .arg(bound.count())
                       .arg(kept)
                       .arg(lostInFlight);
    if (lostInFlight > 0) {
        line += why;
    }
    if (withoutRecording > 0) {
        line +=
            QStringLiteral(", %1 with no recording of their own (re-transcriptions, or too short to keep)")
                .arg(withoutRecording);
    }
    if (const int ended = discardsKept + discardsLost; ended > 0) {
        line +=
            QStringLiteral("; %1 ended inside the wait without a text: kept %2 for re-transcription at the "
                           "next start, lost %3")
                .arg(ended)
                .arg(discardsKept)
                .arg(discardsLost);
        // The reasons appear once in the line: after the losses in flight when there are any,
        // otherwise here, after the discarded ones.
        if (lostInFlight == 0 && discardsLost > 0) {
            line += why;
        }
    }
    return line;
}

namespace {

// The recordings that stay: "Die Aufnahme steht beim nächsten Start im
// Verlauf und kann erneut transkribiert werden."
QString recordingsStay(int count, const QString& where) {
    // `where` follows the verb directly, so a place that isn't empty must bring its own leading
    // space.
    return (count == 1 ? QStringLiteral(" Die Aufnahme steht") : QStringLiteral(" Die Aufnahmen stehen")) +
           where + QStringLiteral(" im Verlauf und ") +
           (count == 1 ? QStringLiteral("kann") : QStringLiteral("können")) +
           QStringLiteral(" erneut transkribiert werden.");
}

// The notice's sentences; `when` is "beim Beenden" or "beim letzten Beenden",
// `where` the place of the kept recordings in time (" beim nächsten Start"
// or nothing).
QStringList sentences(const DictationQuitReport& report, const QString& when, const QString& where) {
    // A count of zero adds no sentence, so a report with nothing to tell gives an empty list, and
    // joining it an empty text.
    QStringList told;
    if (const int kept = report.kept; kept > 0) {
        told.append(dictations(kept) + (kept == 1 ? QStringLiteral(" wurde ") : QStringLiteral(" wurden ")) +
                    when + QStringLiteral(" abgebrochen.") + recordingsStay(kept, where));
    }
    if (const int failed = report.discardsKept; failed > 0) {
        told.append(dictations(failed) +
                    (failed == 1 ? QStringLiteral(" lieferte ") : QStringLiteral(" lieferten ")) + when +
                    QStringLiteral(" keinen Text.") + recordingsStay(failed, where));
    }
    if (const int count = report.lostCount(); count > 0) {
        told.append(dictations(count) + (count == 1 ? QStringLiteral(" ging ") : QStringLiteral(" gingen ")) +
                    when + QStringLiteral(" verloren: ") + report.lostReasons() + QLatin1Char('.'));
    }
    // One dictation is written out as "Ein Diktat" and more as a number. The unfinished paste
    // comes last in this chain, so it is told only when no text was held back by the chord's keys.
    if (report.notPastedChordHeld == 1) {
        told.append(QStringLiteral("Ein Diktat wurde ") + when +
                    QStringLiteral(" nicht eingefügt, weil das Tastenkürzel noch gedrückt war. Der Text "
                                   "steht im Verlauf."));
    } else if (report.notPastedChordHeld > 1) {
        told.append(dictations(report.notPastedChordHeld) + QStringLiteral(" wurden ") + when +
                    QStringLiteral(" nicht eingefügt, weil das Tastenkürzel noch gedrückt war. Die Texte "
                                   "stehen im Verlauf."));
    } else if (report.pasteUnfinished) {
        told.append(QStringLiteral("Ein Diktat wurde ") + when +
                    QStringLiteral(" nicht mehr eingefügt. Der Text steht im Verlauf."));
    }
    return told;
}

} // namespace

QString DictationQuitReport::userText() const {
    return sentences(*this, QStringLiteral("beim Beenden"), QStringLiteral(" beim nächsten Start"))
        .join(QLatin1Char(' '));
}

// The recordings are already in the history when this is shown, so no place in time is passed:
// "Die Aufnahme steht im Verlauf …".
QString DictationQuitReport::nextStartText() const {
    return sentences(*this, QStringLiteral("beim letzten Beenden"), QString()).join(QLatin1Char(' '));
}

QString DictationQuitReport::waitingText(std::chrono::milliseconds left) const {
    // Adding 999 ms before the cut to seconds rounds up: 4200 ms becomes 5199 and shows 5 s, while
    // 4000 ms becomes 4999 and stays 4 s. The lower limit of 1 keeps "0 s" off the screen when the
    // time has just run out.
    const auto wholeSeconds = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::seconds>(left + std::chrono::milliseconds(999)).count());
    // The wait can also go on for a paste or a write with no run in flight; the text then still
    // speaks of one dictation.
    const int running = std::max(inFlight, 1);
    QString text = (running == 1 ? QStringLiteral("1 Diktat läuft noch")
                                 : QStringLiteral("%1 Diktate laufen noch").arg(running)) +
                   QStringLiteral(". Wortfunk wartet höchstens %1\u00a0s darauf.").arg(wholeSeconds);
    if (kept == 1) {
        text += QStringLiteral(" Was bis dahin nicht fertig ist, wird abgebrochen; die Aufnahme steht beim "
                               "nächsten Start im Verlauf und kann erneut transkribiert werden.");
    } else if (kept > 1) {
        text += QStringLiteral(" Was bis dahin nicht fertig ist, wird abgebrochen; die Aufnahmen stehen beim "
                               "nächsten Start im Verlauf und können erneut transkribiert werden.");
    }
    // Looks at `lost` alone, not at `lostCount`: a recording still being written may yet be kept
    // while the wait goes on.
    if (!lost.empty()) {
        const int count = static_cast<int>(lost.size());
        QStringList reasons;
        for (const auto failure : lost) {
            if (const QString reason = PendingAudioStore::reasonText(failure); !reasons.contains(reason)) {
                reasons.append(reason);
            }
        }
        text += QLatin1Char(' ') + dictations(count) +
                (count == 1 ? QStringLiteral(" kann nicht aufbewahrt werden: ")
                            : QStringLiteral(" können nicht aufbewahrt werden: ")) +
                reasons.join(QStringLiteral(", ")) + QLatin1Char('.');
    }
    return text;
}

QString DictationQuitReport::title() {
    return QStringLiteral("Wortfunk wurde beendet");
}

} // namespace wf
