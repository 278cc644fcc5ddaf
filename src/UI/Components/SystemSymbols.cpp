/*
 * Translates symbol names into the two places an icon can come from, using one constant table. A
 * lookup scans the rows in order and builds its result afresh, so nothing is cached or changed
 * between calls. It neither asks the desktop theme nor opens the SVG: SymbolIcons does both with
 * the returned Source, trying the theme name first and the resource path second.
 */
#include "UI/Components/SystemSymbols.h"

#include <array>
#include <utility>

namespace wf::SystemSymbols {

namespace {

// Both pointers refer to string literals, which live as long as the program, so the table can be
// constexpr and needs no set-up before its first use.
struct Row {
    // The lookup key. It is read as Latin-1 in both functions below, so a new entry has to stay
    // within that character set.
    const char* symbol;
    // Not unique: "hand.thumbsup" and "hand.thumbsup.fill" both carry "thumbs-up", so a theme name
    // cannot be turned back into one symbol.
    const char* theme;
};

// symbol name → freedesktop theme name; the bundled file is named after the symbol.
constexpr std::array rows = {
    Row{"house", "go-home"},
    Row{"clock", "document-open-recent"},
    Row{"character.book.closed", "accessories-dictionary"},
    Row{"cpu", "computer"},
    Row{"gearshape", "preferences-system"},
    Row{"info.circle.fill", "dialog-information"},
    Row{"exclamationmark.triangle.fill", "dialog-warning"},
    Row{"hand.thumbsup", "thumbs-up"},
    Row{"hand.thumbsup.fill", "thumbs-up"},
    Row{"hand.thumbsdown", "thumbs-down"},
    Row{"hand.thumbsdown.fill", "thumbs-down"},
    Row{"magnifyingglass", "edit-find"},
    Row{"xmark.circle.fill", "edit-clear"},
    Row{"doc.on.doc", "edit-copy"},
    Row{"checkmark.circle.fill", "emblem-ok"},
    Row{"xmark.octagon.fill", "dialog-error"},
    Row{"largecircle.fill.circle", "radio-checked"},
    Row{"circle", "radio"},
    Row{"waveform", "audio-x-generic"},
    Row{"text.word.spacing", "format-text-direction-ltr"},
    Row{"timer", "chronometer"},
    Row{"lock.shield", "security-high"},
    Row{"sparkles", "starred"},
    Row{"network.slash", "network-offline"},
    Row{"arrow.down.circle.fill", "go-down"},
    Row{"pause.circle.fill", "media-playback-pause"},
    Row{"exclamationmark.shield.fill", "security-low"},
    Row{"clock.badge.exclamationmark.fill", "appointment-missed"},
    Row{"externaldrive.badge.exclamationmark", "drive-harddisk"},
    Row{"archivebox.fill", "package-x-generic"},
    Row{"wifi.slash", "network-wireless-offline"},
    Row{"shippingbox", "package-x-generic"},
    Row{"circle.slash", "action-unavailable"},
    Row{"chevron.right", "go-next"},
    Row{"chevron.down.circle", "go-down"},
    Row{"chevron.up.circle", "go-up"},
    Row{"highlighter", "format-text-highlight"},
    Row{"xmark", "window-close"},
    Row{"lightbulb", "help-hint"},
    Row{"trash", "user-trash"},
    Row{"pencil", "document-edit"},
    Row{"square.and.arrow.up", "document-send"},
    Row{"plus", "list-add"},
    Row{"arrow.triangle.merge", "merge"},
    Row{"pause.circle", "media-playback-pause"},
    Row{"play.circle", "media-playback-start"},
    Row{"info.circle", "dialog-information"},
    Row{"stethoscope", "system-search"},
    Row{"arrow.clockwise", "view-refresh"},
    Row{"arrow.down.circle", "software-update-available"},
    Row{"arrow.down.circle.dotted", "software-update-available"},
    Row{"questionmark.circle", "help-about"},
    Row{"arrow.up.circle", "go-up"},
    Row{"checkmark.shield", "security-high"},
    Row{"exclamationmark.shield", "security-medium"},
    Row{"xmark.octagon", "dialog-error"},
    Row{"stop.circle", "media-playback-stop"},
    Row{"hourglass", "appointment-soon"},
    Row{"wrench.and.screwdriver", "applications-engineering"},
    Row{"checkmark", "object-select"},
    Row{"exclamationmark.triangle", "dialog-warning"},
    Row{"wifi.exclamationmark", "network-wireless-disconnected"},
    Row{"folder", "folder"},
    Row{"checkmark.circle", "emblem-default"},
    Row{"heart", "emblem-favorite"},
    Row{"heart.fill", "emblem-favorite"},
    Row{"pencil.circle.fill", "document-edit"},
    Row{"lock.fill", "changes-prevent"},
    Row{"app.dashed", "application-x-executable"},
    Row{"arrow.counterclockwise", "edit-undo"},
    Row{"line.3.horizontal.decrease.circle", "view-filter"},
    Row{"wand.and.sparkles", "tools-wizard"},
    Row{"text.bubble", "mail-message"},
    Row{"text.bubble.fill", "mail-message"},
    Row{"mic.fill", "audio-input-microphone"},
    Row{"calendar", "x-office-calendar"},
    Row{"app.badge", "applications-other"},
    Row{"doc.text", "text-x-generic"},
    Row{"text.badge.checkmark", "checkbox"},
    Row{"ellipsis.circle", "view-more"},
    Row{"moon.stars", "weather-clear-night"},
    Row{"square.and.arrow.down", "document-open"},
    Row{"chevron.down", "go-down"},
    Row{"bolt.circle.fill", "weather-storm"},
    Row{"chevron.up.chevron.down", "pan-down"},
    Row{"text.magnifyingglass", "edit-find"},
    Row{"doc.on.clipboard", "edit-paste"},
    Row{"doc.on.clipboard.fill", "edit-paste"},
    Row{"tag", "tag"},
    Row{"bolt.slash", "network-offline"},
    Row{"clock.badge.exclamationmark", "appointment-missed"},
    Row{"scissors", "edit-cut"},
    Row{"shield.lefthalf.filled", "security-medium"},
    Row{"number", "format-justify-fill"},
    Row{"sidebar.left", "sidebar-show"},
};

} // namespace

// The match is exact and case-sensitive: "house" is found, "House" is not. If a symbol were listed
// twice, the earlier row would win.
std::optional<Source> lookup(const QString& symbolName) {
    for (const Row& row : rows) {
        if (symbolName == QLatin1String(row.symbol)) {
            // The path is built from the symbol, not the theme name, so variants that share a
            // theme icon still get separate files. For "hand.thumbsup.fill" the result is
            // "thumbs-up" and ":/symbols/hand.thumbsup.fill.svg". A path returned here does not
            // prove that the resource exists; SymbolIcons::bundledIcon() checks that before it
            // makes an icon.
            return Source{QString::fromLatin1(row.theme),
                          QStringLiteral(":/symbols/") + symbolName + QStringLiteral(".svg")};
        }
    }
    // An empty name ends here too, since no row has an empty symbol. SymbolIcons turns this result
    // into a null icon.
    return std::nullopt;
}

// Lists the symbols in table order, variants included, and lookup() succeeds for each of them. The
// list is built anew on every call.
QStringList names() {
    QStringList all;
    for (const Row& row : rows) {
        all << QString::fromLatin1(row.symbol);
    }
    return all;
}

} // namespace wf::SystemSymbols
