#pragma once

#include "History/HistorySqlValue.h"
#include "History/SmoothingVariant.h"
#include "Lexicon/LexiconHits.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace wf {

class HistoryCrypto;

// Which key sealed a record's texts, and so whether a text that does not open
// now ever will: the history's field key (it opens once that key is loaded),
// a per-run key (it died with its run: never), or a per-run key while the
// texts wait beside the run's kept recording, sealed with the standby key
// (a start that reads that recording puts them back).
enum class HistoryTextKey { history, run, standby };

using HistoryMetadata = std::map<QString, QString>;
// The columns of one row, read by their index in `HistoryEntryFields::columnNames()`.
using HistorySqlColumns = std::function<HistorySqlValue(int)>;

// The properties of one dictation record that are stored as the run gives
// them: the record keeps them and the pipeline hands them to the record's
// constructor, so both are described here once.
struct HistoryEntryRunFields {
    QUuid id = QUuid::createUuid();
    QDateTime timestamp = QDateTime::currentDateTimeUtc();
    std::optional<QString> targetAppBundleID;
    std::optional<QString> targetAppName;
    double audioDurationSec = 0;
    std::int64_t processingMs = 0;
    std::int64_t hotkeyHeldMs = 0;
    QString engine = QStringLiteral("unknown");
    std::optional<QString> layer3Backend;
    std::optional<QStringList> postprocStages;
    std::optional<QString> appVersion;
    std::optional<QString> locale;
    std::optional<QString> hotkeyIdentifier;
    std::optional<QString> engineVersion;
    std::optional<QString> sttModelHash;
    std::optional<QString> llmModelVersion;
    std::optional<QString> layer3PromptHash;
    std::optional<QString> fallbackReason;
    std::optional<double> layer3DiffRatio;
    std::optional<QString> layer3InjectDecision;
    std::optional<QString> audioDeviceUID;
    std::optional<QString> audioDeviceName;
    std::optional<bool> audioDeviceMatchedSystemDefault;
    std::optional<std::int64_t> audioSampleRateHz;
    std::optional<float> peakDBFS; // may be -inf (digital silence) or NaN; stored so it reads back
    std::optional<bool> silenceSkipped;
    std::optional<float> rmsDBFS;
    std::optional<float> vadMaxSpeechProb;
    std::optional<float> vadVoiceRatio;
    std::optional<std::int64_t> sttMs;
    std::optional<std::int64_t> postprocMs;
    std::optional<std::int64_t> llmMs;
    std::optional<QString> style;
    std::optional<QString> domain;
    std::optional<QString> emojiStrategy;
    std::optional<QString> lexiconHash;
    std::optional<std::int64_t> rating;
    std::optional<QDateTime> correctionTimestamp;
    bool isFavorite = false;
    std::optional<QString> buildNumber;
    std::optional<QString> gitCommitSha;
    std::optional<QString> osVersion;
    std::optional<QString> deviceModelIdentifier;
    std::optional<QString> cpuArchitecture;
    std::optional<double> layer3Temperature;
    std::optional<double> layer3TopP;
    std::optional<std::int64_t> layer3Seed;
    std::optional<std::int64_t> layer3MaxTokens;
    std::optional<QString> layer3Quantization;
    std::optional<QString> layer3ModelFileHash;
    std::optional<QString> layer2PipelineVersion;
    std::optional<QUuid> sessionId;
    std::optional<std::int64_t> layer3SkippedTokenCount;
    std::optional<std::int64_t> layer3SkippedThreshold;
    std::optional<QString> layer3ShadowSkippedReason;
    std::uint64_t sequenceNumber = 0;
};

// The stored properties of one dictation record (schema version 12): the run's
// own, the texts of the dictation only sealed (the *Cipher fields; the
// record's accessors seal and open them), and what the record derives.
struct HistoryEntryFields : HistoryEntryRunFields {
    QByteArray rawTextCipher;
    QByteArray processedTextCipher;
    std::optional<QByteArray> subprocessedTextCipher;
    std::optional<QByteArray> userCorrectionCipher;
    std::optional<QByteArray> ratingCommentCipher;
    std::optional<QByteArray> correctionCommentCipher;
    std::optional<QByteArray> smoothingVariantsCipher;
    std::optional<QByteArray> smoothingPromptCipher;
    std::optional<QByteArray> layer3OutputCipher;
    std::optional<QByteArray> lexiconHitsCipher;
    std::int64_t wordCount = 0;
    std::int64_t schemaVersion = 12;
    std::optional<QByteArray> extraMetadataJSON;
    // Which key sealed the texts (`HistoryTextKey`): "history", "run" or
    // "standby"; none for records stored before it was kept.
    std::optional<QString> textKey;

