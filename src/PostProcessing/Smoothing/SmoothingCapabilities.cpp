#include "PostProcessing/Smoothing/SmoothingCapabilities.h"

// The capability set is header-only; this unit keeps it in the library so a
// missing include shows up at build time.
namespace wf {
static_assert(SmoothingCapabilities::all.rawValue() == 63);
static_assert((SmoothingCapabilities::all - SmoothingCapabilities::toneDirective -
               SmoothingCapabilities::emojiDirective)
                  .rawValue() == 58);
} // namespace wf
