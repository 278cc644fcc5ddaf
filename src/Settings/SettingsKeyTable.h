#pragma once

#include "Diagnostics/DiagnosticsBundle.h"
#include "Settings/AppSettings.h"

#include <QString>
#include <QStringList>
#include <any>
#include <functional>
#include <span>
#include <typeinfo>

namespace wf {

// The nine value groups of the settings object.
enum class SettingsGroup { ui, hotkey, audioInject, logging, stt, layer3, layer2, egressApi, liveStreaming };
// The group's name as the settings object's accessor spells it ("ui", "layer3", …).
QString settingsGroupName(SettingsGroup group);

// How a value is stored.
enum class SettingsValueType {
    boolean,
    integer,
    real,
    text,     // absent key = no value
    choice,   // an enumeration by raw value
    sideFile, // a JSON side file owned by another area's store
};

// Where a value is stored.
enum class SettingsStorage { defaults, sideFile };

// What a change of the value logs.
enum class SettingsChangeLog {
    none,
    line,          // "name=value" on the "settings" system log
    lineAndRecord, // that line, and the same text as a "settings" record of the log file
    event,         // a "settings.change" event "<key> changed" with the key and value
};

// What loading reads from and what a change writes to.
struct SettingsReadSources {
    const UserDefaults& defaults;
    const HotkeyConfigStore& hotkey;
    const STTBackendStore& sttBackend;
    const SmoothingRemoteStore& smoothingRemote;
};
struct SettingsWriteTargets {
    UserDefaults& defaults;
    HotkeyConfigStore& hotkey;
    STTBackendStore& sttBackend;
    SmoothingRemoteStore& smoothingRemote;
};

// One stored setting: what it is, and what loading, a change and the
// diagnostics do with it. Built only by the table.
struct SettingsKey {
    QString key; // the defaults key, or the side file's name
    SettingsGroup group;
    SettingsValueType type;
    SettingsStorage storage;
    QString defaultText; // the default as text, or how it is derived
    QString clampText;   // what loading clamps a stored value to; empty: nothing
    SettingsChangeLog log;
    QString logName; // the name the log line uses (mostly the key)

    // Sets the value in `groups` from what is stored (never fails).
    std::function<void(const SettingsReadSources&, AppSettings::Groups& groups)> load;
    // The value differs between two states of the settings.
    std::function<bool(const AppSettings::Groups& now, const AppSettings::Groups& old)> differs;
    // Writes the value of `now` and logs the change.
    std::function<void(SettingsWriteTargets&, const AppSettings::Groups& now)> store;
    // The value as logs and diagnostics show it (an endpoint only by its label).
    std::function<QString(const AppSettings::Groups&)> valueText;
    // Notifies the value's change signal; empty for values without one.
    std::function<void(AppSettings::Changes&, const AppSettings::Groups& now)> notify;
    // The value's C++ type, and the value read from and written into the
    // groups as that type (the typed handles, Setting.h).
    const std::type_info* valueType = nullptr;
    std::function<std::any(const AppSettings::Groups&)> value;
    std::function<void(AppSettings::Groups&, const std::any&)> assign;
    // What of the value a diagnostics bundle may show; empty: the value stays
    // out of the bundle.
    std::function<void(const AppSettings::Groups&, DiagnosticsSettingsExtract&)> diagnosticsBundle;
};

// Every stored setting, one row each. Loading walks the rows in this order
// (derived defaults follow the values they derive from); a group's
// assignment persists its changed rows in this order.
std::span<const SettingsKey> settingsKeyTable();

// Keys outside the groups: the transcript API's retired bind scope and TLS
// switch (read by the migration of loading) and the pending notice of the TLS
// removal.
namespace SettingsExtraKey {
inline const QString egressBindScope = QStringLiteral("egressApi.bindScope");
inline const QString egressTLSEnabled = QStringLiteral("egressApi.tlsEnabled");
inline const QString egressTLSRemovalInfoPending = QStringLiteral("egressApi.tlsRemovalInfoPending");
} // namespace SettingsExtraKey

// The writes loading makes: the transcript API's modes are written once when
// no access mode is stored yet, with the TLS notice if the retired switch was on.
void migrateStoredSettings(UserDefaults& defaults, const AppSettings::Groups& loaded);

// The row of `key`, or none.
const SettingsKey* settingsKeyRow(QStringView key);

// The settings a diagnostics bundle shows: what the rows with a
// diagnostics-bundle entry put in, in table order.
DiagnosticsSettingsExtract settingsDiagnosticsExtract(const AppSettings::Groups& groups);

// One line per key for diagnostics, "group.key=value", in table order.
// Endpoints appear only by their label.
QStringList settingsDiagnostics(const AppSettings::Groups& groups);

} // namespace wf
