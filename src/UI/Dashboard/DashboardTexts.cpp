/*
 * Turns engine health, settings and byte counts into the German strings, colours and yes/no
 * answers the dashboard displays. The results depend on the arguments alone, except that
 * qwenModelFitsRAM also looks at the model file on disk. For the STT and the LLM side, the line,
 * the badge and the indicator come from separate functions that must agree on wording and colour.
 * The memory functions build on each other: activeKind picks the backend, qwenModelFitsRAM and
 * showQwenPinRow judge it, and the answer suits memoryRow's showQwenPin argument.
 */
#include "UI/Dashboard/DashboardTexts.h"

#include "Diagnostics/SystemInfo.h"
#include "Layer3/LlamaMemoryPriority.h"
#include "UI/Components/SharedControls.h"

#include <cmath>

namespace wf {

namespace StatsRow {

QString formatUptime(double seconds) {
    // The finite test has to come before the cast, because converting NaN or infinity to an
    // integer is undefined. Cutting instead of rounding means 59.9 still counts as 59 and reads "<
    // 1 min".
    const auto s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::trunc(seconds)) : 0LL;
    if (s < 60) {
        return QStringLiteral("< 1 min");
    }
    if (s < 3'600) {
        return QStringLiteral("%1 min").arg(s / 60);
    }
    if (s < 86'400) {
        // 11520 s gives 3 whole hours and a remainder of 720 s, which is 12 minutes: "3 h 12 min".
        return QStringLiteral("%1 h %2 min").arg(s / 3'600).arg((s % 3'600) / 60);
    }
    // From one day on the minutes are dropped: 190800 s is 2 days and 18000 s, shown as "2 T 5 h".
    return QStringLiteral("%1 T %2 h").arg(s / 86'400).arg((s % 86'400) / 3'600);
}

QString formatDuration(double seconds) {
    // Rounding happens before the split into minutes and seconds, so 59.6 becomes 60 and reads "1
    // min 0 s", not "60 s". There is no hour step: 3600 s reads "60 min 0 s".
    const auto s =
        std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::llround(seconds)) : 0LL;
    if (s >= 60) {
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    }
    return QStringLiteral("%1 s").arg(s);
}

QString defaultSubtitle() {
    return QStringLiteral("Seit App-Start");
}

} // namespace StatsRow

