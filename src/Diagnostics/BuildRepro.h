#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace wf {

// Reproducibility facts of this process: which build runs on which machine.
// Carried by the log file's build label, every history entry and the
// diagnostics bundle. Callable from any thread.
struct BuildRepro {
    std::optional<QString> buildNumber;
    std::optional<QString> gitCommitSha;
    std::optional<QString> osVersion; // e.g. "Debian GNU/Linux 12 (bookworm); Linux 6.1.0-28-amd64"
    std::optional<QString> deviceModelIdentifier; // the DMI product name of the machine
    std::optional<QString> cpuArchitecture;       // the architecture the binary was built for
    QUuid sessionId;                              // one per process run

    bool operator==(const BuildRepro&) const = default;

    // Reads every fact now, with a fresh session id.
    static BuildRepro capture();
    // The process-wide record, captured once on first use and never refreshed.
    static const BuildRepro& current();

    // A stamped build value: spaces and tabs trimmed (not line breaks); empty
    // or missing counts as absent.
    static std::optional<QString> stampedValue(const std::optional<QString>& raw);
    // A value read from a kernel/sysfs text file: the bytes up to the first NUL
    // as UTF-8, trimmed of spaces, tabs and line breaks; unreadable or empty is
    // absent.
    static std::optional<QString> kernelTextFile(const QString& path);
};

} // namespace wf
