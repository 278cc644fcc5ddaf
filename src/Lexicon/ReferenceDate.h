#pragma once

#include <compare>

namespace wf {

// A point in time as the lexicon file stores it: seconds, with fraction,
// since 1 January 2001 00:00:00 UTC. Kept as the stored number so files
// round-trip without losing digits.
struct ReferenceDate {
    double secondsSinceReferenceDate = 0;

    // 1 January of year 1, 00:00:00 UTC: what entries written before the
    // dates existed read as.
    static constexpr double distantPastSeconds = -63114076800.0;
    static ReferenceDate distantPast() { return {distantPastSeconds}; }
    static ReferenceDate now();
    // Unix time ↔ reference date.
    static constexpr double unixOffset = 978307200.0;
    double unixSeconds() const { return secondsSinceReferenceDate + unixOffset; }

    auto operator<=>(const ReferenceDate&) const = default;
};

// How dates are written: the lexicon file keeps reference-date seconds with
// fraction; the exchange documents use ISO 8601 date-times in UTC, whole
// seconds, with "Z".
enum class LexiconDateForm { referenceSeconds, iso8601 };

} // namespace wf
