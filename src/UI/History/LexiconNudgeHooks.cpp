/*
 * Ties the correction sheet's offer to the history, the alias miner and the user's libraries.
 * make() moves the sources into shared ownership and returns two closures that keep them alive.
 * buildIndex turns the history into a mining request, waits for the stored decisions where needed
 * and hands the worker's suggestions back as an index; accept writes one suggestion into a library
 * and shows a banner.
 */
#include "UI/History/LexiconNudgeHooks.h"

#include "Dictation/EngineFeedbackPresenting.h"
#include "Lexicon/AliasSuggestionDecisionSource.h"
#include "Lexicon/LexiconAliasWorker.h"

#include <chrono>

namespace wf::LexiconNudgeHooks {

LexiconNudgeIndex indexOf(const std::vector<AliasSuggestion>& suggestions) {
    LexiconNudgeIndex index;
    for (const AliasSuggestion& suggestion : suggestions) {
        // try_emplace leaves an existing key alone, so the order of the incoming suggestions
        // decides which of two duplicates is kept.
        index.try_emplace(suggestion.canonicalKey, suggestion);
    }
    return index;
}

AliasMiningRequest miningRequest(const LexiconNudgeSources& sources) {
    AliasMiningRequest request;
    // With either function unset the request still goes out, just without entries.
    if (sources.historyEntries && sources.openRecords) {
        request.entries = sources.openRecords(sources.historyEntries());
    }
    if (sources.lexicon) {
        for (const LexiconEntry& entry : sources.lexicon->entries()) {
            request.existingRules.push_back(LexiconRule::from(entry.ruleSource()));
        }
    }
    // Until the decisions are loaded the rejected list stays empty, which is why buildIndex waits
    // before it calls this.
    if (sources.decisions && sources.decisions->isLoaded()) {
        request.rejected = sources.decisions->store()->rejectedIDs();
    }
    request.dismissedVariants = {};
    request.minFrequency = 2;
    return request;
}

std::optional<std::pair<QUuid, LexiconEntry>> userLibEntry(const LexiconLibrariesPort& lexicon,
                                                           const QString& term) {
    const QString key = term.trimmed().toLower();
    if (key.isEmpty()) {
        return std::nullopt;
    }
    for (const LexiconLibrary& library : lexicon.libraries()) {
        // A term found only in a built-in library counts as absent here, so accepting it adds a
        // user entry.
        if (library.isBuiltIn()) {
            continue;
        }
        for (const LexiconEntry& entry : library.entries) {
            if (entry.term.toLower() == key) {
                // The pair holds copies, so the result stays valid after the libraries returned
                // for this loop are gone.
                return std::pair{library.id, entry};
            }
        }
    }
    return std::nullopt;
}

void acceptSuggestion(const AliasSuggestion& suggestion, const LexiconLibrariesPort& lexicon,
                      EngineFeedbackPresenting* feedback) {
    const QString variants = suggestion.variants.join(QStringLiteral(", "));
    const QString& term = suggestion.suggestedTerm;
    if (const auto found = userLibEntry(lexicon, term)) {
        const auto& [libId, entry] = *found;
        // Everything but the sounds-like hints is passed back unchanged: accepting "kubernetes"
        // for an entry spelled "Kubernetes" keeps the capital.
        lexicon.update(libId, entry.id, entry.term,
                       LexiconLibrariesPort::unionSoundsLike(entry.soundsLike, variants), entry.ipa,
                       entry.isProtected);
    } else {
        lexicon.add(std::nullopt, term, variants, std::nullopt, false);
    }
    if (feedback != nullptr) {
        feedback->show(QStringLiteral("»") + term + QStringLiteral("« ins Wörterbuch aufgenommen."),
                       EngineBanner::Kind::info, std::nullopt, std::chrono::seconds(5), false, std::nullopt);
    }
}

std::optional<CorrectionLexiconNudge> make(LexiconNudgeSources sources) {
    if (!sources.lexicon || !sources.historyEntries || !sources.worker) {
        return std::nullopt;
    }
    // Moved only after the check above has read it; both closures then share this one constant
    // set.
    auto shared = std::make_shared<const LexiconNudgeSources>(std::move(sources));
    CorrectionLexiconNudge hooks;
    hooks.buildIndex = [shared](QObject* context, CorrectionLexiconNudge::IndexDone done) {
        // Opening the entries stays here (the history lives on this thread);
        // the mining goes to the worker, once the decisions are read.
        auto mine = [shared, context, done = std::move(done)] {
            // The request is built when this runs, not when buildIndex is called, so it sees the
            // decisions that were waited for.
            shared->worker->mine(
                miningRequest(*shared), context,
                [done](const std::vector<AliasSuggestion>& suggestions) { done(indexOf(suggestions)); });
        };
        if (shared->decisions && !shared->decisions->isLoaded()) {
            shared->decisions->whenLoaded(
                context, [mine = std::move(mine)](AliasSuggestionDecisionStore&) { mine(); });
            // The closure has been moved into the callback; going on would call what is left of
            // it.
            return;
        }
        mine();
    };
    hooks.accept = [shared](const AliasSuggestion& suggestion) {
        // make() returns no hooks without a lexicon, and the shared sources are const, so the
        // optional is set here.
        acceptSuggestion(suggestion, *shared->lexicon, shared->feedback);
    };
    return hooks;
}

} // namespace wf::LexiconNudgeHooks
