#include "Layer3/TokenOverlapSanityLane.h"

#include "Layer3/SanityLaneSupport.h"

namespace wf {

SanityVerdict TokenOverlapSanityLane::evaluate(const QString& input, const QString& output) const {
    // The gate counts the distinct tokens of the output, not of the input.
    const auto outBag = SanityLaneSupport::bagTokens(output);
    if (static_cast<qsizetype>(outBag.size()) < overlapMinTokens) {
        return SanityVerdict::pass();
    }
    const auto inBag = SanityLaneSupport::bagTokens(input);
    if (inBag.empty()) {
        return SanityVerdict::pass();
    }
    if (SanityLaneSupport::jaccard(inBag, outBag) < minOverlap) {
        return SanityVerdict::trip(QStringLiteral("overlap"));
    }
    return SanityVerdict::pass();
}

} // namespace wf
