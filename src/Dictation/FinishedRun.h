#pragma once

#include "AudioStack/AudioInputDevices.h"
#include "AudioStack/VoiceActivitySummary.h"
#include "Dictation/EntryForensics.h"
#include "Dictation/TargetApp.h"
#include "Lexicon/LexiconHits.h"

#include <QString>
#include <QUuid>
#include <cstdint>
#include <optional>

namespace wf {

// One completed run, as the finishing steps consume it.
struct FinishedRun {
    QUuid runID;
    QString raw;
    QString processed;
    std::optional<QString> subprocessed;
    QString engine;
    std::int64_t elapsedMs = 0;
    std::optional<std::int64_t> sttMs;
    std::optional<std::int64_t> postprocMs;
    std::optional<std::int64_t> llmMs;
    double durationSec = 0;
    std::int64_t heldMs = 0;
    std::optional<TargetApp> target;
    std::optional<LexiconForensicSnapshot> lexiconSnapshot;
    std::optional<LexiconHits> lexiconHits;
    std::optional<float> audioPeakDBFS;
    std::optional<float> audioRmsDBFS;
    std::optional<VoiceActivitySummary> vadSummary;
    bool silenceSkipped = false;
    EntryForensics layer3;
    // Facts captured with the run at its release, stored with its entry.
    std::optional<AudioDeviceSnapshot> inputDevice;
    QString toneStyle;     // "formal", "original", "casual"
    QString domainPreset;  // "general", "it", …
    QString emojiStrategy; // "unicode", "textual", "disabled"
    QString locale;        // empty: the locale at the time the entry is built
    QString lexiconHash;   // the lexicon's hash when no snapshot came with the run
};

// Why a run is discarded.
struct RunDiscard {
    QString reason; // kebab-case, stored with the entry
    bool silenceSkipped = false;
    bool retainsAudio = false;
    std::optional<QString> bannerTitle;
    std::optional<QString> bannerDetail;

    bool operator==(const RunDiscard&) const = default;

    static RunDiscard audioMissing(); // "audio-missing"
    // "audio-missing-device-change": the capture was restarted for a device
    // change and nothing usable came before or after.
    static RunDiscard audioMissingAfterDeviceChange();
    static RunDiscard silence();   // "silence-skipped"
    static RunDiscard noSpeech();  // "vad-skipped"
    static RunDiscard sttFailed(); // "stt-failed", no banner of its own
};

// The outcome of the voice-activity check.
struct VoiceActivityVerdict {
    bool noSpeech = false;
    std::optional<VoiceActivitySummary> summary;

    static VoiceActivityVerdict pass(std::optional<VoiceActivitySummary> summary = std::nullopt) {
        return {false, summary};
    }
    static VoiceActivityVerdict speechMissing(VoiceActivitySummary summary) { return {true, summary}; }
    bool operator==(const VoiceActivityVerdict&) const = default;
};

inline RunDiscard RunDiscard::audioMissing() {
    return {QStringLiteral("audio-missing"), false, false, QStringLiteral("Es kam kein Audio an."),
            QStringLiteral(
                "Die Taste war gedrückt, aber das Mikrofon lieferte nichts. Der Eintrag steht im Verlauf.")};
}

inline RunDiscard RunDiscard::audioMissingAfterDeviceChange() {
    return {
        QStringLiteral("audio-missing-device-change"), false, false,
        QStringLiteral("Mikrofon gewechselt – kein Ton aufgenommen."),
        QStringLiteral("Während der Aufnahme wechselte das Audiogerät; weder vorher noch danach kam "
                       "verwertbarer Ton an. Bitte noch einmal diktieren. Der Eintrag steht im Verlauf.")};
}

inline RunDiscard RunDiscard::silence() {
    return {QStringLiteral("silence-skipped"), true, true, QStringLiteral("Keine Sprache erkannt."),
            QStringLiteral("Mikrofon zu leise, zu kurz gesprochen oder Engine lieferte leeres Ergebnis.")};
}

inline RunDiscard RunDiscard::noSpeech() {
    return {QStringLiteral("vad-skipped"), true, true, QStringLiteral("Keine Sprache erkannt."),
            QStringLiteral("Mikrofon zu leise, zu kurz gesprochen oder Engine lieferte leeres Ergebnis.")};
}

inline RunDiscard RunDiscard::sttFailed() {
    return {QStringLiteral("stt-failed"), false, true, std::nullopt, std::nullopt};
}

} // namespace wf
