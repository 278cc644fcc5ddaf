#pragma once

#include <QString>
#include <optional>

namespace wf {

// Version texts shown to users and written into result files. Computed from
// the stamped build constants on every read.
struct AppVersion {
    // The build number; "0" when the build has none.
    static QString build();
    // The short version ("0.1.0"); "dev" when the build has none.
    static QString shortVersion();
    // `shortVersion` alone when `build` is "0", else "short (build)".
    static QString display();

    // The same rules on explicit values (absent = key missing).
    static QString build(const std::optional<QString>& buildNumber);
    static QString shortVersion(const std::optional<QString>& shortVersion);
    static QString display(const std::optional<QString>& shortVersion,
                           const std::optional<QString>& buildNumber);
};

} // namespace wf
