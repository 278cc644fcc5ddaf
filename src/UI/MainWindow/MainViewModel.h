#pragma once

#include "Dictation/ResultFallbackBus.h"
#include "History/HistoryRecordsPort.h"
#include "Hotkey/HotkeyDescription.h"
#include "Lexicon/LexiconLibrariesPort.h"
#include "Models/LocalSTTEngine.h"
#include "Settings/Setting.h"
#include "UI/MainWindow/AppSection.h"
#include "UI/Settings/SettingsScrollTarget.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class AliasSuggestionDecisionSource;
class LexiconAliasWorker;
class Scheduler;
class UserDefaults;

// What the view model follows. Every input may stay unset: without the chord
// the hotkey stays the default one, without the onboarding flag no onboarding
// shows, without the lexicon, the history or the worker the suggestion badge
// stays at 0, without the defaults the window's layout is not kept, and
// without the bus no result sheet shows.
struct MainViewModelInputs {
    // The configured chord the pages describe.
    std::optional<Setting<HotkeyConfig>> hotkey{};
    // Whether the first-launch Layer-3 choice has been made.
    std::optional<Setting<bool>> layer3OnboardingCompleted{};
    std::optional<LexiconLibrariesPort> lexicon{};
    std::optional<HistoryRecordsPort> history{};
    // Mines the alias suggestions for the lexicon badge off the GUI thread.
    std::shared_ptr<LexiconAliasWorker> aliasWorker{};
    // The alias-suggestion decisions, read on a worker; unset: none decided.
    std::shared_ptr<AliasSuggestionDecisionSource> aliasDecisions{};
    // Where the sidebar's collapsed state and the window's frame are kept.
    UserDefaults* defaults = nullptr;
    // The dictation result waiting for the result sheet.
    ResultFallbackBus* resultFallbacks = nullptr;
    // The application's scheduler for the sheets' delays; unset: each
    // sheet's own.
    std::shared_ptr<Scheduler> scheduler{};
};

// Presents the first-launch Layer-3 onboarding sheet while set.
struct Layer3OnboardingMarker {
    QString id = QStringLiteral("layer3-onboarding");
    bool operator==(const Layer3OnboardingMarker&) const = default;
};

// The main window's state: the selected page, the lexicon's navigation path
// and suggestion badge, the hotkey description the pages show, the two
// first-launch sheets, the result waiting for its sheet and the window's kept
// layout. The pages get their own inputs from their assemblies;
// the view model reads only what its own state follows. Created once by the
// composition root. GUI thread only.
//
// Setters notify only on a real change, except `setHotkey` and
// `setOnRecorderActiveChange`, which always do.
class MainViewModel final : public QObject {
    Q_OBJECT

public:
    using Inputs = MainViewModelInputs;

    explicit MainViewModel(Inputs inputs = {}, QObject* parent = nullptr);
    ~MainViewModel() override;
    SettingsScrollTarget& settingsScrollTarget() { return settingsScrollTarget_; }

    // Absent: nothing selected; the home page shows.
    const std::optional<AppSection>& selection() const { return selection_; }
    void setSelection(std::optional<AppSection> section);

    // The library identifiers the lexicon page has navigated into.
    const std::vector<QUuid>& lexiconNavigationPath() const { return lexiconNavigationPath_; }
    void setLexiconNavigationPath(std::vector<QUuid> path);

    // Open alias suggestions: the lexicon row's badge.
    int lexiconSuggestionCount() const { return lexiconSuggestionCount_; }
    void setLexiconSuggestionCount(int count);

    // The configured chord, described; follows the hotkey setting.
    const HotkeyDescription& hotkey() const { return hotkey_; }
    void setHotkey(HotkeyDescription description);

    // Set: the model download sheet for that engine shows.
    const std::optional<LocalSTTEngine>& firstLaunchSheetEngine() const { return firstLaunchSheetEngine_; }
    void setFirstLaunchSheetEngine(std::optional<LocalSTTEngine> engine);

    // Set: the Layer-3 onboarding sheet shows. Set at creation while the
    // first-launch Layer-3 choice has not been made.
    const std::optional<Layer3OnboardingMarker>& layer3OnboardingMarker() const {
        return layer3OnboardingMarker_;
    }
    void setLayer3OnboardingMarker(std::optional<Layer3OnboardingMarker> marker);

    // A dictation result waiting for the result sheet; clearing it closes
    // the sheet.
    const std::optional<ResultFallbackPayload>& pendingResult() const;
    void clearPendingResult();
    // The scheduler the sheets' delays run on (null: their own).
    const std::shared_ptr<Scheduler>& scheduler() const { return in_.scheduler; }

    // The sidebar's collapsed state as kept under "sidebarCollapsed" in the
    // user defaults (false when nothing is kept); set writes only a change.
    static inline const QString sidebarCollapsedKey = QStringLiteral("sidebarCollapsed");
    bool sidebarCollapsed() const;
    void setSidebarCollapsed(bool collapsed);
    // The window frame kept under `name` in the user defaults, as text; set
    // writes only a change.
    std::optional<QString> savedFrame(const QString& name) const;
    void setSavedFrame(const QString& name, const QString& frame);

    // Handed to the settings page, which calls it with true while its hotkey
    // recorder captures a chord and with false afterwards.
    const std::function<void(bool)>& onRecorderActiveChange() const { return onRecorderActiveChange_; }
    void setOnRecorderActiveChange(std::function<void(bool)> hook);

    // Mines the history for alias suggestions on the alias worker and sets
    // the count when the result arrives on the GUI thread. A result is
    // dropped when a later recomputation was asked for in the meantime.
    // While the decisions are still being read, the count waits for them.
    // Runs on its own on every change of the lexicon.
    void recomputeLexiconSuggestionCount();

Q_SIGNALS:
    void selectionChanged();
    void lexiconNavigationPathChanged();
    void lexiconSuggestionCountChanged();
    void hotkeyChanged();
    void firstLaunchSheetEngineChanged();
    void layer3OnboardingMarkerChanged();
    void onRecorderActiveChangeChanged();
    void pendingResultChanged();

private:
    void followHotkeySetting(const HotkeyConfig& chord);

    Inputs in_;
    SettingsScrollTarget settingsScrollTarget_;
    std::optional<AppSection> selection_;
    std::vector<QUuid> lexiconNavigationPath_;
    int lexiconSuggestionCount_ = 0;
    HotkeyDescription hotkey_;
    std::optional<LocalSTTEngine> firstLaunchSheetEngine_;
    std::optional<Layer3OnboardingMarker> layer3OnboardingMarker_;
    std::function<void(bool)> onRecorderActiveChange_;
    // The chord `hotkey` describes: a setting change that keeps it (a mode
    // change) leaves `hotkey` alone.
    HotkeyConfig describedChord_;
    SettingObserver hotkeyObserver_;
    std::uint64_t miningRequest_ = 0;
    bool awaitingDecisions_ = false;
    bool awaitingHistory_ = false;
};

} // namespace wf
