/*
 * Holds the settings groups in memory and passes changes through the rows of the key table, which
 * load, compare, store and report single values. loadOrSeed creates the stores it was not given,
 * runs load and hands the result to the private constructor. The group setters reach setGroups
 * through setOne and setGroup, and assignRows calls it directly, so after construction groups_
 * changes only there. Observers may assign again while they are being told; the steps therefore
 * compare the live groups_ with a private copy of the earlier state, and assignmentDepth_ folds
 * nested assignments into the outermost one.
 */
#include "Settings/AppSettings.h"

#include "Settings/SettingsKeyTable.h"

#include <algorithm>
#include <vector>

namespace wf {
namespace {

// Notifies the change signals of every row of `group` whose value differs
// from the one held before the assignment, in table order, with the value
// it has now. Rows compare the settings as they are now, so an observer that
// assigns the group again (a nested assignment) has its values reported as
// they are, never stale ones of the outer assignment.
void notifyRows(SettingsGroup group, const AppSettings::Groups& now, const AppSettings::Groups& before,
                AppSettings::Changes& changes,
                const std::map<std::size_t, std::unique_ptr<AppSettings::RowSignal>>& rowSignals) {
    const std::span<const SettingsKey> table = settingsKeyTable();
    for (std::size_t index = 0; index < table.size(); ++index) {
        const SettingsKey& row = table[index];
        // Here now is the live state: if an observer of an earlier row has put this value back to
        // what it was in before, the row no longer differs and the outer assignment skips it.
        if (row.group != group || !row.differs(now, before)) {
            continue;
        }
        if (row.notify) {
            row.notify(changes, now);
        }
        // Only rows that were asked for through rowSignal have an entry. An observer may add
        // another entry during this call, since inserting into a std::map leaves its iterators
        // valid.
        if (const auto signal = rowSignals.find(index); signal != rowSignals.end()) {
            signal->second->notify(row.value(now));
        }
    }
}

} // namespace

AppSettings::Groups AppSettings::load(UserDefaults& defaults, const HotkeyConfigStore& hotkeyStore,
                                      const STTBackendStore& sttBackendStore,
                                      const SmoothingRemoteStore& smoothingRemoteStore) {
    const SettingsReadSources sources{defaults, hotkeyStore, sttBackendStore, smoothingRemoteStore};
    Groups groups;
    for (const SettingsKey& row : settingsKeyTable()) {
        row.load(sources, groups);
    }
    // Runs after the rows because it works on the groups they have filled; defaults is passed
    // along non-const, so this step can also write keys.
    migrateStoredSettings(defaults, groups);
    return groups;
}

std::unique_ptr<AppSettings>
AppSettings::loadOrSeed(UserDefaults& defaults, std::unique_ptr<HotkeyConfigStore> hotkeyStore,
                        std::unique_ptr<STTBackendStore> sttBackendStore,
                        std::unique_ptr<SmoothingRemoteStore> smoothingRemoteStore) {
    if (!hotkeyStore) {
        hotkeyStore = std::make_unique<HotkeyConfigStore>(HotkeyConfigStore::defaultFile(), defaults);
    }
    if (!sttBackendStore) {
        sttBackendStore = std::make_unique<STTBackendStore>(STTBackendStore::defaultFile());
    }
    if (!smoothingRemoteStore) {
        smoothingRemoteStore = std::make_unique<SmoothingRemoteStore>(SmoothingRemoteStore::defaultFile());
    }
    // load gets references to all three stores, so the null ones must have been replaced by now.
    Groups groups = load(defaults, *hotkeyStore, *sttBackendStore, *smoothingRemoteStore);
    // The constructor is private, which std::make_unique could not call, hence the plain new.
    return std::unique_ptr<AppSettings>(new AppSettings(defaults, std::move(hotkeyStore),
                                                        std::move(sttBackendStore),
                                                        std::move(smoothingRemoteStore), std::move(groups)));
}

AppSettings::AppSettings(UserDefaults& defaults, std::unique_ptr<HotkeyConfigStore> hotkeyStore,
                         std::unique_ptr<STTBackendStore> sttBackendStore,
                         std::unique_ptr<SmoothingRemoteStore> smoothingRemoteStore, Groups groups)
    : groups_(std::move(groups))
    , defaults_(defaults)
    , hotkeyStore_(std::move(hotkeyStore))
    , sttBackendStore_(std::move(sttBackendStore))
    , smoothingRemoteStore_(std::move(smoothingRemoteStore)) {}

AppSettings::~AppSettings() = default;

bool AppSettings::consumeEgressTLSRemovalInfoPending() {
    // The flag is removed only when it is reported, so a second call finds nothing and returns
    // false.
    if (defaults_.boolValue(SettingsExtraKey::egressTLSRemovalInfoPending) != true) {
        return false;
    }
    defaults_.remove(SettingsExtraKey::egressTLSRemovalInfoPending);
    return true;
}

QStringList AppSettings::diagnosticLines() const {
    return settingsDiagnostics(groups_);
}

// ---- assignments -------------------------------------------------------------
// One assignment stores every group it names, applying the group's rules,
// then writes and logs the rows that changed against a copy of the settings
// as they were before, and only then tells the observers: per group its Qt
// signal (when the group changed), the change signals of its changed rows
// and its own group-wide signals; after all groups, `assignmentEnded`.

AppSettings::RowSignal& AppSettings::rowSignal(std::size_t row,
                                               const std::function<std::unique_ptr<RowSignal>()>& make) {
    // make runs only for the first request of a row; later requests get the same signal, whatever
    // make they bring. Entries are never erased or replaced, so the returned reference holds as
    // long as the settings object.
    auto found = rowSignals_.find(row);
    if (found == rowSignals_.end()) {
        found = rowSignals_.emplace(row, make()).first;
    }
    return *found->second;
}

// The index is used as it is, so it must be a valid position in the key table.
std::any AppSettings::rowValue(std::size_t row) const {
    return settingsKeyTable()[row].value(groups_);
}

void AppSettings::assignRows(std::span<const RowValue> values) {
    // An empty list is no assignment at all: not even assignmentEnded_ is notified.
    if (values.empty()) {
        return;
    }
    const std::span<const SettingsKey> table = settingsKeyTable();
    // Groups are stored whole, so the copy starts from the current settings; otherwise the fields
    // that values does not mention would fall back to their defaults.
    Groups next = groups_;
    std::vector<SettingsGroup> groups;
    for (const auto& [row, value] : values) {
        table[row].assign(next, value);
        // Each group is listed once, at its first appearance, and that order becomes the
        // announcement order: rows of ui, layer3 and ui give ui, layer3. A group listed twice
        // would be written and announced twice, as both passes compare with the same earlier
        // state.
        if (std::ranges::find(groups, table[row].group) == groups.end()) {
            groups.push_back(table[row].group);
        }
    }
    setGroups(next, groups);
}

void AppSettings::setGroup(SettingsGroup group, const Groups& from) {
    // A span of one element over the parameter, which lives until setGroups has returned.
    setGroups(from, {&group, 1});
}

void AppSettings::setGroups(const Groups& from, std::span<const SettingsGroup> groups) {
    // Must be a full copy taken before store overwrites groups_; it stays fixed while observers
    // make nested assignments, so the outer one keeps its own starting point.
    const Groups before = groups_;
    for (const SettingsGroup group : groups) {
        store(group, from, before);
    }
    ++assignmentDepth_;
    // Ends the assignment on every way out of the function. A nested assignment takes the depth
    // from 1 to 2 and back to 1, which notifies nobody; the outer one then reaches 0 and notifies
    // once. As the depth is already 0 at that moment, an assignment made by an assignmentEnded_
    // observer counts as a new one with an end of its own.
    struct EndOfAssignment {
        AppSettings& settings;
        ~EndOfAssignment() {
            if (--settings.assignmentDepth_ == 0) {
                settings.assignmentEnded_.notify();
            }
        }
    } end{*this};
    SettingsWriteTargets targets{defaults_, *hotkeyStore_, *sttBackendStore_, *smoothingRemoteStore_};
    const std::span<const SettingsKey> table = settingsKeyTable();
    for (const SettingsGroup group : groups) {
        for (const SettingsKey& row : table) {
            // Compares groups_ rather than from, so values that store itself altered, such as the
            // shadow-run fields of layer3, count as changed too.
            if (row.group == group && row.differs(groups_, before)) {
                row.store(targets, groups_);
            }
        }
    }
    for (const SettingsGroup group : groups) {
        announce(group, before);
    }
}

void AppSettings::store(SettingsGroup group, const Groups& from, const Groups& before) {
    switch (group) {
    case SettingsGroup::ui:
        groups_.ui = from.ui;
        return;
    case SettingsGroup::hotkey:
        groups_.hotkey = from.hotkey;
        return;
    case SettingsGroup::audioInject:
        groups_.audioInject = from.audioInject;
        return;
    case SettingsGroup::logging:
        groups_.logging = from.logging;
        return;
    case SettingsGroup::stt:
        groups_.stt = from.stt;
        return;
    case SettingsGroup::layer3: {
        Layer3Settings value = from.layer3;
        // The guard acts only when the backend choice changes. Choosing remote with the shadow run
        // on stores it as off, but a later assignment that keeps remote may switch the run on
        // again.
        if (value.smoothingBackendChoice != before.layer3.smoothingBackendChoice) {
            value.applyShadowCostGuard(before.layer3.smoothingBackendChoice, value.smoothingBackendChoice);
        }
        groups_.layer3 = std::move(value);
        return;
    }
    case SettingsGroup::layer2:
        groups_.layer2 = from.layer2;
        return;
    case SettingsGroup::egressApi:
        groups_.egressApi = from.egressApi;
        return;
    case SettingsGroup::liveStreaming:
        groups_.liveStreaming = from.liveStreaming;
        return;
    }
}

void AppSettings::announce(SettingsGroup group, const Groups& before) {
    // Pairs a member of Groups with its Qt signal. The comparison uses the live settings, so a
    // group that an observer has meanwhile restored emits nothing.
    const auto signalIfChanged = [&](auto field, void (AppSettings::*signal)()) {
        if (groups_.*field != before.*field) {
            Q_EMIT(this->*signal)();
        }
    };
    switch (group) {
    case SettingsGroup::ui:
        signalIfChanged(&Groups::ui, &AppSettings::uiChanged);
        break;
    case SettingsGroup::hotkey:
        signalIfChanged(&Groups::hotkey, &AppSettings::hotkeyChanged);
        break;
    case SettingsGroup::audioInject:
        signalIfChanged(&Groups::audioInject, &AppSettings::audioInjectChanged);
        break;
    case SettingsGroup::logging:
        signalIfChanged(&Groups::logging, &AppSettings::loggingChanged);
        break;
    case SettingsGroup::stt:
        signalIfChanged(&Groups::stt, &AppSettings::sttChanged);
        break;
    case SettingsGroup::layer3:
        signalIfChanged(&Groups::layer3, &AppSettings::layer3Changed);
        break;
    case SettingsGroup::egressApi:
        signalIfChanged(&Groups::egressApi, &AppSettings::egressApiChanged);
        break;
    // These two groups have no Qt signal: liveStreaming is reported through its switches signal
    // below, layer2 through the signals of its rows.
    case SettingsGroup::layer2:
    case SettingsGroup::liveStreaming:
        break;
    }
    notifyRows(group, groups_, before, changes_, rowSignals_);
    // Compared afresh after the row observers have run, because one of them may have changed the
    // group again.
    switch (group) {
    case SettingsGroup::logging:
        changes_.logging.fileLogging.notify(groups_.logging.fileLoggingEnabled,
                                            groups_.logging.fileLogRetentionDays);
        break;
    case SettingsGroup::egressApi:
        if (groups_.egressApi != before.egressApi) {
            changes_.egressApi.settings.notify(groups_.egressApi);
        }
        break;
    case SettingsGroup::liveStreaming:
        if (groups_.liveStreaming != before.liveStreaming) {
            changes_.liveStreaming.switches.notify();
        }
        break;
    default:
        break;
    }
}

// In this and the following setters the enumerator and the member pointer must name the same
// group: setOne puts the value into the field, but store copies the group the enumerator names, so
// with a mismatch the new value would be lost.
void AppSettings::setUi(UISettings value) {
    setOne(SettingsGroup::ui, &Groups::ui, value);
}

void AppSettings::setHotkey(HotkeySettings value) {
    setOne(SettingsGroup::hotkey, &Groups::hotkey, std::move(value));
}

void AppSettings::setAudioInject(AudioInjectSettings value) {
    setOne(SettingsGroup::audioInject, &Groups::audioInject, std::move(value));
}

void AppSettings::setLogging(LoggingSettings value) {
    setOne(SettingsGroup::logging, &Groups::logging, value);
}

void AppSettings::setStt(STTSettings value) {
    setOne(SettingsGroup::stt, &Groups::stt, std::move(value));
}

void AppSettings::setLayer3(Layer3Settings value) {
    setOne(SettingsGroup::layer3, &Groups::layer3, std::move(value));
}

void AppSettings::setLayer2(Layer2Settings value) {
    setOne(SettingsGroup::layer2, &Groups::layer2, value);
}

void AppSettings::setEgressApi(EgressAPISettings value) {
    setOne(SettingsGroup::egressApi, &Groups::egressApi, value);
}

void AppSettings::setLiveStreaming(LiveStreamingSettings value) {
    setOne(SettingsGroup::liveStreaming, &Groups::liveStreaming, value);
}

} // namespace wf
