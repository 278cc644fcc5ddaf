/*
 * Turns settings, history, statistics and held keys into the answers a start page asks for.
 * Changes in these sources are only forwarded as signals without values, and each getter computes
 * its answer from the sources when called.
 */
#include "UI/Dashboard/StartPageModel.h"

#include "Dictation/DiscardedAudioStore.h"

namespace wf {

// The engine inputs are moved out of in_ into engineCard_, so later reads of the speech engine
// must go through engineCard().
StartPageModel::StartPageModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(std::move(inputs))
    , stats_(in_.stats)
    , engineCard_(std::move(in_.engine)) {
    observers_.emplace_back(in_.egressEnabled, [this](bool) { Q_EMIT egressChanged(); });
    observers_.emplace_back(in_.egressAccessMode, [this](EgressAccessMode) { Q_EMIT egressChanged(); });
    // Whether the chord is held depends on both the configured chord and the live key state, so a
    // change of either sends the same signal.
    observers_.emplace_back(in_.hotkeyConfig, [this](const HotkeyConfig&) { Q_EMIT heldKeysChanged(); });
    if (in_.heldKeys) {
        connect(in_.heldKeys, &HotkeyLiveState::stateChanged, this, &StartPageModel::heldKeysChanged);
    }
    if (in_.history) {
        in_.history->entriesChanged(this, [this] { Q_EMIT historyChanged(); });
        in_.history->loadedChanged(this, [this] { Q_EMIT historyChanged(); });
    }
    if (in_.stats) {
        connect(in_.stats, &DictationStats::dictationsTotalChanged, this, &StartPageModel::totalsChanged);
        connect(in_.stats, &DictationStats::wordsTotalChanged, this, &StartPageModel::totalsChanged);
        connect(in_.stats, &DictationStats::audioSecondsTotalChanged, this, &StartPageModel::totalsChanged);
    }
}

void StartPageModel::setHotkey(const HotkeyDescription& hotkey) {
    in_.hotkey = hotkey;
    Q_EMIT hotkeyChanged();
}

bool StartPageModel::isHotkeyPressed() const {
    return in_.heldKeys && StartPageTexts::isHotkeyPressed(in_.heldKeys->state(), in_.hotkeyConfig.get());
}

bool StartPageModel::showsLANRiskTile() const {
    EgressAPISettings egress;
    egress.enabled = in_.egressEnabled.get();
    egress.accessMode = in_.egressAccessMode.get();
    return StartPageTexts::showsLANRiskTile(egress);
}

bool StartPageModel::showsPrivacyCard() const {
    // No history counts as zero entries, while one still loading gives false whatever its list
    // holds.
    if (!in_.history) {
        return StartPageTexts::showsPrivacyCard(0);
    }
    // Until the history is read an empty list says nothing about it.
    return in_.history->isLoaded() && StartPageTexts::showsPrivacyCard(in_.history->entries().size());
}

StartPageModel::Totals StartPageModel::totals() const {
    // The guarded pointer turns null if the statistics object is destroyed, and the totals then
    // fall back to zeros and a null start time.
    if (!stats_) {
        return {};
    }
    return {stats_->startedAt(), stats_->dictationsTotal(), stats_->wordsTotal(),
            stats_->audioSecondsTotal()};
}

} // namespace wf
