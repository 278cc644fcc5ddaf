#pragma once

#include "Bootstrap/DashboardPages.h"

#include <memory>

namespace wf {

class AliasSuggestionDecisionSource;
class DiscardedAudioStore;
class EngineFeedback;
class HistoryStore;
class LexiconAliasWorker;
class LexiconStore;
class MainView;
class Scheduler;
class UserDefaults;

// The history views in the main window: the history page, and the start
// page's list of the five newest entries.
namespace HistoryPageAssembly {

// What the history views read. Without the history store they stay empty;
// the lexicon, the alias worker and the decisions serve the correction
// sheet's lexicon offer. All must outlive the window. The rows' delays run
// on the application's scheduler (absent: Qt timers of the pages' own).
struct Inputs {
    HistoryStore* history = nullptr;
    DiscardedAudioStore* discardedAudio = nullptr;
    EngineFeedback* engineFeedback = nullptr;
    LexiconStore* lexicon = nullptr;
    std::shared_ptr<LexiconAliasWorker> aliasWorker{};
    std::shared_ptr<AliasSuggestionDecisionSource> aliasDecisions{};
    std::shared_ptr<Scheduler> scheduler{};
};

// Registers the page of the "history" section and returns the start page's
// list (its "Alle … ansehen" selects the history page). The rows of both open
// in depth alike and share one set of view settings kept in `defaults`.
DashboardPages::HistoryListFactory registerPages(MainView& view, UserDefaults& defaults, Inputs inputs);

} // namespace HistoryPageAssembly

} // namespace wf
