#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace wf {

class MainView;
class MainViewModel;
class UserDefaults;

// The main window's start page ("home") and technical page ("technik"),
// built from the view model's services. Main thread.
namespace DashboardPages {

// The list of the newest dictations under the start page's cards; it may
// select the history page through the view model. Unset: no list.
using HistoryListFactory = std::function<QWidget*(MainViewModel& viewModel, QWidget* parent)>;

// Registers both page factories with `view`. `defaults` (the helper's last
// start duration) must outlive the window.
void install(MainView& view, UserDefaults& defaults, HistoryListFactory historyList = {});

} // namespace DashboardPages

} // namespace wf
