#pragma once

class QWidget;

namespace wf {

class MainView;
class MainViewModel;
class UserDefaults;

// The history views in the main window: the history page, and the start
// page's list of the five newest entries.
namespace HistoryPageAssembly {

// Registers the page of the "history" section; the rows' shared view
// settings live in `defaults`.
void registerPages(MainView& view, UserDefaults& defaults);
// The start page's list; its "Alle … ansehen" selects the history page.
QWidget* makeStartPageList(MainViewModel& viewModel, QWidget* parent);

} // namespace HistoryPageAssembly

} // namespace wf
