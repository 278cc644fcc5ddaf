/*
 * Turns the state of the models, the backend health and the settings into what the section
 * displays: wording, badges, rows, icons, banners and the enabled state of controls. The functions
 * decide from their arguments, apart from physicalMemoryBytes, which asks the machine, and
 * revealTarget, which looks at the file system. Where a banner, hint or warning is optional, an
 * empty result means that nothing is shown. Nothing here stores a setting:
 * confirmShadowReactivation and the style cards' closures only change a Layer3Settings value
 * handed to them, and the caller has to save it.
 */
#include "UI/Settings/Layer3SectionTexts.h"

#include "Layer3/LlamaMemoryPriority.h"
#include "Models/ModelCatalogue.h"
#include "Settings/RemoteAPIBackendController.h"
#include "Supervision/Layer3Requirements.h"
#include "UI/Components/GermanFormat.h"
#include "UI/Components/SharedControls.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <fmt/format.h>
#include <unistd.h>

namespace wf::Layer3SectionTexts {

namespace {

using Kind = LLMModelDownloadState::Kind;

// 1 073 741 824 bytes. The 64-bit type matters, because products such as 18 * gib do not fit in 32
// bits. The interface labels this binary unit "GB".
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// The state badges both local rows share; `missingLabel` for a model that is
// not there.
QList<BadgeSpec> stateBadges(const LLMModelDownloadState& state, const QString& missingLabel, bool isActive) {
    // There is no default label, so a compiler that checks enum switches can point out a Kind
    // added later. Verifying shares the loading badge because the model is not usable until the
    // check has ended.
    switch (state.kind) {
    case Kind::installed:
        return badgeSpecs(BackendStatusBadges::loaded(state.sizeBytes));
    case Kind::downloading:
    case Kind::verifying:
        return badgeSpecs(BackendStatusBadges::loading());
    case Kind::failed:
        return badgeSpecs(BackendStatusBadges::error());
    case Kind::notInstalled:
        break;
    }
    // Reached for a model that is not installed. The badge also depends on whether this row's
    // backend is the chosen one, which is why the callers pass isActive.
    return badgeSpecs(BackendStatusBadges::missing(missingLabel, isActive));
}

QString modelTitle(LocalModel model) {
    return model == LocalModel::qwen ? QStringLiteral("Qwen3-4B") : QStringLiteral("Gemma 4 26B-A4B");
}

// Gives the banner for a download that is running, being checked, failed or paused, and nothing
// for an installed model or one never started. The action tag tells the receiver what the button
// stands for; the verifying banner sets neither button nor action, since that step offers no
// choice.
std::optional<Banner> downloadBanner(LocalModel model, const LLMModelDownloadState& state,
                                     std::optional<std::int64_t> resumableBytes, std::int64_t totalBytes) {
    const QString name = modelTitle(model);
    Banner banner;
    switch (state.kind) {
    case Kind::downloading:
        banner.kind = Banner::Kind::downloading;
        banner.color = ControlColors::orange;
        banner.symbol = QStringLiteral("arrow.down.circle");
        banner.title = name + QStringLiteral(" wird geladen …");
        // The whole state travels with the banner so that the view can draw progress from it; the
        // other cases need only text.
        banner.download = state;
        banner.buttonText = QStringLiteral("Pausieren");
        banner.action = Banner::Action::pause;
        return banner;
    case Kind::verifying:
        banner.kind = Banner::Kind::verifying;
        banner.color = ControlColors::orange;
        banner.symbol = QStringLiteral("checkmark.shield");
        banner.title = name + QStringLiteral(": Integrität wird geprüft …");
        return banner;
    case Kind::failed:
        banner.kind = Banner::Kind::failed;
        banner.color = Palette::red;
        banner.symbol = QStringLiteral("xmark.octagon.fill");
        banner.title = name + QStringLiteral(": Download fehlgeschlagen");
        banner.detail = state.message;
        banner.buttonText = QStringLiteral("Erneut versuchen");
        banner.action = Banner::Action::retry;
        return banner;
    case Kind::notInstalled:
        // There is no paused Kind: a pause is a model that is not installed but has bytes of a
        // partial download. An empty count and a count of 0 both mean there is nothing to resume,
        // so no banner appears.
        if (resumableBytes && *resumableBytes > 0) {
            banner.kind = Banner::Kind::paused;
            banner.color = ControlColors::orange;
            banner.symbol = QStringLiteral("pause.circle");
            banner.title = name + QStringLiteral(": Download pausiert");
            // Both sizes go through gbString and so use the same binary unit. With 1 610 612 736
            // of 2 684 354 560 bytes the values formatted are 1.5 and 2.5.
            banner.detail = gbString(*resumableBytes) + QStringLiteral(" von ") + gbString(totalBytes) +
                            QStringLiteral(" geladen — Fortsetzen lädt nur den Rest.");
            banner.buttonText = QStringLiteral("Fortsetzen");
            banner.action = Banner::Action::resume;
            return banner;
        }
        break;
    case Kind::installed:
        break;
    }
    return std::nullopt;
}

} // namespace

// Kept apart from the decisions below, which take the memory size as a parameter and so can be
// evaluated for any machine size.
std::uint64_t physicalMemoryBytes() {
    return LlamaMemoryPriority::physicalMemoryBytes();
}

QString introText() {
    return QStringLiteral(
        "Optionale dritte Glättungs-Stufe hebt das Transkript auf ganze Sätze — korrigiert Satzzeichen, "
        "Groß-/Kleinschreibung und offensichtliche Erkennungsfehler. Auswahl greift ab dem nächsten Diktat, "
        "ohne Neustart.");
}

// ---- Backend rows -------------------------------------------------------

bool gemma4Available(std::uint64_t physicalMemoryBytes) {
    // The one test for whether this machine can run the large model. The badge and the enabled
    // state of its row both use it, so the two cannot disagree.
    return Layer3Requirements::supportsHighQuality(physicalMemoryBytes);
}

// The local badge comes first whatever the state, and the state badges follow it.
QList<BadgeSpec> qwenBadges(const LLMModelDownloadState& state, SmoothingBackendChoice chosen) {
    QList<BadgeSpec> badges{{QStringLiteral("lokal"), Palette::green}};
    badges.append(stateBadges(state, QStringLiteral("nicht geladen"),
                              chosen == SmoothingBackendChoice::llamaCppDefault));
    return badges;
}

QList<BadgeSpec> gemma4Badges(const LLMModelDownloadState& state, SmoothingBackendChoice chosen,
                              std::uint64_t physicalMemoryBytes) {
    // Too little memory replaces all other badges, even for a model already installed, since the
    // row cannot be picked anyway. The figure comes from the same requirements header as the
    // check.
    if (!gemma4Available(physicalMemoryBytes)) {
        return {
            {QStringLiteral("benötigt %1 GB+ RAM").arg(Layer3Requirements::highQualityMinPhysicalMemoryGB),
             Palette::red}};
    }
    QList<BadgeSpec> badges{{QStringLiteral("hochqualität"), ControlColors::secondary}};
    badges.append(
        stateBadges(state, QStringLiteral("opt-in"), chosen == SmoothingBackendChoice::llamaCppHighQuality));
    return badges;
}

// Builds the rows in display order, top to bottom. Fields not named in an initializer keep their
// defaults, and the designated initializers must follow the order in which BackendRow declares its
// members. There is no row for appleFM, although it remains a possible stored choice.
std::vector<BackendRow> backendRows(SmoothingBackendChoice chosen, const LLMModelDownloadState& qwen,
                                    const LLMModelDownloadState& gemma4, std::uint64_t physicalMemoryBytes) {
    using Choice = SmoothingBackendChoice;
    std::vector<BackendRow> rows;
    // Sets the two derived flags in one place, overwriting anything an initializer gave them.
    // Selection is asked of selectsSettingsRow instead of compared for equality, because a choice
    // without a row of its own, such as appleFM, would otherwise match nothing here.
    auto add = [&](BackendRow row) {
        row.isSelected = selectsSettingsRow(chosen, row.choice);
        // Set for each row except off, whether or not a model is loaded: it marks a candidate, and
        // the actual load state has to be checked elsewhere.
        row.isLoadedInactiveCandidate = row.choice != Choice::off;
        rows.push_back(std::move(row));
    };
    // No on-device system model exists here: the auto row carries the one
    // name of the choice and says what it does, with nothing to fall back from.
    add({.choice = Choice::automatic,
         .title = displayName(Choice::automatic),
         .detail =
             QStringLiteral("Kein Download. Glättet mit Qwen3-4B, sobald das Modell installiert ist — bis "
                            "dahin laufen Diktate ohne Glättung."),
         .showInfoButton = true});
    // isModelMissing means "not installed yet", so it is also true while the model is downloading,
    // being verified or after a failure.
    add({.choice = Choice::llamaCppDefault,
         .title = QStringLiteral("Qwen3-4B"),
         .badges = qwenBadges(qwen, chosen),
         .detail = QStringLiteral(
             "Qwen3-4B via llama.cpp · ~2,3 GB Download, ~3 GB RAM · läuft auf jedem Rechner."),
         .isModelMissing = qwen.kind != Kind::installed});
    // The first arg fills %1 with the required memory and the second fills %2 with the 15 GB of
    // free disk space, so their order matters. Too little memory disables the row but does not
    // remove it, and its badge then gives the reason.
    add({.choice = Choice::llamaCppHighQuality,
         .title = QStringLiteral("Gemma 4 26B-A4B"),
         .badges = gemma4Badges(gemma4, chosen, physicalMemoryBytes),
         .detail =
             QStringLiteral("Apache-2.0 · ~12 GB Download · ~6,5 GB Arbeitsspeicher beim Glätten (davon "
                            "~1 GB als Helper-Speicher im Systemmonitor sichtbar, Rest als file-backed "
                            "mmap). ~0,3 s pro Diktat, Cold-Start 30–60 s. Benötigt ≥ %1 GB RAM und ~%2 GB "
                            "freien Festplattenspeicher.")
                 .arg(Layer3Requirements::highQualityMinPhysicalMemoryGB)
                 .arg(15),
         .enabled = gemma4Available(physicalMemoryBytes),
         .isModelMissing = gemma4.kind != Kind::installed});
    add({.choice = Choice::remote,
         .title = QStringLiteral("Externe API"),
         .badges = {{QStringLiteral("opt-in"), ControlColors::secondary}},
         .detail =
             QStringLiteral("OpenAI-kompatibler /v1/chat/completions-Endpoint (OpenAI, LocalAI, Ollama, "
                            "vLLM, llama-server). API-Key landet im Schlüsselbund.")});
    add({.choice = Choice::off,
         .title = QStringLiteral("Aus"),
         .detail = QStringLiteral("Transkripte werden nicht LLM-geglättet. Nur Layer 1 (Whisper/Parakeet) + "
                                  "Layer 2 (Wörterbücher, Post-Processing-Regeln).")});
    return rows;
}

// A disabled row yields no choice, so a click on it must leave the stored backend as it is. A
// missing model does not block the click: the backend may be chosen before its download.
std::optional<SmoothingBackendChoice> choiceOnClick(const BackendRow& row) {
    if (!row.enabled) {
        return std::nullopt;
    }
    return row.choice;
}

bool showsRemoteFields(SmoothingBackendChoice chosen) {
    return chosen == SmoothingBackendChoice::remote;
}

// ---- Model action icons --------------------------------------------------

ActionIcons actionIcons(LocalModel model, const LLMModelDownloadState& state,
                        std::optional<std::int64_t> resumableBytes, bool hasEnoughRAM) {
    // Chooses between the installed actions, a progress display and a download button. The
    // download fields are filled only in the last case; for the other two they keep their defaults
    // and carry no meaning.
    ActionIcons icons;
    switch (state.kind) {
    case Kind::installed:
        icons.kind = ActionIcons::Kind::revealAndDelete;
        return icons;
    case Kind::downloading:
    case Kind::verifying:
        icons.kind = ActionIcons::Kind::progress;
        return icons;
    case Kind::failed:
    case Kind::notInstalled:
        break;
    }
    // A failed download offers the same button as a model never loaded. If part of it is on disk,
    // the symbol and the help text change to resuming; otherwise the help names the full size.
    icons.kind = ActionIcons::Kind::download;
    if (resumableBytes && *resumableBytes > 0) {
        icons.downloadSymbol = QStringLiteral("arrow.down.circle.dotted");
        icons.downloadHelp = QStringLiteral("Download fortsetzen (Teilstand vorhanden)");
    } else {
        icons.downloadSymbol = QStringLiteral("arrow.down.circle");
        icons.downloadHelp = model == LocalModel::qwen ? QStringLiteral("Modell laden (~2,3 GB)")
                                                       : QStringLiteral("Modell laden (~12 GB)");
    }
    // Memory limits only the large model. With a partial gemma4 download and too little memory the
    // resume symbol is still shown, but disabled.
    icons.downloadEnabled = model == LocalModel::qwen || hasEnoughRAM;
    return icons;
}

QString revealHelp() {
    return QStringLiteral("Im Dateimanager anzeigen");
}

QString deleteHelp() {
    return QStringLiteral("Modell löschen");
}

// Takes the folder name from the catalogue, so a renamed entry is followed here without a second
// literal to maintain.
QString modelFolderName(LocalModel model) {
    return ModelCatalogue::entry(model == LocalModel::qwen ? CatalogueModel::qwen3_4b
                                                           : CatalogueModel::gemma4_26b)
        .folder;
}

QString revealTarget(const QString& modelsFolder, LocalModel model) {
    const QString folder = QDir(modelsFolder).filePath(modelFolderName(model));
    // If the model's own folder does not exist, or the path is not a directory, the parent is
    // opened instead: for "/data/models/" that gives "/data/models". The parent itself is not
    // checked for existence.
    return QFileInfo(folder).isDir() ? folder : QDir::cleanPath(modelsFolder);
}

// ---- Help popups -----------------------------------------------------------

HelpPopup fmReasonsPopup() {
    // The on-device system model does not exist on this platform; the popup
    // says so instead of listing conditions the user cannot change.
    return {.headline = QStringLiteral("Wann greift der Fallback auf Qwen3-4B?"),
            .intro =
                QStringLiteral("Kein Download. Glättet mit Qwen3-4B, sobald das Modell installiert ist."),
            .footer =
                QStringLiteral("Ohne geladenes Qwen3-4B bleibt Layer 3 in diesem Fall aus — das Transkript "
                               "erscheint dann nur mit Layer 1 (Whisper/Parakeet) und Layer 2 (Wörterbücher, "
                               "Post-Processing)."),
            .width = 320};
}

// The size, cold-start and per-dictation figures also appear in the row's detail text, and the
// start-up time again in helperBootBanner. Change them together, or the section contradicts
// itself.
HelpPopup gemma4HelpPopup() {
    return {
        .headline = QStringLiteral("Wie schnell ist Gemma 4 in der Glättung?"),
        .intro = QStringLiteral(
            "Slot 3 startet beim ersten Aufruf einen lokalen Inference-Helper (llama-server). Cold-Start "
            "dauert "
            "~30–60 s, weil das 12-GB-Modell in den Speicher geladen wird. Der Helper bleibt danach laufen, "
            "alle Folge-Glättungen sind im Bench-typischen Bereich von ~0,3 s pro Diktat."),
        .subheading = QStringLiteral("Falls die Glättung dauerhaft langsam ist:"),
        .moreBullets = {QStringLiteral("RAM-Druck: andere RAM-intensive Apps (Browser, IDE) schließen."),
                        QStringLiteral("Helper-Crash: Settings auf Slot 2 (Qwen3-4B) zurückwechseln.")},
        .footer = QStringLiteral(
            "Wenn der Helper crasht, läuft das Diktat ohne Glättung weiter — kein verlorener Text."),
        .width = 360};
}

QString infoButtonHelp() {
    return QStringLiteral("Mehr erfahren");
}

// ---- Banners ---------------------------------------------------------------

QString gbString(std::int64_t bytes) {
    // Divides by 2^30, not 10^9, and asks for one decimal place. The conversion to double comes
    // before the division, since an integer division would drop the fraction: 2 684 354 560 bytes
    // is 2.5, not 2.
    return GermanFormat::decimal(static_cast<double>(bytes) / static_cast<double>(gib), 1) +
           QStringLiteral(" GB");
}

// Names the one missing entry and what to do about it, and adds that dictation goes on without
// smoothing.
QString remoteUnconfiguredMessage(SmoothingRemoteUnconfiguredReason reason) {
    switch (reason) {
    case SmoothingRemoteUnconfiguredReason::missingEndpoint:
        return QStringLiteral(
            "Externe Glättung-API: Endpoint fehlt — bitte URL eintragen. Diktat läuft ohne Glättung.");
    case SmoothingRemoteUnconfiguredReason::missingModel:
        return QStringLiteral(
            "Externe Glättung-API: Modell fehlt — bitte Modellnamen eintragen. Diktat läuft ohne Glättung.");
    case SmoothingRemoteUnconfiguredReason::missingAPIKey:
        return QStringLiteral("Externe Glättung-API: API-Key fehlt im Schlüsselbund — bitte Key speichern. "
                              "Diktat läuft ohne Glättung.");
    }
    // Reached only for a value outside the enumerators; without it the function could end without
    // returning a string.
    return {};
}

// Shows a banner only for the two states in which the user does not get the backend asked for:
// another one stands in (orange), or none does (red). A backend that is still installing or
// probing is not reported as a problem.
std::optional<Banner> healthBanner(const SmoothingHealth& health) {
    Banner banner;
    banner.kind = Banner::Kind::health;
    switch (health.state) {
    case SmoothingHealth::Case::degraded:
        banner.color = ControlColors::orange;
        banner.symbol = QStringLiteral("info.circle");
        // The backend actually running is optional in the health value. If it is absent, the name
        // stays empty and the rest of the sentence is still built.
        banner.title = QStringLiteral("Aktuell aktiv: ") +
                       (health.actual ? health.actual->displayName() : QString()) + QStringLiteral(" — ") +
                       displayName(health.requested) + QStringLiteral(" ist gerade nicht verfügbar.");
        return banner;
    case SmoothingHealth::Case::unavailable: {
        banner.color = Palette::red;
        banner.symbol = QStringLiteral("exclamationmark.triangle");
        // The specific message needs both a reason and a reason of the remoteUnconfigured case;
        // the order of the tests keeps an empty reason from being dereferenced. In all other cases
        // the general text advises another backend or loading the model, which would not help with
        // a missing endpoint or key.
        const std::optional<SmoothingRemoteUnconfiguredReason> reason =
            health.reason &&
                    health.reason->bannerCase() == BackendResolution::Banner::Case::remoteUnconfigured
                ? health.reason->unconfiguredReason()
                : std::nullopt;
        banner.title =
            reason ? remoteUnconfiguredMessage(*reason)
                   : displayName(health.requested) +
                         QStringLiteral(" ist nicht verfügbar — Diktat läuft ohne Glättung. Wähle ein "
                                        "anderes Backend oder lade das Modell.");
        return banner;
    }
    case SmoothingHealth::Case::installing:
    case SmoothingHealth::Case::ready:
    case SmoothingHealth::Case::off:
    case SmoothingHealth::Case::probing:
        break;
    }
    return std::nullopt;
}

// One place for two kinds of message, with the download taking precedence. If the qwen download
// has failed while the remote backend is unavailable, only the failure is shown; the health banner
// appears once the download banner is gone. The health part concerns the requested backend,
// whichever that is.
std::optional<Banner> qwenSlot(const LLMModelDownloadState& state, std::optional<std::int64_t> resumableBytes,
                               std::int64_t totalBytes, const SmoothingHealth& health) {
    if (auto banner = downloadBanner(LocalModel::qwen, state, resumableBytes, totalBytes)) {
        return banner;
    }
    return healthBanner(health);
}

// Takes no health value: qwenSlot already shows the health banner, and a second copy here would
// say the same thing twice.
std::optional<Banner> gemma4Slot(const LLMModelDownloadState& state,
                                 std::optional<std::int64_t> resumableBytes, std::int64_t totalBytes) {
    return downloadBanner(LocalModel::gemma4, state, resumableBytes, totalBytes);
}

std::optional<Banner> helperBootBanner(SmoothingBackendChoice chosen, const LLMModelDownloadState& gemma4,
                                       bool helperBooting) {
    // All three conditions must hold. A helper that is still booting after the user switched to
    // another backend therefore shows no banner.
    if (chosen != SmoothingBackendChoice::llamaCppHighQuality || gemma4.kind != Kind::installed ||
        !helperBooting) {
        return std::nullopt;
    }
    Banner banner;
    banner.kind = Banner::Kind::helperBoot;
    banner.color = ControlColors::orange;
    banner.symbol = QStringLiteral("hourglass");
    banner.title = QStringLiteral("Gemma-Helper startet … (~30–60 s, einmalig pro App-Lauf)");
    return banner;
}

// ---- Memory-priority switch ------------------------------------------------

std::optional<MemoryModel> memoryPriorityModel(SmoothingBackendChoice chosen,
                                               std::optional<bool> fmProbedReady,
                                               const LLMModelDownloadState& qwen) {
    // Decides which model the memory switch is about; no model means no switch. An explicit local
    // choice counts even before its model is installed, whereas the automatic choice has to be
    // resolved first.
    switch (chosen) {
    case SmoothingBackendChoice::llamaCppDefault:
        return MemoryModel::qwen;
    case SmoothingBackendChoice::llamaCppHighQuality:
        return MemoryModel::gemma4;
    case SmoothingBackendChoice::automatic:
        // An empty fmProbedReady means the probe has no answer yet, which differs from false. Only
        // a definite false together with an installed qwen model shows that automatic will use it;
        // while the answer is open, or is true, there is no local model to pin.
        if (fmProbedReady.has_value() && !*fmProbedReady && qwen.kind == Kind::installed) {
            return MemoryModel::qwen;
        }
        return std::nullopt;
    case SmoothingBackendChoice::appleFM:
    case SmoothingBackendChoice::remote:
    case SmoothingBackendChoice::off:
        break;
    }
    return std::nullopt;
}

// The total physical memory required, not the model's size: 9 GB for qwen and 18 GB for gemma4,
// margin included. Because gib is 64 bits wide, the int factor is widened before the
// multiplication.
std::uint64_t memoryNeededBytes(MemoryModel model) {
    return (model == MemoryModel::qwen ? 9 : 18) * gib;
}

QString memoryModelName(MemoryModel model) {
    return modelTitle(model == MemoryModel::qwen ? LocalModel::qwen : LocalModel::gemma4);
}

// The limit is inclusive: a machine with exactly 18 * gib bytes qualifies for gemma4, one with a
// byte less does not. A 16 GB machine can thus pin qwen but not gemma4.
bool memoryPriorityAvailable(MemoryModel model, std::uint64_t physicalMemoryBytes) {
    return physicalMemoryBytes >= memoryNeededBytes(model);
}

QString memoryPriorityTitle() {
    return QStringLiteral("RAM-Priorisierung für Glättung");
}

// Explains the switch where it can be used and otherwise gives the reason it cannot. The
// availability test is the one memoryPriorityWarning uses, so the "not available" text and the
// warning never appear together.
QString memoryPriorityFooter(MemoryModel model, std::uint64_t physicalMemoryBytes) {
    if (memoryPriorityAvailable(model, physicalMemoryBytes)) {
        return model == MemoryModel::qwen
                   ? QStringLiteral(
                         "Pinnt das Qwen-Modell mit mlock(2) komplett im RAM. Glättung bleibt "
                         "deterministisch schnell — bei nur ~3 GB Modellgröße eine moderate Reservierung.")
                   : QStringLiteral("Pinnt das Gemma-Modell mit mlock(2) komplett im RAM. Glättung bleibt "
                                    "deterministisch schnell, auch wenn andere Apps Speicher ziehen.");
    }
    // Both sizes are printed without decimals. With 8 GB of memory and the qwen model the text
    // reads 8 GB present and 9 GB needed.
    return fromStd(
        fmt::format("Nicht verfügbar — dieser Rechner hat {:.0f} GB RAM, RAM-Priorisierung braucht ≥ "
                    "{:.0f} GB für {} (Modell + Sicherheits-Marge). Das System verwaltet den Speicher "
                    "dann automatisch.",
                    static_cast<double>(physicalMemoryBytes) / static_cast<double>(gib),
                    static_cast<double>(memoryNeededBytes(model)) / static_cast<double>(gib),
                    memoryModelName(model).toStdString()));
}

// A switch stored as on is not enough: if the machine has too little memory for the model, for
// instance after changing from qwen to gemma4, there is no warning, and the footer explains the
// situation instead.
std::optional<MemoryWarning> memoryPriorityWarning(MemoryModel model, std::uint64_t physicalMemoryBytes,
                                                   bool prioritizeOn) {
    if (!prioritizeOn || !memoryPriorityAvailable(model, physicalMemoryBytes)) {
        return std::nullopt;
    }
    // Colour and figure go together: orange with 3 GB for qwen, red with 12 GB for gemma4. These
    // are the amounts held in memory, lower than the totals memoryNeededBytes demands, which
    // include a margin.
    const bool qwen = model == MemoryModel::qwen;
    return MemoryWarning{
        .color = qwen ? ControlColors::orange : Palette::red,
        .title = QStringLiteral("Achtung — RAM-Priorisierung ist aktiv"),
        .text =
            memoryModelName(model) + QStringLiteral(" belegt dauerhaft etwa ") +
            QString::number(qwen ? 3 : 12) +
            QStringLiteral(" GB physischen RAM. Das System kann diese Pages nicht mehr in Compressed Memory "
                           "oder Swap auslagern, solange die Glättung aktiv ist. Andere Apps verlieren "
                           "entsprechend RAM-Headroom.")};
}

// ---- Shadow and adaptive switches, voice commands ---------------------------

QString shadowTitle() {
    return QStringLiteral("Schatten-Glättung bei kurzen Diktaten");
}

QString shadowDescription() {
    return QStringLiteral("Bei übersprungenen Kurzsätzen die Glättung trotzdem im Hintergrund rechnen. Das "
                          "Ergebnis erscheint im "
                          "Verlauf-Detail als nicht angewendeter Schatten — über mehrere Diktate hinweg "
                          "lässt sich so beurteilen, ob "
                          "die Skip-Regel zu Recht greift.");
}

// Off leaves nothing to run in the shadow. With the remote backend and the guard's mark set, the
// switch is locked and the banner's button is the way back on. If the user changes to a local
// backend, the same mark no longer locks anything.
bool shadowToggleDisabled(SmoothingBackendChoice chosen, bool autoDisabledByRemote) {
    return chosen == SmoothingBackendChoice::off || showsRemoteCostBanner(chosen, autoDisabledByRemote);
}

// The mark alone is not enough, since it can remain stored after the user has left the remote
// backend, where the cost argument does not apply.
bool showsRemoteCostBanner(SmoothingBackendChoice chosen, bool autoDisabledByRemote) {
    return chosen == SmoothingBackendChoice::remote && autoDisabledByRemote;
}

QString remoteCostText() {
    return QStringLiteral(
        "Wegen Kostenrisiko der externen API automatisch deaktiviert. Jeder kurze Satz löst "
        "sonst einen Bezahl-Request aus, dessen Ergebnis nur in der Historie sichtbar ist.");
}

QString remoteCostButton() {
    return QStringLiteral("Trotzdem aktivieren");
}

QString reactivationTitle() {
    return QStringLiteral("Schattenglättung trotz externer API aktivieren?");
}

QString reactivationMessage() {
    return QStringLiteral(
        "Bei externer API kostet jeder geglättete Kurzsatz Geld, und das Ergebnis ist nur in der "
        "Historie sichtbar — nicht im laufenden Diktat. Trotzdem aktivieren?");
}

QString reactivationConfirm() {
    return QStringLiteral("Aktivieren");
}

QString cancelButton() {
    return QStringLiteral("Abbrechen");
}

// The in-memory counterpart of Layer3SectionSettings::reactivateShadow. Both fields have to
// change: clearing only the mark leaves the run off, and switching on only the run keeps the cost
// banner and the lock in place.
void confirmShadowReactivation(Layer3Settings& settings) {
    settings.layer3ShadowAutoDisabledByRemote = false;
    settings.layer3ShadowEnabled = true;
}

QString adaptiveTitle() {
    return QStringLiteral("Adaptiver Glättungs-Prompt");
}

QString adaptiveDescription() {
    return QStringLiteral(
        "Sendet nur die Prompt-Bausteine an Layer 3, die für das aktuelle Diktat nötig sind: "
        "Anti-Halluzinations-Klausel nur bei Repetitions- oder Halluzinations-Treffern in Layer 2, "
        "Schutzliste statt "
        "vollem Wörterbuch bei Lexikon-Treffern, Füllwort-Klausel nur bei hohem Filler-Anteil.");
}

bool adaptiveToggleDisabled(SmoothingBackendChoice chosen) {
    return chosen == SmoothingBackendChoice::appleFM || chosen == SmoothingBackendChoice::off;
}

// Gives a reason only for appleFM, although adaptiveToggleDisabled also locks the switch for off,
// where the choice itself explains it.
std::optional<QString> adaptiveHint(SmoothingBackendChoice chosen) {
    if (chosen == SmoothingBackendChoice::appleFM) {
        return QStringLiteral(
            "Das On-Device-Systemmodell ignoriert den adaptiven Prompt (ADR-0048 D1). Wirkt erst bei "
            "Qwen3-4B, Gemma oder externer API.");
    }
    // Auto smooths with Qwen here, which takes the adaptive prompt.
    return std::nullopt;
}

QString voiceCommandsTitle() {
    return QStringLiteral("Sprachbefehle für Satzzeichen");
}

QString voiceCommandsDescription() {
    return QStringLiteral(
        "Erkennt „Komma“, „Punkt“, „Klammer auf/zu“, „Anführungszeichen“, „Zitat Anfang/Ende“ "
        "und „neuer Abschnitt“ und setzt sie deterministisch in Layer 2 als Zeichen ein.");
}

QString voiceCommandsHelp() {
    return QStringLiteral("Liste der erkannten Phrasen");
}

QString voiceCommandsPhrasesHeading() {
    return QStringLiteral("Erkannte Phrasen");
}

// Display text only, with the bullet already part of each entry, so a view should not add its own.
// The list is written by hand and has to be kept in step with what is actually recognised.
QStringList voiceCommandsPhrases() {
    return {
        QStringLiteral("• Komma, Punkt, Fragezeichen, Ausrufezeichen"),
        QStringLiteral("• Doppelpunkt, Semikolon (oder „Strichpunkt“)"),
        QStringLiteral("• Klammer auf/zu (auch „öffnend/schließend“)"),
        QStringLiteral("• Anführungszeichen — wechselt automatisch zwischen auf und zu"),
        QStringLiteral("• Anführungszeichen auf, Anführungszeichen zu — explizit"),
        QStringLiteral("• Zitat Anfang … Zitat Ende — Block in Anführungszeichen"),
        QStringLiteral("• Neuer Abschnitt, neuer Absatz — neue Leerzeile"),
        QStringLiteral("• Neue Zeile — Zeilenumbruch"),
        QStringLiteral("• Schrägstrich (oder „Schräger“) — „und Schrägstrich oder“ wird „und/oder“"),
        QStringLiteral("• In Klammern X, in Anführungszeichen X — umschließt das nächste Wort"),
        QStringLiteral("• Das Wort Komma, wörtlich Punkt — das Wort bleibt stehen"),
    };
}

// ---- Styles and expert mode --------------------------------------------------

QString promptStyleLabel(SmoothingPromptStyle style) {
    switch (style) {
    case SmoothingPromptStyle::minimal:
        return QStringLiteral("minimal");
    case SmoothingPromptStyle::structured:
        return QStringLiteral("strukturiert");
    case SmoothingPromptStyle::minimalWithLexicon:
        return QStringLiteral("minimal + Lexikon");
    }
    // No label for a value outside the enumerators; callers that build it into a sentence then get
    // an empty name.
    return {};
}

QString styleHeading() {
    return QStringLiteral("Stil & Domäne");
}

QString styleIntro() {
    return QStringLiteral("Tonalität, Domäne und Emoji-Behandlung kommen als zusätzliche Direktiven in den "
                          "Glättungs-Prompt. Pro Kategorie schaltbar.");
}

// What a backend can honour depends on its prompt style as well as its kind, so the style in force
// is worked out from the settings first. Without an active backend all capabilities are reported,
// and so no style card is locked for lack of one.
SmoothingCapabilities activeCapabilities(const std::optional<SmoothingBackendKind>& active,
                                         const Layer3Settings& settings) {
    if (!active) {
        return SmoothingCapabilities::all;
    }
    return active->effectiveCapabilities(settings.effectivePromptStyle(*active));
}

// Names the backend, the category and the style responsible, using the same effective style as
// activeCapabilities, so the explanation matches the lock. For the emoji card under the minimal
// style the middle part reads »Emoji-Strategie« im Stil »minimal«.
QString capabilityLockHint(const QString& category, const std::optional<SmoothingBackendKind>& active,
                           const Layer3Settings& settings) {
    if (!active) {
        return QStringLiteral("Kategorie zurzeit ohne Wirkung.");
    }
    return active->displayName() + QStringLiteral(" lässt »") + category + QStringLiteral("« im Stil »") +
           promptStyleLabel(settings.effectivePromptStyle(*active)) +
           QStringLiteral("« weg. Klick öffnet den Experten-Modus.");
}

QString expertDisclosure() {
    return QStringLiteral("Erweitert");
}

QString expertToggleTitle() {
    return QStringLiteral("Prompt-Stil pro Backend selbst wählen");
}

QString expertToggleDetail() {
    return QStringLiteral("Empfohlen: aus. Bench-Defaults sind konservativ gewählt. Bei Aus gelten die "
                          "Bench-Defaults; deine letzte Wahl bleibt gespeichert.");
}

QString expertPickersCaption() {
    return QStringLiteral("Prompt-Stil pro Backend");
}

QString expertActivationTitle() {
    return QStringLiteral("Experten-Modus aktivieren?");
}

QString expertActivationMessage() {
    return QStringLiteral("Im Experten-Modus legst du den Prompt-Stil pro Backend manuell fest. Die "
                          "Voreinstellungen folgen Praxis- und Bench-Erfahrungen; eigene Werte können das "
                          "Verhalten spürbar ändern.");
}

QString expertActivationConfirm() {
    return QStringLiteral("Aktivieren");
}

// Each row ties a backend to its override twice: the member pointer reaches the field in a
// Layer3Settings value, and the key string finds the stored setting. The two must name the same
// override. A key unknown to Layer3SectionSettings::promptStyle would make a pick vanish without
// an error.
std::vector<ExpertPickerRow> expertPickerRows() {
    auto sorted = [](const SmoothingBackendKind& kind) {
        std::vector<SmoothingPromptStyle> styles = kind.supportedPromptStyles();
        // Sorting by raw value fixes the order of the picker's entries, whatever order the backend
        // lists its styles in. The empty braces select the default ascending comparison.
        std::ranges::sort(styles, {}, [](SmoothingPromptStyle s) { return rawValue(s); });
        return styles;
    };
    const SmoothingBackendKind qwen = SmoothingBackendKind::llamaCppQwen34B();
    const SmoothingBackendKind gemma = SmoothingBackendKind::llamaCppGemma4_26B_A4B();
    // The remote kind is built from an empty argument, as the row needs only the kind and its
    // styles, not a configured endpoint.
    const SmoothingBackendKind remote = SmoothingBackendKind::remote({});
    return {
        {QStringLiteral("Qwen3-4B"), qwen, &Layer3Settings::qwen3PromptStyleOverride, sorted(qwen),
         QStringLiteral("qwen3PromptStyleOverride")},
        {QStringLiteral("Gemma 4 26B-A4B"), gemma, &Layer3Settings::gemma4PromptStyleOverride, sorted(gemma),
         QStringLiteral("gemma4PromptStyleOverride")},
        {QStringLiteral("Externe API"), remote, &Layer3Settings::remotePromptStyleOverride, sorted(remote),
         QStringLiteral("remotePromptStyleOverride")},
    };
}

namespace {

// Writes the logic of a style card once for tone, domain and emoji. Member pointers say which
// fields and methods of Layer3Settings the card works on, so the card holds no settings itself and
// acts on the value passed in. T and N follow from the array of cases, which must not be empty,
// because at() clamps to N - 1.
template <typename T, std::size_t N>
StyleCard makeCard(QString title, QString lockCategory, SmoothingCapabilities capability,
                   const std::array<T, N>& cases, T Layer3Settings::*active, T Layer3Settings::*remembered,
                   bool (Layer3Settings::*isOn)() const, void (Layer3Settings::*setOn)(bool)) {
    // The names are in the order of the cases, so a picker index is also an index into the array.
    QStringList presets;
    for (T value : cases) {
        presets << displayName(value);
    }
    // The array is captured by copy, because the closures built from this live on in the returned
    // card after the parameters are gone. A value that is not among the cases maps to index 0
    // instead of an invalid position.
    auto indexOf = [cases](T value) {
        const auto found = std::ranges::find(cases, value);
        return found == cases.end() ? 0 : static_cast<int>(found - cases.begin());
    };
    // Clamps before the cast, as a negative index would become a huge unsigned one and cases.at
    // would throw. With four cases, -1 gives the first and 9 the last.
    auto at = [cases](int index) {
        return cases.at(static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(N) - 1)));
    };
    // The closures are matched to StyleCard's members by position, so their order must follow the
    // declaration. The index shown comes from the active preset while the card is on and from the
    // remembered one while it is off, which keeps the picker on the user's last choice.
    return {std::move(title),
            std::move(lockCategory),
            capability,
            presets,
            [isOn](const Layer3Settings& s) { return (s.*isOn)(); },
            [=](const Layer3Settings& s) { return indexOf((s.*isOn)() ? s.*active : s.*remembered); },
            [setOn](Layer3Settings& s, bool on) { (s.*setOn)(on); },
            [=](Layer3Settings& s, int index) { s.*remembered = at(index); },
            [=](Layer3Settings& s, int index) {
                // While the card is off only the remembered preset may move; writing the active
                // one as well would put a style into force without its switch.
                if ((s.*isOn)()) {
                    s.*active = at(index);
                }
            }};
}

} // namespace

