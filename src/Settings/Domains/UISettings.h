#pragma once

#include "Settings/Domains/WaveformPosition.h"
#include "Settings/Domains/WaveformStyle.h"

namespace wf {

// The `ui` settings group.
struct UISettings {
    // Run without a task-bar/dock presence, from the tray icon only.
    bool hideDockIcon = false;
    WaveformPosition waveformPosition = WaveformPosition::bottom;
    WaveformStyle waveformStyle = WaveformStyle::bars;

    bool operator==(const UISettings&) const = default;
};

} // namespace wf
