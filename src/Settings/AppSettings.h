#pragma once

#include "Foundation/ChangeSignal.h"
#include "Hotkey/HotkeyConfigStore.h"
#include "PostProcessing/Smoothing/SmoothingRemoteStore.h"
#include "Settings/Domains/AudioInjectSettings.h"
#include "Settings/Domains/EgressAPISettings.h"
#include "Settings/Domains/HotkeySettings.h"
#include "Settings/Domains/Layer2Settings.h"
#include "Settings/Domains/Layer3Settings.h"
#include "Settings/Domains/LiveStreamingSettings.h"
#include "Settings/Domains/LoggingSettings.h"
#include "Settings/Domains/STTSettings.h"
#include "Settings/Domains/UISettings.h"
#include "Settings/HotkeyModeProviding.h"
#include "Settings/LiveStreamingSettingsProviding.h"
#include "Settings/SettingsPort.h"
#include "Storage/UserDefaults.h"
#include "Transcription/STTBackendStore.h"

#include <QObject>
#include <QStringList>
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <span>

namespace wf {

enum class SettingsGroup;

// The single owner of every user setting, in nine value groups. Loaded once
// from the user defaults and three JSON side files; afterwards memory is the
// truth and every group assignment is persisted at once, key by key as the
// key table says, to the defaults or to the store that owns the value,
// logged, and reported to the change signals. Lives on the main (GUI) thread; other threads hop
// there to read it. Most groups have a changed signal for observers, emitted
// when an assignment changes the group; single values are followed through
// their change signals or typed handles (Setting.h), which see it through
// its narrow port (SettingsPort.h).
class AppSettings final : public QObject,
                          public HotkeyModeProviding,
                          public LiveStreamingSettingsProviding,
                          public SettingsPort {
    Q_OBJECT

public:
    static constexpr bool defaultFileLoggingEnabled = true;

    // The values of all nine groups.
    struct Groups {
        UISettings ui;
        HotkeySettings hotkey;
        AudioInjectSettings audioInject;
        LoggingSettings logging;
        STTSettings stt;
        Layer3Settings layer3;
        Layer2Settings layer2;
        EgressAPISettings egressApi;
        LiveStreamingSettings liveStreaming;

        bool operator==(const Groups&) const = default;
    };

    // Loads every group; never fails. A store not passed in is created for
    // its file in Paths::settingsDir() ("hotkey-config.json",
    // "stt-backend.json", "smoothing-remote.json"). `defaults` must outlive
    // the object. Loading writes only where migrations say so; clamped,
    // snapped and derived values stay in memory until their group is assigned.
    static std::unique_ptr<AppSettings>
    loadOrSeed(UserDefaults& defaults, std::unique_ptr<HotkeyConfigStore> hotkeyStore = nullptr,
               std::unique_ptr<STTBackendStore> sttBackendStore = nullptr,
               std::unique_ptr<SmoothingRemoteStore> smoothingRemoteStore = nullptr);

    // What loading yields from these defaults and stores, without building
    // the object (the steps that write keys or files run all the same).
    static Groups load(UserDefaults& defaults, const HotkeyConfigStore& hotkeyStore,
                       const STTBackendStore& sttBackendStore,
                       const SmoothingRemoteStore& smoothingRemoteStore);

    ~AppSettings() override;

    const Groups& groups() const { return groups_; }
    const UISettings& ui() const { return groups_.ui; }
    const HotkeySettings& hotkey() const { return groups_.hotkey; }
    const AudioInjectSettings& audioInject() const { return groups_.audioInject; }
    const LoggingSettings& logging() const { return groups_.logging; }
    const STTSettings& stt() const { return groups_.stt; }
    const Layer3Settings& layer3() const { return groups_.layer3; }
    const Layer2Settings& layer2() const { return groups_.layer2; }
    const EgressAPISettings& egressApi() const { return groups_.egressApi; }
    const LiveStreamingSettings& liveStreaming() const { return groups_.liveStreaming; }

    // Assigning a group stores it, then persists, logs and notifies each of
    // its keys (the key table, SettingsKeyTable.h) that differs from the
    // value held before. Taken by value: the argument may be the group itself.
    void setUi(UISettings value);
    void setHotkey(HotkeySettings value);
    void setAudioInject(AudioInjectSettings value);
    void setLogging(LoggingSettings value);
    void setStt(STTSettings value);
    void setLayer3(Layer3Settings value);
    void setLayer2(Layer2Settings value);
    void setEgressApi(EgressAPISettings value);
    void setLiveStreaming(LiveStreamingSettings value);
    // Assigns group `group` of `from` as its own assignment above does.
    void setGroup(SettingsGroup group, const Groups& from);
    // Assigns the groups of `from` named in `groups` as one change: every
    // value is stored (with each group's rules) and its changed rows written
    // and logged before any observer is told; then each group is announced
    // as its own assignment does, in the order given.
    void setGroups(const Groups& from, std::span<const SettingsGroup> groups);

    // Every stored setting as "group.key=value", endpoints by their label
    // only (the key table's diagnostics).
    QStringList diagnosticLines() const;

    // True once after loading found the transcript API's retired TLS switch
    // on: removes the pending flag and reports it, so the user is told once.
    bool consumeEgressTLSRemovalInfoPending();

    // Change signals of single values, per group, for any number of
    // observers. Each runs synchronously on the main thread inside the
    // assignment that changed its value, after every value of the assignment
    // was stored and persisted; the group's Qt signal (`uiChanged`, …) has
    // run before.
    struct UIChanges {
        ChangeSignal<bool> hideDockIcon;
        ChangeSignal<WaveformPosition> waveformPosition;
        ChangeSignal<WaveformStyle> waveformStyle;
    };
    struct HotkeyChanges {
        ChangeSignal<HotkeyConfig> config;
        ChangeSignal<HotkeyMode> mode;
    };
    struct LoggingChanges {
        // After every assignment of `logging`, also one that changed nothing:
        // (fileLoggingEnabled, fileLogRetentionDays).
        ChangeSignal<bool, int> fileLogging;
    };
    struct STTChanges {
        ChangeSignal<STTBackendConfig> backend;
    };
    struct Layer3Changes {
        ChangeSignal<SmoothingBackendChoice> smoothingBackendChoice;
        ChangeSignal<SmoothingRemoteConfig> smoothingRemote;
        ChangeSignal<bool> prioritizeSmoothingMemory;
    };
    struct EgressAPIChanges {
        // The whole group, once per assignment that changed any field.
        ChangeSignal<EgressAPISettings> settings;
    };
    struct LiveStreamingChanges {
        // Once per assignment that changed either switch.
        ChangeSignal<> switches;
    };
    struct Changes {
        UIChanges ui;
        HotkeyChanges hotkey;
        LoggingChanges logging;
        STTChanges stt;
        Layer3Changes layer3;
        EgressAPIChanges egressApi;
        LiveStreamingChanges liveStreaming;
    };
    Changes& changes() { return changes_; }

    // The change signal of one row of the key table (by its index), made by
    // `make` when first asked for; it is notified with the row's value after
    // an assignment persisted it. The typed handles (Setting.h) own the type.
    using RowSignal = SettingRowSignal;
    RowSignal& rowSignal(std::size_t row, const std::function<std::unique_ptr<RowSignal>()>& make) override;

    // Once at the end of each assignment, after all its observers were told;
    // an assignment an observer makes meanwhile ends within the outer one and
    // is reported with it. Observers of several values at once (Setting.h)
    // report here.
    ChangeSignal<>& assignmentEnded() override { return assignmentEnded_; }

    // SettingsPort: values by their row of the key table; assigned values
    // are one assignment of their groups (`setGroups`).
    std::any rowValue(std::size_t row) const override;
    void assignRows(std::span<const RowValue> values) override;

    // HotkeyModeProviding, LiveStreamingSettingsProviding
    HotkeyMode hotkeyMode() const override { return groups_.hotkey.mode; }
    ChangeSignal<HotkeyMode>& hotkeyModeChanged() override { return changes_.hotkey.mode; }
    bool livePillEnabled() const override { return groups_.liveStreaming.pillEnabled; }
    bool liveEgressEnabled() const override { return groups_.liveStreaming.egressEnabled; }
    ChangeSignal<>& liveStreamingSwitchesChanged() override { return changes_.liveStreaming.switches; }

Q_SIGNALS:
    void uiChanged();
    void hotkeyChanged();
    void audioInjectChanged();
    void loggingChanged();
    void sttChanged();
    void layer3Changed();
    void egressApiChanged();

private:
    AppSettings(UserDefaults& defaults, std::unique_ptr<HotkeyConfigStore> hotkeyStore,
                std::unique_ptr<STTBackendStore> sttBackendStore,
                std::unique_ptr<SmoothingRemoteStore> smoothingRemoteStore, Groups groups);

    // Assigns one group: the settings as they are with `value` as that group.
    template <typename G> void setOne(SettingsGroup group, G Groups::*field, G value) {
        Groups next = groups_;
        next.*field = std::move(value);
        setGroup(group, next);
    }
    // Takes group `group` of `from` into the settings, with the group's rules.
    void store(SettingsGroup group, const Groups& from, const Groups& before);
    // Tells the observers of `group` what changed against `before`.
    void announce(SettingsGroup group, const Groups& before);

    Groups groups_;

    Changes changes_;
    std::map<std::size_t, std::unique_ptr<RowSignal>> rowSignals_;
    ChangeSignal<> assignmentEnded_;
    int assignmentDepth_ = 0;

    UserDefaults& defaults_;
    std::unique_ptr<HotkeyConfigStore> hotkeyStore_;
    std::unique_ptr<STTBackendStore> sttBackendStore_;
    std::unique_ptr<SmoothingRemoteStore> smoothingRemoteStore_;
};

} // namespace wf
