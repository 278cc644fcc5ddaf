#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace wf {

// The prompt features a backend honours, as bits of a signed 64-bit raw value.
// Each member is the feature the prompt module of the same kind renders; a
// module whose required capabilities are not all present is left out.
class SmoothingCapabilities {
public:
    constexpr SmoothingCapabilities() = default;
    constexpr explicit SmoothingCapabilities(std::int64_t rawValue)
        : raw_(rawValue) {}
    constexpr SmoothingCapabilities(std::initializer_list<SmoothingCapabilities> members) {
        for (SmoothingCapabilities m : members) {
            raw_ |= m.raw_;
        }
    }

    static const SmoothingCapabilities toneDirective;
    static const SmoothingCapabilities domainGlossary;
    static const SmoothingCapabilities emojiDirective;
    static const SmoothingCapabilities lexiconTerms;
    static const SmoothingCapabilities pronunciations;
    static const SmoothingCapabilities protectedTerms;
    static const SmoothingCapabilities all;

    constexpr std::int64_t rawValue() const { return raw_; }
    constexpr bool isEmpty() const { return raw_ == 0; }
    constexpr bool contains(SmoothingCapabilities other) const { return (raw_ & other.raw_) == other.raw_; }
    constexpr bool isSubset(SmoothingCapabilities of) const { return (raw_ & of.raw_) == raw_; }

    constexpr SmoothingCapabilities operator|(SmoothingCapabilities o) const {
        return SmoothingCapabilities(raw_ | o.raw_);
    }
    constexpr SmoothingCapabilities operator&(SmoothingCapabilities o) const {
        return SmoothingCapabilities(raw_ & o.raw_);
    }
    // Set difference.
    constexpr SmoothingCapabilities operator-(SmoothingCapabilities o) const {
        return SmoothingCapabilities(raw_ & ~o.raw_);
    }
    constexpr bool operator==(const SmoothingCapabilities&) const = default;

private:
    std::int64_t raw_ = 0;
};

inline constexpr SmoothingCapabilities SmoothingCapabilities::toneDirective{std::int64_t{1}};
inline constexpr SmoothingCapabilities SmoothingCapabilities::domainGlossary{std::int64_t{2}};
inline constexpr SmoothingCapabilities SmoothingCapabilities::emojiDirective{std::int64_t{4}};
inline constexpr SmoothingCapabilities SmoothingCapabilities::lexiconTerms{std::int64_t{8}};
inline constexpr SmoothingCapabilities SmoothingCapabilities::pronunciations{std::int64_t{16}};
inline constexpr SmoothingCapabilities SmoothingCapabilities::protectedTerms{std::int64_t{32}};
inline constexpr SmoothingCapabilities SmoothingCapabilities::all{std::int64_t{63}};

// How many lexicon entries the prompt of a kind takes; absent = no cap.
struct SmoothingCapabilityLimits {
    std::optional<int> maxLexiconTerms;
    bool operator==(const SmoothingCapabilityLimits&) const = default;
};

} // namespace wf
