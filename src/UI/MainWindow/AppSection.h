#pragma once

#include <QString>
#include <array>
#include <optional>

namespace wf {

// The five pages of the main window, in sidebar order. The raw value (and
// identifier) of a section is its case name.
enum class AppSection { home, history, lexicon, technik, settings };

namespace AppSections {

inline constexpr std::array<AppSection, 5> allCases = {
    AppSection::home, AppSection::history, AppSection::lexicon, AppSection::technik, AppSection::settings};

// "home", "history", "lexicon", "technik", "settings".
QString rawValue(AppSection section);
inline QString id(AppSection section) {
    return rawValue(section);
}
// No section for any other string, "Technik" and "" included.
std::optional<AppSection> fromRawValue(const QString& raw);

// The German page title; also the window title and the sidebar row's default help text.
QString title(AppSection section);
// The system symbol of the sidebar row (resolved through SystemSymbols).
QString systemImage(AppSection section);

} // namespace AppSections
} // namespace wf
