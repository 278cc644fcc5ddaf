/*
 * Splits a German dictation correction prompt back into labelled sections and maps section kinds
 * to text names and German labels. `decompose` walks the prompt once from front to back: each step
 * tries to take its section from the start of the remaining text and shortens that text only on a
 * match. Fixed sentence beginnings, together with the current tone and emoji directives, serve as
 * anchors that mark where the preceding section ends. The result is all or nothing: a missing
 * required section, a wrong order or leftover text gives no sections at all.
 */
#include "Layer3/PromptDecomposer.h"

#include "PostProcessing/Smoothing/EmojiStrategy.h"
#include "PostProcessing/Smoothing/ToneStyle.h"
#include "Storage/RawValueEnum.h"

namespace wf {

QString rawValue(PromptOrigin origin) {
    switch (origin) {
    case PromptOrigin::basis:
        return QStringLiteral("basis");
    case PromptOrigin::preservePunctuation:
        return QStringLiteral("preservePunctuation");
    case PromptOrigin::passthrough:
        return QStringLiteral("passthrough");
    case PromptOrigin::tone:
        return QStringLiteral("tone");
    case PromptOrigin::emoji:
        return QStringLiteral("emoji");
    case PromptOrigin::quotes:
        return QStringLiteral("quotes");
    case PromptOrigin::glossary:
        return QStringLiteral("glossary");
    case PromptOrigin::lexicon:
        return QStringLiteral("lexicon");
    case PromptOrigin::protectedTerms:
        return QStringLiteral("protectedTerms");
    case PromptOrigin::pronunciation:
        return QStringLiteral("pronunciation");
    case PromptOrigin::safety:
        return QStringLiteral("safety");
    case PromptOrigin::output:
        return QStringLiteral("output");
    }
    // A value that no case covers gives a null string.
    return {};
}

std::optional<PromptOrigin> promptOriginFromRaw(const QString& raw) {
    return enumFromRaw(kAllPromptOrigins, raw);
}

QString displayName(PromptOrigin origin) {
    switch (origin) {
    case PromptOrigin::basis:
        return QStringLiteral("Basis-Direktive");
    case PromptOrigin::preservePunctuation:
        return QStringLiteral("Satzzeichen erhalten");
    case PromptOrigin::passthrough:
        return QStringLiteral("Passthrough-Beispiel");
    case PromptOrigin::tone:
        return QString::fromUtf8("Tonalität");
    case PromptOrigin::emoji:
        return QStringLiteral("Emoji-Strategie");
    case PromptOrigin::quotes:
        return QStringLiteral("Zitierregel");
    case PromptOrigin::glossary:
        return QString::fromUtf8("Domänen-Glossar");
    case PromptOrigin::lexicon:
        return QStringLiteral("Lexikon");
    case PromptOrigin::protectedTerms:
        return QString::fromUtf8("Geschützte Begriffe");
    case PromptOrigin::pronunciation:
        return QStringLiteral("Aussprache");
    case PromptOrigin::safety:
        return QStringLiteral("Sicherheits-Direktive");
    case PromptOrigin::output:
        return QStringLiteral("Output-Format");
    }
    return {};
}

namespace PromptDecomposer {
namespace {

// Compared in composed form, so a decomposed umlaut matches a precomposed one.
QString composed(const QString& text) {
    return text.normalized(QString::NormalizationForm_C);
}

// The two accepted openings of a prompt; `decompose` tries this one first, then the minimal one,
// and gives up if neither matches.
const QString& basisAnchor() {
    static const QString text = QStringLiteral("Du bist ein Diktat-Korrektor.");
    return text;
}
const QString& minimalAnchor() {
    static const QString text = QStringLiteral("Du korrigierst ein deutsches Diktat-Transkript.");
    return text;
}

// `required` decides what a missing sentence means in `decompose`: false skips the step, true
// makes the whole decomposition fail.
struct PrefixedStep {
    const char* prefix;
    PromptOrigin origin;
    bool required;
};

// The sentence beginnings after the basis, in prompt order.
constexpr PrefixedStep kPunctuation{"Satzzeichen im Eingabetext sind vom Anwender bewusst gesetzt.",
                                    PromptOrigin::preservePunctuation, false};
constexpr PrefixedStep kPassthrough{"Wenn der Eingabesatz keine offensichtliche Korrektur",
                                    PromptOrigin::passthrough, false};
// The array order is the order in which `decompose` expects the sentences, so a new entry must
// stand where its sentence appears in the prompt. With glossary text after the lexicon, for
// example, the glossary step has already passed, the output step finds the wrong beginning, and
// the result is empty.
constexpr PrefixedStep kLaterSteps[] = {
    {"Wörter in Anführungszeichen", PromptOrigin::quotes, true},
    {"Englische Fachbegriffe nicht", PromptOrigin::glossary, false},
    {"Lexikon: ", PromptOrigin::lexicon, true},
    {"Geschützte Begriffe", PromptOrigin::protectedTerms, false},
    {"Aussprache (zur akustischen Einordnung)", PromptOrigin::pronunciation, false},
    {"Bei Unsicherheit", PromptOrigin::safety, false},
    {"Antworte ausschließlich", PromptOrigin::output, true},
};

// The non-empty directives, in case order, as they are now.
std::vector<QString> toneCandidates() {
    std::vector<QString> result;
    for (ToneStyle tone : kAllToneStyles) {
        // Empty directives must stay out: an empty string matches at every position, so it would
        // end each section right after its prefix and make `takeAnyOf` succeed without consuming
        // anything.
        if (QString text = composed(promptDirective(tone)); !text.isEmpty()) {
            result.push_back(std::move(text));
        }
    }
    return result;
}

std::vector<QString> emojiCandidates() {
    std::vector<QString> result;
    for (EmojiStrategy emoji : kAllEmojiStrategies) {
        if (QString text = composed(promptDirective(emoji)); !text.isEmpty()) {
            result.push_back(std::move(text));
        }
    }
    return result;
}

// Every sentence beginning at which a section ends.
std::vector<QString> anchors() {
    std::vector<QString> result{basisAnchor(), minimalAnchor(), QString::fromUtf8(kPunctuation.prefix),
                                QString::fromUtf8(kPassthrough.prefix)};
    for (const PrefixedStep& step : kLaterSteps) {
        result.push_back(QString::fromUtf8(step.prefix));
    }
    // Directives have no fixed prefix, so their whole text is the anchor. Without them the
    // sentence before would swallow the tone or emoji text, and `takeAnyOf` would not find it.
    for (QString& tone : toneCandidates()) {
        result.push_back(std::move(tone));
    }
    for (QString& emoji : emojiCandidates()) {
        result.push_back(std::move(emoji));
    }
    return result;
}

// Where the earliest anchor begins at or after the first `skip` characters.
std::optional<qsizetype> nextAnchorRange(const QString& text, qsizetype skip,
                                         const std::vector<QString>& anchors) {
    // Callers pass the length of the section's own prefix, which keeps the search from finding
    // that prefix again at position 0.
    const qsizetype from = std::min(skip, text.size());
    std::optional<qsizetype> earliest;
    for (const QString& anchor : anchors) {
        const qsizetype at = text.indexOf(anchor, from);
        if (at >= 0 && (!earliest || at < *earliest)) {
            earliest = at;
        }
    }
    return earliest;
}

QString skipLeadingWhitespace(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) {
        ++i;
    }
    return text.mid(i);
}

// Takes the section that starts with `prefix` and runs to the next anchor, or to the end of the
// text if none follows. On a mismatch `remaining` is untouched, so the next step can try the same
// place. With "Bei Unsicherheit X. Antworte ausschließlich Y." the search starts at 16 and finds
// the next anchor at 20; the section is "Bei Unsicherheit X." and `remaining` begins with
// "Antworte".
std::optional<QString> takePrefixedSentence(const QString& prefix, QString& remaining,
                                            const std::vector<QString>& anchors) {
    const QString rest = skipLeadingWhitespace(remaining);
    if (!rest.startsWith(prefix)) {
        return std::nullopt;
    }
    const std::optional<qsizetype> next = nextAnchorRange(rest, prefix.size(), anchors);
    if (!next) {
        remaining.clear();
        return rest.trimmed();
    }
    remaining = rest.mid(*next);
    return rest.left(*next).trimmed();
}

// Consumes exactly the candidate's text and does not run on to the next anchor, so whatever
// follows must match a later step. The first match wins, which matters if one directive is the
// beginning of another.
std::optional<QString> takeAnyOf(const std::vector<QString>& candidates, QString& remaining) {
    const QString rest = skipLeadingWhitespace(remaining);
    for (const QString& candidate : candidates) {
        if (rest.startsWith(candidate)) {
            remaining = rest.mid(candidate.size());
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace

// Section texts come back in composed form and trimmed, so joining them need not reproduce the
// prompt's original spacing.
std::optional<std::vector<PromptSection>> decompose(const QString& prompt) {
    const std::vector<QString> anchorList = anchors();
    QString remaining = composed(prompt).trimmed();
    std::vector<PromptSection> sections;

    auto basis = takePrefixedSentence(basisAnchor(), remaining, anchorList);
    if (!basis) {
        basis = takePrefixedSentence(minimalAnchor(), remaining, anchorList);
    }
    if (!basis) {
        return std::nullopt;
    }
    sections.push_back({PromptOrigin::basis, *basis});

    // Returns false only when a required sentence is missing; an absent optional one counts as
    // success and adds no section.
    auto takeStep = [&](const PrefixedStep& step) {
        if (auto text =
                takePrefixedSentence(composed(QString::fromUtf8(step.prefix)), remaining, anchorList)) {
            sections.push_back({step.origin, *text});
            return true;
        }
        return !step.required;
    };
    // Both results can be dropped because these two steps are optional; marking one as required
    // would have no effect without a check here.
    takeStep(kPunctuation);
    takeStep(kPassthrough);
    // Tone comes before emoji, and each may be absent. Directive text that matches no current
    // candidate is not an anchor either: directly after the basis it becomes part of the basis
    // section, while after a recognised tone it makes the required quotes step fail.
    if (auto tone = takeAnyOf(toneCandidates(), remaining)) {
        sections.push_back({PromptOrigin::tone, *tone});
    }
    if (auto emoji = takeAnyOf(emojiCandidates(), remaining)) {
        sections.push_back({PromptOrigin::emoji, *emoji});
    }
    for (const PrefixedStep& step : kLaterSteps) {
        if (!takeStep(step)) {
            return std::nullopt;
        }
    }
    // The output section normally runs to the end and empties `remaining`. Something is left only
    // when another anchor follows the output prefix, such as a repeated "Bei Unsicherheit"
    // sentence.
    if (!remaining.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return sections;
}

} // namespace PromptDecomposer

} // namespace wf
