#pragma once

#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace wf {

// Kinds of the sections a finished system prompt is split into.
enum class PromptOrigin {
    basis,
    preservePunctuation,
    passthrough,
    tone,
    emoji,
    quotes,
    glossary,
    lexicon,
    protectedTerms,
    pronunciation,
    safety,
    output
};
inline constexpr std::array<PromptOrigin, 12> kAllPromptOrigins{
    PromptOrigin::basis,          PromptOrigin::preservePunctuation,
    PromptOrigin::passthrough,    PromptOrigin::tone,
    PromptOrigin::emoji,          PromptOrigin::quotes,
    PromptOrigin::glossary,       PromptOrigin::lexicon,
    PromptOrigin::protectedTerms, PromptOrigin::pronunciation,
    PromptOrigin::safety,         PromptOrigin::output};

QString rawValue(PromptOrigin origin);
std::optional<PromptOrigin> promptOriginFromRaw(const QString& raw);
// German label of the section kind.
QString displayName(PromptOrigin origin);

struct PromptSection {
    PromptOrigin origin = PromptOrigin::basis;
    QString text{}; // trimmed of white space and line breaks
    bool operator==(const PromptSection&) const = default;
};

// Splits a system prompt into labelled sections by the sentences its modules
// begin with, for the history's prompt view. Text only; pure, any thread.
namespace PromptDecomposer {

// The sections in prompt order (basis first, output last, quotes and lexicon
// always present, each kind at most once), or absent when the prompt does not
// have that shape; the caller then shows it undivided. Text no anchor begins
// (a user extension, the number-sequence rules) stays with the section before.
std::optional<std::vector<PromptSection>> decompose(const QString& prompt);

} // namespace PromptDecomposer

} // namespace wf
