/*
 * Takes requests to show the main window and sets up the window itself. Each request first writes
 * its target to the view model and then ends in present(), which calls the installed hook or notes
 * that a presentation is due. MainWindow calls configureWindow() from its show event, before it
 * becomes visible.
 */
#include "UI/MainWindow/MainWindowPresenter.h"

#include "UI/MainWindow/WindowGeometryPolicy.h"

#include <QPointer>

namespace wf {

MainWindowPresenter::MainWindowPresenter(MainViewModel& viewModel, QObject* parent)
    : QObject(parent)
    , viewModel_(viewModel) {
    // The callback stays with the view model, so it holds a guarded pointer: a call after the
    // presenter's destruction does nothing.
    QPointer<MainWindowPresenter> self(this);
    viewModel_.setOnRecorderActiveChange([self](bool active) {
        if (self) {
            self->reportRecorderActive(active);
        }
    });
}

void MainWindowPresenter::show(AppSection section) {
    viewModel_.setSelection(section);
    present();
}

void MainWindowPresenter::openSettingsSTT() {
    viewModel_.setSelection(AppSection::settings);
    viewModel_.settingsScrollTarget().request(QStringLiteral("stt-backend"));
    present();
}

void MainWindowPresenter::triggerFirstLaunchSheet(LocalSTTEngine engine) {
    viewModel_.setFirstLaunchSheetEngine(engine);
    present();
}

void MainWindowPresenter::setBringToFront(std::function<void()> bringToFront) {
    bringToFront_ = std::move(bringToFront);
    if (bringToFront_ && pendingPresent_) {
        pendingPresent_ = false;
        bringToFront_();
    }
}

void MainWindowPresenter::reportRecorderActive(bool active) {
    if (onRecorderActiveChange) {
        onRecorderActiveChange(active);
    }
}

void MainWindowPresenter::present() {
    if (bringToFront_) {
        bringToFront_();
    } else {
        // A flag, not a queue: several early requests lead to one presentation, since their
        // targets are already in the view model.
        pendingPresent_ = true;
    }
}

void MainWindowPresenter::configureWindow(ConfigurableMainWindow& window) {
    namespace Policy = WindowGeometryPolicy;
    window.keepWhenClosed();
    // The saved frame comes before the limits: a window clamps its size to
    // its limits at once, which would hide a restored size out of them.
    if (window.frameAutosaveName() != Policy::frameAutosaveName) {
        window.setFrameAutosaveName(Policy::frameAutosaveName);
        // A restored 1600 by 700 is wider than 1534 and becomes 1180 by 720.
        if (Policy::frameRestoreNeedsReset(window.contentSize(), Policy::minContentAt(window.scale()))) {
            window.setContentSize(Policy::resetContent);
        }
    }
    window.setContentSizeLimits(Policy::minContentAt(window.scale()), Policy::maxContent);
}

} // namespace wf
