/*
 * Works out, from a backend's case, which prompt features, lexicon cap and prompt styles apply to
 * it; the two labels also look at the model string of `remote`. The style queries build on one
 * another: supportsPromptStyle searches the list from supportedPromptStyles, and
 * effectiveCapabilities narrows smoothingCapabilities by the style. Nothing is cached or changed,
 * so the calls may come in any order.
 */
#include "PostProcessing/Smoothing/SmoothingBackendKind.h"

namespace wf {

QString SmoothingBackendKind::trimHorizontalWhitespace(const QString& text) {
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin))) {
        ++begin;
    }
    // Testing `end > begin` first keeps at(end - 1) in range: for a text of blanks only, the loop
    // above leaves begin == end and the result is empty.
    while (end > begin && isBlank(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

namespace {

// "<open><model>)" for a model that is not blank, else `blankName`.
QString remoteLabel(const QString& model, const char* open, const char* blankName) {
    // A model " m1 " gives "remote(m1)" as log tag; one of blanks only gives plain "remote".
    const QString m = SmoothingBackendKind::trimHorizontalWhitespace(model);
    return m.isEmpty() ? QString::fromUtf8(blankName) : QString::fromUtf8(open) + m + QLatin1Char(')');
}

} // namespace

QString SmoothingBackendKind::logTag() const {
    switch (case_) {
    case Case::appleFM:
        return QStringLiteral("appleFM");
    case Case::llamaCppQwen34B:
        return QStringLiteral("llamaCppQwen34B");
    case Case::llamaCppGemma4_26B_A4B:
        return QStringLiteral("llamaCppGemma4_26B_A4B");
    case Case::remote:
        return remoteLabel(model_, "remote(", "remote");
    }
    return {};
}

QString SmoothingBackendKind::displayName() const {
    switch (case_) {
    case Case::appleFM:
        return QStringLiteral("Apple Intelligence");
    case Case::llamaCppQwen34B:
        return QStringLiteral("Qwen3-4B");
    case Case::llamaCppGemma4_26B_A4B:
        return QStringLiteral("Gemma 4 26B-A4B");
    case Case::remote:
        return remoteLabel(model_, "Remote (", "Remote API");
    }
    return {};
}

SmoothingCapabilities SmoothingBackendKind::smoothingCapabilities() const {
    // The empty set for appleFM makes effectiveCapabilities empty for it in every style.
    return case_ == Case::appleFM ? SmoothingCapabilities{} : SmoothingCapabilities::all;
}

SmoothingCapabilityLimits SmoothingBackendKind::smoothingCapabilityLimits() const {
    switch (case_) {
    case Case::llamaCppQwen34B:
    case Case::llamaCppGemma4_26B_A4B:
        return {100};
    case Case::appleFM:
    case Case::remote:
        break;
    }
    // An absent maxLexiconTerms means no cap; for appleFM it has no effect on the capability set,
    // which already lacks lexicon terms.
    return {};
}

SmoothingPromptStyle SmoothingBackendKind::preferredPromptStyle() const {
    // Must stay a member of supportedPromptStyles() for the same case.
    return case_ == Case::appleFM ? SmoothingPromptStyle::minimal : SmoothingPromptStyle::minimalWithLexicon;
}

std::vector<SmoothingPromptStyle> SmoothingBackendKind::supportedPromptStyles() const {
    if (case_ == Case::appleFM) {
        return {SmoothingPromptStyle::minimal};
    }
    return {SmoothingPromptStyle::minimal, SmoothingPromptStyle::minimalWithLexicon,
            SmoothingPromptStyle::structured};
}

bool SmoothingBackendKind::supportsPromptStyle(SmoothingPromptStyle style) const {
    for (SmoothingPromptStyle s : supportedPromptStyles()) {
        if (s == style) {
            return true;
        }
    }
    return false;
}

SmoothingCapabilities SmoothingBackendKind::effectiveCapabilities(SmoothingPromptStyle style) const {
    switch (style) {
    case SmoothingPromptStyle::minimal:
        return {};
    case SmoothingPromptStyle::structured:
        return smoothingCapabilities();
    case SmoothingPromptStyle::minimalWithLexicon:
        // Clears the tone and emoji bits: from the full set, 63 - 1 - 4 leaves 58. Clearing bits
        // that are not set changes nothing, so an empty set stays empty.
        return smoothingCapabilities() - SmoothingCapabilities::toneDirective -
               SmoothingCapabilities::emojiDirective;
    }
    return {};
}

} // namespace wf
