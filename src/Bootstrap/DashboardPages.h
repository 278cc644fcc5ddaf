#pragma once

#include <QString>
#include <functional>
#include <memory>

class QWidget;

namespace wf {

class AppSettings;
class DictationStats;
class HistoryStore;
class HotkeyLiveState;
class LLMModelDownloadController;
class LlamaServerMemoryProbe;
class MainView;
class MainViewModel;
class ModelInventoryStore;
class Scheduler;
class STTHealthMonitor;
class SmoothingHealthMonitor;
class UserDefaults;

// The main window's start page ("home") and technical page ("technik"),
// built from the inputs below. Main thread.
namespace DashboardPages {

// What the two pages read. Without the settings neither page is built; every
// other pointer may stay null, and the page then shows without that part
// (without the scheduler each page's model keeps one of its own). All must
// outlive the window.
struct Inputs {
    AppSettings* settings = nullptr;
    DictationStats* stats = nullptr;
    HistoryStore* history = nullptr;
    HotkeyLiveState* hotkeyLiveState = nullptr;
    STTHealthMonitor* sttHealth = nullptr;
    SmoothingHealthMonitor* smoothingHealth = nullptr;
    LlamaServerMemoryProbe* llamaServerMemoryProbe = nullptr;
    ModelInventoryStore* modelInventory = nullptr;
    LLMModelDownloadController* qwenDownload = nullptr;
    LLMModelDownloadController* gemma4Download = nullptr;
    std::shared_ptr<Scheduler> scheduler{};
};

// The list of the newest dictations under the start page's cards; it may
// select the history page through the view model. Unset: no list.
using HistoryListFactory = std::function<QWidget*(MainViewModel& viewModel, QWidget* parent)>;

// Registers both page factories with `view`. `defaults` (the helper's last
// start duration) must outlive the window.
void install(MainView& view, UserDefaults& defaults, Inputs inputs, HistoryListFactory historyList = {});

} // namespace DashboardPages

} // namespace wf
