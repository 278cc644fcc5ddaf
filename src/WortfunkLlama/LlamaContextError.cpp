/*
 * Renders an error as a short text by switching on its case; `step` is read for initFailed alone
 * and ignored otherwise.
 */
#include "WortfunkLlama/LlamaContextError.h"

namespace wf {

std::string LlamaContextError::textForm() const {
    switch (errorCase) {
    case Case::initFailed:
        return "initFailed(step: \"" + step + "\")";
    case Case::modelNotReady:
        return "modelNotReady";
    case Case::promptDecode:
        return "promptDecode";
    case Case::generateDecode:
        return "generateDecode";
    case Case::chatTemplate:
        return "chatTemplate";
    case Case::tokenize:
        return "tokenize";
    case Case::detokenize:
        return "detokenize";
    case Case::cancelled:
        return "cancelled";
    }
    // Reached only if `errorCase` holds a value outside the enumerators; with no default label,
    // compilers can warn when a new case is not handled above.
    return "unknown";
}

} // namespace wf
