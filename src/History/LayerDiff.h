#pragma once

#include <QString>
#include <vector>

namespace wf {

// Word-level comparison of two texts of one dictation (a base and the next
// layer's target): the target cut into equal, deleted and inserted segments
// and a change ratio. Links stay whole, runs of white space are one token and
// differ only in whether they hold a line break. Pure; any thread.
struct LayerDiff {
    enum class Kind { equal, deleted, inserted };

    struct Segment {
        Kind kind = Kind::equal;
        QString text;
        bool operator==(const Segment&) const = default;
    };

    struct Token {
        QString text;
        bool isWhitespace = false;
        // The text; for white space "\n" when it holds a line break, else " ".
        QString key() const;
    };

    struct Result {
        std::vector<Segment> segments;
        bool isTooLarge = false;
        double ratio = 0; // 0: nothing changed, 1: nothing in common
        bool hasChanges() const;
        bool isTooLoud() const { return ratio > 0.5; }
    };

    // Products of the two differing middles above this are not aligned.
    static constexpr long long sizeLimit = 250'000;

    static Result compute(const QString& base, const QString& target);
    static std::vector<Token> tokenize(const QString& text);

    // A link in a text: [start, end) in UTF-16 code units.
    struct Range {
        qsizetype start = 0;
        qsizetype end = 0;
        bool operator==(const Range&) const = default;
    };
    // Web addresses (with or without scheme) and e-mail addresses, in text
    // order. The detector is built once, on first use, and shared.
    static std::vector<Range> linkRanges(const QString& text);
};

} // namespace wf
