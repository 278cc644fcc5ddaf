#pragma once

#include "Hotkey/HotkeyConfig.h"
#include "Hotkey/HotkeyDescription.h"
#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"
#include "PostProcessing/Smoothing/SmoothingBackendKind.h"
#include "Settings/Domains/EgressAPISettings.h"
#include "Transcription/STTBackendConfig.h"
#include "UI/Components/GermanFormat.h"
#include "UI/Components/Palette.h"
#include "UI/Menu/TrayHealth.h"

#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>

namespace wf {

// The running totals of the start page's statistics row. Pure.
namespace StatsRow {
// "< 1 m", "42 m", "3 h 12 m", "2 T 5 h" (seconds cut to whole ones; a
// negative or non-finite value reads as 0).
QString formatUptime(double seconds);
// "37 s", "4 min 7 s" (seconds rounded to whole ones).
QString formatDuration(double seconds);
// The subtitle of a card that gives none.
QString defaultSubtitle();
} // namespace StatsRow

// What the engine status card says. Pure; any thread.
namespace EngineStatusTexts {

struct Badge {
    QString label;
    PaletteColor color;
    bool operator==(const Badge&) const = default;
};

// A status column's dot and optional subline. The chevron shows with the subline.
struct Indicator {
    PaletteColor dot;
    std::optional<QString> subline;
    PaletteColor sublineColor;
    bool operator==(const Indicator&) const = default;
};

// `text` without blanks and tabs at either end (names typed by the user).
QString trimBlanksAndTabs(const QString& text);

QString sttLine(const STTBackendConfig& backend);
Badge sttBadge(STTEngineMode mode);
Indicator sttIndicator(const STTHealth& health);

// The line and, except for "Aus", the locality badge.
QString llmLine(SmoothingBackendChoice choice, const QString& remoteModel);
std::optional<Badge> llmBadge(SmoothingBackendChoice choice);
Indicator llmIndicator(const SmoothingHealth& health);

// The backend actually smoothing: that of `ready` and `degraded`, else none.
std::optional<SmoothingBackendKind> activeKind(const SmoothingHealth& health);

// Where the default local model lies below the application data folder.
QString qwenModelPath(const QString& appSupport);
// Whether the Qwen pin row may show: memory priority on, Qwen the active
// backend, and the model file's size plus 6 GiB within `physicalMemory`. Reads
// the file's size: call it off the GUI thread.
bool qwenModelFitsRAM(bool prioritizeMemory, const std::optional<SmoothingBackendKind>& active,
                      const QString& modelPath, std::uint64_t physicalMemory);
// The pin row shows while priority is on, Qwen is the active backend and the
// check above said yes.
bool showQwenPinRow(bool prioritizeMemory, const std::optional<SmoothingBackendKind>& active,
                    bool modelFitsRAM);

// The tooltips of the two clickable status columns.
QString sttColumnToolTip();
QString llmColumnToolTip();

// "App: " and the process's footprint.
QString appMemoryLine(std::int64_t bytes, const QLocale& locale = GermanFormat::locale());

// The memory column's one optional row under the app line.
struct MemoryRow {
    enum class Kind { none, helper, helperStarting, qwenPin };
    Kind kind = Kind::none;
    QString text;
    std::optional<Badge> badge;
    QString toolTip;
    bool operator==(const MemoryRow&) const = default;
};
// With the large helper model chosen: the helper's footprint (and "RAM-Prio"
// while its model is locked in memory), else its start countdown while it
// boots, else nothing; with any other choice the Qwen pin row when it shows.
MemoryRow memoryRow(SmoothingBackendChoice choice, std::optional<std::int64_t> helperResidentBytes,
                    bool helperBooting, bool helperPinned, bool showQwenPin,
                    const QLocale& locale = GermanFormat::locale());

} // namespace EngineStatusTexts

// What the start page shows of its optional items. Pure.
namespace StartPageTexts {
// The warning tile: only while the transcript API is on and open to the
// local network without encryption.
bool showsLANRiskTile(const EgressAPISettings& egress);
QString lanRiskTitle();
QString lanRiskDetail();
// The privacy card: only while no dictation is stored.
bool showsPrivacyCard(std::size_t historyEntries);
// The hero's key cap is pressed exactly while the configured chord is held.
bool isHotkeyPressed(const HotkeyPressState& held, const HotkeyConfig& configured);
} // namespace StartPageTexts

} // namespace wf
