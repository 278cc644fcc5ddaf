#include "UI/MainWindow/MainSheetHost.h"

#include "UI/Components/ResultFallbackSheet.h"

namespace wf {

MainSheetHost::MainSheetHost(MainViewModel& viewModel, QWidget* window)
    : QObject(window)
    , viewModel_(viewModel)
    , window_(window) {
    connect(&viewModel_, &MainViewModel::layer3OnboardingMarkerChanged, this, &MainSheetHost::follow);
    connect(&viewModel_, &MainViewModel::firstLaunchSheetEngineChanged, this, &MainSheetHost::follow);
    connect(&viewModel_, &MainViewModel::pendingResultChanged, this, &MainSheetHost::follow);
    follow();
}

void MainSheetHost::setOnboardingSheetFactory(OnboardingSheetFactory factory) {
    onboardingFactory_ = std::move(factory);
    follow();
}

void MainSheetHost::setUnfocusedWindowRule(UnfocusedWindowRule rule) {
    unfocusedWindowRule_ = std::move(rule);
}

void MainSheetHost::setModelDownloadSheetFactory(ModelDownloadSheetFactory factory) {
    downloadFactory_ = std::move(factory);
    follow();
}

bool MainSheetHost::isStillWanted() const {
    switch (shown_) {
    case Slot::layer3Onboarding:
        return viewModel_.layer3OnboardingMarker().has_value();
    case Slot::firstLaunchDownload:
        return viewModel_.firstLaunchSheetEngine() == shownEngine_;
    case Slot::result:
        return viewModel_.pendingResult() && viewModel_.pendingResult()->id == shownPayload_;
    case Slot::none:
        break;
    }
    return false;
}

MainSheetHost::~MainSheetHost() {
    // A result sheet of its own has no parent that would take it along.
    if (sheet_ && sheet_->parent() == nullptr) {
        sheet_->disconnect(this);
        delete sheet_.data();
    }
}

bool MainSheetHost::userHasWindowInFront() const {
    return window_ && window_->isVisible() && !window_->isMinimized() && window_->isActiveWindow();
}

void MainSheetHost::dismissShown() {
    if (sheet_) {
        sheet_->disconnect(this);
        sheet_->hide();
        sheet_->deleteLater();
    }
    sheet_ = nullptr;
    shown_ = Slot::none;
}

void MainSheetHost::open(QDialog* dialog, Slot slot, std::function<void()> clear) {
    sheet_ = dialog;
    shown_ = slot;
    // Escape, the close button or the sheet's own buttons: the value goes.
    connect(dialog, &QDialog::finished, this, [clear = std::move(clear)] { clear(); });
    if (dialog->parent() != nullptr) {
        dialog->open(); // window-modal over the main window
    } else {
        // A window of its own blocks nothing (open() would make it window-modal)
        // and is an ordinary window: as a dialog without a parent, Qt marks it
        // transient for the whole application, and a window manager that
        // honours that (KWin) hands the keyboard to the main window when it
        // closes instead of back to the window the user dictated into.
        // It comes while the user types elsewhere (after a paste the desktop
        // refused, say): it shows above the other windows without taking the
        // keyboard from the user's window, where the next dictation goes too.
        dialog->setWindowModality(Qt::NonModal);
        dialog->setWindowFlags((dialog->windowFlags() & ~Qt::WindowType_Mask) | Qt::Window |
                               Qt::WindowStaysOnTopHint);
        // Where the desktop gives the keyboard to every window that maps
        // (sway), it is asked first not to give it to this one.
        if (unfocusedWindowRule_) {
            unfocusedWindowRule_(dialog->windowTitle());
        }
        dialog->setAttribute(Qt::WA_ShowWithoutActivating);
        dialog->show();
    }
}

void MainSheetHost::follow() {
    if (sheet_ && isStillWanted()) {
        return;
    }
    dismissShown();
    if (!window_) {
        return;
    }
    QPointer<MainViewModel> viewModel(&viewModel_);
    if (viewModel_.layer3OnboardingMarker() && onboardingFactory_) {
        auto clear = [viewModel] {
            if (viewModel) {
                viewModel->setLayer3OnboardingMarker(std::nullopt);
            }
        };
        if (QDialog* dialog = onboardingFactory_(viewModel_, clear, window_)) {
            open(dialog, Slot::layer3Onboarding, clear);
            return;
        }
    }
    if (const auto engine = viewModel_.firstLaunchSheetEngine(); engine && downloadFactory_) {
        auto clear = [viewModel] {
            if (viewModel && viewModel->firstLaunchSheetEngine()) {
                viewModel->setFirstLaunchSheetEngine(std::nullopt);
            }
        };
        if (QDialog* dialog = downloadFactory_(viewModel_, *engine, clear, window_)) {
            shownEngine_ = *engine;
            open(dialog, Slot::firstLaunchDownload, clear);
            return;
        }
    }
    if (const auto& pending = viewModel_.pendingResult()) {
        auto clear = [viewModel] {
            if (viewModel) {
                viewModel->clearPendingResult();
            }
        };
        shownPayload_ = pending->id;
        // Over the main window only while the user has it in front. Otherwise
        // the sheet is a window of its own: showing it does not bring the main
        // window forward, and once it closes no window of this application is
        // left to hold the keyboard, so the desktop gives it back to the
        // window the user dictated into.
        QWidget* parent = userHasWindowInFront() ? window_.data() : nullptr;
        open(new ResultFallbackSheet(*pending, &ResultFallbackSheet::copyToClipboard, clear, parent,
                                     viewModel_.scheduler()),
             Slot::result, clear);
    }
}

} // namespace wf
