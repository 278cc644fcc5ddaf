#pragma once

#include "History/HistoryEntry.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace wf {

// One stretch of styled text, free of any toolkit: the views map the text
// style and colour role onto their fonts and palette. The text is data and
// is always rendered as plain text.
struct StyledRun {
    // title: small semibold; subtitle and hint: smaller; body: reading size;
    // plain: no attributes (the blank line between sections).
    enum class Style { plain, title, subtitle, hint, body };
    enum class Color { none, primary, secondary, red, link };

    QString text;
    Style style = Style::plain;
    Color color = Color::none;
    bool strike = false;
    bool underline = false;
    bool highlight = false; // yellow background at 28 % opacity
    QString link;           // the link target, empty when the run is no link

    bool operator==(const StyledRun&) const = default;

    static StyledRun of(QString text, Style style, Color color) {
        StyledRun run;
        run.text = std::move(text);
        run.style = style;
        run.color = color;
        return run;
    }
};

using StyledText = std::vector<StyledRun>;

// The text of all runs, in order.
QString plainTextOf(const StyledText& text);

// The layer texts of an expanded history row (raw transcript, Layer 2,
// Layer 3) as styled runs, optionally with each layer's changes against the
// previous one marked, and as plain text for copying. Stateless; main thread
// (the records are the store's).
namespace HistoryRowLayerStrings {

// What a layer text is compared against.
struct DiffBase {
    QString text;
    QString label;  // the base's name in the hint lines
    bool showsHint; // whether a marked text names its base
};

struct MarkedBody {
    StyledText body;
    std::optional<QString> hint;
};

StyledText buildAttributed(const HistoryEntry& entry, bool markChanges);
QString buildPlain(const HistoryEntry& entry);
MarkedBody markedBody(const QString& text, const DiffBase& base, StyledRun::Color baseColor);
StyledText textWithLinks(const QString& text, StyledRun::Color baseColor);
DiffBase layer3DiffBase(const HistoryEntry& entry);
// The target a detected link opens: http, https and mailto only; none for
// anything else.
std::optional<QString> linkTarget(const QString& linkText);

} // namespace HistoryRowLayerStrings

} // namespace wf
