/*
 * Builds the fixed input of the export tests and compares their output with committed files.
 * Clock, ids, times and texts are constants, so a changed byte in an export points to the exporter
 * and not to the data. The entries seal their texts with the key in force when they are built, so
 * that key has to stay in place until the export has read them.
 */
#include "HistoryExportFixture.h"

#include <QFile>
#include <QTimeZone>
#include <limits>

namespace wf::test {

// The day after the records, with 123 milliseconds, so an export stamp that loses the fraction
// shows up as a difference.
QDateTime exportFixtureNow() {
    return QDateTime(QDate(2025, 3, 4), QTime(9, 15, 2, 123), QTimeZone::utc());
}

// Order matters to callers, which pick records by index: 0 is the filled one, 1 the plain one, 2
// the one without text. Their times are 08:30, 09:30 and 10:30 UTC on the same day.
std::vector<std::shared_ptr<HistoryEntry>> exportFixtureEntries() {
    const QDateTime base(QDate(2025, 3, 3), QTime(8, 30, 0, 250), QTimeZone::utc());

    HistoryEntryInit full;
    full.id = QUuid(QStringLiteral("{11111111-2222-4333-8444-555555555555}"));
    full.timestamp = base;
    full.rawText = QStringLiteral("ähm also die Datei liegt unter docs/readme, sagte er \"gestern\"");
    full.processedText =
        QStringLiteral("Die Datei liegt unter docs/readme, sagte er „gestern“.\nZweite Zeile: Grüße");
    full.subprocessedText = QStringLiteral("Also die Datei liegt unter docs/readme, sagte er \"gestern\"");
    full.layer3Output = QStringLiteral("Die Datei liegt unter docs/readme.");
    // 40 characters as a reader counts them, with the emoji as one; in UTF-16 units it would be
    // 41. The export tests expect 40 as the prompt length.
    full.smoothingPrompt = QStringLiteral("Glätte den Text 🙂 ohne Inhalt zu ändern.");
    full.userCorrection = QStringLiteral("Die Datei liegt unter docs/README.");
    full.correctionComment = QStringLiteral("Groß/klein");
    full.ratingComment = QStringLiteral("geht so, \"okay\"");
    full.targetAppBundleID = QStringLiteral("org.kde.kate");
    // The comma makes this CSV column need quotes.
    full.targetAppName = QStringLiteral("Kate, Editor");
    full.audioDurationSec = 3.0;
    full.processingMs = 812;
    full.hotkeyHeldMs = 3100;
    full.engine = QStringLiteral("whisper.cpp");
    full.engineVersion = QStringLiteral("1.7.2");
    full.layer3Backend = QStringLiteral("Lokales Modell");
    full.postprocStages = QStringList{QStringLiteral("fillers"), QStringLiteral("punctuation")};
    full.layer3DiffRatio = 0.125;
    full.layer3InjectDecision = QStringLiteral("layer2-sanity");
    full.fallbackReason = QStringLiteral("sanity-growth");
    full.appVersion = QStringLiteral("1.4.0");
    full.locale = QStringLiteral("de_DE");
    full.audioDeviceName = QStringLiteral("USB-Mikrofon");
    full.audioDeviceMatchedSystemDefault = true;
    full.audioSampleRateHz = 48000;
    // JSON has no form for infinity or NaN, so this and the speech probability below must come out
    // as null.
    full.peakDBFS = -std::numeric_limits<float>::infinity();
    // Not exact in single precision: widened to double it would print as -23.399999618530273,
    // while the export is expected to give -23.4.
    full.rmsDBFS = -23.4f;
    full.vadMaxSpeechProb = std::numeric_limits<float>::quiet_NaN();
    full.vadVoiceRatio = 0.5f;
    full.sttMs = 400;
    full.postprocMs = 12;
    full.llmMs = 390;
    full.style = QStringLiteral("formal");
    full.domain = QStringLiteral("it");
    full.emojiStrategy = QStringLiteral("unicode");
    full.lexiconHash = QStringLiteral("abc123");
    full.lexiconHits = LexiconHits{
        {{QUuid(QStringLiteral("{aaaaaaaa-0000-4000-8000-000000000001}")), QStringLiteral("README"),
          QStringLiteral("readme"), 2, QStringLiteral("layer2-replacer")}},
        {{QUuid(QStringLiteral("{aaaaaaaa-0000-4000-8000-000000000002}")), QStringLiteral("Kubernetes"),
          QStringLiteral("kuber netes"), 1, QStringLiteral("layer2-replacer")}},
        {}};
    // Neither 1 nor -1, so the export has no word for it and writes "0".
    full.rating = 0;
    full.smoothingVariants = std::vector<SmoothingVariant>{
        {QUuid(QStringLiteral("{bbbbbbbb-0000-4000-8000-000000000001}")), QStringLiteral("Vergleich/Test"),
         QStringLiteral("Die Datei liegt unter docs/readme."), 640, QStringLiteral("Prompt"),
         QStringLiteral("Eingabe"), QStringLiteral("minimal")}};
    full.buildNumber = QStringLiteral("214");
    full.layer3Temperature = 0.2;
    full.layer3Seed = 42;
    full.sessionId = QUuid(QStringLiteral("{cccccccc-0000-4000-8000-000000000001}"));
    full.extraMetadata =
        HistoryMetadata{{QStringLiteral("latencyTotalMs"), QStringLiteral("1210")},
                        {QStringLiteral("layer3AdaptiveEnabled"), QStringLiteral("true")},
                        {QStringLiteral("layer3AdaptiveActivations"), QStringLiteral("fillers,lexicon")},
                        {QStringLiteral("layer3AdaptiveLexicon"), QStringLiteral("README,Kubernetes")}};
    full.sequenceNumber = 7;

    // Leaves many optional fields unset to cover exports with gaps, and adds a finite peak, a
    // negative rating and the favourite mark.
    HistoryEntryInit plain;
    plain.id = QUuid(QStringLiteral("{22222222-2222-4333-8444-555555555555}"));
    plain.timestamp = base.addSecs(3600);
    plain.rawText = QStringLiteral("kurz");
    plain.processedText = QStringLiteral("Kurz.");
    plain.audioDurationSec = 1.25;
    plain.processingMs = 90;
    plain.hotkeyHeldMs = 1300;
    plain.engine = QStringLiteral("remote");
    plain.peakDBFS = -3.5f;
    plain.sttMs = 80;
    plain.llmMs = 10;
    plain.rating = -1;
    plain.ratingComment = QStringLiteral("falsch verstanden");
    plain.isFavorite = true;
    plain.domain = QStringLiteral("law");
    plain.sequenceNumber = 8;

    HistoryEntryInit skipped;
    skipped.id = QUuid(QStringLiteral("{33333333-2222-4333-8444-555555555555}"));
    skipped.timestamp = base.addSecs(7200);
    skipped.rawText = QString();
    skipped.processedText = QString();
    skipped.targetAppName = QStringLiteral("Terminal");
    skipped.engine = QStringLiteral("whisper.cpp");
    skipped.layer3InjectDecision = QStringLiteral("silence-skipped");
    skipped.silenceSkipped = true;
    skipped.rating = 1;
    skipped.layer3SkippedThreshold = 3;
    // The lexicon list is the one key here. Redaction removes it, which leaves nothing, so the
    // whole metadata member drops out of a redacted export.
    skipped.extraMetadata =
        HistoryMetadata{{QStringLiteral("layer3AdaptiveLexicon"), QStringLiteral("Terminal")}};
    skipped.sequenceNumber = 9;

    return {std::make_shared<HistoryEntry>(full), std::make_shared<HistoryEntry>(plain),
            std::make_shared<HistoryEntry>(skipped)};
}

QString compareWithGolden(const QString& name, const QByteArray& actual) {
    const QString path =
        qEnvironmentVariable("WF_SOURCE_DIR") + QStringLiteral("/tests/History/fixtures/export/") + name;
    QFile file(path);
    if (qEnvironmentVariable("WF_UPDATE_GOLDEN") == QLatin1String("1")) {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(actual) != actual.size()) {
            return QStringLiteral("cannot write ") + path;
        }
        // In update mode nothing is compared, so a run with the variable set reports no difference
        // whatever the output is.
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("missing golden file ") + path;
    }
    const QByteArray expected = file.readAll();
    if (expected == actual) {
        return {};
    }
    // The two-argument arg() fills both places in one pass, so a percent sign in the path or the
    // exported text is not taken for another placeholder.
    return QStringLiteral("%1 differs; actual:\n%2").arg(path, QString::fromUtf8(actual));
}

} // namespace wf::test
