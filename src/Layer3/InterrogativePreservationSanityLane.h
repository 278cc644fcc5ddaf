#pragma once

#include "Layer3/SmoothingSanityLane.h"

namespace wf {

// Rejects an output that lost the question mark of a dictated question
// (reason "answer-slip-wh").
class InterrogativePreservationSanityLane final : public SmoothingSanityLane {
public:
    QString id() const override { return QStringLiteral("answer-slip-wh"); }
    QString displayName() const override { return QStringLiteral("W-Frage-Erhaltung"); }
    SanityVerdict evaluate(const QString& input, const QString& output) const override;

    // Whitespace, newlines and the quotation marks „ “ ” ‘ ’ » « " '.
    static bool isEdgeCharacter(char32_t c);
    // The 60 lower-case words that open a German question.
    static bool isInterrogative(const QString& word);
};

} // namespace wf
