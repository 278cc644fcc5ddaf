#pragma once

#include "Layer3/SmoothingSanityLane.h"

namespace wf {

// Rejects an output that is a cut-off copy of the input: only input words,
// at least a third of them missing (reason "lossy-subset").
class SubsetTruncationSanityLane final : public SmoothingSanityLane {
public:
    explicit SubsetTruncationSanityLane(int minTokens)
        : minTokens(minTokens) {}

    QString id() const override { return QStringLiteral("lossy-subset"); }
    QString displayName() const override { return QStringLiteral("Subset-Truncation-Sanity"); }
    SanityVerdict evaluate(const QString& input, const QString& output) const override;

    int minTokens;
};

} // namespace wf
