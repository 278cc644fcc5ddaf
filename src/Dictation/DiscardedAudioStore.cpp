/*
 * Keeps track of which discarded recordings can still be transcribed again, and adds up dictation
 * totals. Audio in memory sits in a short list, oldest first, while recordings on disk are known
 * only by entry id and held time; an id may be in both, so lookups and removals consult both. A
 * run is claimed with beginRetranscription and must be released with endRetranscription, or the
 * entry stays blocked for further runs.
 */
#include "Dictation/DiscardedAudioStore.h"

#include <QStringView>
#include <algorithm>
#include <cmath>
#include <unicode/uchar.h>

namespace wf {

void DiscardedAudioStore::retain(const QUuid& entryID, std::vector<float> samples, std::int64_t heldMs) {
    // Erasing before appending moves a repeated id to the newest place: with A, B, C held,
    // retaining A gives B, C, A, and retaining D then drops B.
    std::erase_if(items_, [&](const Item& item) { return item.entryID == entryID; });
    items_.push_back(Item{entryID, std::move(samples), heldMs});
    while (items_.size() > capacity) {
        items_.erase(items_.begin());
    }
    Q_EMIT itemsChanged();
}

void DiscardedAudioStore::holdOnDisk(const QUuid& entryID, std::int64_t heldMs) {
    if (onDisk_.contains(entryID) && onDisk_.value(entryID) == heldMs) {
        return;
    }
    onDisk_.insert(entryID, heldMs);
    Q_EMIT itemsChanged();
}

void DiscardedAudioStore::holdOnDisk(const std::vector<std::pair<QUuid, std::int64_t>>& held) {
    bool changed = false;
    for (const auto& [entryID, heldMs] : held) {
        if (const auto found = onDisk_.constFind(entryID);
            found != onDisk_.cend() && found.value() == heldMs) {
            continue;
        }
        onDisk_.insert(entryID, heldMs);
        changed = true;
    }
    if (changed) {
        Q_EMIT itemsChanged();
    }
}

bool DiscardedAudioStore::contains(const QUuid& entryID) const {
    return onDisk_.contains(entryID) ||
           std::ranges::any_of(items_, [&](const Item& item) { return item.entryID == entryID; });
}

void DiscardedAudioStore::requestRetranscription(const QUuid& entryID) {
    if (contains(entryID) && onRetranscribe) {
        onRetranscribe(entryID);
    }
}

std::optional<EngineBanner::Action> DiscardedAudioStore::retranscribeAction(const QUuid& entryID) {
    if (!contains(entryID)) {
        return std::nullopt;
    }
    // The action can outlive the store, so it holds a QPointer, which turns null on destruction.
    // The request checks again that the audio is still held.
    QPointer<DiscardedAudioStore> store(this);
    return EngineBanner::Action{QStringLiteral("Erneut transkribieren"), [store, entryID] {
                                    if (store) {
                                        store->requestRetranscription(entryID);
                                    }
                                }};
}

std::optional<DiscardedAudioStore::Item> DiscardedAudioStore::beginRetranscription(const QUuid& entryID) {
    if (retranscribing_.contains(entryID)) {
        return std::nullopt;
    }
    const auto it = std::ranges::find_if(items_, [&](const Item& item) { return item.entryID == entryID; });
    std::optional<Item> found;
    if (it != items_.end()) {
        // This is a copy: the samples stay in the store, so the entry can be claimed again after
        // the run ends. Memory takes precedence over disk.
        found = *it;
    } else if (const auto disk = onDisk_.constFind(entryID); disk != onDisk_.cend()) {
        found = Item{entryID, {}, disk.value(), true};
    } else {
        return std::nullopt;
    }
    retranscribing_.insert(entryID);
    Q_EMIT retranscribingChanged();
    return found;
}

void DiscardedAudioStore::endRetranscription(const QUuid& entryID) {
    if (retranscribing_.remove(entryID)) {
        Q_EMIT retranscribingChanged();
    }
}

void DiscardedAudioStore::remove(const QUuid& entryID) {
    // Done on its own line so that the short-circuiting condition below cannot skip it. A running
    // mark is left untouched.
    const bool fromDisk = onDisk_.remove(entryID) > 0;
    if (std::erase_if(items_, [&](const Item& item) { return item.entryID == entryID; }) > 0 || fromDisk) {
        Q_EMIT itemsChanged();
    }
}

void DiscardedAudioStore::keepOnly(const QSet<QUuid>& entryIDs) {
    const bool fromDisk =
        onDisk_.removeIf([&](const auto& held) { return !entryIDs.contains(held.key()); }) > 0;
    if (std::erase_if(items_, [&](const Item& item) { return !entryIDs.contains(item.entryID); }) > 0 ||
        fromDisk) {
        Q_EMIT itemsChanged();
    }
}

DictationStats::DictationStats(QObject* parent)
    : QObject(parent)
    , startedAt_(QDateTime::currentDateTimeUtc()) {}

void DictationStats::record(const QString& text, double audioSeconds) {
    ++dictationsTotal_;
    Q_EMIT dictationsTotalChanged();
    wordsTotal_ += wordCount(text);
    Q_EMIT wordsTotalChanged();
    // NaN needs its own test because it compares false with 0, and adding it once would make the
    // total NaN for good.
    audioSecondsTotal_ += (std::isnan(audioSeconds) || audioSeconds < 0) ? 0.0 : audioSeconds;
    Q_EMIT audioSecondsTotalChanged();
}

std::int64_t DictationStats::wordCount(const QString& text) {
    std::int64_t words = 0;
    bool inWord = false;
    for (const char32_t scalar : text.toUcs4()) {
        // A combining mark belongs to the character before it.
        if (u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_GRAPHEME_EXTEND)) {
            // Leaves inWord as it was, so a mark neither starts nor ends a word.
            continue;
        }
        const bool space = u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
        // Counts a word at its first character: "ab  c" counts at a and at c, giving 2.
        if (!space && !inWord) {
            ++words;
        }
        inWord = !space;
    }
    return words;
}

} // namespace wf
