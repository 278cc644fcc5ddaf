#pragma once

#include "Layer3/SmoothingSanityLane.h"

namespace wf {

// Rejects an output that shares too few words with the input (reason "overlap").
class TokenOverlapSanityLane final : public SmoothingSanityLane {
public:
    TokenOverlapSanityLane(double minOverlap, int overlapMinTokens)
        : minOverlap(minOverlap)
        , overlapMinTokens(overlapMinTokens) {}

    QString id() const override { return QStringLiteral("overlap"); }
    QString displayName() const override { return QStringLiteral("Token-Overlap-Sanity"); }
    SanityVerdict evaluate(const QString& input, const QString& output) const override;

    double minOverlap;
    int overlapMinTokens;
};

} // namespace wf
