/*
 * Compares the distinct content tokens of both texts as sets, so repeated words and word order do
 * not count. Short inputs and outputs without content tokens pass before any comparison.
 */
#include "Layer3/SubsetTruncationSanityLane.h"

#include "Layer3/SanityLaneSupport.h"

#include <algorithm>

namespace wf {

SanityVerdict SubsetTruncationSanityLane::evaluate(const QString& input, const QString& output) const {
    const auto inSet = SanityLaneSupport::contentTokenSet(input);
    if (static_cast<qsizetype>(inSet.size()) < minTokens) {
        return SanityVerdict::pass();
    }
    const auto outSet = SanityLaneSupport::contentTokenSet(output);
    if (outSet.empty()) {
        return SanityVerdict::pass();
    }
    // An output that adds even one word of its own is no cut-off copy.
    if (!std::includes(inSet.begin(), inSet.end(), outSet.begin(), outSet.end())) {
        return SanityVerdict::pass();
    }
    const auto missing = static_cast<qsizetype>(inSet.size() - outSet.size());
    // Multiplying avoids a rounded division: of 10 input tokens, 3 missing pass (9 < 10) and 4
    // trip (12 >= 10).
    if (3 * missing >= static_cast<qsizetype>(inSet.size())) {
        return SanityVerdict::trip(QStringLiteral("lossy-subset"));
    }
    return SanityVerdict::pass();
}

} // namespace wf
