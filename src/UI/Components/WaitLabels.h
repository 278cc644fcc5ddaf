#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace wf {

// Texts and timing of the two pulsing wait labels (the helper's start
// countdown and the speech-model warm-up). The widgets own one model each.
namespace WaitLabels {
// The labels fade between full and this opacity, 1.4 s each way, forever.
inline constexpr double pulseLowOpacity = 0.55;
inline constexpr std::chrono::milliseconds pulseHalfPeriod{1400};
} // namespace WaitLabels

// The countdown of the language-model helper's start, from the duration of
// its last start. `lastBootDurationSec` reads the recorded duration (absent
// when none is recorded); `clock` is the time source.
class HelperStartingLabelModel {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds tickInterval{1000};

    HelperStartingLabelModel(std::function<std::optional<double>()> lastBootDurationSec,
                             Clock clock = nullptr);

    // The label came on screen: counting starts again from now.
    void appear();
    // The once-a-second tick.
    void tick();

    QString labelText() const;
    // The text for a recorded duration and the time since the label appeared.
    static QString labelText(std::optional<double> lastBootDurationSec, double elapsedSec);

private:
    std::function<std::optional<double>()> lastBootDurationSec_;
    Clock clock_;
    std::chrono::steady_clock::time_point bootStartedAt_;
    std::chrono::steady_clock::time_point now_;
};

struct STTWarmupLabelModel {
    static QString labelText() { return QString::fromUtf8("Modell wird geladen …"); }
};

} // namespace wf
