/*
 * Hands log lines to one replaceable sink, kept in a function-local static that is constructed on
 * first use.
 */
#include "WortfunkLlama/LlamaLog.h"

namespace wf {

namespace {
LlamaLog::Sink& sink() {
    static LlamaLog::Sink installed;
    return installed;
}
} // namespace

void LlamaLog::install(Sink newSink) {
    sink() = std::move(newSink);
}

void LlamaLog::write(Level level, std::string_view utf8Line) {
    if (const Sink& current = sink()) {
        current(level, utf8Line);
    }
}

} // namespace wf
