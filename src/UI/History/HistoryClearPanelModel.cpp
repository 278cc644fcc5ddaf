/*
 * Turns a chosen range into a cutoff instant and derives the count, the texts and the deletion
 * from it. Nothing derived is stored: each query works from the selection, the clock and the
 * current record list, and `changed` tells the view to ask again. "Everything" has no cutoff, just
 * like no selection, so code that uses the cutoff tells the two apart by the selection. A
 * successful deletion clears the selection; a failed one keeps it.
 */
#include "UI/History/HistoryClearPanelModel.h"

#include "Dictation/EngineFeedbackPresenting.h"
#include "UI/Components/GermanFormat.h"
#include "UI/History/HistoryRowTexts.h"

namespace wf {

namespace {

constexpr std::chrono::seconds successDismiss{4};
constexpr std::chrono::seconds failureDismiss{12};

QString counted(qint64 count) {
    return GermanFormat::counted(count, QStringLiteral("Eintrag"), QStringLiteral("Einträge"));
}

const QString caution =
    QStringLiteral("Diese Aktion kann nicht rückgängig gemacht werden. Verschlüsselte Texte "
                   "werden mitgelöscht; das Schlüsselmaterial im Schlüsselbund bleibt "
                   "unverändert.");

} // namespace

// `manualDate_` is computed through `now()` and `zone_`, so `clock_` and `zone_` have to stay
// declared before it in the class.
HistoryClearPanelModel::HistoryClearPanelModel(HistoryRecordsPort records, EngineFeedbackPresenting* feedback,
                                               Clock clock, const QTimeZone& zone, QString locale,
                                               QObject* parent)
    : QObject(parent)
    , records_(std::move(records))
    , feedback_(feedback)
    , clock_(std::move(clock))
    , zone_(zone)
    , locale_(std::move(locale))
    , manualDate_(now().toTimeZone(zone_).date()) {
    records_.entriesChanged(this, [this] { Q_EMIT changed(); });
}

// Without an injected clock the system time is used.
QDateTime HistoryClearPanelModel::now() const {
    return clock_ ? clock_() : QDateTime::currentDateTimeUtc();
}

QDate HistoryClearPanelModel::today() const {
    return now().toTimeZone(zone_).date();
}

QString HistoryClearPanelModel::dateText(const QDateTime& instant) const {
    return HistoryDateTexts::format(instant, HistoryDateTexts::Style::medium, std::nullopt, zone_, locale_);
}

void HistoryClearPanelModel::select(std::optional<Mode> mode) {
    selection_ = mode;
    Q_EMIT changed();
}

void HistoryClearPanelModel::chooseManualDate(const QDate& date) {
    manualDate_ = date;
    selection_ = Mode::manual();
    Q_EMIT changed();
}

// The flag makes this a one-time step: when the panel is shown again, the day picked meanwhile
// stays.
void HistoryClearPanelModel::appear() {
    if (!didInitManualDate_) {
        didInitManualDate_ = true;
        manualDate_ = computedDefaultManualDate();
        Q_EMIT changed();
    }
}

std::optional<QDateTime> HistoryClearPanelModel::effectiveCutoff() const {
    if (!selection_) {
        return std::nullopt;
    }
    switch (selection_->kind) {
    case Mode::Kind::all:
        return std::nullopt;
    case Mode::Kind::days:
        // Counted in calendar days of the panel's zone: on 10 March, 7 days give 3 March at its
        // start, whatever the time of day.
        return today().addDays(-selection_->days).startOfDay(zone_);
    case Mode::Kind::manual:
        // The start of the following day, so that the picked day lies before the cutoff in full: 5
        // March gives 6 March, 00:00.
        return manualDate_.addDays(1).startOfDay(zone_);
    }
    return std::nullopt;
}

// "Everything" is counted from the list itself, a range by the store for the cutoff. The result
// also decides whether deletion is offered.
int HistoryClearPanelModel::affectedCount() const {
    if (!selection_) {
        return 0;
    }
    if (selection_->kind == Mode::Kind::all) {
        return static_cast<int>(records_.entries().size());
    }
    const auto cutoff = effectiveCutoff();
    return cutoff ? records_.entryCount(*cutoff) : 0;
}

std::pair<QDate, QDate> HistoryClearPanelModel::pickerRange() const {
    if (records_.entries().empty()) {
        return {QDate(1, 1, 1), today()};
    }
    // Takes the last entry as the oldest, which relies on the list running from newest to oldest.
    const QDate oldest = records_.entries().back()->timestamp().toTimeZone(zone_).date();
    // An oldest entry dated after today would turn the range round; the end is then moved up to
    // that day.
    return {oldest, std::max(today(), oldest)};
}

// The later of two days: on 31 March, 30 days back is 1 March, but with an oldest entry of 20
// March the result is 20 March.
QDate HistoryClearPanelModel::computedDefaultManualDate() const {
    const QDate monthAgo = today().addDays(-30);
    if (records_.entries().empty()) {
        return monthAgo;
    }
    return std::max(monthAgo, records_.entries().back()->timestamp().toTimeZone(zone_).date());
}

QString HistoryClearPanelModel::previewText() const {
    if (!selection_) {
        return QStringLiteral("Wähle einen Zeitraum, um Einträge zu löschen.");
    }
    if (selection_->kind == Mode::Kind::all) {
        if (records_.entries().empty()) {
            return QStringLiteral("Verlauf ist bereits leer.");
        }
        return QStringLiteral("Kompletter Verlauf wird gelöscht (%1).").arg(counted(affectedCount()));
    }
    const auto cutoff = effectiveCutoff();
    if (!cutoff) {
        return {};
    }
    const int count = affectedCount();
    if (count == 0) {
        return QStringLiteral("Keine Einträge im gewählten Zeitraum.");
    }
    // The date shown is the cutoff, not the picked day: picking 5 March reads as older than 6
    // March.
    return QStringLiteral("%1 älter als %2 werden gelöscht.").arg(counted(count), dateText(*cutoff));
}

QString HistoryClearPanelModel::confirmationTitle() const {
    if (selection_ && selection_->kind == Mode::Kind::all) {
        return QStringLiteral("Kompletten Verlauf löschen?");
    }
    return counted(affectedCount()) + QStringLiteral(" permanent löschen?");
}

QString HistoryClearPanelModel::confirmationMessage() const {
    if (selection_ && selection_->kind == Mode::Kind::all) {
        return QStringLiteral("Inklusive Statistiken und aller Bezugs-Apps. ") + caution;
    }
    const auto cutoff = effectiveCutoff();
    if (!cutoff) {
        return caution;
    }
    return QStringLiteral("Älter als %1. ").arg(dateText(*cutoff)) + caution;
}

// The cutoff is worked out again here, from the clock at the moment of deletion, not carried over
// from the preview.
void HistoryClearPanelModel::performDelete() {
    if (!selection_) {
        return;
    }
    const auto cutoff = effectiveCutoff();
    const bool all = selection_->kind == Mode::Kind::all;
    // Past this check a missing cutoff can mean "everything" alone, so the dereference below is
    // reached with a value.
    if (!all && !cutoff) {
        return;
    }
    const std::expected<int, HistoryDatabaseError> deleted =
        all ? records_.deleteAllEntries() : records_.deleteEntries(*cutoff);
    if (!deleted) {
        if (feedback_ != nullptr) {
            feedback_->show(QStringLiteral("Löschen fehlgeschlagen"), EngineBanner::Kind::error,
                            deleted.error().description(), std::chrono::milliseconds(failureDismiss), true,
                            std::nullopt);
        }
        // Returns with the selection untouched, so the same deletion can be tried again.
        return;
    }
    selection_.reset();
    Q_EMIT changed();
    if (feedback_ != nullptr) {
        // The number is the one the store reports for the deletion, not the earlier preview count.
        feedback_->show(counted(*deleted) + QStringLiteral(" gelöscht"), EngineBanner::Kind::info,
                        std::nullopt, std::chrono::milliseconds(successDismiss), false, std::nullopt);
    }
}

} // namespace wf
