/*
 * Builds a text of seven labelled lines, each ended by a newline, from AppVersion and the current
 * BuildRepro. A build field without a value keeps its line, so the labels and their order are the
 * same on every machine.
 */
#include "Bootstrap/VersionReport.h"

#include "Diagnostics/AppVersion.h"
#include "Diagnostics/BuildRepro.h"

namespace wf {
namespace {

// Only an absent value becomes "unknown"; a present but empty string is printed as it is.
QString orUnknown(const std::optional<QString>& value) {
    return value.value_or(QStringLiteral("unknown"));
}

} // namespace

QString versionReport() {
    const BuildRepro& build = BuildRepro::current();
    QString text = QStringLiteral("Wortfunk ") + AppVersion::display() + QLatin1Char('\n');
    text += QStringLiteral("build: ") + orUnknown(build.buildNumber) + QLatin1Char('\n');
    text += QStringLiteral("commit: ") + orUnknown(build.gitCommitSha) + QLatin1Char('\n');
    text += QStringLiteral("os: ") + orUnknown(build.osVersion) + QLatin1Char('\n');
    text += QStringLiteral("machine: ") + orUnknown(build.deviceModelIdentifier) + QLatin1Char('\n');
    text += QStringLiteral("architecture: ") + orUnknown(build.cpuArchitecture) + QLatin1Char('\n');
    text += QStringLiteral("session: ") + build.sessionId.toString(QUuid::WithoutBraces).toLower() +
            QLatin1Char('\n');
    return text;
}

} // namespace wf
