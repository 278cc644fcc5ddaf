#pragma once

#include <functional>
#include <string_view>

namespace wf {

// Where Layer-2 steps write their "postprocess" lines (counts and ratios,
// never dictated text). This library stays free of Qt, so the shell installs
// the sink once at start-up; without one the lines are dropped.
struct Layer2Log {
    using Sink = std::function<void(std::string_view utf8Message)>;
    // Replaces the sink. Call before the first dictation; not synchronised
    // against concurrent `write` calls.
    static void install(Sink sink);
    static void write(std::string_view utf8Message);
    // Lines at error level (reference data that cannot be read). Without an
    // error sink they go to the plain sink.
    static void installErrorSink(Sink sink);
    static void writeError(std::string_view utf8Message);
};

} // namespace wf
