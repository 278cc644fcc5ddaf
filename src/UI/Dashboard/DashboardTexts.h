#pragma once

#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"
#include "PostProcessing/Smoothing/SmoothingBackendKind.h"
#include "Transcription/STTBackendConfig.h"
#include "UI/Components/Palette.h"
#include "UI/Menu/TrayHealth.h"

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

} // namespace EngineStatusTexts

} // namespace wf
