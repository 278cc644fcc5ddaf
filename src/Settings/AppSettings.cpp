#include "Settings/AppSettings.h"

#include "Settings/SettingsKeyTable.h"

namespace wf {
namespace {

// Writes and logs every row of `group` whose value differs from the one held
// before the assignment, in table order, and notifies its change signal.
// Rows compare the settings as they are now, so an observer that assigns the
// group again (a nested pass) never has its values overwritten with stale
// ones by the rest of the outer pass.
void persistGroup(SettingsGroup group, const AppSettings::Groups& now, const AppSettings::Groups& before,
                  SettingsWriteTargets targets, AppSettings::Changes& changes,
                  const std::map<std::size_t, std::unique_ptr<AppSettings::RowSignal>>& rowSignals) {
    const std::span<const SettingsKey> table = settingsKeyTable();
    for (std::size_t index = 0; index < table.size(); ++index) {
        const SettingsKey& row = table[index];
        if (row.group != group || !row.differs(now, before)) {
            continue;
        }
        row.store(targets, now);
        if (row.notify) {
            row.notify(changes, now);
        }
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
    Groups groups = load(defaults, *hotkeyStore, *sttBackendStore, *smoothingRemoteStore);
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
// Each stores the group, emits the group's Qt signal when the group changed,
// then persists the rows that changed against a copy of the settings as they
// were before.

void AppSettings::persist(SettingsGroup group, const Groups& before) {
    persistGroup(group, groups_, before,
                 {defaults_, *hotkeyStore_, *sttBackendStore_, *smoothingRemoteStore_}, changes_,
                 rowSignals_);
}

AppSettings::RowSignal& AppSettings::rowSignal(std::size_t row,
                                               const std::function<std::unique_ptr<RowSignal>()>& make) {
    auto found = rowSignals_.find(row);
    if (found == rowSignals_.end()) {
        found = rowSignals_.emplace(row, make()).first;
    }
    return *found->second;
}

void AppSettings::setGroup(SettingsGroup group, const Groups& from) {
    switch (group) {
    case SettingsGroup::ui:
        setUi(from.ui);
        return;
    case SettingsGroup::hotkey:
        setHotkey(from.hotkey);
        return;
    case SettingsGroup::audioInject:
        setAudioInject(from.audioInject);
        return;
    case SettingsGroup::logging:
        setLogging(from.logging);
        return;
    case SettingsGroup::stt:
        setStt(from.stt);
        return;
    case SettingsGroup::layer3:
        setLayer3(from.layer3);
        return;
    case SettingsGroup::layer2:
        setLayer2(from.layer2);
        return;
    case SettingsGroup::egressApi:
        setEgressApi(from.egressApi);
        return;
    case SettingsGroup::liveStreaming:
        setLiveStreaming(from.liveStreaming);
        return;
    }
}

void AppSettings::setUi(UISettings value) {
    const Groups before = groups_;
    groups_.ui = value;
    if (groups_.ui != before.ui) {
        Q_EMIT uiChanged();
    }
    persist(SettingsGroup::ui, before);
}

void AppSettings::setHotkey(HotkeySettings value) {
    const Groups before = groups_;
    groups_.hotkey = std::move(value);
    if (groups_.hotkey != before.hotkey) {
        Q_EMIT hotkeyChanged();
    }
    persist(SettingsGroup::hotkey, before);
}

void AppSettings::setAudioInject(AudioInjectSettings value) {
    const Groups before = groups_;
    groups_.audioInject = std::move(value);
    if (groups_.audioInject != before.audioInject) {
        Q_EMIT audioInjectChanged();
    }
    persist(SettingsGroup::audioInject, before);
}

void AppSettings::setLogging(LoggingSettings value) {
    const Groups before = groups_;
    groups_.logging = value;
    if (groups_.logging != before.logging) {
        Q_EMIT loggingChanged();
    }
    persist(SettingsGroup::logging, before);
    changes_.logging.fileLogging.notify(groups_.logging.fileLoggingEnabled,
                                        groups_.logging.fileLogRetentionDays);
}

void AppSettings::setStt(STTSettings value) {
    const Groups before = groups_;
    groups_.stt = std::move(value);
    if (groups_.stt != before.stt) {
        Q_EMIT sttChanged();
    }
    persist(SettingsGroup::stt, before);
}

void AppSettings::setLayer3(Layer3Settings value) {
    const Groups before = groups_;
    if (value.smoothingBackendChoice != before.layer3.smoothingBackendChoice) {
        value.applyShadowCostGuard(before.layer3.smoothingBackendChoice, value.smoothingBackendChoice);
    }
    groups_.layer3 = std::move(value);
    if (groups_.layer3 != before.layer3) {
        Q_EMIT layer3Changed();
    }
    persist(SettingsGroup::layer3, before);
}

void AppSettings::setLayer2(Layer2Settings value) {
    const Groups before = groups_;
    groups_.layer2 = value;
    persist(SettingsGroup::layer2, before);
}

void AppSettings::setEgressApi(EgressAPISettings value) {
    const Groups before = groups_;
    groups_.egressApi = value;
    if (groups_.egressApi != before.egressApi) {
        Q_EMIT egressApiChanged();
    }
    persist(SettingsGroup::egressApi, before);
    if (groups_.egressApi != before.egressApi) {
        changes_.egressApi.settings.notify(groups_.egressApi);
    }
}

void AppSettings::setLiveStreaming(LiveStreamingSettings value) {
    const Groups before = groups_;
    groups_.liveStreaming = value;
    persist(SettingsGroup::liveStreaming, before);
    if (groups_.liveStreaming != before.liveStreaming) {
        changes_.liveStreaming.switches.notify();
    }
}

} // namespace wf
