#pragma once

#include <functional>
#include <string_view>

namespace wf {

// Where llama.cpp's own log lines go. This library has no logger of its own:
// the shell installs a sink that writes to the "postprocess" category. Without
// one the lines are dropped.
struct LlamaLog {
    enum class Level { debug, info, warning, error };
    using Sink = std::function<void(Level level, std::string_view utf8Line)>;

    // Replaces the sink. Call before the first context is made; not
    // synchronised against lines written at the same time.
    static void install(Sink sink);
    // One line (without its trailing line feed).
    static void write(Level level, std::string_view utf8Line);
};

} // namespace wf