    // The 70 columns in their stored order, as SQLite values, and back.
    // `fromRow` leaves a field at its default when its column is missing or
    // mistyped.
    std::vector<HistorySqlValue> toRow() const;
    static HistoryEntryFields fromRow(const std::vector<QString>& columnNames,
                                      const std::vector<HistorySqlValue>& row);
    // The same for a row in `columnNames` order, each column asked for once.
    static HistoryEntryFields fromColumns(const HistorySqlColumns& column);
    // The milliseconds of the row's time, none when its row lacks one (its
    // record then carries the time it was read).
    static std::optional<qint64> storedTimeOf(const HistorySqlColumns& column);
    // The row's id, none when its row lacks a readable one. Both read the
    // first two columns, which every column list starts with.
    static std::optional<QUuid> storedIdOf(const HistorySqlColumns& column);
    static const std::vector<QString>& columnNames();
};

// Read rows are moved, never copied, when a list of them grows.
static_assert(std::is_nothrow_move_constructible_v<HistoryEntryFields>);

// What a record holds from the moment the history is read: its identity and
// time, what the history list filters, groups and counts by, and nothing else.
// The members carry the names of their stored fields. The rest of the row (the
// texts, the Layer-3 run, the lexicon hits, the run's facts) is read when the
// record is first asked for it; the list's search reads the texts from the
// database (`HistoryStore::searchTexts`).
struct HistoryEntrySummary {
    QUuid id;
    QDateTime timestamp;
    std::uint64_t sequenceNumber = 0;
    std::int64_t wordCount = 0;
    std::optional<QString> targetAppBundleID;
    std::optional<QString> targetAppName;
    std::optional<std::int64_t> rating;
    bool isFavorite = false;
    std::optional<QStringList> postprocStages;
    std::optional<QString> layer3InjectDecision;
    // Whether a correction is stored (the sealed text itself is not held).
    bool hasUserCorrection = false;

    static HistoryEntrySummary of(const HistoryEntryFields& fields);
    // The columns a summary is read from, in the order `readSummary` takes them.
    static const std::vector<QString>& columnNames();
};

// Where a record read as a summary finds the rest of its row: the whole row
// of the id, none when the row is gone, or the error.
class HistoryRowSource {
public:
    virtual ~HistoryRowSource() = default;
    virtual std::expected<std::optional<HistoryEntryFields>, QString> row(const QUuid& id) = 0;
};

// What the pipeline hands the record's constructor: the run's properties and
// the texts in the plain; the constructor seals them.
struct HistoryEntryInit : HistoryEntryRunFields {
    QString rawText;
    QString processedText;
    std::optional<QString> subprocessedText;
    std::optional<QString> userCorrection;
    std::optional<QString> correctionComment;
    std::optional<QString> smoothingPrompt;
    std::optional<QString> layer3Output;
    std::optional<LexiconHits> lexiconHits;
    std::optional<QString> ratingComment;
    std::optional<std::vector<SmoothingVariant>> smoothingVariants;
    std::optional<HistoryMetadata> extraMetadata;
};

// The persisted record of one dictation. Main thread only. Every write
// notifies `changed()`; the sealed accessors use the current field cipher at
// the moment of the call and cache nothing. A record read from the history
// holds its summary only and reads its whole row from its source the first
// time anything beyond the summary is asked for, or written: a change is
// always made to, and saved from, the whole row.
class HistoryEntry : public QObject {
    Q_OBJECT
public:
    explicit HistoryEntry(const HistoryEntryInit& init);
    // A record as read from the database (no sealing; the bytes are kept).
    static std::shared_ptr<HistoryEntry> fromStored(HistoryEntryFields&& fields);
    // A record of which only the summary is read (columns in
    // `HistoryEntrySummary::columnNames()` order); the rest comes from `source`.
    static std::shared_ptr<HistoryEntry> readSummary(const HistorySqlColumns& column,
                                                     std::shared_ptr<HistoryRowSource> source);

private:
    struct Stored {
        explicit Stored() = default;
    };

public:
    // `fromStored`'s (one allocation for the record and its count).
    HistoryEntry(Stored, HistoryEntryFields&& fields);
    HistoryEntry(Stored, HistoryEntrySummary&& summary, std::shared_ptr<HistoryRowSource> source);

    // Every stored field; reads the whole row first when only the summary is
    // held (a row that cannot be read leaves the fields beyond the summary
    // at their defaults, and the record refuses changes).
    const HistoryEntryFields& stored() const;
    // What is held without reading: always at hand.
    const HistoryEntrySummary& summary() const { return summary_; }
    const QUuid& id() const { return summary_.id; }
    const QDateTime& timestamp() const { return summary_.timestamp; }
    std::uint64_t sequenceNumber() const { return summary_.sequenceNumber; }

