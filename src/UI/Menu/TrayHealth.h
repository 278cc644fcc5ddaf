#pragma once

#include "Layer3/SmoothingHealth.h"
#include "Transcription/STTHealth.h"

#include <QString>
#include <optional>

namespace wf {

// One row of the panel's health section.
struct TrayHealthSnapshot {
    enum class Tint { green, amber, red, neutral };

    QString label;
    QString detail;
    Tint tint = Tint::neutral;

    bool operator==(const TrayHealthSnapshot&) const = default;
};

// Health values to panel rows. Pure; any thread.
namespace TrayHealthMapper {
TrayHealthSnapshot smoothingSnapshot(const SmoothingHealth& health);
TrayHealthSnapshot sttSnapshot(const STTHealth& health);
// "lädt 43 %" for 0.426; "lädt …" without a fraction.
QString loadingDetail(std::optional<double> fraction);
// What a press says when the engine the health names cannot take dictation.
QString preCheckBlockedMessage(const STTHealth& health);
} // namespace TrayHealthMapper

} // namespace wf
