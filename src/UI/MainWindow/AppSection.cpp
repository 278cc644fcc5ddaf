/*
 * Translates the main window's sections to raw strings, titles and symbol names, and raw strings
 * back to sections. The forward lookups are switches that fall back to the home values for a
 * number outside the enum, while the reverse lookup reports failure instead.
 */
#include "UI/MainWindow/AppSection.h"

namespace wf::AppSections {

QString rawValue(AppSection section) {
    switch (section) {
    case AppSection::home:
        return QStringLiteral("home");
    case AppSection::history:
        return QStringLiteral("history");
    case AppSection::lexicon:
        return QStringLiteral("lexicon");
    case AppSection::technik:
        return QStringLiteral("technik");
    case AppSection::settings:
        return QStringLiteral("settings");
    }
    return QStringLiteral("home");
}

// Compares the input with rawValue() of each section, so both directions share one table of
// strings. The match is exact and case-sensitive, and a new section is found only once it is
// listed in allCases.
std::optional<AppSection> fromRawValue(const QString& raw) {
    for (const AppSection section : allCases) {
        if (rawValue(section) == raw) {
            return section;
        }
    }
    return std::nullopt;
}

QString title(AppSection section) {
    switch (section) {
    case AppSection::home:
        return QStringLiteral("Dashboard");
    case AppSection::history:
        return QStringLiteral("Verlauf");
    case AppSection::lexicon:
        return QString::fromUtf8("Wörterbücher");
    case AppSection::technik:
        return QStringLiteral("Technikinfo");
    case AppSection::settings:
        return QStringLiteral("Einstellungen");
    }
    return QStringLiteral("Dashboard");
}

QString systemImage(AppSection section) {
    switch (section) {
    case AppSection::home:
        return QStringLiteral("house");
    case AppSection::history:
        return QStringLiteral("clock");
    case AppSection::lexicon:
        return QStringLiteral("character.book.closed");
    case AppSection::technik:
        return QStringLiteral("cpu");
    case AppSection::settings:
        return QStringLiteral("gearshape");
    }
    return QStringLiteral("house");
}

} // namespace wf::AppSections
