#include "UI/Components/SystemSymbols.h"

#include <array>
#include <utility>

namespace wf::SystemSymbols {

namespace {

struct Row {
    const char* symbol;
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
    Row{"info.circle", "dialog-information"},
    Row{"arrow.down.circle", "folder-download"},
    Row{"checkmark.shield", "security-medium"},
    Row{"exclamationmark.triangle", "dialog-warning"},
    Row{"wifi.exclamationmark", "network-wireless-disconnected"},
    Row{"folder", "folder"},
    Row{"trash", "user-trash"},
    Row{"hourglass", "appointment-soon"},
    Row{"checkmark.circle", "emblem-default"},
};

} // namespace

std::optional<Source> lookup(const QString& symbolName) {
    for (const Row& row : rows) {
        if (symbolName == QLatin1String(row.symbol)) {
            return Source{QString::fromLatin1(row.theme),
                          QStringLiteral(":/symbols/") + symbolName + QStringLiteral(".svg")};
        }
    }
    return std::nullopt;
}

QStringList names() {
    QStringList all;
    for (const Row& row : rows) {
        all << QString::fromLatin1(row.symbol);
    }
    return all;
}

} // namespace wf::SystemSymbols
