#include "Layer3/ContentTokenLossSanityLane.h"

#include "Layer3/SanityLaneSupport.h"

namespace wf {

SanityVerdict ContentTokenLossSanityLane::evaluate(const QString& input, const QString& output) const {
    const qsizetype inCount = SanityLaneSupport::contentTokenCount(input);
    if (inCount < minTokens) {
        return SanityVerdict::pass();
    }
    // The same exemptions acceptance applies to every lane, so the lane answers
    // alike when evaluated on its own.
    if (SanityLaneSupport::outputContainsURL(output)) {
        return SanityVerdict::pass();
    }
    if (SanityLaneSupport::looksLikeNumberDictation(input) &&
        SanityLaneSupport::outputContainsCompressedNumber(output)) {
        return SanityVerdict::pass();
    }
    // Exactly half of the content words kept passes.
    if (2 * SanityLaneSupport::contentTokenCount(output) < inCount) {
        return SanityVerdict::trip(QStringLiteral("lossy"));
    }
    return SanityVerdict::pass();
}

} // namespace wf
