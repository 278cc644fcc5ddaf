#pragma once

#include "History/HistoryEntry.h"
#include "History/HistoryExport.h"
#include "History/LexiconSnapshot.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace wf {

class Scheduler;

// A record size as the forensic menu shows it: decimal bytes and kilobytes
// only, so a record of a megabyte still reads in KB ("512 Byte", "14 KB",
// "1234 KB").
QString forensicByteText(std::int64_t bytes);

// The confirmation's message for a level: what the record holds.
QString forensicCopyConfirmDetail(ForensicCopyDetail detail);

// The lexicon snapshot stored under a hash in the snapshot file `filePath`,
// read afresh from the file at each call; none for an empty hash, an unknown
// hash or an unreadable file.
std::function<std::optional<LexiconSnapshot>(const QString&)> lexiconSnapshotsIn(const QString& filePath);

// The last line of an opened history row: the three forensic copies of the
// record with their sizes (counted once per footer), the pending level while
// the confirmation is up, and the copied level for 1.2 s after a copy. GUI
// thread (the record is the store's).
class ForensicFooterModel : public QObject {
    Q_OBJECT

public:
    using ByteCounts = std::map<ForensicCopyDetail, std::int64_t>;
    using SnapshotLookup = std::function<std::optional<LexiconSnapshot>(const QString& hash)>;
    using Clipboard = std::function<void(const QString& text)>;

    static constexpr std::chrono::milliseconds confirmationTime{1200};

    struct Services {
        Scheduler* scheduler = nullptr;
        // Unset: no record carries a lexicon snapshot.
        SnapshotLookup lexiconSnapshot = {};
        // Puts one plain text on the clipboard (clearing it first).
        Clipboard copyText = {};
        // Unset: the current time.
        std::function<QDateTime()> clock = {};
    };

    ForensicFooterModel(std::shared_ptr<HistoryEntry> entry, Services services, QObject* parent = nullptr);

    const std::shared_ptr<HistoryEntry>& entry() const { return entry_; }
    // Only when the record holds a Layer-3 prompt (its content does not matter).
    bool showsPromptButton() const;

    // Makes the three records once and keeps their sizes; later calls do nothing.
    void computeByteCountsIfNeeded();
    const std::optional<ByteCounts>& byteCounts() const { return byteCounts_; }
    // "Komplett · …" before the count, "Komplett ≈ 14 KB" after it.
    QString menuLabel(ForensicCopyDetail detail) const;
    // "Forensik-JSON kopieren", or "Mittel kopiert" after a copy.
    QString triggerLabel() const;
    const std::optional<ForensicCopyDetail>& copiedDetail() const { return copied_; }

    // A menu pick: the level waits for the confirmation.
    void choose(ForensicCopyDetail detail);
    const std::optional<ForensicCopyDetail>& pending() const { return pending_; }
    // The confirmation's copy button: a fresh record of the pending level to
    // the clipboard; the pending level goes either way.
    void confirm();
    // "Abbrechen" or any other way the confirmation closes: nothing is copied.
    void cancel();

    // The record of a level as it would be copied now.
    QByteArray record(ForensicCopyDetail detail) const;

Q_SIGNALS:
    void changed();

private:
    std::optional<LexiconSnapshot> snapshot() const;
    QDateTime now() const;

    std::shared_ptr<HistoryEntry> entry_;
    Services services_;
    std::optional<ByteCounts> byteCounts_;
    std::optional<ForensicCopyDetail> pending_;
    std::optional<ForensicCopyDetail> copied_;
};

} // namespace wf
