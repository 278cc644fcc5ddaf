/*
 * Builds the German notice for sessions where holding the hotkey is unreliable, with steps for
 * binding a toggle command to a key instead. command() supplies the text the user is to enter, and
 * alert() places it in the steps for the given desktop.
 */
#include "Bootstrap/ToggleShortcutHelp.h"

#include "Bootstrap/LegacyBoot.h"
#include "Bootstrap/Relaunch.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace wf::ToggleShortcutHelp {

QString command() {
    const QString own = Relaunch::ownExecutable();
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("wortfunk"));
    // The short name is used only when the search path leads to this very executable. Canonical
    // paths resolve symbolic links, so a link in a bin folder that points to the running program
    // still gives "wortfunk --toggle". If the name is not found or leads to another copy, the full
    // path keeps the shortcut from starting the wrong one.
    const QString program =
        !onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == QFileInfo(own).canonicalFilePath()
            ? QStringLiteral("wortfunk")
            : own;
    return program + QLatin1Char(' ') + QLatin1String(LegacyBoot::toggleSwitch);
}

namespace {

// The steps that bind `command` to a key on `desktop`.
QString bindingSteps(const QString& command, DisplaySession::Desktop desktop) {
    // The steps differ because GNOME takes the command in a settings dialog and sway in its
    // configuration file.
    if (desktop == DisplaySession::Desktop::gnome) {
        return QStringLiteral(
                   "So richtest du es in GNOME ein:\n"
                   "1. Öffne Einstellungen → Tastatur → Tastenkürzel (\u201eTastenkürzel anzeigen und "
                   "anpassen\u201c) → Eigene Tastenkürzel.\n"
                   "2. Klicke auf \u201eTastenkürzel hinzufügen\u201c (oder +).\n"
                   "3. Name: Wortfunk Diktat\n"
                   "   Befehl: %1\n"
                   "4. Klicke auf \u201eTastenkürzel festlegen …\u201c, drücke die gewünschte "
                   "Tastenkombination und dann auf \u201eHinzufügen\u201c.")
            .arg(command);
    }
    if (desktop == DisplaySession::Desktop::sway) {
        // Without --no-repeat a chord held past the key repeat delay runs the
        // command again at every repeat, starting and ending dictations.
        return QStringLiteral("So richtest du es in sway ein:\n"
                              "1. Ergänze in ~/.config/sway/config die Zeile\n"
                              "   bindsym --no-repeat $mod+Shift+d exec %1\n"
                              "   (jede freie Tastenkombination geht genauso).\n"
                              "2. Lade die Konfiguration neu: swaymsg reload")
            .arg(command);
    }
    // Every other desktop gets general wording that names no menus, since their settings differ.
    return QStringLiteral("So richtest du es ein: Lege in den Tastatur-Einstellungen deines Desktops ein "
                          "eigenes Tastenkürzel an (Name: Wortfunk Diktat, Befehl: %1) und weise ihm die "
                          "gewünschte Tastenkombination zu.")
        .arg(command);
}

} // namespace

// The command is filled in by bindingSteps() before the parts are joined, so the text around the
// steps is not searched for placeholders.
TrustAlert alert(const QString& command, DisplaySession::Desktop desktop) {
    return {
        QStringLiteral("Gedrückt halten geht in dieser Sitzung nicht"),
        QStringLiteral(
            "In dieser Wayland-Sitzung sieht Wortfunk die Tastatur nur, solange ein X11-Fenster aktiv ist, "
            "und der Desktop bietet keine globalen Tastenkürzel für Programme an. Das Loslassen des Hotkeys "
            "kommt deshalb nicht immer an, und Halten zum Diktieren funktioniert nicht zuverlässig.\n\n"
            "Diktiere stattdessen mit einem eigenen Tastenkürzel: einmal drücken startet das Diktat, noch "
            "einmal drücken beendet es. ") +
            bindingSteps(command, desktop) +
            QStringLiteral(
                "\n\nMit Lesezugriff auf die Tastatur-Geräte (siehe Anleitung) funktioniert Halten "
                "überall."),
        {QStringLiteral("OK")},
        TrustAlert::Style::informational,
    };
}

} // namespace wf::ToggleShortcutHelp
