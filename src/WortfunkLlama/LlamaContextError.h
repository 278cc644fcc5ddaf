#pragma once

#include <string>

namespace wf {

// Why a llama context could not be made or a completion failed.
struct LlamaContextError {
    enum class Case {
        initFailed,     // `step` names the llama.cpp call that returned nothing
        modelNotReady,  // llama.cpp could not load the model file
        promptDecode,   // the prompt does not fit the context with the output limit, or its decode failed
        generateDecode, // decoding a generated token failed
        chatTemplate,
        tokenize,
        detokenize,
        cancelled, // the caller's stop, a decode aborted through it, or an abandoned load
    };

    Case errorCase = Case::modelNotReady;
    std::string step{};

    static LlamaContextError initFailed(std::string step) { return {Case::initFailed, std::move(step)}; }
    static LlamaContextError of(Case c) { return {c, {}}; }

    // The case name; for initFailed the name followed by (step: "<step>").
    std::string textForm() const;

    bool operator==(const LlamaContextError&) const = default;
};

} // namespace wf
