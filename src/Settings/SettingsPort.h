#pragma once

#include "Foundation/ChangeSignal.h"

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <utility>

namespace wf {

// The change signal of one row of the key table, made by the typed handle
// (Setting.h) that owns its type; notified with the row's value after an
// assignment persisted it.
class SettingRowSignal {
public:
    virtual ~SettingRowSignal() = default;
    virtual void notify(const std::any& value) = 0;
};

// What the typed handles need of the settings object, and nothing more: a
// value by its row of the key table (SettingsKeyTable.h), values assigned as
// one change, a row's change signal, the end of each assignment. The
// settings object (AppSettings) is the one implementation; a view model or
// controller holding handles cannot see the rest of it. GUI thread only.
class SettingsPort {
public:
    // A row of the key table with the value to assign, of the row's type.
    using RowValue = std::pair<std::size_t, std::any>;

    // The row's value as its type.
    virtual std::any rowValue(std::size_t row) const = 0;
    // Assigns the values as one assignment of their groups (a later value of
    // a row replaces an earlier one), with each group's rules: persisted and
    // logged as each row says, then the observers told. Nothing for none.
    virtual void assignRows(std::span<const RowValue> values) = 0;
    // The change signal of the row, made by `make` when first asked for.
    virtual SettingRowSignal& rowSignal(std::size_t row,
                                        const std::function<std::unique_ptr<SettingRowSignal>()>& make) = 0;
    // Once at the end of each assignment, after all its observers were told;
    // an assignment an observer makes meanwhile ends within the outer one.
    virtual ChangeSignal<>& assignmentEnded() = 0;

protected:
    SettingsPort() = default;
    ~SettingsPort() = default;
    SettingsPort(const SettingsPort&) = default;
    SettingsPort& operator=(const SettingsPort&) = default;
};

} // namespace wf
