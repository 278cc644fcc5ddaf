/*
 * Builds the German strings for the main window and its sidebar and keeps no state. Section titles
 * come from AppSections, counts are formatted by GermanFormat and the version by AppVersion; the
 * rest is fixed text. The lexicon row's help and its badge test the same condition, so both show
 * the count or neither does.
 */
#include "UI/MainWindow/MainViewTexts.h"

#include "Diagnostics/AppVersion.h"
#include "UI/Components/GermanFormat.h"

namespace wf::MainViewTexts {

QString windowTitle(const std::optional<AppSection>& selection) {
    return selection ? AppSections::title(*selection) : headerTitle();
}

QString sidebarHelp(AppSection section, int lexiconSuggestionCount) {
    if (section != AppSection::lexicon || lexiconSuggestionCount < 1) {
        return AppSections::title(section);
    }
    if (lexiconSuggestionCount == 1) {
        return QString::fromUtf8("1 neuer Wörterbuch-Vorschlag");
    }
    return GermanFormat::count(lexiconSuggestionCount) + QString::fromUtf8(" neue Wörterbuch-Vorschläge");
}

QString badge(AppSection section, int lexiconSuggestionCount) {
    if (section != AppSection::lexicon || lexiconSuggestionCount < 1) {
        return {};
    }
    return GermanFormat::count(lexiconSuggestionCount);
}

QString headerTitle() {
    return QStringLiteral("Wortfunk");
}

QString headerHelp() {
    return QString::fromUtf8("Wortfunk — öffnet das Dashboard");
}

QString versionFooter() {
    return QStringLiteral("Version ") + AppVersion::display();
}

QString sidebarListName() {
    return QStringLiteral("Seitenleiste");
}

QString showSidebarLabel() {
    return QStringLiteral("Seitenleiste");
}

QString showSidebarHelp() {
    return QStringLiteral("Seitenleiste einblenden");
}

QString hideSidebarHelp(bool navigating) {
    return navigating ? QStringLiteral("Zurück zur Seite") : QStringLiteral("Seitenleiste ausblenden");
}

bool sidebarSwallowsKeyText(const QString& text) {
    // Without this check the loop below would not run at all and an arrow key would be reported as
    // swallowed.
    if (text.isEmpty()) {
        return false;
    }
    // One character outside the set decides for the whole text: "a" is swallowed, "a-" is not.
    for (const QChar c : text) {
        // Tab and the other control characters move the focus or act; they pass.
        if (!c.isLetterOrNumber() && !(c.isSpace() && c.category() != QChar::Other_Control)) {
            return false;
        }
    }
    return true;
}

} // namespace wf::MainViewTexts
