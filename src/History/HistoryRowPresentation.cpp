/*
 * Turns one stored history record into what its row shows: a render mode for Layer 3, whether the
 * row expands or offers a comparison, and the German captions and banners. The Layer-3 mode and
 * its banner texts hang on the record's inject decision, a string compared with fixed literals; a
 * value that matches none of them falls through to a neutral text or mode. The functions read the
 * record afresh on each call and depend on no call order. Badge and banner take their percentage
 * from the same rounding, so the two agree.
 */
#include "History/HistoryRowPresentation.h"

#include "History/HistoryStore.h"
#include "Layer2/PostProcessor.h"

#include <QSet>
#include <cmath>

namespace wf {

namespace {

// Gives a missing decision the form of a plain string, so the label functions compare without a
// null check and end in their fallback. The result is a reference, so use it only while the entry
// lives unchanged.
const QString& decisionOf(const HistoryEntry& entry) {
    static const QString none;
    const auto& decision = entry.stored().layer3InjectDecision;
    return decision ? *decision : none;
}

bool is(const QString& decision, const char* value) {
    return decision == QLatin1String(value);
}

} // namespace

namespace HistoryRowDecisions {

// The order of the tests is part of the rule: the decision is looked at first, then the backend,
// then the texts. The texts are compared only for a decision that says Layer 3 was used.
Layer3RenderMode layer3RenderMode(const HistoryEntry& entry) {
    const auto& fields = entry.stored();
    if (!fields.layer3InjectDecision || is(*fields.layer3InjectDecision, "layer2-disabled")) {
        return Layer3RenderMode::absent;
    }
    const QString& decision = *fields.layer3InjectDecision;
    if (is(decision, "layer3-skipped-length")) {
        return Layer3RenderMode::skippedTooShort;
    }
    // Comes after the length test, so an entry skipped as too short is shown as such even when no
    // backend was recorded.
    if (!fields.layer3Backend) {
        return Layer3RenderMode::absent;
    }
    // Fallback is the answer for every decision other than these two once a backend is recorded,
    // so "layer2-timeout" and a value this code does not know end up here alike.
    if (!is(decision, "layer3") && !is(decision, "layer3-truncated")) {
        return Layer3RenderMode::layer2Fallback;
    }
    // Without a Layer-2 text there is nothing to compare with, so no claim of "unchanged" is made.
    const auto layer2 = entry.subprocessedText();
    if (!layer2) {
        return Layer3RenderMode::smoothed;
    }
    // Both sides are brought to NFC first: "ü" as one code point and "u" plus a combining
    // diaeresis are the same text to a reader and must count as unchanged.
    return layer2->normalized(QString::NormalizationForm_C) ==
                   entry.processedText().normalized(QString::NormalizationForm_C)
               ? Layer3RenderMode::smoothedUnchanged
               : Layer3RenderMode::smoothed;
}

// The outer loop runs over the labels, so the result follows label order and, within one label,
// the stored order. If two variants share an id, the first one met wins and the other is dropped.
std::vector<SmoothingVariant> existingAppleFMComparisons(const HistoryEntry& entry) {
    std::vector<SmoothingVariant> found;
    // Tests the stored field first, so a record without variants never reaches the reading of
    // them.
    if (!entry.stored().smoothingVariantsCipher) {
        return found;
    }
    const std::vector<SmoothingVariant> variants = entry.smoothingVariants();
    QSet<QUuid> taken;
    for (const QString& label : HistoryStore::appleComparisonLabels()) {
        for (const SmoothingVariant& variant : variants) {
            if (variant.backend == label && !taken.contains(variant.id)) {
                taken.insert(variant.id);
                found.push_back(variant);
            }
        }
    }
    return found;
}

// The ready flag is tested first, which spares reading the variants while the model is not ready.
// A record with no backend at all qualifies; one existing comparison is enough to withdraw the
// action.
bool canShowCompareAction(const HistoryEntry& entry, bool fmIsReady) {
    const auto& backend = entry.stored().layer3Backend;
    return fmIsReady && existingAppleFMComparisons(entry).empty() &&
           (!backend || *backend != QStringLiteral("Apple Intelligence"));
}

// The raw and processed texts are compared exactly, without the normalization the render mode
// uses, so a mere difference in composition already makes the row expandable. For the Layer-2 text
// its presence is enough, whatever it contains.
bool hasExpandableContent(const HistoryEntry& entry, bool fmIsReady) {
    if (entry.rawText() != entry.processedText() || entry.stored().subprocessedTextCipher) {
        return true;
    }
    if (!existingAppleFMComparisons(entry).empty()) {
        return true;
    }
    return canShowCompareAction(entry, fmIsReady);
}

std::optional<long long> diffRatioPercent(const HistoryEntry& entry) {
    const auto& ratio = entry.stored().layer3DiffRatio;
    // llround has no usable result for NaN or infinity, so such a ratio counts as none. A ratio of
    // 0.125 becomes 12.5 and is shown as 13.
    if (!ratio || !std::isfinite(*ratio)) {
        return std::nullopt;
    }
    return std::llround(*ratio * 100.0);
}

} // namespace HistoryRowDecisions

namespace HistoryRowLabels {

// Only the four decisions below add a suffix; the rest, "layer2-unavailable" among them, give an
// empty string. Each suffix brings its own leading space and dash, so it can be appended to a
// heading as it is.
QString layerThreeSubtitle(const HistoryEntry& entry) {
    const QString& decision = decisionOf(entry);
    if (is(decision, "layer2-sanity")) {
        return QStringLiteral(" — auffällig, Layer-2 verwendet");
    }
    if (is(decision, "layer2-lexicon")) {
        return QStringLiteral(" — geschützter Begriff fehlte, Layer-2 verwendet");
    }
    if (is(decision, "layer2-timeout")) {
        return QStringLiteral(" — Timeout, Layer-2 verwendet");
    }
    if (is(decision, "layer2-error")) {
        return QStringLiteral(" — Fehler, Layer-2 verwendet");
    }
    return {};
}

// Needs both the sanity decision and a usable ratio. Without the ratio there is no badge, while
// the banner detail still has a wording without the number.
std::optional<QString> layerThreeBadgeText(const HistoryEntry& entry) {
    const auto percent = HistoryRowDecisions::diffRatioPercent(entry);
    if (!is(decisionOf(entry), "layer2-sanity") || !percent) {
        return std::nullopt;
    }
    return QStringLiteral(
               "Diff-Ratio %1 % — Output wurde im Verlauf aufbewahrt; eingefügt wurde der Layer-2-Text.")
        .arg(*percent);
}

QString layer3SkipBannerTitle(const HistoryEntry& entry) {
    const QString& decision = decisionOf(entry);
    if (is(decision, "layer2-sanity")) {
        return QStringLiteral("Layer-3-Output war auffällig");
    }
    if (is(decision, "layer2-lexicon")) {
        return QStringLiteral("Layer 3 hat einen geschützten Begriff entfernt");
    }
    if (is(decision, "layer2-timeout")) {
        return QStringLiteral("Layer-3-Backend-Timeout");
    }
    if (is(decision, "layer2-error")) {
        return QStringLiteral("Layer-3-Backend-Fehler");
    }
    if (is(decision, "layer2-unavailable")) {
        return QStringLiteral("Layer-3-Backend nicht verfügbar");
    }
    if (is(decision, "layer3-skipped-length")) {
        return QStringLiteral("Layer 3 nicht aufgerufen — Eingabe zu kurz");
    }
    return QStringLiteral("Layer-3-Glättung nicht verwendet");
}

// The closing sentences differ in what they promise: the first tail says a Layer-3 output remains
// visible below, the second that none exists, and timeout and error say neither. A new decision
// has to take the tail that is true for its records.
QString layer3SkipBannerDetail(const HistoryEntry& entry) {
    const QString& decision = decisionOf(entry);
    const QString kept =
        QStringLiteral(" Eingefügt wurde der Layer-2-Text. Der Layer-3-Output bleibt unten zur "
                       "Bewertung sichtbar.");
    if (is(decision, "layer2-sanity")) {
        const auto percent = HistoryRowDecisions::diffRatioPercent(entry);
        return (percent ? QStringLiteral("Diff-Ratio %1 % über der Sanity-Schwelle.").arg(*percent)
                        : QStringLiteral("Diff-Ratio über der Sanity-Schwelle.")) +
               kept;
    }
    if (is(decision, "layer2-lexicon")) {
        return QStringLiteral("Der Begriff ließ sich nicht zurücksetzen.") + kept;
    }
    if (is(decision, "layer2-timeout")) {
        return QStringLiteral("Backend hat das Zeitfenster überschritten. Eingefügt wurde der Layer-2-Text.");
    }
    if (is(decision, "layer2-error")) {
        return QStringLiteral("Backend hat einen Fehler geworfen. Eingefügt wurde der Layer-2-Text.");
    }
    const QString noOutput =
        QStringLiteral(" Eingefügt wurde der Layer-2-Text. Es existiert kein Layer-3-Output zu "
                       "diesem Eintrag.");
    if (is(decision, "layer2-unavailable")) {
        return QStringLiteral("Backend war nicht verfügbar.") + noOutput;
    }
    if (is(decision, "layer3-skipped-length")) {
        return QStringLiteral("Die Eingabe hatte zu wenige Inhalts-Tokens (deutsche Stoppwörter werden "
                              "herausgerechnet), deshalb wurde Layer 3 strukturell übersprungen.") +
               noOutput;
    }
    return QStringLiteral("Eingefügt wurde der Layer-2-Text.");
}

// Title and detail each have a fallback, so the tooltip is a complete text for any decision, a
// missing one included.
QString layer3SkipTooltip(const HistoryEntry& entry) {
    return layer3SkipBannerTitle(entry) + QStringLiteral(" — ") + layer3SkipBannerDetail(entry) +
           QStringLiteral(" Aufklappen für Details.");
}

// A missing list and an empty one mean different things: the first was never recorded, the second
// says that no stage changed anything. Ids without a display name are left out, so a list of only
// such ids gives an empty text.
QString layerTwoSubtitle(const HistoryEntry& entry) {
    const auto& stages = entry.stored().postprocStages;
    if (!stages) {
        return QStringLiteral("Stufen-Daten nicht verfügbar (Alteintrag)");
    }
    if (stages->isEmpty()) {
        return QStringLiteral("Keine Stufe hat gegriffen");
    }
    QStringList names;
    for (const QString& id : *stages) {
        if (const auto name = PostProcessor::displayName(id.toStdU16String())) {
            names << QString::fromStdU16String(*name);
        }
    }
    return names.join(QStringLiteral(" · "));
}

// An empty backend name is treated like a missing one, which avoids a heading with a dangling
// separator.
QString shadowHeaderTitle(const HistoryEntry& entry) {
    const auto& backend = entry.stored().layer3Backend;
    if (backend && !backend->isEmpty()) {
        return QStringLiteral("Layer 3 (Schatten · %1)").arg(*backend);
    }
    return QStringLiteral("Layer 3 (Schatten)");
}

// An unknown reason is returned as stored, so it stays visible in the row instead of vanishing.
// The keys are plain ASCII; the labels hold umlauts and therefore go through fromUtf8.
QString shadowSkipReasonLabel(const QString& reason) {
    static const std::pair<const char*, const char*> labels[] = {
        {"disabled", "Glättung war ausgeschaltet"},
        {"queue-busy", "Glättungs-Warteschlange war ausgelastet"},
        {"backend-busy", "Backend war ausgelastet"},
        {"backend-error", "Backend hat einen Fehler geworfen"},
        {"timeout", "Backend hat das Zeitfenster überschritten"},
        {"sanity", "Ergebnis war auffällig (Sanity-Stop)"},
    };
    for (const auto& [key, label] : labels) {
        if (reason == QLatin1String(key)) {
            return QString::fromUtf8(label);
        }
    }
    return reason;
}

} // namespace HistoryRowLabels

namespace HistoryInjectDecision {

// Unlike the shadow reasons, an unknown decision gives none here, since most decisions belong to
// dictations that do have a text: "layer3" yields no label, "stt-empty" does.
std::optional<QString> discardLabel(const std::optional<QString>& decision) {
    static const std::pair<const char*, const char*> labels[] = {
        {"stt-empty", "Keine Sprache erkannt — STT lieferte leeres Ergebnis."},
        {"postproc-empty", "Keine Sprache erkannt — Layer 2 hat den Text als Halluzination entfernt."},
        {"silence-skipped", "Verworfen — die Aufnahme war zu leise."},
        {"vad-skipped", "Verworfen — die Sprach-Erkennung fand keine Sprache."},
        {"audio-missing", "Verworfen — es kam kein Audio an."},
        {"audio-missing-device-change",
         "Verworfen — das Mikrofon wechselte während der Aufnahme, es kam kein "
         "Audio an."},
        {"stt-failed", "Fehlgeschlagen — die Transkription lieferte keinen Text."},
        {"quit-aborted", "Diktat beim Beenden abgebrochen — die Aufnahme ist aufbewahrt."},
    };
    if (!decision) {
        return std::nullopt;
    }
    for (const auto& [key, label] : labels) {
        if (*decision == QLatin1String(key)) {
            return QString::fromUtf8(label);
        }
    }
    return std::nullopt;
}

} // namespace HistoryInjectDecision

} // namespace wf