std::vector<StyleCard> styleCards() {
    // In each call the active field, the remembered field and the on/off methods must belong to
    // the same category. The two fields share a type, so swapping them would still compile. The
    // second text is the name used in the lock hint, which differs from the title for emoji.
    return {
        makeCard(QStringLiteral("Tonalität"), QStringLiteral("Tonalität"),
                 SmoothingCapabilities::toneDirective, kToneStylePickerCases, &Layer3Settings::toneStyle,
                 &Layer3Settings::lastEnabledToneStyle, &Layer3Settings::toneEnabled,
                 &Layer3Settings::setToneEnabled),
        makeCard(QStringLiteral("Domäne"), QStringLiteral("Domäne"), SmoothingCapabilities::domainGlossary,
                 kDomainPresetPickerCases, &Layer3Settings::domainPreset,
                 &Layer3Settings::lastEnabledDomainPreset, &Layer3Settings::domainEnabled,
                 &Layer3Settings::setDomainEnabled),
        makeCard(QStringLiteral("Emoji"), QStringLiteral("Emoji-Strategie"),
                 SmoothingCapabilities::emojiDirective, kEmojiStrategyPickerCases,
                 &Layer3Settings::emojiStrategy, &Layer3Settings::lastEnabledEmojiStrategy,
                 &Layer3Settings::emojiEnabled, &Layer3Settings::setEmojiEnabled),
    };
}

