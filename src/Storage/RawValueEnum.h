#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <optional>

namespace wf {

// Enumerations stored by raw value (the case name): each such enumeration
// provides `QString rawValue(E)` beside it and a list of all its cases. This
// finds the case whose raw value is `raw` exactly; any other text is absent.
template <typename E, std::size_t N>
std::optional<E> enumFromRaw(const std::array<E, N>& allCases, const QString& raw) {
    for (E value : allCases) {
        if (rawValue(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace wf
