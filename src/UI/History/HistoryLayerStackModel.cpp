/*
 * Turns one stored history record into the texts and states of an opened row. Nothing is cached:
 * each getter reads the record's stored fields or hands the record to the shared decision, label
 * and layer-text helpers. `shadow()` is the hub: `block` goes with the text, latency and deviation
 * getters, `pending` and `notComputed` with the two texts of `shadowStatus()`. The marking switch
 * lives in `HistoryLayerViewSettings`, so a toggle in one row alters what the others return, and
 * they learn of it through its signal.
 */
#include "UI/History/HistoryLayerStackModel.h"

#include "History/HistoryRowPresentation.h"
#include "Storage/UserDefaults.h"

#include <cmath>

namespace wf {

namespace {

// This one decision value is the gate for the shadow display; a record with a different decision
// yields `Shadow::none`, even if it has a Layer-3 output.
bool isSkippedLength(const HistoryEntry& entry) {
    return entry.stored().layer3InjectDecision == QStringLiteral("layer3-skipped-length");
}

} // namespace

HistoryLayerViewSettings::HistoryLayerViewSettings(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , defaults_(defaults) {}

// A key that was never written counts as on.
bool HistoryLayerViewSettings::markChanges() const {
    return defaults_.boolValue(markChangesKey).value_or(true);
}

void HistoryLayerViewSettings::setMarkChanges(bool on) {
    // Compares with the effective value, so switching on while the key is still unset neither
    // writes nor signals.
    if (on == markChanges()) {
        return;
    }
    defaults_.setBool(markChangesKey, on);
    // Sent after the write, so a slot that calls `markChanges()` already reads the new value.
    Q_EMIT markChangesChanged(on);
}

// Asking uses the marker up: the first call stores it and returns true, later ones return false.
// Call it only when the explanation is really about to open.
bool HistoryLayerViewSettings::takeShadowOnboarding() {
    if (defaults_.boolValue(shadowOnboardingKey).value_or(false)) {
        return false;
    }
    defaults_.setBool(shadowOnboardingKey, true);
    return true;
}

// The entry must not be null, since the getters dereference it unchecked. The settings are held by
// reference and must outlive the model.
HistoryLayerStackModel::HistoryLayerStackModel(std::shared_ptr<HistoryEntry> entry,
                                               HistoryLayerViewSettings& settings)
    : entry_(std::move(entry))
    , settings_(settings) {}

QString HistoryLayerStackModel::markToggleHelp() const {
    return markChanges() ? QStringLiteral("Änderungsmarkierung ausschalten")
                         : QStringLiteral("Änderungen markieren");
}

QString HistoryLayerStackModel::markToggleValue() const {
    return markChanges() ? QStringLiteral("An") : QStringLiteral("Aus");
}

bool HistoryLayerStackModel::showsSkipBanner() const {
    return HistoryRowDecisions::layer3RenderMode(*entry_) == Layer3RenderMode::layer2Fallback;
}

QString HistoryLayerStackModel::skipBannerTitle() const {
    return HistoryRowLabels::layer3SkipBannerTitle(*entry_);
}

QString HistoryLayerStackModel::skipBannerDetail() const {
    return HistoryRowLabels::layer3SkipBannerDetail(*entry_);
}

HistoryLayerStackModel::Shadow HistoryLayerStackModel::shadow() const {
    if (!isSkippedLength(*entry_)) {
        return Shadow::none;
    }
    // A present output wins over a skip reason. Only the field's presence is tested, so `block`
    // can go with an empty `shadowText()` when the output can't be read.
    if (entry_->stored().layer3OutputCipher) {
        return Shadow::block;
    }
    // Neither an output nor a reason means the result is still awaited.
    return entry_->stored().layer3ShadowSkippedReason ? Shadow::notComputed : Shadow::pending;
}

QString HistoryLayerStackModel::shadowText() const {
    return entry_->layer3Output().value_or(QString());
}

StyledText HistoryLayerStackModel::shadowBody() const {
    const QString text = shadowText();
    // With the switch off no comparison is made; the text is one unmarked run.
    if (!markChanges()) {
        return {StyledRun::of(text, StyledRun::Style::body, StyledRun::Color::primary)};
    }
    return HistoryRowLayerStrings::markedBody(text, HistoryRowLayerStrings::layer3DiffBase(*entry_),
                                              StyledRun::Color::primary)
        .body;
}

std::optional<QString> HistoryLayerStackModel::shadowLatency() const {
    const auto ms = entry_->stored().llmMs;
    if (!ms || *ms <= 0) {
        return std::nullopt;
    }
    return QString::number(*ms) + QStringLiteral(" ms");
}

std::optional<QString> HistoryLayerStackModel::shadowDeviation() const {
    const auto ratio = entry_->stored().layer3DiffRatio;
    // The finite test is needed because NaN would pass the `<=` comparison and has no defined
    // rounding. A ratio of 0.15 gives no line, 0.234 gives "23 %".
    if (!ratio || !std::isfinite(*ratio) || *ratio <= 0.15) {
        return std::nullopt;
    }
    return QStringLiteral("Schatten weicht %1 % vom injizierten Text ab.").arg(std::llround(*ratio * 100.0));
}

QString HistoryLayerStackModel::shadowStatus() const {
    // Looks at the reason alone, so the text only makes sense when `shadow()` is `pending` or
    // `notComputed`.
    if (const auto& reason = entry_->stored().layer3ShadowSkippedReason) {
        return QStringLiteral("Schatten-Glättung nicht berechnet · ") +
               HistoryRowLabels::shadowSkipReasonLabel(*reason) + QStringLiteral(".");
    }
    return QStringLiteral("Schatten-Glättung läuft …");
}

StyledText HistoryLayerStackModel::layers() const {
    return HistoryRowLayerStrings::buildAttributed(*entry_, markChanges());
}

// Doesn't depend on the marking switch, unlike `layers()`.
QString HistoryLayerStackModel::layersPlain() const {
    return HistoryRowLayerStrings::buildPlain(*entry_);
}

std::vector<SmoothingVariant> HistoryLayerStackModel::comparisons() const {
    return HistoryRowDecisions::existingAppleFMComparisons(*entry_);
}

bool HistoryLayerStackModel::showsDeviceBlock() const {
    const auto& fields = entry_->stored();
    return (fields.audioDeviceName && !fields.audioDeviceName->isEmpty()) ||
           (fields.audioSampleRateHz && *fields.audioSampleRateHz > 0);
}

QString HistoryLayerStackModel::shadowTitle() const {
    return HistoryRowLabels::shadowHeaderTitle(*entry_);
}

QString HistoryLayerStackModel::shadowExplanation() {
    return QStringLiteral(
        "Die Glättungs-Regel hat diesen Satz übersprungen, weil er zu kurz war. Eingefügt wurde "
        "der Layer-2-Text. Im Hintergrund wurde Layer 3 trotzdem mit dem aktuellen Backend "
        "gerechnet — das Ergebnis siehst du hier, es ist nicht in deine App geflossen. Über "
        "mehrere Einträge hinweg lässt sich so prüfen, ob die Skip-Regel zu Recht greift.");
}

QString HistoryLayerStackModel::markExplanation() {
    return QStringLiteral(
        "Durchgestrichen (rot): entfernt gegenüber der vorigen Stufe. Markiert und unterstrichen: "
        "eingefügt. Layer 2 wird mit dem Roh-Transkript verglichen, Layer 3 mit Layer 2. "
        "Satzzeichen zählen einzeln, Leerzeichen nie. Bei starker Umformulierung entfällt die "
        "Markierung. „Alle Layer kopieren\" kopiert ohne entfernten Text; eine Maus-Auswahl "
        "enthält ihn, solange die Markierung an ist.");
}

} // namespace wf
