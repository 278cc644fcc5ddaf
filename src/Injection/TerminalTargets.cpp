/*
 * Picks the paste shortcut for a window class from two fixed tables: shortcutFor() first asks
 * isTerminal(), then whether that terminal pastes the primary selection. Lookups lower the given
 * name, never the table's.
 */
#include "Injection/TerminalTargets.h"

namespace wf {

// Built on the first call and shared afterwards. Entries must be lower case: one written "Konsole"
// would never match.
const std::set<QString>& TerminalTargets::windowClasses() {
    static const std::set<QString> classes{
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("org.gnome.console"),
        QStringLiteral("kgx"),
        QStringLiteral("org.gnome.ptyxis"),
        QStringLiteral("ptyxis"),
        QStringLiteral("konsole"),
        QStringLiteral("org.kde.konsole"),
        QStringLiteral("yakuake"),
        QStringLiteral("xterm"),
        QStringLiteral("uxterm"),
        QStringLiteral("urxvt"),
        QStringLiteral("urxvtc"),
        QStringLiteral("urxvtd"),
        QStringLiteral("rxvt-unicode"),
        QStringLiteral("rxvt"),
        QStringLiteral("alacritty"),
        QStringLiteral("kitty"),
        QStringLiteral("tilix"),
        QStringLiteral("com.gexperts.tilix"),
        QStringLiteral("terminator"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("lxterminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("terminology"),
        QStringLiteral("st-256color"),
        QStringLiteral("foot"),
        QStringLiteral("footclient"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("wezterm"),
        QStringLiteral("wezterm-gui"),
        QStringLiteral("sakura"),
        QStringLiteral("guake"),
        QStringLiteral("io.elementary.terminal"),
        QStringLiteral("cool-retro-term"),
        QStringLiteral("tabby"),
        QStringLiteral("hyper"),
        QStringLiteral("com.raggesilver.blackbox"),
        QStringLiteral("contour"),
    };
    return classes;
}

// The whole name must match: "XTerm" is a terminal, "xterm-256color" is not. An absent class ends
// the test before it is dereferenced.
bool TerminalTargets::isTerminal(const std::optional<QString>& windowClass) {
    return windowClass && windowClasses().contains(windowClass->toLower());
}

// Each entry must be in windowClasses() too: shortcutFor() asks that set first, so a name listed
// only here would get Ctrl+V.
const std::set<QString>& TerminalTargets::primarySelectionClasses() {
    static const std::set<QString> classes{
        QStringLiteral("xterm"),        QStringLiteral("uxterm"), QStringLiteral("urxvt"),
        QStringLiteral("urxvtc"),       QStringLiteral("urxvtd"), QStringLiteral("rxvt"),
        QStringLiteral("rxvt-unicode"),
    };
    return classes;
}

PasteShortcut TerminalTargets::shortcutFor(const std::optional<QString>& windowClass) {
    if (!isTerminal(windowClass)) {
        return PasteShortcut::ctrlV;
    }
    // isTerminal() has ruled out an absent class, so the dereference is valid. "URxvt" gives
    // Shift+Insert here, "kitty" Ctrl+Shift+V.
    return primarySelectionClasses().contains(windowClass->toLower()) ? PasteShortcut::shiftInsert
                                                                      : PasteShortcut::ctrlShiftV;
}

} // namespace wf
