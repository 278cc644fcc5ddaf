#pragma once

#include "History/HistoryDatabase.h"
#include "History/HistoryEntry.h"

#include <QDateTime>
#include <QStringList>

namespace wf::bench {

// A dictation as the pipeline stores it: its texts, the target, the audio
// and timing facts and the build's, with a new run session every 50
// dictations; the values that repeat do so as they do in a real history.
inline HistoryEntryInit pipelineDictation(int i, const QDateTime& time) {
    HistoryEntryInit init;
    init.timestamp = time;
    init.rawText = QStringLiteral("ähm also das ist diktat nummer %1 über das wetter").arg(i);
    init.processedText = QStringLiteral("Also, das ist Diktat Nummer %1 über das Wetter.").arg(i);
    init.targetAppBundleID = i % 3 == 0 ? QStringLiteral("org.kde.kate") : QStringLiteral("firefox");
    init.targetAppName = i % 3 == 0 ? QStringLiteral("Kate") : QStringLiteral("Firefox");
    init.audioDurationSec = 3.5;
    init.processingMs = 620;
    init.hotkeyHeldMs = 3400;
    init.engine = QStringLiteral("whisper.cpp");
    init.postprocStages = QStringList{QStringLiteral("fillers"), QStringLiteral("punctuation")};
    init.appVersion = QStringLiteral("1.4.0");
    init.locale = QStringLiteral("de_DE");
    init.layer3InjectDecision = QStringLiteral("layer2");
    init.audioDeviceUID = QStringLiteral("alsa_input.usb-046d_0825-00.mono-fallback");
    init.audioDeviceName = QStringLiteral("Webcam C270 Mono");
    init.audioDeviceMatchedSystemDefault = true;
    init.audioSampleRateHz = 48000;
    init.peakDBFS = -12.5f;
    init.silenceSkipped = false;
    init.rmsDBFS = -31.25f;
    init.vadMaxSpeechProb = 0.97f;
    init.vadVoiceRatio = 0.62f;
    init.sttMs = 400;
    init.postprocMs = 12;
    init.style = QStringLiteral("neutral");
    init.buildNumber = QStringLiteral("412");
    init.gitCommitSha = QStringLiteral("3f9c2e1a7b");
    init.osVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm); Linux 6.1.0-28-amd64");
    init.deviceModelIdentifier = QStringLiteral("ThinkPad T14 Gen 3");
    init.cpuArchitecture = QStringLiteral("x86_64");
    init.sessionId = QUuid::fromString(
        QStringLiteral("{6f1c0d3e-8a2b-4c5d-9e0f-%1}").arg(i / 50, 12, 10, QLatin1Char('0')));
    return init;
}

// `count` such dictations, newest first, `spacingSecs` apart, the newest a
// minute old, numbered as the store numbers them.
inline HistoryDatabase::Changes pipelineHistory(int count, qint64 spacingSecs) {
    HistoryDatabase::Changes changes;
    const QDateTime newest = QDateTime::currentDateTimeUtc().addSecs(-60);
    for (int i = 0; i < count; ++i) {
        HistoryEntryInit init = pipelineDictation(i, newest.addSecs(-spacingSecs * i));
        init.sequenceNumber = static_cast<std::uint64_t>(count - i);
        changes.inserts.push_back(HistoryEntry(init).stored());
    }
    return changes;
}

} // namespace wf::bench
