#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace wf::proc {

// The next unsigned number of a line of /proc's text, after any blanks, and
// the line past it; nothing at its end or before anything else.
inline std::optional<std::uint64_t> nextNumber(std::string_view& line) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    line.remove_prefix(start);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error != std::errc()) {
        return std::nullopt;
    }
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    return value;
}

} // namespace wf::proc
