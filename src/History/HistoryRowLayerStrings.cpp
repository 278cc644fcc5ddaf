/*
 * Turns a history entry into text with a section for the raw transcript and, where present, for
 * the post-processed and the LLM-smoothed text. The result is either a list of styled runs or a
 * plain string. For the styled form, each section's body comes from the link finder or, when
 * changes are to be marked, from a diff against an earlier layer. Both forms share the rules for
 * whether Layer 3 shows and which text it has.
 */
#include "History/HistoryRowLayerStrings.h"

#include "History/HistoryRowPresentation.h"
#include "History/LayerDiff.h"

#include <cmath>

namespace wf {

// Styles are ignored, so struck-out runs are included: text with change marks yields the removed
// words as well as the new ones.
QString plainTextOf(const StyledText& text) {
    QString out;
    for (const StyledRun& run : text) {
        out += run.text;
    }
    return out;
}

namespace HistoryRowLayerStrings {
namespace {

using Style = StyledRun::Style;
using Color = StyledRun::Color;

const QString rawLabel = QStringLiteral("Roh-Transkript");

// Dropping empty runs here lets callers pass slices unchecked, such as the empty text before a
// link at the very start.
void appendRun(StyledText& into, StyledRun run) {
    if (!run.text.isEmpty()) {
        into.push_back(std::move(run));
    }
}

void appendLayer(StyledText& into, const QString& title, const std::optional<QString>& subtitle,
                 const QString& body, const std::optional<DiffBase>& diffBase, bool muted,
                 bool prependSeparator) {
    if (prependSeparator) {
        appendRun(into, StyledRun::of(QStringLiteral("\n\n"), Style::plain, Color::none));
    }
    appendRun(into, StyledRun::of(title, Style::title, Color::secondary));
    const Color baseColor = muted ? Color::secondary : Color::primary;
    // The body is worked out before the subtitle is added because it also yields the hint, which
    // stands above it. Without a base there is no hint.
    MarkedBody marked = diffBase ? markedBody(body, *diffBase, baseColor)
                                 : MarkedBody{textWithLinks(body, baseColor), std::nullopt};
    if (subtitle) {
        appendRun(into, StyledRun::of(QStringLiteral("\n") + *subtitle, Style::subtitle, Color::secondary));
    }
    if (marked.hint) {
        appendRun(into, StyledRun::of(QStringLiteral("\n") + *marked.hint, Style::hint, Color::secondary));
    }
    appendRun(into, StyledRun::of(QStringLiteral("\n"), Style::body, Color::none));
    into.insert(into.end(), marked.body.begin(), marked.body.end());
}

// The Layer-3 section shows when a backend ran and Layer 3 was not skipped
// for a too short text.
bool showsLayer3(const HistoryEntry& entry) {
    return entry.stored().layer3Backend &&
           HistoryRowDecisions::layer3RenderMode(entry) != Layer3RenderMode::skippedTooShort;
}

// Falls back to the processed text when the entry has no Layer 3 output of its own.
QString layer3Text(const HistoryEntry& entry) {
    if (auto output = entry.layer3Output()) {
        return *output;
    }
    return entry.processedText();
}

QString layer3Title(const HistoryEntry& entry) {
    return QStringLiteral("Layer 3 (LLM-Glättung · ") + entry.stored().layer3Backend.value_or(QString()) +
           QStringLiteral(")");
}

const QString layer2Title = QStringLiteral("Layer 2 (Post-Processing)");

} // namespace

std::optional<QString> linkTarget(const QString& linkText) {
    // Only the comparison uses lower case; the returned target keeps the spelling of the text.
    const QString lower = linkText.toLower();
    if (lower.startsWith(QStringLiteral("http://")) || lower.startsWith(QStringLiteral("https://"))) {
        return linkText;
    }
    // Has to come before the test for @, since an address with another scheme may contain a user
    // name and an @ and would otherwise become a mail link.
    if (lower.contains(QStringLiteral("://"))) {
        return std::nullopt;
    }
    if (linkText.contains(QLatin1Char('@'))) {
        return QStringLiteral("mailto:") + linkText;
    }
    return QStringLiteral("http://") + linkText;
}

StyledText textWithLinks(const QString& text, Color baseColor) {
    StyledText out;
    // Marks the end of the text already put out. The runs join up to the whole input, so skipped
    // ranges must not move it.
    qsizetype at = 0;
    for (const LayerDiff::Range& range : LayerDiff::linkRanges(text)) {
        // Leaves out a range that overlaps the previous link or runs past the text: with `at` =
        // 10, a range from 8 to 14 is skipped and its remaining text comes out unlinked.
        if (range.start < at || range.end > text.size()) {
            continue;
        }
        const QString linkText = text.mid(range.start, range.end - range.start);
        const auto target = linkTarget(linkText);
        if (!target) {
            continue;
        }
        appendRun(out, StyledRun::of(text.mid(at, range.start - at), Style::body, baseColor));
        StyledRun link = StyledRun::of(linkText, Style::body, Color::link);
        link.underline = true;
        link.link = *target;
        appendRun(out, std::move(link));
        at = range.end;
    }
    appendRun(out, StyledRun::of(text.mid(at), Style::body, baseColor));
    return out;
}

MarkedBody markedBody(const QString& text, const DiffBase& base, Color baseColor) {
    // The base goes first, so deleted segments are text only the base has, and inserted ones are
    // text only the new layer has.
    const LayerDiff::Result diff = LayerDiff::compute(base.text, text);
    if (diff.isTooLarge) {
        return {textWithLinks(text, baseColor),
                QStringLiteral("Änderungen zu umfangreich — Text zu lang für die Markierung")};
    }
    if (!diff.hasChanges()) {
        return {textWithLinks(text, baseColor), QStringLiteral("Keine Änderung gegenüber ") + base.label};
    }
    if (diff.isTooLoud()) {
        // A ratio of 0.724 shows as 72.
        const long long percent = std::lround(diff.ratio * 100.0);
        return {textWithLinks(text, baseColor),
                QStringLiteral("Stark umformuliert (%1 % geändert) — Markierung "
                               "ausgeblendet")
                    .arg(percent)};
    }
    MarkedBody marked;
    for (const LayerDiff::Segment& segment : diff.segments) {
        switch (segment.kind) {
        case LayerDiff::Kind::equal: {
            // Links are sought within each segment, so one that is cut by a change is judged by
            // its pieces.
            const StyledText part = textWithLinks(segment.text, baseColor);
            marked.body.insert(marked.body.end(), part.begin(), part.end());
            break;
        }
        case LayerDiff::Kind::deleted: {
            // Removed text skips the link search, so an old address in it cannot be clicked.
            StyledRun removed = StyledRun::of(segment.text, Style::body, Color::red);
            removed.strike = true;
            appendRun(marked.body, std::move(removed));
            break;
        }
        case LayerDiff::Kind::inserted:
            // No check for empty runs is needed, as textWithLinks returns none. Links keep their
            // target and gain the highlight.
            for (StyledRun run : textWithLinks(segment.text, baseColor)) {
                run.highlight = true;
                run.underline = true;
                marked.body.push_back(std::move(run));
            }
            break;
        }
    }
    // Governs only this hint; the hints of the unmarked cases above appear regardless.
    if (base.showsHint) {
        marked.hint = QStringLiteral("Markierungen verglichen mit ") + base.label;
    }
    return marked;
}

DiffBase layer3DiffBase(const HistoryEntry& entry) {
    // Compares with the nearest earlier layer, so changes already made by Layer 2 are not marked
    // again in Layer 3.
    if (auto layer2 = entry.subprocessedText()) {
        return {*layer2, QStringLiteral("Layer 2"), true};
    }
    return {entry.rawText(), rawLabel, true};
}

StyledText buildAttributed(const HistoryEntry& entry, bool markChanges) {
    StyledText out;
    const QString raw = entry.rawText();
    // The raw transcript has nothing before it, hence no base and no separator. It and Layer 2 are
    // muted, which leaves Layer 3 in the primary color.
    appendLayer(out, QStringLiteral("Roh-Transkript · ") + entry.stored().engine, std::nullopt, raw,
                std::nullopt, true, false);
    if (auto layer2 = entry.subprocessedText()) {
        std::optional<DiffBase> base;
        if (markChanges) {
            base = DiffBase{raw, rawLabel, false};
        }
        appendLayer(out, layer2Title, HistoryRowLabels::layerTwoSubtitle(entry), *layer2, base, true, true);
    }
    if (showsLayer3(entry)) {
        std::optional<DiffBase> base;
        if (markChanges) {
            base = layer3DiffBase(entry);
        }
        appendLayer(out, layer3Title(entry), std::nullopt, layer3Text(entry), base, false, true);
    }
    return out;
}

QString buildPlain(const HistoryEntry& entry) {
    QStringList sections;
    sections << QStringLiteral("Roh-Transkript · ") + entry.stored().engine + QStringLiteral("\n") +
                    entry.rawText();
    if (auto layer2 = entry.subprocessedText()) {
        sections << layer2Title + QStringLiteral("\n") + HistoryRowLabels::layerTwoSubtitle(entry) +
                        QStringLiteral("\n") + *layer2;
    }
    if (showsLayer3(entry)) {
        // The subtitle follows the title on the same line, so any spacing between them has to come
        // from the label itself. The styled form passes no subtitle for this layer.
        QString section = layer3Title(entry) + HistoryRowLabels::layerThreeSubtitle(entry);
        if (auto badge = HistoryRowLabels::layerThreeBadgeText(entry)) {
            section += QStringLiteral("\n") + *badge;
        }
        sections << section + QStringLiteral("\n") + layer3Text(entry);
    }
    return sections.join(QStringLiteral("\n\n"));
}

} // namespace HistoryRowLayerStrings
} // namespace wf
