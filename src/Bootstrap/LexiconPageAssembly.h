#pragma once

namespace wf {

class MainView;

// The lexicon section's page: built from the main view model's services and
// bound to its lexicon navigation path.
namespace LexiconPageAssembly {

void registerPage(MainView& view);

} // namespace LexiconPageAssembly
} // namespace wf
