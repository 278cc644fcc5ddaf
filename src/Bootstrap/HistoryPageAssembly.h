#pragma once

#include "Bootstrap/DashboardPages.h"

namespace wf {

class MainView;
class UserDefaults;

// The history views in the main window: the history page, and the start
// page's list of the five newest entries.
namespace HistoryPageAssembly {

// Registers the page of the "history" section and returns the start page's
// list (its "Alle … ansehen" selects the history page). The rows of both open
// in depth alike and share one set of view settings kept in `defaults`.
DashboardPages::HistoryListFactory registerPages(MainView& view, UserDefaults& defaults);

} // namespace HistoryPageAssembly

} // namespace wf
