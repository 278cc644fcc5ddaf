/*
 * Turns the stamped build constants into version texts, with the overloads that take explicit
 * values holding the rules and the ones without arguments feeding them the constants.
 */
#include "Diagnostics/AppVersion.h"

#include "Diagnostics/BuildConstants.h"

namespace wf {
namespace {

// An empty constant counts as absent, which lets the fallbacks below apply.
std::optional<QString> stamped(const char* value) {
    const QString text = QString::fromUtf8(value);
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

QString AppVersion::build(const std::optional<QString>& buildNumber) {
    return buildNumber.value_or(QStringLiteral("0"));
}

QString AppVersion::shortVersion(const std::optional<QString>& shortVersion) {
    return shortVersion.value_or(QStringLiteral("dev"));
}

// "0.1.0" with "42" gives "0.1.0 (42)"; with no number, or an explicit "0", it gives "0.1.0".
QString AppVersion::display(const std::optional<QString>& shortVersion,
                            const std::optional<QString>& buildNumber) {
    const QString b = build(buildNumber);
    // Qualified because the parameter hides the method's name.
    const QString s = AppVersion::shortVersion(shortVersion);
    if (b == QLatin1String("0")) {
        return s;
    }
    return s + QStringLiteral(" (") + b + QLatin1Char(')');
}

QString AppVersion::build() {
    return build(stamped(BuildConstants::buildNumber()));
}

QString AppVersion::shortVersion() {
    return shortVersion(stamped(BuildConstants::shortVersion()));
}

QString AppVersion::display() {
    return display(stamped(BuildConstants::shortVersion()), stamped(BuildConstants::buildNumber()));
}

} // namespace wf
