/*
 * Holds the main window's state and signals its changes to the view and the sheets. Two values are
 * derived from the inputs: the hotkey's description, which follows the configured chord, and the
 * lexicon badge's count. The count is worked out asynchronously: a recomputation first waits until
 * the decisions and the history are loaded, then sends a request to the alias worker, and only the
 * answer to the latest request is kept. The sidebar state, the window frame and the pending result
 * are not copied here but read from the user defaults and the bus on each call.
 */
#include "UI/MainWindow/MainViewModel.h"

#include "Lexicon/AliasSuggestionDecisionSource.h"
#include "Lexicon/LexiconAliasWorker.h"
#include "Storage/UserDefaults.h"
#include "UI/Lexicon/HistoryAliasMiningRecords.h"

#include <utility>

namespace wf {

MainViewModel::MainViewModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(std::move(inputs)) {
    if (in_.hotkey) {
        // Read before the observer is set up, so followHotkeySetting has a chord to compare the
        // first change with.
        describedChord_ = in_.hotkey->get();
        hotkeyObserver_ =
            SettingObserver(*in_.hotkey, [this](const HotkeyConfig& chord) { followHotkeySetting(chord); });
    }
    hotkey_ = HotkeyDescription::from(describedChord_);
    // An unset input and a flag that is true both leave the marker empty; only a flag that is
    // present and false raises the sheet.
    if (in_.layer3OnboardingCompleted && !in_.layer3OnboardingCompleted->get()) {
        layer3OnboardingMarker_ = Layer3OnboardingMarker{};
    }
    if (in_.lexicon) {
        in_.lexicon->revisionChanged(this, [this] { recomputeLexiconSuggestionCount(); });
    }
    if (in_.history) {
        // A count that waited for the history to be read runs once it is.
        in_.history->loadedChanged(this, [this] {
            // The flag is cleared before the new attempt, which may have to set it again. A load
            // that no count waited for starts nothing.
            if (std::exchange(awaitingHistory_, false)) {
                recomputeLexiconSuggestionCount();
            }
        });
    }
    if (in_.resultFallbacks != nullptr) {
        connect(in_.resultFallbacks, &ResultFallbackBus::pendingChanged, this,
                &MainViewModel::pendingResultChanged);
    }
}

const std::optional<ResultFallbackPayload>& MainViewModel::pendingResult() const {
    // The function returns a reference, so the empty value has to outlive the call.
    static const std::optional<ResultFallbackPayload> none;
    return in_.resultFallbacks != nullptr ? in_.resultFallbacks->pending() : none;
}

void MainViewModel::clearPendingResult() {
    if (in_.resultFallbacks != nullptr) {
        in_.resultFallbacks->clear();
    }
}

bool MainViewModel::sidebarCollapsed() const {
    return in_.defaults != nullptr && in_.defaults->boolValue(sidebarCollapsedKey).value_or(false);
}

void MainViewModel::setSidebarCollapsed(bool collapsed) {
    // The kept value is optional, and an absent one differs from false as well: the first call
    // writes even false, a repeated one writes nothing.
    if (in_.defaults != nullptr && in_.defaults->boolValue(sidebarCollapsedKey) != collapsed) {
        in_.defaults->setBool(sidebarCollapsedKey, collapsed);
    }
}

std::optional<QString> MainViewModel::savedFrame(const QString& name) const {
    return in_.defaults != nullptr ? in_.defaults->stringValue(name) : std::nullopt;
}

void MainViewModel::setSavedFrame(const QString& name, const QString& frame) {
    if (in_.defaults != nullptr && in_.defaults->stringValue(name) != frame) {
        in_.defaults->setString(name, frame);
    }
}

MainViewModel::~MainViewModel() = default;

void MainViewModel::setSelection(std::optional<AppSection> section) {
    if (selection_ == section) {
        return;
    }
    // Stored before the signal goes out, because the handlers read the new value back through the
    // getter. The other setters keep the same order.
    selection_ = section;
    Q_EMIT selectionChanged();
}

void MainViewModel::setLexiconNavigationPath(std::vector<QUuid> path) {
    if (lexiconNavigationPath_ == path) {
        return;
    }
    lexiconNavigationPath_ = std::move(path);
    Q_EMIT lexiconNavigationPathChanged();
}

void MainViewModel::setLexiconSuggestionCount(int count) {
    if (lexiconSuggestionCount_ == count) {
        return;
    }
    lexiconSuggestionCount_ = count;
    Q_EMIT lexiconSuggestionCountChanged();
}

void MainViewModel::setHotkey(HotkeyDescription description) {
    hotkey_ = std::move(description);
    Q_EMIT hotkeyChanged();
}

void MainViewModel::setFirstLaunchSheetEngine(std::optional<LocalSTTEngine> engine) {
    if (firstLaunchSheetEngine_ == engine) {
        return;
    }
    firstLaunchSheetEngine_ = engine;
    Q_EMIT firstLaunchSheetEngineChanged();
}

void MainViewModel::setLayer3OnboardingMarker(std::optional<Layer3OnboardingMarker> marker) {
    if (layer3OnboardingMarker_ == marker) {
        return;
    }
    layer3OnboardingMarker_ = std::move(marker);
    Q_EMIT layer3OnboardingMarkerChanged();
}

void MainViewModel::setOnRecorderActiveChange(std::function<void(bool)> hook) {
    onRecorderActiveChange_ = std::move(hook);
    Q_EMIT onRecorderActiveChangeChanged();
}

void MainViewModel::followHotkeySetting(const HotkeyConfig& chord) {
    // Only another chord changes the description.
    if (chord == describedChord_) {
        return;
    }
    describedChord_ = chord;
    setHotkey(HotkeyDescription::from(chord));
}

void MainViewModel::recomputeLexiconSuggestionCount() {
    // Without one of these inputs the count keeps the value it has.
    if (!in_.aliasWorker || !in_.lexicon || !in_.history) {
        return;
    }
    const auto& decisions = in_.aliasDecisions;
    if (decisions && !decisions->isLoaded()) {
        // Registers one callback however many calls arrive while the decisions load; that callback
        // then counts once, with the lexicon and history as they are by then.
        if (!awaitingDecisions_) {
            awaitingDecisions_ = true;
            decisions->whenLoaded(this, [this](AliasSuggestionDecisionStore&) {
                // Cleared first, so that the repeated call could register again if it had to.
                awaitingDecisions_ = false;
                recomputeLexiconSuggestionCount();
            });
        }
        return;
    }
    // A history still being read would give the count of a part of it.
    if (!in_.history->isLoaded()) {
        // Taken up by the loadedChanged handler in the constructor. Several waiting calls collapse
        // into one recomputation.
        awaitingHistory_ = true;
        return;
    }
    AliasMiningRequest request;
    request.entries = HistoryAliasMiningRecords::open(in_.history->entries());
    for (const LexiconEntry& entry : in_.lexicon->entries()) {
        request.existingRules.push_back(LexiconRule::from(entry.ruleSource()));
    }
    if (decisions) {
        request.rejected = decisions->store()->rejectedIDs();
    }
    // The badge counts suggestions, whichever of their variants were dismissed.
    request.dismissedVariants = {};
    request.minFrequency = 2;

    // Numbers the request so that a late answer can be recognised. If calls 1 and 2 are both under
    // way, miningRequest_ is 2 and the answer to 1 is dropped, whichever arrives first.
    const std::uint64_t ticket = ++miningRequest_;
    in_.aliasWorker->mine(std::move(request), this,
                          [this, ticket](const std::vector<AliasSuggestion>& suggestions) {
                              if (ticket != miningRequest_) {
                                  return; // a later recomputation is under way; its count is the current one
                              }
                              // Signals only if the number differs, so an unchanged count does not
                              // touch the sidebar.
                              setLexiconSuggestionCount(static_cast<int>(suggestions.size()));
                          });
}

} // namespace wf
