#pragma once

#include "Models/LocalSTTEngine.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace wf {

// The pages of the main window.
enum class MainWindowSection { home, settings };

// "home", "settings".
QString rawValue(MainWindowSection section);

// What the main window shows: its page, the first-launch model sheet it
// should open, and the settings section to scroll to. GUI thread only.
class MainViewModel final : public QObject {
    Q_OBJECT

public:
    explicit MainViewModel(QObject* parent = nullptr);

    MainWindowSection selectedSection() const { return selectedSection_; }
    void setSelectedSection(MainWindowSection section);

    const std::optional<LocalSTTEngine>& firstLaunchSheetEngine() const { return firstLaunchSheetEngine_; }
    void setFirstLaunchSheetEngine(std::optional<LocalSTTEngine> engine);

    // The settings section the page should scroll to ("stt-backend"), once.
    const std::optional<QString>& settingsScrollTarget() const { return settingsScrollTarget_; }
    void setSettingsScrollTarget(std::optional<QString> section);

Q_SIGNALS:
    void selectedSectionChanged();
    void firstLaunchSheetEngineChanged();
    void settingsScrollTargetChanged();

private:
    MainWindowSection selectedSection_ = MainWindowSection::home;
    std::optional<LocalSTTEngine> firstLaunchSheetEngine_;
    std::optional<QString> settingsScrollTarget_;
};

// Brings the main window forward on a page. The window registers how it is
// brought to the front; until it has, a presentation is remembered and done
// when the window registers. GUI thread only; lives for the process.
class MainWindowPresenter final : public QObject {
    Q_OBJECT

public:
    explicit MainWindowPresenter(MainViewModel& viewModel, QObject* parent = nullptr);

    MainViewModel& viewModel() const { return viewModel_; }

    // Selects the page and presents the window (or remembers it as pending).
    void show(MainWindowSection section);
    // The settings page scrolled to the speech-engine section.
    void openSettingsSTT();
    // Asks the window to open the first-launch model sheet for `engine`.
    void triggerFirstLaunchSheet(LocalSTTEngine engine);

    // Set by the window; a pending presentation runs at once.
    void setBringToFront(std::function<void()> bringToFront);
    bool hasPendingPresentation() const { return pendingPresentation_; }

    // Reported by the settings page while it records a new hotkey chord
    // (true) and when it stops (false). Set by the composition root.
    std::function<void(bool)> onRecorderActiveChange;
    // For the settings page: forwards to onRecorderActiveChange.
    void reportRecorderActive(bool active);

private:
    void present();

    MainViewModel& viewModel_;
    std::function<void()> bringToFront_;
    bool pendingPresentation_ = false;
};

} // namespace wf
