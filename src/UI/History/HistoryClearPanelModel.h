#pragma once

#include "History/HistoryRecordsPort.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QTimeZone>
#include <functional>
#include <optional>

namespace wf {

class EngineFeedbackPresenting;

// The clear panel: a range (older than 7/30/90 days, up to a chosen day, or
// everything), its preview and confirmation texts, and the deletion through
// the store with its banner. Texts follow the store's list at every call.
// GUI thread only.
class HistoryClearPanelModel final : public QObject {
    Q_OBJECT

public:
    struct Mode {
        enum class Kind { days, manual, all };
        Kind kind = Kind::all;
        int days = 0;
        static Mode olderThanDays(int n) { return {Kind::days, n}; }
        static Mode manual() { return {Kind::manual, 0}; }
        static Mode all() { return {Kind::all, 0}; }
        bool operator==(const Mode&) const = default;
    };
    using Clock = std::function<QDateTime()>;

    HistoryClearPanelModel(HistoryRecordsPort records, EngineFeedbackPresenting* feedback, Clock clock = {},
                           const QTimeZone& zone = QTimeZone::systemTimeZone(), QString locale = {},
                           QObject* parent = nullptr);

    const std::optional<Mode>& selection() const { return selection_; }
    void select(std::optional<Mode> mode);
    const QDate& manualDate() const { return manualDate_; }
    // The user picked a day: selects `manual`.
    void chooseManualDate(const QDate& date);
    // The content came on screen: the first time the day gets its default
    // (30 days back, not before the oldest entry) without selecting anything.
    void appear();

    std::optional<QDateTime> effectiveCutoff() const;
    int affectedCount() const;
    // The days the picker offers.
    std::pair<QDate, QDate> pickerRange() const;
    QDate computedDefaultManualDate() const;
    QString previewText() const;
    QString confirmationTitle() const;
    QString confirmationMessage() const;
    bool canDelete() const { return affectedCount() > 0; }
    void performDelete();

Q_SIGNALS:
    void changed();

private:
    QDateTime now() const;
    QDate today() const;
    QString dateText(const QDateTime& instant) const;

    HistoryRecordsPort records_;
    EngineFeedbackPresenting* feedback_;
    Clock clock_;
    QTimeZone zone_;
    QString locale_;
    std::optional<Mode> selection_;
    QDate manualDate_;
    bool didInitManualDate_ = false;
};

} // namespace wf
