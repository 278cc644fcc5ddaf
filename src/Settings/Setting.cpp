#include "Settings/Setting.h"

#include <algorithm>
#include <stdexcept>

namespace wf {

std::size_t settingRowIndex(QStringView key, const std::type_info& type) {
    const std::span<const SettingsKey> table = settingsKeyTable();
    for (std::size_t index = 0; index < table.size(); ++index) {
        if (table[index].key != key) {
            continue;
        }
        if (*table[index].valueType != type) {
            throw std::logic_error("setting \"" + key.toString().toStdString() + "\" holds another type");
        }
        return index;
    }
    throw std::logic_error("no setting \"" + key.toString().toStdString() + "\"");
}

void SettingsWrite::take(AppSettings& settings, SettingsGroup group,
                         std::function<void(AppSettings::Groups&)> change) {
    if (settings_ != nullptr && settings_ != &settings) {
        throw std::logic_error("one write of settings holds handles of two settings objects");
    }
    settings_ = &settings;
    if (std::ranges::find(groups_, group) == groups_.end()) {
        groups_.push_back(group);
    }
    changes_.push_back(std::move(change));
}

void SettingsWrite::commit() {
    if (settings_ == nullptr) {
        return;
    }
    AppSettings::Groups next = settings_->groups();
    for (const auto& change : changes_) {
        change(next);
    }
    AppSettings& settings = *settings_;
    const std::vector<SettingsGroup> groups = std::exchange(groups_, {});
    changes_.clear();
    settings_ = nullptr;
    settings.setGroups(next, groups);
}

void JointSettingObserver::watchEnds(AppSettings& settings) {
    if (!state_) {
        throw std::logic_error("a joint observer of settings without an observer");
    }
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
            state->pending = false;
            state->observer();
        }
    });
    ends_ = SettingObserver([&ends, id] { ends.disconnect(id); });
}

} // namespace wf
