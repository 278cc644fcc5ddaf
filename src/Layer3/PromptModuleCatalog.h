#pragma once

#include "Layer3/PromptModule.h"

#include <QString>
#include <optional>
#include <vector>

namespace wf {

// The 16 built-in prompt modules, in ascending `order`, with their exact
// texts. Built once on first use and never changed; any thread.
namespace PromptModuleCatalog {

// Stamped into the activation state once the start-up migration has run.
inline constexpr int kCatalogVersion = 1;

const std::vector<PromptModule>& modules();

// The module whose id equals `id` exactly (case-sensitive), or absent.
std::optional<PromptModule> module(const QString& id);

} // namespace PromptModuleCatalog

} // namespace wf
