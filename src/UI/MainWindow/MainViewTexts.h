#pragma once

#include "UI/MainWindow/AppSection.h"

#include <QString>
#include <optional>

namespace wf::MainViewTexts {

// The window title: the section's title, "Wortfunk" with nothing selected.
QString windowTitle(const std::optional<AppSection>& selection);
// The sidebar row's help text. The lexicon row names its open suggestions:
// "1 neuer Wörterbuch-Vorschlag", "12 neue Wörterbuch-Vorschläge", the title
// below 1; every other row its title.
QString sidebarHelp(AppSection section, int lexiconSuggestionCount);
// The row's badge: the count for the lexicon row when above 0, else none.
QString badge(AppSection section, int lexiconSuggestionCount);
// The sidebar's header row.
QString headerTitle();
QString headerHelp();
// "Version " and the application version.
QString versionFooter();
// The sidebar's list of sections, as a screen reader names it.
QString sidebarListName();
// The button over the page that shows the hidden sidebar: its visible
// label, and what it does (its accessible name and help).
QString showSidebarLabel();
QString showSidebarHelp();
// The button in the sidebar's header: hides it beside the page, or gives
// the page its place back in a narrow view.
QString hideSidebarHelp(bool navigating);

// Whether the sidebar swallows a key press with this text: when every
// character is a letter, a digit or a blank (type-to-select would jump
// between rows otherwise). Keys without text (arrows, function keys), Tab and
// any press with another character pass.
bool sidebarSwallowsKeyText(const QString& text);

} // namespace wf::MainViewTexts
