/*
 * Turns a C callback's untyped pointer back into the flag it must address.
 */
#include "WortfunkLlama/LlamaCancellation.h"

namespace wf {

bool LlamaCancellation::isCancelled(void* userData) {
    return userData != nullptr && static_cast<const LlamaCancellation*>(userData)->isCancelled();
}

} // namespace wf
