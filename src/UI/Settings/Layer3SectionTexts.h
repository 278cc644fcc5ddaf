#pragma once

#include "Layer3/SmoothingHealth.h"
#include "Models/ModelDownloadStatus.h"
#include "PostProcessing/Smoothing/BackendResolution.h"
#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"
#include "PostProcessing/Smoothing/SmoothingBackendKind.h"
#include "PostProcessing/Smoothing/SmoothingCapabilities.h"
#include "Settings/Domains/Layer3Settings.h"
#include "UI/Components/ModelRows.h"
#include "UI/Components/Palette.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace wf {

// What the Layer-3 block of the settings page shows: the backend rows with
// their badges and memory gate, the model action icons, the banners, the
// switches' rules and texts, the style capability hints. Pure (apart from
// reading the machine's memory and looking for a folder); any thread.
namespace Layer3SectionTexts {

// The machine's physical memory in bytes (0 when the system does not say).
std::uint64_t physicalMemoryBytes();

QString introText();

enum class LocalModel { qwen, gemma4 };

// ---- Backend rows -------------------------------------------------------

struct BackendRow {
    SmoothingBackendChoice choice = SmoothingBackendChoice::automatic;
    QString title{};
    QList<BadgeSpec> badges{};
    QString detail{};
    std::optional<QString> secondary{};
    bool showInfoButton = false;
    bool enabled = true;
    bool isSelected = false;
    bool isModelMissing = false;
    // Every row but "Aus" stands for a backend that may be loaded.
    bool isLoadedInactiveCandidate = true;

    bool operator==(const BackendRow&) const = default;
};

// Whether the high-quality model may run on a machine with this much memory.
bool gemma4Available(std::uint64_t physicalMemoryBytes);
QList<BadgeSpec> qwenBadges(const LLMModelDownloadState& state, SmoothingBackendChoice chosen);
QList<BadgeSpec> gemma4Badges(const LLMModelDownloadState& state, SmoothingBackendChoice chosen,
                              std::uint64_t physicalMemoryBytes);
// The five rows: auto, Qwen, Gemma, remote, off.
std::vector<BackendRow> backendRows(SmoothingBackendChoice chosen, const LLMModelDownloadState& qwen,
                                    const LLMModelDownloadState& gemma4, std::uint64_t physicalMemoryBytes);
// The choice a click on `row` stores (`auto` for the row that also stands for
// the on-device model); none for a disabled row.
std::optional<SmoothingBackendChoice> choiceOnClick(const BackendRow& row);
// The remote fields stand after the "Externe API" row while it is chosen.
bool showsRemoteFields(SmoothingBackendChoice chosen);

// ---- Model action icons --------------------------------------------------

struct ActionIcons {
    enum class Kind { revealAndDelete, download, progress };
    Kind kind = Kind::download;
    // download: the symbol, its tooltip and whether it can be pressed.
    QString downloadSymbol;
    QString downloadHelp;
    bool downloadEnabled = true;

    bool operator==(const ActionIcons&) const = default;
};

ActionIcons actionIcons(LocalModel model, const LLMModelDownloadState& state,
                        std::optional<std::int64_t> resumableBytes, bool hasEnoughRAM);
QString revealHelp();
QString deleteHelp();
// The model's folder name in the catalogue (where the downloader installs it).
QString modelFolderName(LocalModel model);
// The model's folder inside `modelsFolder` when it exists, else the models
// folder itself.
QString revealTarget(const QString& modelsFolder, LocalModel model);

// ---- Help popups -----------------------------------------------------------

struct HelpPopup {
    QString headline{};
    QString intro{};
    QStringList bullets{};
    QString subheading{};
    QStringList moreBullets{};
    QString footer{};
    int width = 320;
};

HelpPopup fmReasonsPopup();
HelpPopup gemma4HelpPopup();
QString infoButtonHelp();

// ---- Banners ---------------------------------------------------------------

struct Banner {
    enum class Kind { downloading, verifying, failed, paused, health, helperBoot };
    enum class Action { none, pause, resume, retry };

    Kind kind = Kind::health;
    PaletteColor color;
    QString symbol;
    // The semibold line, or the banner's one text.
    QString title;
    // The line under it (failure message, paused progress).
    QString detail;
    // downloading: the figures.
    LLMModelDownloadState download;
    QString buttonText;
    Action action = Action::none;

