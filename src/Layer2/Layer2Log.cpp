/*
 * Holds two process-wide sinks and passes each line to the matching one, with errors falling back
 * to the plain sink.
 */
#include "Layer2/Layer2Log.h"

namespace wf {
namespace {
// Allocated once and not freed, so logging still works while other static objects are destroyed at
// exit.
Layer2Log::Sink& sink() {
    static Layer2Log::Sink* instance = new Layer2Log::Sink();
    return *instance;
}
Layer2Log::Sink& errorSink() {
    static Layer2Log::Sink* instance = new Layer2Log::Sink();
    return *instance;
}
} // namespace

void Layer2Log::installErrorSink(Sink newSink) {
    errorSink() = std::move(newSink);
}

void Layer2Log::writeError(std::string_view utf8Message) {
    if (const Sink& s = errorSink()) {
        s(utf8Message);
    } else {
        write(utf8Message);
    }
}

void Layer2Log::install(Sink newSink) {
    sink() = std::move(newSink);
}

void Layer2Log::write(std::string_view utf8Message) {
    if (const Sink& s = sink()) {
        s(utf8Message);
    }
}

} // namespace wf
