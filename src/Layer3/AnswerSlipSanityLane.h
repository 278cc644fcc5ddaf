#pragma once

#include "Layer3/SmoothingSanityLane.h"

namespace wf {

// Rejects an answer to a dictated question instead of the question itself
// (reason "answer-slip").
class AnswerSlipSanityLane final : public SmoothingSanityLane {
public:
    QString id() const override { return QStringLiteral("answer-slip"); }
    QString displayName() const override { return QStringLiteral("Antwort-Partikel-Bremse"); }
    SanityVerdict evaluate(const QString& input, const QString& output) const override;
};

} // namespace wf
