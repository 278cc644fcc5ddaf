/*
 * Compares input and output lengths in user-perceived characters, so an umlaut or emoji counts
 * once.
 */
#include "Layer3/GrowthSanityLane.h"

#include "Text/Graphemes.h"

#include <cstdlib>

namespace wf {

SanityVerdict GrowthSanityLane::evaluate(const QString& input, const QString& output) const {
    const qsizetype inLen = Graphemes::count(input);
    const qsizetype outLen = Graphemes::count(output);
    const auto tripped = SanityVerdict::trip(QStringLiteral("sanity"));
    // No ratio exists for an empty input, so the slack alone decides.
    if (inLen == 0) {
        return outLen > absoluteSlack ? tripped : SanityVerdict::pass();
    }
    const double ratio = static_cast<double>(outLen) / static_cast<double>(inLen);
    const qsizetype delta = std::llabs(outLen - inLen);
    // With factor 2 and slack 20, growth from 10 to 25 passes: ratio 2.5, difference only 15.
    if (ratio > growthFactor && delta > absoluteSlack) {
        return tripped;
    }
    if (ratio < shrinkFactor && delta > absoluteSlack) {
        return tripped;
    }
    return SanityVerdict::pass();
}

} // namespace wf
