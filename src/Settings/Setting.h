#pragma once

#include "Foundation/ChangeSignal.h"
#include "Settings/SettingsPort.h"

#include <QStringView>
#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace wf {

// The index of the key table's row of `key`, checked to hold a value of
// `type`. Throws std::logic_error for an unknown key or another type: a
// handle is made by an assembly, so a wrong one is a programming error that
// shows when the assembly is first built.
std::size_t settingRowIndex(QStringView key, const std::type_info& type);

struct SettingsKey;
// The key table's row at `index` (SettingsKeyTable.h).
const SettingsKey& settingsKeyRow(std::size_t index);

// One stored setting, typed, as a view or controller takes it: `get` reads
// it, `set` assigns it (persisted and logged as its row in the key table
// says, with the group's other values as they are), `changed()` reports each
// persisted change with the new value. A value without a stored one, or a
// stored one of another type or unreadable, reads as the row's default.
// A small value: copy it freely; the settings object must outlive it. It
// sees the settings only through their narrow port (SettingsPort.h). GUI
// thread only, as the settings object. Several values that belong together
// are written as one change with `SettingsWrite` and followed as one with
// `JointSettingObserver`.
template <typename T> class Setting {
public:
    Setting(SettingsPort& settings, QStringView key)
        : settings_(&settings)
        , row_(settingRowIndex(key, typeid(T))) {}

    T get() const { return std::any_cast<T>(settings_->rowValue(row_)); }

    void set(const T& value) const {
        const SettingsPort::RowValue assignment{row_, std::any(value)};
        settings_->assignRows({&assignment, 1});
    }

    ChangeSignal<T>& changed() const {
        SettingRowSignal& signal = settings_->rowSignal(row_, [] { return std::make_unique<TypedSignal>(); });
        return static_cast<TypedSignal&>(signal).signal;
    }

    // The key table's row of the value.
    const SettingsKey& row() const { return settingsKeyRow(row_); }

private:
    friend class SettingsWrite;
    friend class JointSettingObserver;

    struct TypedSignal final : SettingRowSignal {
        ChangeSignal<T> signal;
        void notify(const std::any& value) override { signal.notify(std::any_cast<const T&>(value)); }
    };

    SettingsPort* settings_;
    std::size_t row_;
};

// Keeps one observer of a handle's changes connected for as long as it lives
// (a view model holds one per handle it follows). Move-only.
class SettingObserver {
public:
    SettingObserver() = default;
    template <typename T>
    SettingObserver(const Setting<T>& setting, std::type_identity_t<std::function<void(const T&)>> observer) {
        ChangeSignal<T>& signal = setting.changed();
        const auto id = signal.connect(std::move(observer));
        disconnect_ = [&signal, id] { signal.disconnect(id); };
    }
    SettingObserver(SettingObserver&& other) noexcept
        : disconnect_(std::exchange(other.disconnect_, {})) {}
    SettingObserver& operator=(SettingObserver&& other) noexcept {
        if (this != &other) {
            reset();
            disconnect_ = std::exchange(other.disconnect_, {});
        }
        return *this;
    }
    SettingObserver(const SettingObserver&) = delete;
    SettingObserver& operator=(const SettingObserver&) = delete;
    ~SettingObserver() { reset(); }

private:
    friend class JointSettingObserver;

    explicit SettingObserver(std::function<void()> disconnect)
        : disconnect_(std::move(disconnect)) {}

    void reset() {
        if (disconnect_) {
            disconnect_();
            disconnect_ = {};
        }
    }

    std::function<void()> disconnect_;
};

// Two or more stored values written as one change: `set` collects them (a
// later value of a key replaces an earlier one), `commit` stores them all in
// one assignment of their groups, with each group's rules. Every value is
// persisted and logged as its row says before any observer is told; then the
// observers of each changed value are told once, and see every value of the
// write already in. A value equal to the stored one changes nothing. All
// handles must be of one settings object (else std::logic_error). GUI thread.
class SettingsWrite {
public:
    template <typename T> SettingsWrite& set(const Setting<T>& setting, const T& value) {
        take(*setting.settings_, setting.row_, std::any(value));
        return *this;
    }

    // Stores what was set, against the settings as they are now; the write
    // is empty afterwards.
    void commit();

private:
    void take(SettingsPort& settings, std::size_t row, std::any value);

    SettingsPort* settings_ = nullptr;
    std::vector<SettingsPort::RowValue> values_;
};

// One observer of several stored values: told once per assignment that
// changed any of them (a joint write, a handle's set, a group's assignment),
// when that assignment has ended, so it always sees all of them as they are
// now. Keeps observing for as long as it lives. Move-only. GUI thread.
class JointSettingObserver {
public:
    JointSettingObserver() = default;
    explicit JointSettingObserver(std::function<void()> observer)
        : state_(std::make_shared<State>(std::move(observer))) {}

    // Adds a value to the ones followed; all of one settings object.
    template <typename T> JointSettingObserver& follow(const Setting<T>& setting) {
        watchEnds(*setting.settings_);
        rows_.emplace_back(setting, [state = state_](const T&) { state->pending = true; });
        return *this;
    }

private:
    struct State {
        explicit State(std::function<void()> observer)
            : observer(std::move(observer)) {}
        std::function<void()> observer;
        bool pending = false;
    };

    void watchEnds(SettingsPort& settings);

    std::shared_ptr<State> state_;
    SettingsPort* settings_ = nullptr;
    SettingObserver ends_;
    std::vector<SettingObserver> rows_;
};

} // namespace wf
