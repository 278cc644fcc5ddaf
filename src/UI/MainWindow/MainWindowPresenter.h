#pragma once

#include "Models/LocalSTTEngine.h"
#include "UI/MainWindow/AppSection.h"
#include "UI/MainWindow/MainViewModel.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <functional>

namespace wf {

// What the presenter configures on the window that hosts the main view.
// The widget side implements it; tests use a fake.
class ConfigurableMainWindow {
public:
    virtual ~ConfigurableMainWindow() = default;

    // Closing only hides the window; it is never released.
    virtual void keepWhenClosed() = 0;
    // The content size limits, held by the window and the window manager.
    virtual void setContentSizeLimits(QSize min, QSize max) = 0;
    // Empty until set. Setting it restores the frame saved under that name in
    // the user defaults (if one is saved) and from then on saves the frame
    // there whenever it changes.
    virtual QString frameAutosaveName() const = 0;
    virtual void setFrameAutosaveName(const QString& name) = 0;
    virtual QSize contentSize() const = 0;
    virtual void setContentSize(QSize size) = 0;
    // How many screen pixels one of the window's pixels takes (the
    // desktop's scale, 1.25 for a font a quarter larger).
    virtual double scale() const { return 1.0; }
};

// The rest of the application's way to the main window: shows it on a page,
// on the speech-engine settings or with the first-launch model sheet. The
// window side installs how the window is brought to the front; a request that
// comes earlier is remembered and carried out once when it is installed.
// Gives every window it is handed its size limits and saved frame. GUI thread
// only; lives for the process.
class MainWindowPresenter final : public QObject {
    Q_OBJECT

public:
    explicit MainWindowPresenter(MainViewModel& viewModel, QObject* parent = nullptr);

    MainViewModel& viewModel() const { return viewModel_; }

    // Selects the page, then presents the window.
    void show(AppSection section);
    // The settings page, scrolled to the speech-engine section.
    void openSettingsSTT();
    // The window with the model download sheet for `engine`.
    void triggerFirstLaunchSheet(LocalSTTEngine engine);

    // Opens or raises the window and activates it. Installing it carries out
    // a remembered request once; installing it with nothing pending shows nothing.
    void setBringToFront(std::function<void()> bringToFront);
    bool hasPendingPresentation() const { return pendingPresent_; }

    // Called with every window the main view is placed in, each time it is
    // placed: size limits every time, the saved frame once per window (a
    // restored frame out of the limits is replaced by the reset size).
    void configureWindow(ConfigurableMainWindow& window);

    // Set by the composition root: pauses the dictation hotkey while the
    // settings page records a chord. The view model's hook forwards here.
    std::function<void(bool)> onRecorderActiveChange;
    void reportRecorderActive(bool active);

private:
    void present();

    MainViewModel& viewModel_;
    std::function<void()> bringToFront_;
    bool pendingPresent_ = false;
};

} // namespace wf
