/*
 * Keeps a range, a format and a privacy choice, previews what they cover and writes the export to
 * a chosen file. Preview and export both work from the same request, built anew from the current
 * state, which widens the picked instants to whole days. Saving runs in two steps: the chosen path
 * is parked, and a full-text export waits for a confirmation before it is written, while a
 * redacted one goes straight on. New records are added to the preview one at a time; other store
 * changes recompute it.
 */
#include "UI/History/HistoryExportPanelModel.h"

#include "Dictation/EngineFeedbackPresenting.h"
#include "Foundation/Paths.h"
#include "History/HistoryExporter.h"
#include "Platform/FileManagerReveal.h"
#include "UI/Components/GermanFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <utility>

namespace wf {

namespace {

constexpr std::chrono::seconds successDismiss{8};
constexpr std::chrono::seconds failureDismiss{12};

QString entries(std::int64_t count) {
    return GermanFormat::counted(count, QStringLiteral("Eintrag"), QStringLiteral("Einträge"));
}

} // namespace

HistoryExportPanelModel::HistoryExportPanelModel(HistoryRecordsPort records,
                                                 EngineFeedbackPresenting* feedback,
                                                 std::shared_ptr<HistoryExportFilePicker> picker,
                                                 std::shared_ptr<FileManagerRevealing> reveal, Clock clock,
                                                 const QTimeZone& zone, QObject* parent)
    : QObject(parent)
    , records_(std::move(records))
    , feedback_(feedback)
    , picker_(std::move(picker))
    , reveal_(std::move(reveal))
    , clock_(std::move(clock))
    , zone_(zone) {
    records_.entryAppended(this,
                           [this](const std::shared_ptr<HistoryEntry>& entry) { followAppended(entry); });
    // An append is expected to report twice, first as the new entry and then as a changed list.
    // The flag lets the second report pass once without a recount; it is cleared in any case, so
    // the next change is counted in full.
    records_.entriesChanged(this, [this] {
        if (!std::exchange(storeFollowed_, false) && initialised_) {
            recomputePreview();
        }
    });
}

// Before the first `appear()` there is no range to compare with, and that call computes the
// preview anyway.
void HistoryExportPanelModel::followAppended(const std::shared_ptr<HistoryEntry>& entry) {
    if (!initialised_) {
        return;
    }
    // Set before the range check: an entry outside the range leaves the preview right as it is, so
    // its list change needs no recount either.
    storeFollowed_ = true;
    const auto request = currentRequest();
    if (entry->timestamp() >= request.from && entry->timestamp() <= request.to) {
        ++preview_.entryCount;
        preview_.wordCount += entry->summary().wordCount;
        Q_EMIT changed();
    }
}

QDateTime HistoryExportPanelModel::now() const {
    return clock_ ? clock_() : QDateTime::currentDateTimeUtc();
}

QDateTime HistoryExportPanelModel::startOfDay(const QDateTime& instant) const {
    return instant.toTimeZone(zone_).date().startOfDay(zone_);
}

void HistoryExportPanelModel::appear() {
    if (!initialised_) {
        initialised_ = true;
        const QDateTime current = now();
        // Today counts as one of the seven days: on 10 March the range starts on 4 March.
        fromDate_ = current.toTimeZone(zone_).date().addDays(-6).startOfDay(zone_);
        toDate_ = current;
        quickRange_ = QuickRange::lastSevenDays;
    }
    recomputePreview();
}

void HistoryExportPanelModel::setFromDate(const QDateTime& date) {
    if (date != fromDate_) {
        // The quick range is dropped when the calendar day changes; another time on the same day
        // keeps it.
        if (date.toTimeZone(zone_).date() != fromDay()) {
            quickRange_.reset();
        }
        fromDate_ = date;
        recomputePreview();
    }
}

void HistoryExportPanelModel::setToDate(const QDateTime& date) {
    if (date != toDate_) {
        if (date.toTimeZone(zone_).date() != toDay()) {
            quickRange_.reset();
        }
        toDate_ = date;
        recomputePreview();
    }
}

void HistoryExportPanelModel::setFormat(HistoryExportFormat format) {
    format_ = format;
    // Full is stored as the choice here, so it remains in force after a switch back to a format
    // that can be redacted, until `setPrivacy()` changes it.
    if (!HistoryExportFormats::supportsRedacted(format)) {
        privacy_ = HistoryExportPrivacy::full;
    }
    Q_EMIT changed();
}

void HistoryExportPanelModel::setPrivacy(HistoryExportPrivacy privacy) {
    privacy_ = privacy;
    Q_EMIT changed();
}

// Writes the dates directly instead of through the setters, which would clear the quick range and
// recompute the preview for each date.
void HistoryExportPanelModel::applyQuickRange(QuickRange range) {
    const QDateTime current = now();
    const QDate today = current.toTimeZone(zone_).date();
    toDate_ = current;
    quickRange_ = range;
    switch (range) {
    case QuickRange::today:
        fromDate_ = today.startOfDay(zone_);
        break;
    case QuickRange::lastSevenDays:
        fromDate_ = today.addDays(-6).startOfDay(zone_);
        break;
    case QuickRange::lastThirtyDays:
        // Thirty days with today included: 30 March leads to 1 March.
        fromDate_ = today.addDays(-29).startOfDay(zone_);
        break;
    case QuickRange::everything:
        // The last entry is taken as the oldest, so the list has to run from newest to oldest. An
        // empty history gives today alone.
        fromDate_ =
            records_.entries().empty() ? today.startOfDay(zone_) : records_.entries().back()->timestamp();
        break;
    }
    recomputePreview();
}

HistoryExportRequest HistoryExportPanelModel::currentRequest() const {
    HistoryExportRequest request;
    request.from = startOfDay(fromDate_);
    const QDate lastDay = toDate_.toTimeZone(zone_).date();
    // One second before the next day starts, as both ends count as inside: 4 to 10 March runs from
    // 4 March 00:00:00 to 10 March 23:59:59. Going through the next day's start also fits days
    // that are not 24 hours long.
    request.to = lastDay.addDays(1).startOfDay(zone_).addSecs(-1);
    request.format = format_;
    // Checked again because `setPrivacy()` accepts redacted for every format; the request's value
    // is the one that counts for the export.
    request.privacy = HistoryExportFormats::supportsRedacted(format_) ? privacy_ : HistoryExportPrivacy::full;
    return request;
}

void HistoryExportPanelModel::recomputePreview() {
    preview_ = HistoryExporter::preview(records_.entries(), currentRequest());
    Q_EMIT changed();
}

QString HistoryExportPanelModel::previewSentence() const {
    return entries(preview_.entryCount) + QStringLiteral(" · ") +
           GermanFormat::counted(preview_.wordCount, QStringLiteral("Wort"), QStringLiteral("Wörter")) +
           QStringLiteral(" werden exportiert");
}

QString HistoryExportPanelModel::closedLabel() const {
    return entries(preview_.entryCount);
}

QString HistoryExportPanelModel::fixedPrivacyNote() const {
    return HistoryExportFormats::displayName(format_) + QStringLiteral(" exportiert immer den Endtext.");
}

void HistoryExportPanelModel::requestSave() {
    if (!picker_) {
        return;
    }
    const auto chosen = picker_->chooseSaveFile(
        QStringLiteral("Verlauf exportieren"),
        QDir(Paths::exportsDir()).filePath(HistoryExporter::suggestedFilename(format_, now())));
    // A cancelled dialog leaves an earlier pending path as it was.
    if (!chosen || chosen->isEmpty()) {
        return;
    }
    pendingSaveURL_ = *chosen;
    // Asks the request rather than `privacy_`, so a format that cannot be redacted always goes
    // through the confirmation.
    if (currentRequest().privacy == HistoryExportPrivacy::full) {
        Q_EMIT confirmationRequested();
        return;
    }
    performSave();
}

void HistoryExportPanelModel::cancelConfirmation() {
    pendingSaveURL_.reset();
}

void HistoryExportPanelModel::performSave() {
    if (!pendingSaveURL_) {
        return;
    }
    const QString path = *pendingSaveURL_;
    // Cleared before the write, so a second call finds nothing pending and a failed export starts
    // again with the file dialog.
    pendingSaveURL_.reset();
    // Entries and settings are read now, not when the file was chosen: a record added while the
    // confirmation was open can be included.
    const QByteArray bytes = HistoryExporter::exportEntries(records_.entries(), currentRequest());
    // The bytes go to a temporary file that takes the target's place on `commit()`, so a failure
    // before that leaves an existing file alone. The permissions are set between opening and
    // writing, before any text is in the file.
    QSaveFile file(path);
    QString error;
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
    } else {
        // Plain dictation text may be in it: readable by the owner only.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // A short write counts as a failure too; the unfinished file is then discarded. An empty
        // `error` is what marks success further down.
        if (file.write(bytes) != bytes.size()) {
            error = file.errorString();
            file.cancelWriting();
        } else if (!file.commit()) {
            error = file.errorString();
        }
    }
    // The export is already done at this point; without a presenter just the banner is left out.
    if (feedback_ == nullptr) {
        return;
    }
    if (!error.isEmpty()) {
        feedback_->show(QStringLiteral("Export fehlgeschlagen"), EngineBanner::Kind::error, error,
                        std::chrono::milliseconds(failureDismiss), true, std::nullopt);
        return;
    }
    std::optional<EngineBanner::Action> reveal;
    if (reveal_) {
        // The action holds its own copies of the revealer and the path, so it does not depend on
        // this model when it is clicked.
        reveal = EngineBanner::Action{QStringLiteral("Im Dateimanager anzeigen"),
                                      [revealer = reveal_, path] { revealer->reveal(path); }};
    }
    feedback_->show(QStringLiteral("Export gespeichert · ") + entries(preview_.entryCount),
                    EngineBanner::Kind::info, QFileInfo(path).fileName(),
                    std::chrono::milliseconds(successDismiss), false, reveal);
}

} // namespace wf
