/*
 * Computes the countdown text from a stored start time and a stored current time. Only
 * construction, appear() and tick() read the clock, so the text's elapsed time stands still
 * between ticks.
 */
#include "UI/Components/WaitLabels.h"

#include <algorithm>
#include <cmath>

namespace wf {

// The start time is read through clock_, so clock_ must stay declared before bootStartedAt_, and
// that before now_.
HelperStartingLabelModel::HelperStartingLabelModel(std::function<std::optional<double>()> lastBootDurationSec,
                                                   Clock clock)
    : lastBootDurationSec_(std::move(lastBootDurationSec))
    , clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
    , bootStartedAt_(clock_())
    , now_(bootStartedAt_) {}

void HelperStartingLabelModel::appear() {
    bootStartedAt_ = clock_();
    now_ = bootStartedAt_;
}

void HelperStartingLabelModel::tick() {
    now_ = clock_();
}

QString HelperStartingLabelModel::labelText() const {
    const double elapsed = std::chrono::duration<double>(now_ - bootStartedAt_).count();
    return labelText(lastBootDurationSec_ ? lastBootDurationSec_() : std::nullopt, elapsed);
}

QString HelperStartingLabelModel::labelText(std::optional<double> lastBootDurationSec, double elapsedSec) {
    if (!lastBootDurationSec || !std::isfinite(*lastBootDurationSec)) {
        return QString::fromUtf8("Helper startet … (~30–60 s)");
    }
    const double remaining = std::max(0.0, *lastBootDurationSec - elapsedSec);
    if (remaining <= 0.0) {
        return QString::fromUtf8("Helper startet … (fast geschafft)");
    }
    // Rounded up, so the number never shows 0: 12.4 s recorded and 3 s elapsed leave 9.4, shown as
    // 10.
    return QString::fromUtf8("Helper startet … (~%1 s)").arg(static_cast<long long>(std::ceil(remaining)));
}

} // namespace wf
