#pragma once
// One main window over its own defaults file, built as the composition root
// builds it; the sheets' delays on `scheduler` (null: their own).
#include "Dictation/ResultFallbackBus.h"
#include "Foundation/Scheduler.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/MainWindow/MainWindow.h"

#include <memory>

namespace wf::test {

struct MainWindowParts {
    explicit MainWindowParts(const QString& defaultsPath, std::shared_ptr<Scheduler> scheduler = nullptr)
        : defaults(defaultsPath)
        , model{{.defaults = &defaults, .resultFallbacks = &bus, .scheduler = std::move(scheduler)}} {
        presenter.setBringToFront([this] { window->bringToFront(); });
        window = std::make_unique<MainWindow>(presenter, feedback);
    }
    JSONFileUserDefaults defaults;
    EngineFeedback feedback;
    ResultFallbackBus bus;
    MainViewModel model;
    MainWindowPresenter presenter{model};
    std::unique_ptr<MainWindow> window;
};

} // namespace wf::test
