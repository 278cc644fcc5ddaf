#pragma once

#include "Layer2/PostProcessStep.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wf {

// How a run-together address was split.
enum class EmailRecoverySplitRule { exactPair, phoneticPair, partialSplit, midTokenRemoval, twoWordPair };
// "exact-pair", "phonetic-pair", "partial-split", "mid-token-removal", "two-word-pair".
std::u16string_view rawValue(EmailRecoverySplitRule rule);

enum class EmailRecoveryConfidence { high, medium, low };
// "high", "medium", "low".
std::u16string_view rawValue(EmailRecoveryConfidence confidence);

// Diagnostic sink with one record per rewritten address. Not synchronised:
// one recorder serves one run of the step at a time.
class EmailRecoveryRecorder {
public:
    struct Record {
        std::u16string original; // the token, or both words joined by one blank, as written
        std::u16string local;
        std::u16string domain; // without the top-level domain
        std::u16string tld;    // lower case
        EmailRecoveryConfidence confidence = EmailRecoveryConfidence::low;
        EmailRecoverySplitRule rule = EmailRecoverySplitRule::exactPair;
        std::u16string pattern; // "dotted", "spaced", "preceding-dotted", "preceding-spaced"
        bool operator==(const Record&) const = default;
    };

    void record(std::u16string original, std::u16string local, std::u16string domain, std::u16string tld,
                EmailRecoveryConfidence confidence, EmailRecoverySplitRule rule, std::u16string pattern);
    bool isEmpty() const { return records_.empty(); }
    const std::vector<Record>& records() const { return records_; }

private:
    std::vector<Record> records_;
};

// Repairs e-mail addresses the speech engine wrote without their at-sign
// ("annabeispielwerk.de", "anna beispielwerk de"), recognising the local
// part and the domain as tokens of the user's lexicon (exactly, by edit
// distance or by Cologne phonetics) and writing them as the lexicon does.
// Without lexicon tokens it changes nothing. Immutable; any thread.
class EmailJoinedRecovery final : public StageStep<EmailJoinedRecovery> {
public:
    static constexpr std::u16string_view stageID = u"email-joined-recovery";
    static constexpr std::u16string_view label = u"E-Mail aus verkettetem STT-Output";

    enum class LexiconMatchKind { exact, levenshtein, phonetic };
    static int score(LexiconMatchKind kind) { return kind == LexiconMatchKind::exact ? 2 : 1; }

    struct LexiconMatch {
        std::u16string canonical; // the lexicon token, lower case
        LexiconMatchKind kind;
    };

    struct SplitResult {
        std::u16string local;
        std::u16string domain;
        EmailRecoveryConfidence confidence;
        EmailRecoverySplitRule rule;
    };

    EmailJoinedRecovery(const std::vector<std::u16string>& lexiconTerms,
                        std::shared_ptr<EmailRecoveryRecorder> recorder = nullptr);

    std::u16string apply(std::u16string_view text) const override;

    std::optional<LexiconMatch> bestLexiconMatch(std::u16string_view piece) const;
    std::optional<SplitResult> splitCandidate(std::u16string_view token) const;

    // Lower-case tokens of at least two characters, unique, in code-point order.
    const std::vector<std::u16string>& lexiconTokens() const { return tokens_; }

    // Whether the text speaks of an e-mail or a message ("E-Mail", "Nachricht",
    // "schick", "Brief" anywhere, also inside longer words).
    static bool containsSalienceKeyword(std::u16string_view text);
    // Non-empty pieces between white space.
    static std::size_t tokenCount(std::u16string_view text);

private:
    using Chars = std::vector<std::u16string_view>;

    std::optional<SplitResult> tryMidTokenRemoval(const Chars& token, std::u16string_view separator) const;
    std::optional<SplitResult> tryDirectSplit(const Chars& token) const;
    std::optional<SplitResult> tryPartialSuffixSplit(const Chars& token) const;
    std::u16string candidateStage(std::u16string_view text, bool spaced) const;
    std::u16string twoWordStage(std::u16string_view text, bool spaced) const;
    void report(std::u16string original, const SplitResult& result, std::u16string_view tld,
                std::u16string_view pattern) const;

    std::vector<std::u16string> tokens_;
    std::vector<std::size_t> tokenLengths_;  // in characters
    std::vector<std::u16string> tokenCodes_; // Cologne codes
    std::shared_ptr<EmailRecoveryRecorder> recorder_;
};

} // namespace wf