    bool operator==(const Banner&) const = default;
};

// Bytes / 2^30 with one decimal: "2.0 GB".
QString gbString(std::int64_t bytes);
QString remoteUnconfiguredMessage(SmoothingRemoteUnconfiguredReason reason);
std::optional<Banner> healthBanner(const SmoothingHealth& health);
// The first slot: Qwen's download, else the health banner.
std::optional<Banner> qwenSlot(const LLMModelDownloadState& state, std::optional<std::int64_t> resumableBytes,
                               std::int64_t totalBytes, const SmoothingHealth& health);
std::optional<Banner> gemma4Slot(const LLMModelDownloadState& state,
                                 std::optional<std::int64_t> resumableBytes, std::int64_t totalBytes);
std::optional<Banner> helperBootBanner(SmoothingBackendChoice chosen, const LLMModelDownloadState& gemma4,
                                       bool helperBooting);

// ---- Memory-priority switch ------------------------------------------------

enum class MemoryModel { qwen, gemma4 };

// Which model the switch concerns; none hides it. `fmProbedReady` is none
// before the on-device probe ran.
std::optional<MemoryModel> memoryPriorityModel(SmoothingBackendChoice chosen,
                                               std::optional<bool> fmProbedReady,
                                               const LLMModelDownloadState& qwen);
std::uint64_t memoryNeededBytes(MemoryModel model);
QString memoryModelName(MemoryModel model);
bool memoryPriorityAvailable(MemoryModel model, std::uint64_t physicalMemoryBytes);
QString memoryPriorityTitle();
QString memoryPriorityFooter(MemoryModel model, std::uint64_t physicalMemoryBytes);

struct MemoryWarning {
    PaletteColor color;
    QString title;
    QString text;

    bool operator==(const MemoryWarning&) const = default;
};

// Only while the switch is on and the model fits.
std::optional<MemoryWarning> memoryPriorityWarning(MemoryModel model, std::uint64_t physicalMemoryBytes,
                                                   bool prioritizeOn);

// ---- Shadow and adaptive switches, voice commands ---------------------------

QString shadowTitle();
QString shadowDescription();
// `autoDisabledByRemote`: the cost guard switched the shadow run off.
bool shadowToggleDisabled(SmoothingBackendChoice chosen, bool autoDisabledByRemote);
bool showsRemoteCostBanner(SmoothingBackendChoice chosen, bool autoDisabledByRemote);
QString remoteCostText();
QString remoteCostButton();
QString reactivationTitle();
QString reactivationMessage();
QString reactivationConfirm();
QString cancelButton();
// "Aktivieren" in the reactivation dialog: two writes, mark first.
void confirmShadowReactivation(Layer3Settings& settings);

QString adaptiveTitle();
QString adaptiveDescription();
bool adaptiveToggleDisabled(SmoothingBackendChoice chosen);
std::optional<QString> adaptiveHint(SmoothingBackendChoice chosen);

QString voiceCommandsTitle();
QString voiceCommandsDescription();
QString voiceCommandsHelp();
QString voiceCommandsPhrasesHeading();
QStringList voiceCommandsPhrases();

// ---- Styles and expert mode --------------------------------------------------

QString promptStyleLabel(SmoothingPromptStyle style);
QString styleHeading();
QString styleIntro();
// The full set without an active backend.
SmoothingCapabilities activeCapabilities(const std::optional<SmoothingBackendKind>& active,
                                         const Layer3Settings& settings);
QString capabilityLockHint(const QString& category, const std::optional<SmoothingBackendKind>& active,
                           const Layer3Settings& settings);

QString expertDisclosure();
// Opening the expert section from a lock button eases in and out over this long.
inline constexpr int expertOpeningMs = 200;
QString expertToggleTitle();
QString expertToggleDetail();
QString expertPickersCaption();
QString expertActivationTitle();
QString expertActivationMessage();
QString expertActivationConfirm();

struct ExpertPickerRow {
    QString title;
    SmoothingBackendKind kind;
    // The setting the row reads and writes.
    SmoothingPromptStyle Layer3Settings::*setting;
    // Sorted by raw value.
    std::vector<SmoothingPromptStyle> styles;
    // The stored key of `setting`.
    QString settingKey;
};
std::vector<ExpertPickerRow> expertPickerRows();

// One style card: tone, domain or emoji.
struct StyleCard {
    QString title;
    // The name the lock hint is asked with.
    QString lockCategory;
    SmoothingCapabilities capability;
    QStringList presets;
    std::function<bool(const Layer3Settings&)> isOn;
    // The preset shown: the active one while on, the remembered one while off.
    std::function<int(const Layer3Settings&)> shownPreset;
    std::function<void(Layer3Settings&, bool)> setOn;
    // A pick first goes into the remembered field (one write) ...
    std::function<void(Layer3Settings&, int)> remember;
    // ... then, while the category is on, into the active one (a second write).
    std::function<void(Layer3Settings&, int)> apply;
};
std::vector<StyleCard> styleCards();
QString styleStateWord(bool on);
QString styleOffNote();
QString lockButtonName();
// A card whose category the active backend drops is drawn at this opacity.
inline constexpr double lockedCardOpacity = 0.55;

// The Fixmodus banner shows while the on-device model actually serves.
bool showsFixmodusBanner(const std::optional<SmoothingBackendKind>& active);
QString fixmodusText(const SmoothingBackendKind& kind);
QString fixmodusHelp(const SmoothingBackendKind& kind);

} // namespace Layer3SectionTexts

} // namespace wf
