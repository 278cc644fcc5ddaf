#include "Layer3/AnswerSlipSanityLane.h"

#include "Layer3/SanityLaneSupport.h"

namespace wf {

SanityVerdict AnswerSlipSanityLane::evaluate(const QString& input, const QString& output) const {
    if (!input.contains(QLatin1Char('?'))) {
        return SanityVerdict::pass();
    }
    if (!SanityLaneSupport::startsWithAnswerParticle(SanityLaneSupport::lowercased(output))) {
        return SanityVerdict::pass();
    }
    // A dictation that itself began with an answer particle keeps it.
    if (SanityLaneSupport::startsWithAnswerParticle(SanityLaneSupport::lowercased(input))) {
        return SanityVerdict::pass();
    }
    return SanityVerdict::trip(QStringLiteral("answer-slip"));
}

} // namespace wf
