/*
 * Keeps one boot duration in the defaults store: a newly accepted value replaces the earlier one,
 * and reading does not check the window again.
 */
#include "Layer3/HelperBootDurationStore.h"

#include "Layer3/Layer3Log.h"
#include "Storage/UserDefaults.h"

namespace wf {

void HelperBootDurationStore::record(double durationSec, UserDefaults& defaults) {
    // 180.0 is stored, 180.1 is not; NaN fails both comparisons and is only logged.
    if (durationSec >= acceptMin && durationSec <= acceptMax) {
        defaults.setDouble(QString::fromLatin1(key), durationSec);
        Layer3Log::postLine(AppLog::Category::postprocess, AppLog::Level::info,
                            fmt::format("helper boot duration persisted: {:f} s", durationSec));
        return;
    }
    Layer3Log::postLine(AppLog::Category::postprocess, AppLog::Level::info,
                        fmt::format("helper boot duration outside accept window: {:f} s", durationSec));
}

std::optional<double> HelperBootDurationStore::lastDurationSec(const UserDefaults& defaults) {
    return defaults.doubleValue(QString::fromLatin1(key));
}

} // namespace wf