QString styleStateWord(bool on) {
    return on ? QStringLiteral("An") : QStringLiteral("Aus");
}

QString styleOffNote() {
    return QStringLiteral("Schalter aktivieren, um den Stil anzuwenden.");
}

QString lockButtonName() {
    return QStringLiteral("Kategorie vom Backend deaktiviert");
}

// False without an active backend, so the optional is read only when it holds a value. The texts
// below take a plain kind, and the caller should ask here before building them.
bool showsFixmodusBanner(const std::optional<SmoothingBackendKind>& active) {
    return active && active->kindCase() == SmoothingBackendKind::Case::appleFM;
}

QString fixmodusText(const SmoothingBackendKind& kind) {
    return kind.displayName() +
           QStringLiteral(
               " arbeitet im Fixmodus — Stil- und Wörterbuch-Direktiven im Glättungs-Prompt sind inaktiv. "
               "Das Wörterbuch greift weiterhin deterministisch in Layer 2; nur prompt-basierte "
               "Direktiven brauchen ein anderes Backend.");
}

QString fixmodusHelp(const SmoothingBackendKind& kind) {
    return QStringLiteral("Warum bleibt ") + kind.displayName() + QStringLiteral(" ohne Stil-Wirkung?");
}

} // namespace wf::Layer3SectionTexts
