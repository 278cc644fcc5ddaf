#pragma once

namespace wf {

// The `layer2` settings group.
struct Layer2Settings {
    // The rule chain includes the rules built on the German reference data.
    bool referenceDataEnabled = true;
    // The spoken-command replacer is active.
    bool voiceCommandsEnabled = true;

    bool operator==(const Layer2Settings&) const = default;
};

} // namespace wf
