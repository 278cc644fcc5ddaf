/*
 * Ties setting handles to key-table rows and carries out joint writes and joint observation.
 * SettingsWrite gathers row values until commit passes them on in one call; a joint observer's row
 * callbacks merely mark it pending, and the end of the assignment turns that mark into one
 * notification.
 */
#include "Settings/Setting.h"

#include "Settings/SettingsKeyTable.h"

#include <stdexcept>

namespace wf {

std::size_t settingRowIndex(QStringView key, const std::type_info& type) {
    const std::span<const SettingsKey> table = settingsKeyTable();
    for (std::size_t index = 0; index < table.size(); ++index) {
        if (table[index].key != key) {
            continue;
        }
        // The match is exact, with no conversion between types.
        if (*table[index].valueType != type) {
            throw std::logic_error("setting \"" + key.toString().toStdString() + "\" holds another type");
        }
        return index;
    }
    throw std::logic_error("no setting \"" + key.toString().toStdString() + "\"");
}

const SettingsKey& settingsKeyRow(std::size_t index) {
    return settingsKeyTable()[index];
}

void SettingsWrite::take(SettingsPort& settings, std::size_t row, std::any value) {
    if (settings_ != nullptr && settings_ != &settings) {
        throw std::logic_error("one write of settings holds handles of two settings objects");
    }
    settings_ = &settings;
    values_.emplace_back(row, std::move(value));
}

void SettingsWrite::commit() {
    if (settings_ == nullptr) {
        return;
    }
    // Emptied before assigning, so an observer that reuses this write during the assignment does
    // not store the old values again.
    SettingsPort& settings = *std::exchange(settings_, nullptr);
    const std::vector<SettingsPort::RowValue> values = std::exchange(values_, {});
    settings.assignRows(values);
}

void JointSettingObserver::watchEnds(SettingsPort& settings) {
    if (!state_) {
        throw std::logic_error("a joint observer of settings without an observer");
    }
    // Following a further value of the same object keeps the one existing end-of-assignment
    // connection.
    if (settings_ == &settings) {
        return;
    }
    if (settings_ != nullptr) {
        throw std::logic_error("a joint observer follows values of two settings objects");
    }
    settings_ = &settings;
    ChangeSignal<>& ends = settings.assignmentEnded();
    const auto id = ends.connect([state = state_] {
        if (state->pending) {
            // Cleared before the call, so an assignment made by the observer itself can mark it
            // again.
            state->pending = false;
            state->observer();
        }
    });
    ends_ = SettingObserver([&ends, id] { ends.disconnect(id); });
}

} // namespace wf
