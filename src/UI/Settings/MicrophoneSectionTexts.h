#pragma once

#include "AudioStack/AudioInputDevices.h"
#include "UI/Components/Palette.h"

#include <QString>
#include <optional>
#include <vector>

namespace wf {

// What the microphone section says and how its level bar looks. Pure; any
// thread.
namespace MicrophoneSectionTexts {

QString description();
QString pickerLabel();
QString systemDefaultEntry();
QString levelTitle();
QString missingDeviceNotice();

// A device's entry in the picker: its name, " (Systemstandard)" for the
// current default input.
QString label(const AudioInputDevice& device);

// A stored UID that is present, not empty and matches no listed device.
bool selectedDeviceMissing(const std::optional<QString>& storedUID,
                           const std::vector<AudioInputDevice>& devices);

// The picker's entry for a stored UID: 0 for "System-Standard" (also for an
// empty or missing UID), else 1 + the device's index in the list.
int pickerIndex(const std::optional<QString>& storedUID, const std::vector<AudioInputDevice>& devices);
// What choosing an entry stores: none for "System-Standard", else the UID.
std::optional<QString> storedUID(int pickerIndex, const std::vector<AudioInputDevice>& devices);

// The level bar: the share of the width (4 × level, at most 1), its colour
// and the number shown (the unscaled level, two decimals with a point).
struct LevelLook {
    double widthFraction = 0;
    PaletteColor color;
    QString number;

    bool operator==(const LevelLook&) const = default;
};
LevelLook levelLook(float level);

} // namespace MicrophoneSectionTexts

} // namespace wf
