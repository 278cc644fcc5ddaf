#pragma once

namespace wf {

// Loads ggml's CPU kernels for this processor before any speech or language
// model opens, and logs which variant was chosen ("lifecycle"). Once per
// process; the engines would load them on first use otherwise.
void loadCpuKernelsAtStart();

} // namespace wf
