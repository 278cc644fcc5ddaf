#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

namespace wf {

// How long the text injector waits after the paste shortcut before it puts
// the previous clipboard back: 700 ms for applications known to read the
// clipboard late and for those built on Electron or Chromium, 250 ms for all
// others. On Linux the "bundle identifier" is the window's WM_CLASS. Stateless.
struct PasteTargetProfile {
    static constexpr int slowRestoreWaitMs = 700;
    static constexpr int normalRestoreWaitMs = 250;

    // A process id in, the folder of its executable out (none when unknown).
    using ApplicationFolderResolver = std::function<std::optional<QString>(std::int64_t pid)>;

    // The restore wait for a target given by its identifier and process; the
    // resolver defaults to `runningApplicationFolder`.
    static int restoreWaitMs(const std::optional<QString>& bundleID, std::optional<std::int64_t> pid,
                             const ApplicationFolderResolver& resolver = runningApplicationFolder);

    // The macOS identifiers of the known-slow table, kept for targets that
    // report them, and their Linux window classes.
    static const std::set<QString>& knownSlowBundleIDs();
    static const std::set<QString>& knownSlowWindowClasses();
    // One of the identifiers, or one of them followed by "." and more; or a
    // known-slow window class (compared without case).
    static bool isKnownSlow(const QString& bundleID);
    // Electron (resources/app.asar), the Chromium Embedded Framework
    // (libcef.so) or a Chromium helper next to the executable.
    static bool isElectronApplication(std::int64_t pid, const ApplicationFolderResolver& resolver);
    // The folder of /proc/<pid>/exe; none when the process is gone or foreign.
    static std::optional<QString> runningApplicationFolder(std::int64_t pid);
};

} // namespace wf
