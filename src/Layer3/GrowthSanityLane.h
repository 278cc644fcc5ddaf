#pragma once

#include "Layer3/SmoothingSanityLane.h"

namespace wf {

// Rejects an output that grew or shrank far beyond the input (reason "sanity").
class GrowthSanityLane final : public SmoothingSanityLane {
public:
    GrowthSanityLane(double growthFactor, double shrinkFactor, int absoluteSlack)
        : growthFactor(growthFactor)
        , shrinkFactor(shrinkFactor)
        , absoluteSlack(absoluteSlack) {}

    QString id() const override { return QStringLiteral("growth"); }
    QString displayName() const override { return QStringLiteral("Längen-Sanity"); }
    SanityVerdict evaluate(const QString& input, const QString& output) const override;

    double growthFactor;
    double shrinkFactor;
    int absoluteSlack;
};

} // namespace wf
