#pragma once

#include <optional>

namespace wf {

class UserDefaults;

// How long the last successful boot of the llama-server helper took, kept
// under "helper.lastBootDurationSec" so the helper-start label can estimate the
// wait. Only durations from 5 s to 180 s (both included) are stored. Stateless;
// any thread (the defaults store is thread-safe).
struct HelperBootDurationStore {
    static constexpr const char* key = "helper.lastBootDurationSec";
    static constexpr double acceptMin = 5;
    static constexpr double acceptMax = 180;

    // Stores `durationSec` when it lies in the window; otherwise the earlier
    // value stays. Logs either way ("postprocess").
    static void record(double durationSec, UserDefaults& defaults);
    // The stored number, or absent (nothing stored, or not a number).
    static std::optional<double> lastDurationSec(const UserDefaults& defaults);
};

} // namespace wf
