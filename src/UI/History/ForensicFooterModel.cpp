/*
 * Holds the state behind the forensic copy menu and turns one history entry into JSON at a chosen
 * level. A copy takes two steps: choose stores a pending level, then confirm exports and hands
 * over the text, or cancel drops it. The sizes in the menu come from a separate export pass that
 * runs once and is kept. Each change of state emits changed, after which the labels are to be read
 * again. The clock, clipboard, lexicon lookup and timer come in through Services, and each may be
 * unset.
 */
#include "UI/History/ForensicFooterModel.h"

#include "UI/Components/GermanFormat.h"

#include "History/LexiconSnapshotStore.h"

#include "Foundation/Scheduler.h"
#include "History/HistoryExporter.h"

#include <QPointer>
#include <cmath>

namespace wf {

// Below 1000 in size the exact count is shown, from there on rounded kilobytes: 999 gives "999
// Byte", 1000 gives "1 KB", 1499 still "1 KB" and 1500 "2 KB", since llround rounds halves away
// from zero.
QString forensicByteText(std::int64_t bytes) {
    if (bytes > -1000 && bytes < 1000) {
        return GermanFormat::count(bytes) + QStringLiteral(" Byte");
    }
    const auto kilobytes = static_cast<std::int64_t>(std::llround(static_cast<double>(bytes) / 1000.0));
    return GermanFormat::count(kilobytes) + QStringLiteral(" KB");
}

QString forensicCopyConfirmDetail(ForensicCopyDetail detail) {
    // The closing reminder about plain text on the clipboard is shared, so the three levels differ
    // only in their list of contents.
    const QString closing =
        QStringLiteral("\n\nInhalt liegt anschließend im Klartext in deiner Zwischenablage — vor dem "
                       "Weiterleiten kurz prüfen.");
    switch (detail) {
    case ForensicCopyDetail::full:
        return QStringLiteral("Kopiert wird die vollständige Forensik dieses Diktats als JSON:\n"
                              "• Klartexte: Roh-Text, geglätteter Text, Vergleichs-Varianten des "
                              "On-Device-Sprachmodells, "
                              "Korrektur und Kommentare, finalPrompt\n"
                              "• Metadaten: App, Engine, Sampling-Parameter, Build-Repro, sessionId\n"
                              "• Lexikon: Treffer dieses Diktats + kompletter Wörterbuch-Stand zum "
                              "Zeitpunkt der Aufnahme") +
               closing;
    case ForensicCopyDetail::medium:
        return QStringLiteral("Kopiert wird die mittlere Stufe als JSON:\n"
                              "• Klartexte: Roh-Text, geglätteter Text, Sub-Layer-Output, Layer-3-Output, "
                              "Korrektur und Kommentare\n"
                              "• Layer-2-/3-Diagnose-Felder") +
               closing;
    case ForensicCopyDetail::shortForm:
        return QStringLiteral("Kopiert wird die schlanke Stufe als JSON:\n"
                              "• Klartexte: Roh-Text, geglätteter Text, ggf. deine Korrektur\n"
                              "• Knappe Meta-Infos") +
               closing;
    }
    return {};
}

std::function<std::optional<LexiconSnapshot>(const QString&)> lexiconSnapshotsIn(const QString& filePath) {
    // The path is captured by value, so the returned function stays usable after the caller's
    // string is gone. An empty hash or path is answered without touching the file.
    return [filePath](const QString& hash) -> std::optional<LexiconSnapshot> {
        if (hash.isEmpty() || filePath.isEmpty()) {
            return std::nullopt;
        }
        return LexiconSnapshotStore::loadOrSeed(filePath).snapshot(hash);
    };
}

ForensicFooterModel::ForensicFooterModel(std::shared_ptr<HistoryEntry> entry, Services services,
                                         QObject* parent)
    : QObject(parent)
    , entry_(std::move(entry))
    , services_(std::move(services)) {}

bool ForensicFooterModel::showsPromptButton() const {
    return entry_->stored().smoothingPromptCipher.has_value();
}

// Gives no snapshot when the entry has no hash, the hash is empty or no lookup is set, so the
// lookup is never called with an empty hash.
std::optional<LexiconSnapshot> ForensicFooterModel::snapshot() const {
    const std::optional<QString>& hash = entry_->stored().lexiconHash;
    if (!hash || hash->isEmpty() || !services_.lexiconSnapshot) {
        return std::nullopt;
    }
    return services_.lexiconSnapshot(*hash);
}

QDateTime ForensicFooterModel::now() const {
    return services_.clock ? services_.clock() : QDateTime::currentDateTimeUtc();
}

QByteArray ForensicFooterModel::record(ForensicCopyDetail detail) const {
    // The lookup runs for the full level alone; the other two levels are exported without a
    // lexicon.
    const std::optional<LexiconSnapshot> lexicon =
        detail == ForensicCopyDetail::full ? snapshot() : std::nullopt;
    return HistoryExporter::exportSingleEntryJSON(*entry_, lexicon, detail, now());
}

void ForensicFooterModel::computeByteCountsIfNeeded() {
    if (byteCounts_) {
        return;
    }
    // Lexicon and time are fetched once and shared, so the three sizes describe the same moment
    // and the lookup runs a single time. confirm makes a new record later, whose size may differ
    // from the one shown.
    const std::optional<LexiconSnapshot> lexicon = snapshot();
    const QDateTime at = now();
    ByteCounts counts;
    for (const ForensicCopyDetail detail : ForensicCopyDetails::all()) {
        const auto bytes = HistoryExporter::exportSingleEntryJSON(
            *entry_, detail == ForensicCopyDetail::full ? lexicon : std::nullopt, detail, at);
        counts[detail] = bytes.size();
    }
    // Stored before the signal, because listeners answer it by calling menuLabel, which reads
    // byteCounts_. A filled value also makes the next call return early.
    byteCounts_ = std::move(counts);
    Q_EMIT changed();
}

QString ForensicFooterModel::menuLabel(ForensicCopyDetail detail) const {
    const QString name = ForensicCopyDetails::displayName(detail);
    if (byteCounts_) {
        if (const auto it = byteCounts_->find(detail); it != byteCounts_->end()) {
            return name + QStringLiteral(" ≈ ") + forensicByteText(it->second);
        }
    }
    return name + QStringLiteral(" · …");
}

QString ForensicFooterModel::triggerLabel() const {
    if (copied_) {
        return ForensicCopyDetails::displayName(*copied_) + QStringLiteral(" kopiert");
    }
    return QStringLiteral("Forensik-JSON kopieren");
}

void ForensicFooterModel::choose(ForensicCopyDetail detail) {
    // A second pick before an answer simply replaces the first. A level still shown as copied is
    // left alone.
    pending_ = detail;
    Q_EMIT changed();
}

void ForensicFooterModel::confirm() {
    if (!pending_) {
        return;
    }
    const ForensicCopyDetail detail = *pending_;
    // Cleared before the export and the clipboard call, so a second confirm finds nothing pending
    // and cannot copy twice.
    pending_.reset();
    const QByteArray bytes = record(detail);
    if (services_.copyText) {
        services_.copyText(QString::fromUtf8(bytes));
    }
    copied_ = detail;
    // Without a scheduler the copied label has no end time and stays until a later copy replaces
    // it.
    if (services_.scheduler != nullptr) {
        // The timer is not cancelled when this object dies, so the callback checks a QPointer
        // instead of trusting a raw this.
        QPointer<ForensicFooterModel> self(this);
        services_.scheduler->schedule(confirmationTime, [self, detail] {
            // A timer clears only the level it was started for. With full copied at 0 s and medium
            // at 0.5 s, the timer at 1.2 s finds medium and does nothing; the one at 1.7 s clears
            // it.
            if (self && self->copied_ == detail) {
                self->copied_.reset();
                Q_EMIT self->changed();
            }
        });
    }
    Q_EMIT changed();
}

void ForensicFooterModel::cancel() {
    if (!pending_) {
        return;
    }
    pending_.reset();
    Q_EMIT changed();
}

} // namespace wf
