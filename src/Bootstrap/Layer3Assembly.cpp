/*
 * Opens the prompt-module activation store from the input's file and style switches, and routes
 * the llama library's log lines into the application log. The two jobs share no state: build()
 * fills the member that activations() hands out weakly, so that pointer is empty until build() has
 * run, while the log sink is static and serves the whole process.
 */
#include "Bootstrap/Layer3Assembly.h"

#include "Logging/AppLog.h"
#include "Settings/Domains/Layer3Settings.h"
#include "WortfunkLlama/LlamaLog.h"

#include <mutex>

namespace wf {

namespace {

AppLog::Level appLogLevel(LlamaLog::Level level) {
    switch (level) {
    case LlamaLog::Level::debug:
        return AppLog::Level::debug;
    case LlamaLog::Level::info:
        return AppLog::Level::info;
    case LlamaLog::Level::warning:
        return AppLog::Level::warning;
    case LlamaLog::Level::error:
        return AppLog::Level::error;
    }
    // Reached only by a value outside the four levels; such a line is logged as an error rather
    // than dropped.
    return AppLog::Level::error;
}

} // namespace

Layer3Assembly::Layer3Assembly(Input input)
    : in_(std::move(input)) {}

Layer3Assembly::~Layer3Assembly() = default;

void Layer3Assembly::build() {
    activations_ = PromptModuleActivationStore::openAtStartup(in_.activationsFile,
                                                              {.toneEnabled = in_.settings.toneEnabled(),
                                                               .domainEnabled = in_.settings.domainEnabled(),
                                                               .emojiEnabled = in_.settings.emojiEnabled()});
}

void Layer3Assembly::installLlamaLogSink() {
    static std::once_flag once;
    std::call_once(once, [] {
        LlamaLog::install([](LlamaLog::Level level, std::string_view line) {
            AppLog::systemLog(AppLog::Category::postprocess, appLogLevel(level),
                              QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
        });
    });
}

} // namespace wf
