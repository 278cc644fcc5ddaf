/*
 * Picks the German strings shown for a stored comparison variant. Tooltip, display name,
 * explanation and the flat-prompt check each branch on the optional prompt style tag against the
 * same two constants, so a new style has to be added to each of them separately. The tooltip and
 * the explanation treat a missing tag and an unknown one alike, as a legacy entry; only the
 * display name tells them apart. Nothing here keeps state, so calls may come in any order.
 */
#include "UI/History/ComparisonTexts.h"

namespace wf::ComparisonTexts {

namespace {

const QString minimalTag = QStringLiteral("minimal");
const QString userTag = QStringLiteral("user");

// A missing tag matches nothing, so callers need no check of their own. The match is exact and
// case-sensitive: "Minimal" counts as unknown.
bool is(const std::optional<QString>& tag, const QString& value) {
    return tag && *tag == value;
}

} // namespace

QString infoTooltip(const SmoothingVariant& variant) {
    if (is(variant.promptStyleTag, minimalTag)) {
        return QStringLiteral(
            "Das On-Device-Systemmodell mit minimalem Glättungs-Prompt (kein Wörterbuch, kein Tone, "
            "kein Domain). Eingabe ist der Layer-2-Text — also dasselbe wie bei der zweiten "
            "Variante. So zeigt der Vergleich nur den Effekt des Prompts.");
    }
    if (is(variant.promptStyleTag, userTag)) {
        return QStringLiteral(
            "Das On-Device-Systemmodell mit dem identischen Glättungs-Prompt, der auch bei deiner "
            "aktiven Layer-3-Glättung gerade gesendet würde (mit Wörterbuch, Tone, Domain). "
            "Eingabe ist der Layer-2-Text.");
    }
    return QStringLiteral("Vergleich mit dem On-Device-Systemmodell (Legacy-Eintrag aus älterer Version).");
}

std::optional<QString> tagDisplayName(const std::optional<QString>& tag) {
    if (!tag) {
        return std::nullopt;
    }
    if (*tag == minimalTag) {
        return QStringLiteral("Minimaler Glättungs-Prompt");
    }
    if (*tag == userTag) {
        return QStringLiteral("Identischer Glättungs-Prompt wie aktiv");
    }
    // An unknown tag such as "foo" is returned unchanged, while tagExplanation gives the legacy
    // text for it.
    return *tag;
}

QString tagExplanation(const std::optional<QString>& tag) {
    if (is(tag, minimalTag)) {
        return QStringLiteral(
            "Das On-Device-Systemmodell mit seinem minimalen Default-Glättungs-Prompt — ohne dein "
            "Wörterbuch, ohne Tone, ohne Domain. Eingabe ist der Layer-2-Text (mit deiner "
            "Wörterbuch-Korrektur). Beide Compare-Varianten bekommen denselben Eingabe-Text "
            "— der einzige Unterschied ist der Prompt.");
    }
    if (is(tag, userTag)) {
        return QStringLiteral(
            "Das On-Device-Systemmodell mit dem identischen Glättungs-Prompt, der bei deiner aktuellen "
            "Layer-3-Glättung gerade gesendet würde — inkl. Wörterbuch, Tone, Domain, "
            "Aussprache. Eingabe ist der Layer-2-Text. Beide Compare-Varianten bekommen "
            "denselben Eingabe-Text — der einzige Unterschied ist der Prompt.");
    }
    return QStringLiteral("Legacy-Eintrag aus älterer Version. Bei diesem Compare-Lauf wurden die "
                          "Forensik-Slots noch nicht persistiert — Prompt und Eingabe-Text sind nicht "
                          "rekonstruierbar.");
}

// False for a missing or unknown tag as well, so a legacy variant isn't expected to be flat.
bool expectsFlatPrompt(const std::optional<QString>& tag) {
    return is(tag, minimalTag);
}

QString latency(std::int64_t milliseconds) {
    return QString::number(milliseconds) + QStringLiteral(" ms");
}

QString failureLine(const QString& error) {
    return QStringLiteral("Vergleich fehlgeschlagen: ") + error;
}

// The links are found in the variant's text on each call; nothing is cached.
StyledText body(const SmoothingVariant& variant) {
    return HistoryRowLayerStrings::textWithLinks(variant.text, StyledRun::Color::primary);
}

} // namespace wf::ComparisonTexts
