#include "Settings/Setting.h"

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

} // namespace wf