    // Reads the whole row when only the summary is held; tells whether the
    // record holds its whole row (and so may change), with the reason when not.
    std::expected<void, QString> load() const;
    bool isLoaded() const { return full_ != nullptr && !unreadable_; }

    // Told around every write, before and after the summary changes: whoever
    // keeps figures over many records takes the record's old values out and
    // its new ones in, without going over the others.
    class Watcher {
    public:
        virtual ~Watcher() = default;
        virtual void changing(const HistoryEntry& entry) = 0;
        virtual void changed(const HistoryEntry& entry) = 0;
    };
    void watchWith(std::weak_ptr<Watcher> watcher) { watcher_ = std::move(watcher); }

    // Writes one stored property. A record whose row cannot be read is left
    // as it is: saving it would write defaults over the stored texts.
    template <class T, class Owner, class V>
    requires std::is_base_of_v<Owner, HistoryEntryFields>
    void set(T Owner::*member, V&& value) {
        if (!load()) {
            return;
        }
        const auto watcher = watcher_.lock();
        if (watcher) {
            watcher->changing(*this);
        }
        (*full_).*member = std::forward<V>(value);
        summary_ = HistoryEntrySummary::of(*full_);
        if (watcher) {
            watcher->changed(*this);
        }
        touch();
    }

    // Seals again, under `current`'s key, every text field that opens with
    // `previous`'s key but not with `current`'s (texts written while a
    // per-run key stood in for the persistent one). Only a record that holds
    // its whole row can have such texts; returns whether anything changed.
    bool resealFrom(const HistoryCrypto& previous, const HistoryCrypto& current);

    QString rawText() const;
    void setRawText(const QString& text);
    QString processedText() const;
    void setProcessedText(const QString& text); // also sets wordCount
    // False when the text is there but sealed with another key than the one
    // in place (the keyring was empty, reset or away): the row has words
    // that cannot be shown, not an empty text.
    bool textReadable() const;
    // Which key sealed the texts (set with the delivered text); none for a
    // record stored before this was kept.
    std::optional<HistoryTextKey> textKey() const;
    // The texts, sealed with a per-run key, wait beside the kept recording
    // sealed with the standby key.
    void markTextsKeptWithRecording();
    std::optional<QString> subprocessedText() const;
    void setSubprocessedText(const std::optional<QString>& text);
    std::optional<QString> userCorrection() const;
    void setUserCorrection(const std::optional<QString>& text);
    std::optional<QString> correctionComment() const;
    void setCorrectionComment(const std::optional<QString>& text);
    std::optional<QString> ratingComment() const;
    void setRatingComment(const std::optional<QString>& text);
    std::optional<QString> smoothingPrompt() const;
    void setSmoothingPrompt(const std::optional<QString>& text);
    std::optional<QString> layer3Output() const;
    void setLayer3Output(const std::optional<QString>& text);
    std::vector<SmoothingVariant> smoothingVariants() const;
    void setSmoothingVariants(const std::vector<SmoothingVariant>& variants);
    std::optional<LexiconHits> lexiconHits() const;
    void setLexiconHits(const std::optional<LexiconHits>& hits);
    std::optional<HistoryMetadata> extraMetadata() const;
    void setExtraMetadata(const std::optional<HistoryMetadata>& metadata);

    // "latencyTotalMs" of the extra metadata as a signed decimal integer.
    std::optional<std::int64_t> releaseToInjectMs() const;

    // Runs of characters without Unicode white space.
    static std::int64_t computeWordCount(const QString& text);

    // The store's unit of work: whether the record changed since it was last saved.
    bool hasUnsavedChanges() const { return unsaved_; }
    void markSaved() { unsaved_ = false; }
    // Ids of records that changed since their last save, kept by the unit of
    // work that holds them; a saved record adds its id on its next change.
    using ChangeLedger = std::vector<QUuid>;
    void reportChangesTo(const std::shared_ptr<ChangeLedger>& ledger) { ledger_ = ledger; }

Q_SIGNALS:
    void changed();

private:
    void touch();
    void sealOptional(std::optional<QByteArray> HistoryEntryFields::*member,
                      const std::optional<QString>& text, const QString& label);
    std::optional<QString> openOptional(const std::optional<QByteArray>& sealed) const;

    HistoryEntrySummary summary_;
    // The whole row; none while only the summary is held.
    mutable std::unique_ptr<HistoryEntryFields> full_;
    mutable std::shared_ptr<HistoryRowSource> source_;
    mutable bool unreadable_ = false;
    bool unsaved_ = true;
    std::weak_ptr<ChangeLedger> ledger_;
    std::weak_ptr<Watcher> watcher_;
};

} // namespace wf