namespace EngineStatusTexts {

// Narrows the half-open range [start, end) from both sides. For text made only of blanks the first
// loop already moves start up to end, the second does not run, and the result is empty. Line
// breaks and other white space stay, unlike with QString::trimmed.
QString trimBlanksAndTabs(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start])) {
        ++start;
    }
    while (end > start && blank(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

namespace {

const PaletteColor kGreen = PaletteColor::systemColor(PaletteColor::System::green);
const PaletteColor kOrange = ControlColors::orange;
const PaletteColor kRed = Palette::red;
const PaletteColor kSecondary = ControlColors::secondary;
// The faded dot stands for states with nothing to report, off and probing, and is also the
// fallback of both indicator functions.
const PaletteColor kIdleDot = ControlColors::secondary.withOpacity(0.5);

QString engineName(LocalSTTEngine engine) {
    return engine == LocalSTTEngine::parakeetTdtV3 ? QStringLiteral("Parakeet TDT v3")
                                                   : QStringLiteral("Whisper Large v3");
}

// Red dot and red subline together mark a failure the user should act on or know about; sublines
// of the orange states stay in the secondary colour.
Indicator failing(const QString& subline) {
    return {kRed, subline, kRed};
}

} // namespace

QString sttLine(const STTBackendConfig& backend) {
    switch (backend.mode) {
    case STTEngineMode::local:
        return engineName(backend.localEngine);
    case STTEngineMode::remote: {
        // Trimming comes before the empty test, so a model name of blanks alone is reported as
        // missing.
        const QString model = trimBlanksAndTabs(backend.model);
        return model.isEmpty() ? QStringLiteral("Remote STT (Modell fehlt)")
                               : QStringLiteral("Remote STT · ") + model;
    }
    case STTEngineMode::appleSpeech:
        return QStringLiteral("System-Spracherkennung");
    }
    return {};
}

Badge sttBadge(STTEngineMode mode) {
    // Both the local engines and the system's speech recognition count as "lokal"; remote alone
    // gets the API badge.
    return mode == STTEngineMode::remote ? Badge{QStringLiteral("API"), kOrange}
                                         : Badge{QStringLiteral("lokal"), kGreen};
}

// Maps each health state to a dot and, where there is something to say, a subline. Leaving the
// subline as nullopt matters: EngineStatusColumn hides the subline and its chevron on that basis,
// which an empty string would not achieve.
Indicator sttIndicator(const STTHealth& health) {
    using Case = STTHealth::Case;
    using Reason = STTHealth::RemoteUnconfiguredReason;
    switch (health.state) {
    case Case::ready:
    case Case::appleReady:
        return {kGreen, std::nullopt, kSecondary};
    case Case::installing: {
        QString line = engineName(health.engine) + QStringLiteral(" wird geladen …");
        // The fraction is optional and must be finite before it is cast. It is cut to whole
        // percent, so 0.479 shows 47 %; without a usable value the line ends after "wird geladen
        // …".
        if (health.fractionCompleted && std::isfinite(*health.fractionCompleted)) {
            line += QStringLiteral(" %1 %").arg(
                static_cast<long long>(std::trunc(*health.fractionCompleted * 100)));
        }
        return {kOrange, line, kSecondary};
    }
    case Case::unavailable:
        return failing(engineName(health.engine) + QStringLiteral(" nicht geladen — Modell laden…"));
    case Case::remoteUnconfigured:
        switch (health.unconfiguredReason) {
        case Reason::missingEndpoint:
            return failing(QStringLiteral("Externe API: Endpoint fehlt — Einstellungen…"));
        case Reason::missingModel:
            return failing(QStringLiteral("Externe API: Modell fehlt — Einstellungen…"));
        case Reason::missingAPIKey:
            return failing(QStringLiteral("Externe API: API-Key fehlt — Einstellungen…"));
        }
        // Reached when the reason matches none of the three cases; the idle indicator at the end
        // of the function is then returned.
        break;
    case Case::remoteUnreachable:
        return {kOrange, QStringLiteral("Externe API zuletzt nicht erreichbar — ") + health.message,
                kSecondary};
    case Case::off:
    case Case::probing:
        return {kIdleDot, std::nullopt, kSecondary};
    case Case::appleUnavailable:
        return failing(QStringLiteral("System-Sprachmodell nicht installiert — laden…"));
    }
    return {kIdleDot, std::nullopt, kSecondary};
}

QString llmLine(SmoothingBackendChoice choice, const QString& remoteModel) {
    switch (choice) {
    case SmoothingBackendChoice::remote: {
        const QString model = trimBlanksAndTabs(remoteModel);
        // With no model name the line falls back to the plain "Externe API"; unlike sttLine it
        // does not say that the model is missing.
        return model.isEmpty() ? QStringLiteral("Externe API") : QStringLiteral("Externe API · ") + model;
    }
    default:
        return displayName(choice);
    }
}

std::optional<Badge> llmBadge(SmoothingBackendChoice choice) {
    if (choice == SmoothingBackendChoice::off) {
        return std::nullopt;
    }
    return choice == SmoothingBackendChoice::remote ? Badge{QStringLiteral("API"), kOrange}
                                                    : Badge{QStringLiteral("lokal"), kGreen};
}

Indicator llmIndicator(const SmoothingHealth& health) {
    using Case = SmoothingHealth::Case;
    switch (health.state) {
    case Case::installing:
        // Formatting with 'f' and no decimals rounds, so 0.479 shows 48 % here, while sttIndicator
        // would cut it to 47 %.
        if (health.fractionCompleted && std::isfinite(*health.fractionCompleted)) {
            return {kOrange,
                    QStringLiteral("Modell wird heruntergeladen — %1 %.")
                        .arg(*health.fractionCompleted * 100, 0, 'f', 0),
                    kSecondary};
        }
        return {kOrange, QStringLiteral("Modell wird vorbereitet — bitte warten."), kSecondary};
    case Case::ready:
        return {kGreen, std::nullopt, kSecondary};
    case Case::degraded:
        // The text names both the requested backend and the one in use. `actual` is optional, so
        // it is tested before it is read.
        return {kOrange,
                displayName(health.requested) + QStringLiteral(" nicht verfügbar — Glättung läuft mit ") +
                    (health.actual ? health.actual->displayName() : QString()) + QLatin1Char('.'),
                kSecondary};
    case Case::unavailable: {
        // Checked first, so a concrete load error takes precedence over the configuration reason
        // and over the general text for the requested choice.
        if (health.loadFailure) {
            return failing(QStringLiteral("Qwen3-4B nicht geladen — ") + *health.loadFailure +
                           QStringLiteral(". Diktat läuft ohne Glättung."));
        }
        // The order of the tests matters: `reason` must hold a value before its banner case is
        // asked, and the inner reason must exist before the switch reads it. If one test fails,
        // the switch on the requested choice supplies the text.
        if (health.reason &&
            health.reason->bannerCase() == BackendResolution::Banner::Case::remoteUnconfigured &&
            health.reason->unconfiguredReason()) {
            switch (*health.reason->unconfiguredReason()) {
            case SmoothingRemoteUnconfiguredReason::missingEndpoint:
                return failing(QStringLiteral("Externe Glättung-API: Endpoint fehlt — Einstellungen…"));
            case SmoothingRemoteUnconfiguredReason::missingModel:
                return failing(QStringLiteral("Externe Glättung-API: Modell fehlt — Einstellungen…"));
            case SmoothingRemoteUnconfiguredReason::missingAPIKey:
                return failing(QStringLiteral("Externe Glättung-API: API-Key fehlt — Einstellungen…"));
            }
        }
        switch (health.requested) {
        // There is no on-device system model here: Auto (and a stored choice
        // of the system model) waits for the Qwen model.
        case SmoothingBackendChoice::automatic:
        case SmoothingBackendChoice::appleFM:
        case SmoothingBackendChoice::llamaCppDefault:
            return failing(
                QStringLiteral("Qwen3-4B nicht verfügbar — Diktat läuft ohne Glättung. Modell laden…"));
        case SmoothingBackendChoice::llamaCppHighQuality:
            return failing(QStringLiteral(
                "Gemma 4 26B-A4B nicht verfügbar — Diktat läuft ohne Glättung. Modell laden…"));
        case SmoothingBackendChoice::remote:
            return failing(
                QStringLiteral("Externe Glättung-API nicht erreichbar — Diktat läuft ohne Glättung."));
        case SmoothingBackendChoice::off:
            // Smoothing switched off yet reported unavailable gets a red dot without a subline, so
            // no chevron appears either.
            return {kRed, std::nullopt, kRed};
        }
        break;
    }
    case Case::off:
    case Case::probing:
        return {kIdleDot, std::nullopt, kSecondary};
    }
    return {kIdleDot, std::nullopt, kSecondary};
}

std::optional<SmoothingBackendKind> activeKind(const SmoothingHealth& health) {
    // In other states the result is empty even if `actual` still holds a value, so a backend that
    // is not running is not taken for the active one.
    if (health.state == SmoothingHealth::Case::ready || health.state == SmoothingHealth::Case::degraded) {
        return health.actual;
    }
    return std::nullopt;
}

QString qwenModelPath(const QString& appSupport) {
    return appSupport + QStringLiteral("/models/qwen3-4b-instruct-2507/Qwen3-4B-Instruct-2507-Q4_K_M.gguf");
}

bool qwenModelFitsRAM(bool prioritizeMemory, const std::optional<SmoothingBackendKind>& active,
                      const QString& modelPath, std::uint64_t physicalMemory) {
    // These cheap tests come first so that the disk is touched only when priority is on and Qwen
    // is the active backend.
    if (!prioritizeMemory || !active || active->kindCase() != SmoothingBackendKind::Case::llamaCppQwen34B) {
        return false;
    }
    const auto size = LlamaMemoryPriority::modelBytesOnDisk(modelPath);
    // Without a known file size the answer is no. The first argument can be a fixed true because
    // prioritizeMemory was already tested above.
    return size && LlamaMemoryPriority::shouldEnable(true, physicalMemory, *size);
}

bool showQwenPinRow(bool prioritizeMemory, const std::optional<SmoothingBackendKind>& active,
                    bool modelFitsRAM) {
    // Takes the file check as a ready answer and does no disk access itself. Testing priority and
    // backend again keeps an older yes from showing the row after either has changed.
    return prioritizeMemory && active && active->kindCase() == SmoothingBackendKind::Case::llamaCppQwen34B &&
           modelFitsRAM;
}

QString sttColumnToolTip() {
    return QStringLiteral("Einstellungen für STT-Backend öffnen");
}

QString llmColumnToolTip() {
    return QStringLiteral("Einstellungen für LLM-Glättung öffnen");
}

QString appMemoryLine(std::int64_t bytes, const QLocale& locale) {
    return QStringLiteral("App: ") + SystemInfo::formatMemory(bytes, locale);
}

// Picks at most one row by fixed precedence. With the large helper model chosen, a known footprint
// wins over a running boot, and showQwenPin is ignored altogether; with other choices the helper
// arguments play no part.
MemoryRow memoryRow(SmoothingBackendChoice choice, std::optional<std::int64_t> helperResidentBytes,
                    bool helperBooting, bool helperPinned, bool showQwenPin, const QLocale& locale) {
    using Kind = MemoryRow::Kind;
    if (choice == SmoothingBackendChoice::llamaCppHighQuality) {
        if (helperResidentBytes) {
            MemoryRow row{Kind::helper,
                          QStringLiteral("Helper: ") + SystemInfo::formatMemory(*helperResidentBytes, locale),
                          std::nullopt, QString()};
            // The pin badge is added only to a row with a footprint, so a pinned helper whose
            // memory is still unknown shows no badge.
            if (helperPinned) {
                row.badge = Badge{QStringLiteral("RAM-Prio"), kRed};
                row.toolTip = QStringLiteral(
                    "RAM-Priorisierung aktiv: Gemma ist mit mlock(2) komplett im physischen RAM gepinnt "
                    "(~13 GB). Glättung bleibt deterministisch schnell, dafür entzieht der Helper anderen "
                    "Apps "
                    "massiv RAM-Headroom.");
            }
            return row;
        }
        if (helperBooting) {
            return MemoryRow{Kind::helperStarting, QString(), std::nullopt, QString()};
        }
        return {};
    }
    if (showQwenPin) {
        return MemoryRow{
            Kind::qwenPin, QStringLiteral("LLM-Pin: ~3 GB"), Badge{QStringLiteral("RAM-Prio"), kOrange},
            QStringLiteral("RAM-Priorisierung aktiv: Qwen3-4B ist mit mlock(2) im physischen RAM "
                           "gepinnt. Schon im App-Speicher oben enthalten — diese Zeile macht den "
                           "Anteil sichtbar.")};
    }
    // A default-built MemoryRow has Kind::none, which EngineStatusCard shows as no row at all.
    return {};
}

} // namespace EngineStatusTexts

namespace StartPageTexts {

bool showsLANRiskTile(const EgressAPISettings& egress) {
    // Both conditions are needed: a stored LAN mode raises no warning while the API is switched
    // off.
    return egress.enabled && egress.accessMode == EgressAccessMode::lanPlaintext;
}

QString lanRiskTitle() {
    return QStringLiteral("Externe API: unverschlüsselter LAN-Zugriff aktiv");
}

QString lanRiskDetail() {
    return QStringLiteral(
        "Diktate werden unverschlüsselt über das Netzwerk übertragen. Klicke für Einstellungen.");
}

bool showsPrivacyCard(std::size_t historyEntries) {
    // A single stored entry is enough to hide the card; it returns once the count is back at zero.
    return historyEntries == 0;
}

bool isHotkeyPressed(const HotkeyPressState& held, const HotkeyConfig& configured) {
    return held.matches(configured);
}

} // namespace StartPageTexts

} // namespace wf
