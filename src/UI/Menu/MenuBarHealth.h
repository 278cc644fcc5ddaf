#pragma once

#include "Layer3/SmoothingHealth.h"
#include "Transcription/STTHealth.h"

#include <QString>
#include <optional>

namespace wf {

// One row of the panel's health section.
struct MenuBarHealthSnapshot {
    enum class Tint { green, amber, red, neutral };

    QString label;
    QString detail;
    Tint tint = Tint::neutral;

    bool operator==(const MenuBarHealthSnapshot&) const = default;
};

// Health values to panel rows. Pure; any thread.
namespace MenuBarHealthMapper {
MenuBarHealthSnapshot smoothingSnapshot(const SmoothingHealth& health);
MenuBarHealthSnapshot sttSnapshot(const STTHealth& health);
// "lädt 43 %" for 0.426; "lädt …" without a fraction.
QString loadingDetail(std::optional<double> fraction);
// What a press says when the engine the health names cannot take dictation.
QString preCheckBlockedMessage(const STTHealth& health);
} // namespace MenuBarHealthMapper

} // namespace wf
