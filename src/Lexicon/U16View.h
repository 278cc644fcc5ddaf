#pragma once

#include <QString>
#include <QStringView>
#include <string_view>

namespace wf {

// A QString's UTF-16 text as the view the Layer-2 text helpers take; valid
// while the string lives unchanged.
inline std::u16string_view u16view(QStringView text) {
    return {text.utf16(), static_cast<std::size_t>(text.size())};
}

} // namespace wf
