/*
 * Turns a request, and for the adaptive path a dictation's signals, into the arguments of one call
 * to the module renderer, which composes the prompt text. The fixed path picks capabilities and
 * activations by style and passes the request's term lists unchanged. The adaptive path first
 * makes a plan that may switch modules on, widen the protected terms and narrow the lexicon; both
 * the prompt and the diagnostics derive from that plan. No mutable state is kept between calls, so
 * the same arguments and catalog lead to the same choices.
 */
#include "Layer3/SmoothingPrompts.h"

#include "Layer3/LexiconRelevanceFilter.h"
#include "Layer3/PromptModuleCatalog.h"

#include <QStringList>
#include <algorithm>

namespace wf::SmoothingPrompts {
namespace {

// Used by both the fixed and the adaptive path, so the two grant this style the same capabilities.
const SmoothingCapabilities kLexiconStyleCapabilities{
    SmoothingCapabilities::domainGlossary, SmoothingCapabilities::lexiconTerms,
    SmoothingCapabilities::pronunciations, SmoothingCapabilities::protectedTerms};

// Everything the signals can change about a prompt. Tone, domain, emoji and pronunciations are not
// in it because they come straight from the request.
struct AdaptivePlan {
    SmoothingCapabilities capabilities;
    PromptModuleActivations activations;
    std::vector<QString> protectedTerms;
    std::vector<QString> lexicon;
};

PromptModuleUserExtensions userExtensions(const Request& request) {
    return request.activationState ? request.activationState->userExtensionValues
                                   : PromptModuleUserExtensions{};
}

// The two term lists are separate parameters because the adaptive path replaces them with its own,
// while the fixed path hands over those of the request.
PromptModuleRenderContext renderContext(const Request& request, std::vector<QString> lexicon,
                                        std::vector<QString> protectedTerms) {
    return PromptModuleRenderContext{.lexicon = std::move(lexicon),
                                     .tone = request.tone,
                                     .domain = request.domain,
                                     .emoji = request.emoji,
                                     .pronunciations = request.pronunciations,
                                     .protectedTerms = std::move(protectedTerms)};
}

bool containsAny(const std::set<QString>& fired, const std::set<QString>& ids) {
    return std::ranges::any_of(ids, [&](const QString& id) { return fired.contains(id); });
}

// Starts from the style's base set and then only switches modules on; no signal turns one off.
// Takes the lists instead of a whole request so that the diagnostics can be computed without one.
std::optional<AdaptivePlan> adaptivePlan(SmoothingPromptStyle style, const Layer2Signals& signals,
                                         const std::vector<QString>& lexicon,
                                         const std::vector<QString>& protectedTerms) {
    AdaptivePlan plan;
    switch (style) {
    case SmoothingPromptStyle::minimal:
        // No plan means there is nothing to adapt: `buildAdaptive` then falls back to `build`, and
        // the diagnostics are absent.
        return std::nullopt;
    case SmoothingPromptStyle::structured:
        plan.capabilities = SmoothingCapabilities::all;
        plan.activations = PromptModuleRenderer::defaultActivations(SmoothingBackendKindKey::llamaCppQwen34B,
                                                                    PromptModuleCatalog::modules());
        break;
    case SmoothingPromptStyle::minimalWithLexicon:
        plan.capabilities = kLexiconStyleCapabilities;
        plan.activations = lexiconStyleActivations();
        break;
    }
    const Layer2Signals::LexiconHitTerms& hits = signals.lexiconHits;
    if (!hits.isEmpty()) {
        // Indexing overwrites an existing entry or inserts a missing one, so this works whatever
        // the base set says about the module.
        plan.activations[QStringLiteral("lexicon.protected")] = true;
    }
    if (containsAny(signals.firedStageIDs, hallucinationStageIDs())) {
        // The lexicon-style map has no entry for this module, so here the assignment adds one.
        plan.activations[QStringLiteral("core.antiHallucinationStrict")] = true;
    }
    // Strictly greater: a density exactly at the threshold leaves the module off.
    if (signals.fillerDensity > Layer2Signals::fillerThreshold) {
        plan.activations[QStringLiteral("core.fillerStripStrict")] = true;
    }
    if (hits.isEmpty()) {
        plan.protectedTerms = protectedTerms;
    } else {
        // Only term and sounds-like hits widen the list; blocked hits do not.
        std::set<QString> seen;
        // The order sets the priority: the caller's terms first, then term hits, then sounds-like
        // hits, each kept at its first occurrence. Protected {A, B} with term hits {B, C} and
        // sounds-like hits {C, D} gives A, B, C, D.
        for (const auto* list : {&protectedTerms, &hits.term, &hits.soundsLike}) {
            for (const QString& term : *list) {
                if (seen.insert(term).second) {
                    plan.protectedTerms.push_back(term);
                }
            }
        }
    }
    // Has to come after the widening, since the filter takes the final protected list and not the
    // one the caller passed.
    plan.lexicon = LexiconRelevanceFilter::relevantTerms(signals.rawText, lexicon, plan.protectedTerms);
    return plan;
}

} // namespace

const PromptModuleActivations& lexiconStyleActivations() {
    // Built once on first use; C++ makes the initialisation of a local static thread-safe, which
    // the concurrent builders rely on. Callers that change activations work on a copy.
    static const PromptModuleActivations activations{
        {QStringLiteral("core.minimal"), true},
        {QStringLiteral("core.basis"), false},
        {QStringLiteral("core.preservePunctuation"), true},
        {QStringLiteral("core.passthroughIfClean"), true},
        {QStringLiteral("core.quotes"), true},
        {QStringLiteral("core.numberSequence"), true},
        {QStringLiteral("style.tone"), false},
        {QStringLiteral("style.emoji"), false},
        {QStringLiteral("lexicon.glossary"), true},
        {QStringLiteral("lexicon.terms"), true},
        {QStringLiteral("lexicon.protected"), true},
        {QStringLiteral("lexicon.pronunciation"), true},
        {QStringLiteral("safety.fallback"), true},
        {QStringLiteral("output.format"), true},
    };
    return activations;
}

QString rawTranscriptHeading() {
    return QString::fromUtf8(
        "\n\nRohe STT-Transkription (vor Bereinigung — nur zum Kontext, nicht 1:1 übernehmen):\n> ");
}

QString build(const Request& request) {
    const std::vector<PromptModule>& modules = PromptModuleCatalog::modules();
    SmoothingCapabilities capabilities;
    PromptModuleActivations activations;
    // A stored state is asked for its effective activations for the key; without one, the defaults
    // are computed from the same catalog.
    auto storedOrDefault = [&](SmoothingBackendKindKey key) {
        return request.activationState ? request.activationState->effectiveActivations(key, modules)
                                       : PromptModuleRenderer::defaultActivations(key, modules);
    };
    switch (request.style) {
    case SmoothingPromptStyle::minimal:
        // `capabilities` stays default-constructed for this style.
        activations = storedOrDefault(SmoothingBackendKindKey::appleFM);
        break;
    case SmoothingPromptStyle::structured:
        capabilities = SmoothingCapabilities::all;
        activations = storedOrDefault(SmoothingBackendKindKey::llamaCppQwen34B);
        break;
    case SmoothingPromptStyle::minimalWithLexicon:
        capabilities = kLexiconStyleCapabilities;
        activations = lexiconStyleActivations();
        break;
    }
    return PromptModuleRenderer::compose(modules,
                                         renderContext(request, request.lexicon, request.protectedTerms),
                                         capabilities, activations, userExtensions(request));
}

QString buildAdaptive(const Request& request, const Layer2Signals& signals,
                      const std::optional<QString>& rawTranscriptForContext) {
    const std::optional<AdaptivePlan> plan =
        adaptivePlan(request.style, signals, request.lexicon, request.protectedTerms);
    if (!plan) {
        return build(request);
    }
    QString prompt = PromptModuleRenderer::compose(
        PromptModuleCatalog::modules(), renderContext(request, plan->lexicon, plan->protectedTerms),
        plan->capabilities, plan->activations, userExtensions(request));
    // Trimming serves only the blank test; the text is quoted with its outer whitespace intact.
    if (rawTranscriptForContext && !rawTranscriptForContext->trimmed().isEmpty()) {
        QString quoted = *rawTranscriptForContext;
        // The heading already ends in "> " for the first line, so only line breaks need a marker:
        // "a\nb" becomes "> a\n> b".
        quoted.replace(QLatin1Char('\n'), QStringLiteral("\n> "));
        prompt += rawTranscriptHeading() + quoted;
    }
    return prompt;
}

std::optional<AdaptiveDiagnostics> computeAdaptiveDiagnostics(SmoothingPromptStyle style,
                                                              const Layer2Signals& signals,
                                                              const std::vector<QString>& lexicon,
                                                              const std::vector<QString>& protectedTerms) {
    // The same planning step as in `buildAdaptive`, so equal arguments report the modules and
    // lexicon that the prompt was composed with.
    const std::optional<AdaptivePlan> plan = adaptivePlan(style, signals, lexicon, protectedTerms);
    if (!plan) {
        return std::nullopt;
    }
    AdaptiveDiagnostics diagnostics{.relevantLexicon = plan->lexicon};
    for (const auto& [id, on] : plan->activations) {
        // Entries can be present but off. The lexicon style without signals has 14 entries, three
        // of them off, and so reports 11 ids.
        if (on) {
            diagnostics.activeModules.push_back(id); // the map keeps ids ascending
        }
    }
    return diagnostics;
}

} // namespace wf::SmoothingPrompts
