/*
 * Holds the section's German texts and the pure mapping between stored UIDs, picker entries and
 * the level bar. pickerIndex() and storedUID() are inverses for listed devices with distinct,
 * non-empty UIDs, provided both get the same list, because entry 0 is reserved for the system
 * default.
 */
#include "UI/Settings/MicrophoneSectionTexts.h"

#include "UI/Components/GermanFormat.h"

#include <algorithm>

namespace wf::MicrophoneSectionTexts {

QString description() {
    return QStringLiteral(
        "Wählt das Eingabegerät für neue Diktate. System-Standard folgt den "
        "Audio-Einstellungen der Arbeitsumgebung. Wechsel greifen ab der nächsten Aufnahme.");
}

QString pickerLabel() {
    return QStringLiteral("Mikrofon");
}

QString systemDefaultEntry() {
    return QStringLiteral("System-Standard");
}

QString levelTitle() {
    return QStringLiteral("Pegel");
}

QString missingDeviceNotice() {
    return QStringLiteral("Das zuletzt gewählte Mikrofon ist aktuell nicht verfügbar — Wortfunk nutzt das "
                          "System-Standard-Gerät bis das Gerät wieder angeschlossen oder eine andere Auswahl "
                          "getroffen ist.");
}

QString label(const AudioInputDevice& device) {
    return device.isDefault ? device.name + QStringLiteral(" (Systemstandard)") : device.name;
}

bool selectedDeviceMissing(const std::optional<QString>& storedUID,
                           const std::vector<AudioInputDevice>& devices) {
    // Following the system default names no device, so none can be missing.
    if (!storedUID || storedUID->isEmpty()) {
        return false;
    }
    return std::none_of(devices.begin(), devices.end(),
                        [&](const AudioInputDevice& device) { return device.uid == *storedUID; });
}

int pickerIndex(const std::optional<QString>& storedUID, const std::vector<AudioInputDevice>& devices) {
    if (!storedUID || storedUID->isEmpty()) {
        return 0;
    }
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&](const AudioInputDevice& device) { return device.uid == *storedUID; });
    // The device at list index 2 becomes entry 3, and storedUID() turns 3 back into index 2.
    return found == devices.end() ? 0 : static_cast<int>(found - devices.begin()) + 1;
}

std::optional<QString> storedUID(int pickerIndex, const std::vector<AudioInputDevice>& devices) {
    // Catches entry 0, a negative index and one past the list's end, so the access below stays in
    // range.
    if (pickerIndex < 1 || pickerIndex > static_cast<int>(devices.size())) {
        return std::nullopt;
    }
    return devices[static_cast<std::size_t>(pickerIndex - 1)].uid;
}

LevelLook levelLook(float level) {
    // Level 0.1 fills 0.4 in green, 0.16 fills 0.64 in yellow and 0.22 fills 0.88 in red; from
    // 0.25 the bar is full.
    const double scaled = std::min(4.0 * static_cast<double>(level), 1.0);
    PaletteColor color = Palette::green;
    if (scaled > 0.85) {
        color = Palette::red;
    } else if (scaled > 0.6) {
        color = Palette::yellow;
    }
    // The number keeps the unscaled level, so it still rises once the bar is full.
    return {std::max(scaled, 0.0), color, GermanFormat::decimal(static_cast<double>(level), 2)};
}

} // namespace wf::MicrophoneSectionTexts
