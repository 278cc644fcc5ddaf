#pragma once

#include "History/HistoryExport.h"
#include "History/HistoryRecordsPort.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <optional>

namespace wf {

class EngineFeedbackPresenting;
class FileManagerRevealing;

// Asks the user where an export goes (the desktop's save dialog in the
// product, a fixed answer in tests). `suggestedPath` is the file's suggested
// name in the application's exports folder. None: cancelled.
class HistoryExportFilePicker {
public:
    virtual ~HistoryExportFilePicker() = default;
    virtual std::optional<QString> chooseSaveFile(const QString& title, const QString& suggestedPath) = 0;
};

// The export panel: a range of days, a format and a privacy choice, the
// preview of what goes out, and the save dialogue (picker, confirmation for
// plain text, atomic owner-only write, banner). GUI thread only.
class HistoryExportPanelModel final : public QObject {
    Q_OBJECT

public:
    enum class QuickRange { today, lastSevenDays, lastThirtyDays, everything };
    using Clock = std::function<QDateTime()>;

    HistoryExportPanelModel(HistoryRecordsPort records, EngineFeedbackPresenting* feedback,
                            std::shared_ptr<HistoryExportFilePicker> picker,
                            std::shared_ptr<FileManagerRevealing> reveal, Clock clock = {},
                            const QTimeZone& zone = QTimeZone::systemTimeZone(), QObject* parent = nullptr);

    // The panel came on screen: the first time sets the last seven days; the
    // preview is computed every time.
    void appear();

    const QDateTime& fromDate() const { return fromDate_; }
    const QDateTime& toDate() const { return toDate_; }
    HistoryExportFormat format() const { return format_; }
    HistoryExportPrivacy privacy() const { return privacy_; }
    const HistoryExportPreview& preview() const { return preview_; }
    void setFromDate(const QDateTime& date);
    void setToDate(const QDateTime& date);
    // CSV and text force the plain-text export.
    void setFormat(HistoryExportFormat format);
    void setPrivacy(HistoryExportPrivacy privacy);
    void applyQuickRange(QuickRange range);
    // The quick range the picked days came from: the last seven days at
    // first, the one chosen since; none once a day was picked by hand.
    std::optional<QuickRange> quickRange() const { return quickRange_; }
    // The picked days in the panel's time zone.
    QDate fromDay() const { return fromDate_.toTimeZone(zone_).date(); }
    QDate toDay() const { return toDate_.toTimeZone(zone_).date(); }
    void setFromDay(const QDate& day) { setFromDate(day.startOfDay(zone_)); }
    void setToDay(const QDate& day) { setToDate(day.startOfDay(zone_)); }

    HistoryExportRequest currentRequest() const;
    // "3 Einträge · 1 Wort werden exportiert".
    QString previewSentence() const;
    // "12 Einträge" beside the closed panel's title.
    QString closedLabel() const;
    // "CSV exportiert immer den Endtext." for formats without a choice.
    QString fixedPrivacyNote() const;
    bool showsPrivacyBanner() const { return privacy_ == HistoryExportPrivacy::full; }
    bool canSave() const { return preview_.entryCount > 0; }

    // The save button: asks for a file; a plain-text export then waits for
    // `performSave` through the confirmation (`confirmationRequested`).
    void requestSave();
    void performSave();
    void cancelConfirmation();
    bool hasPendingSave() const { return pendingSaveURL_.has_value(); }

Q_SIGNALS:
    void changed();
    void confirmationRequested();

private:
    void recomputePreview();
    // A new record counts in the preview when it is in the range.
    void followAppended(const std::shared_ptr<HistoryEntry>& entry);
    QDateTime now() const;
    QDateTime startOfDay(const QDateTime& instant) const;

    HistoryRecordsPort records_;
    EngineFeedbackPresenting* feedback_;
    std::shared_ptr<HistoryExportFilePicker> picker_;
    std::shared_ptr<FileManagerRevealing> reveal_;
    Clock clock_;
    QTimeZone zone_;
    bool initialised_ = false;
    QDateTime fromDate_;
    QDateTime toDate_;
    std::optional<QuickRange> quickRange_;
    HistoryExportFormat format_ = HistoryExportFormat::json;
    HistoryExportPrivacy privacy_ = HistoryExportPrivacy::redacted;
    HistoryExportPreview preview_;
    // The store's next `entriesChanged` was counted in already.
    bool storeFollowed_ = false;
    std::optional<QString> pendingSaveURL_;
};

} // namespace wf
