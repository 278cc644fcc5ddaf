#pragma once

#include "Layer3/SmoothingSanityLane.h"

namespace wf {

// Rejects an output that kept fewer than half of the input's content words
// (reason "lossy").
class ContentTokenLossSanityLane final : public SmoothingSanityLane {
public:
    explicit ContentTokenLossSanityLane(int minTokens)
        : minTokens(minTokens) {}

    QString id() const override { return QStringLiteral("lossy"); }
    QString displayName() const override { return QStringLiteral("Wort-Schluck-Bremse"); }
    SanityVerdict evaluate(const QString& input, const QString& output) const override;

    int minTokens;
};

} // namespace wf
