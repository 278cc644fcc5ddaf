#pragma once

#include "Desktop/FrontmostApplication.h"

#include <functional>
#include <optional>
#include <utility>

namespace wf::test {

// The session's focus as a paste asks it, with its window named by `name`
// instead (none: a window nothing names).
inline std::function<SessionFocus()> focusNamedBy(std::function<std::optional<QString>()> name) {
    return [name = std::move(name)] {
        SessionFocus focus = sessionFocus();
        focus.window.reset();
        if (const std::optional<QString> named = name()) {
            focus.window = FrontmostApplication{named, std::nullopt, std::nullopt};
        }
        return focus;
    };
}

} // namespace wf::test
