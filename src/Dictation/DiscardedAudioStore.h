#pragma once

#include "Dictation/EngineFeedbackPresenting.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace wf {

// The recordings of the last three discarded dictations, kept in memory for
// re-transcription, the recordings kept on disk for the rows a quit cut short
// (read from their files when asked for, however many there are), and the
// entries being re-transcribed right now. Main thread; observable through its
// signals.
class DiscardedAudioStore : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t capacity = 3;

    struct Item {
        QUuid entryID;
        std::vector<float> samples; // 16 kHz mono
        std::int64_t heldMs = 0;
        // The samples are not in memory: they are read from the kept file.
        bool onDisk = false;
        bool operator==(const Item&) const = default;
    };

    explicit DiscardedAudioStore(QObject* parent = nullptr)
        : QObject(parent) {}

    const std::vector<Item>& items() const { return items_; }
    const QSet<QUuid>& retranscribing() const { return retranscribing_; }

    // How a re-transcription is started; set once by the pipeline.
    std::function<void(const QUuid&)> onRetranscribe;

    // Keeps the recording as the newest; replaces an item with the same id;
    // drops the oldest beyond three.
    void retain(const QUuid& entryID, std::vector<float> samples, std::int64_t heldMs);
    // Holds a recording kept on disk for the entry; not counted against the three.
    void holdOnDisk(const QUuid& entryID, std::int64_t heldMs);
    // The same for many, told once.
    void holdOnDisk(const std::vector<std::pair<QUuid, std::int64_t>>& held);
    bool isOnDisk(const QUuid& entryID) const { return onDisk_.contains(entryID); }
    bool contains(const QUuid& entryID) const;
    bool isRetranscribing(const QUuid& entryID) const { return retranscribing_.contains(entryID); }
    void requestRetranscription(const QUuid& entryID);
    // "Erneut transkribieren" (asks for the re-transcription of `entryID`)
    // while its audio is held, else none.
    std::optional<EngineBanner::Action> retranscribeAction(const QUuid& entryID);
    // The item, marked as running; none when not held or already running.
    // For a recording on disk the item comes without samples (`onDisk`).
    std::optional<Item> beginRetranscription(const QUuid& entryID);
    void endRetranscription(const QUuid& entryID);
    void remove(const QUuid& entryID);
    void keepOnly(const QSet<QUuid>& entryIDs);

Q_SIGNALS:
    void itemsChanged();
    void retranscribingChanged();

private:
    std::vector<Item> items_;
    QHash<QUuid, std::int64_t> onDisk_; // entry → held ms
    QSet<QUuid> retranscribing_;
};

// Running totals since the application started. Main thread.
class DictationStats : public QObject {
    Q_OBJECT
public:
    explicit DictationStats(QObject* parent = nullptr);

    std::int64_t dictationsTotal() const { return dictationsTotal_; }
    std::int64_t wordsTotal() const { return wordsTotal_; }
    double audioSecondsTotal() const { return audioSecondsTotal_; }
    const QDateTime& startedAt() const { return startedAt_; }

    // Counts one dictation; a negative or NaN duration adds no seconds.
    void record(const QString& text, double audioSeconds);
    // Maximal runs of characters without the Unicode White_Space property.
    static std::int64_t wordCount(const QString& text);

Q_SIGNALS:
    void dictationsTotalChanged();
    void wordsTotalChanged();
    void audioSecondsTotalChanged();

private:
    std::int64_t dictationsTotal_ = 0;
    std::int64_t wordsTotal_ = 0;
    double audioSecondsTotal_ = 0;
    QDateTime startedAt_;
};

} // namespace wf
