#pragma once

#include <memory>

namespace wf {

class AliasSuggestionDecisionSource;
class AppSettings;
class HistoryStore;
class LexiconAliasWorker;
class LexiconStore;
class MainView;
class Scheduler;
class SmoothingHealthMonitor;

// The lexicon section's page: built from the inputs below and bound to the
// main view model's lexicon navigation path.
namespace LexiconPageAssembly {

// What the section reads. Without the lexicon the page stays empty; the
// maintenance pages count and mine the history with the alias worker and the
// decisions. The stores must outlive the window. The banners' delays run on
// the application's scheduler (absent: Qt timers of each page's own).
struct Inputs {
    LexiconStore* lexicon = nullptr;
    HistoryStore* history = nullptr;
    AppSettings* settings = nullptr;
    SmoothingHealthMonitor* smoothingHealth = nullptr;
    std::shared_ptr<LexiconAliasWorker> aliasWorker{};
    std::shared_ptr<AliasSuggestionDecisionSource> aliasDecisions{};
    std::shared_ptr<Scheduler> scheduler{};
};

void registerPage(MainView& view, Inputs inputs);

} // namespace LexiconPageAssembly

} // namespace wf
