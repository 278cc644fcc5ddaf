/*
 * Decides for one correction sheet whether the text typed so far earns a lexicon offer. start()
 * fetches the index once, matchingSuggestion() compares the delivered text with the typed one
 * against it, and accept() and dismiss() record the outcome both here and in the session that
 * outlives the sheet. Listeners of changed() are expected to ask for the state again, as the
 * signal carries none.
 */
#include "UI/History/LexiconNudgeModel.h"

#include "Lexicon/MishearingPairs.h"

#include <QPointer>

namespace wf {

LexiconNudgeModel::LexiconNudgeModel(CorrectionLexiconNudge hooks, LexiconNudgeSession& session,
                                     QObject* parent)
    : QObject(parent)
    , hooks_(std::move(hooks))
    , session_(session) {}

void LexiconNudgeModel::start() {
    if (started_ || closed_ || !hooks_.buildIndex) {
        return;
    }
    started_ = true;
    QPointer<LexiconNudgeModel> self(this);
    hooks_.buildIndex(this, [self](LexiconNudgeIndex index) {
        // Two cases are caught: the model was destroyed, which clears the pointer, or it still
        // exists but close() was called.
        if (!self || self->closed_) {
            return; // the sheet closed while the history was mined
        }
        self->index_ = std::move(index);
        self->indexArrived_ = true;
        Q_EMIT self->changed();
    });
}

void LexiconNudgeModel::close() {
    closed_ = true;
}

std::optional<AliasSuggestion> LexiconNudgeModel::matchingSuggestion(const QString& text,
                                                                     const QString& originalProcessed) const {
    // An empty index covers both one that has not arrived and one in which nothing was mined.
    if (session_.isSuppressed() || dismissed_ || index_.empty()) {
        return std::nullopt;
    }
    const QString typed = text.trimmed();
    if (typed.isEmpty() || typed == originalProcessed) {
        return std::nullopt;
    }
    const auto heard = LexiconAliasMiner::tokenize(originalProcessed);
    const auto corrected = LexiconAliasMiner::tokenize(typed);
    // The alignment grows with the product of both lengths; the miner skips
    // such texts too.
    if (heard.size() > LexiconAliasMiner::maxTokensPerText ||
        corrected.size() > LexiconAliasMiner::maxTokensPerText) {
        return std::nullopt;
    }
    // A pair that is implausible or has no suggestion does not end the search; a later pair can
    // still supply the offer.
    for (const auto& pair : LexiconAliasMiner::substitutionPairs(heard, corrected)) {
        if (!LexiconAliasMiner::isPlausibleMishearing(pair.heard, pair.corrected)) {
            continue;
        }
        if (const auto found = index_.find(pair.corrected.key); found != index_.end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

void LexiconNudgeModel::accept(const AliasSuggestion& suggestion) {
    if (hooks_.accept) {
        hooks_.accept(suggestion);
    }
    // Resets the shared count: after two dismissals and one acceptance it takes three new
    // dismissals to suppress the offers.
    session_.registerEngagement();
    // Set before the signal, so that a listener reading isAccepted() already sees the confirmation
    // state.
    accepted_ = true;
    Q_EMIT changed();
}

void LexiconNudgeModel::dismiss() {
    dismissed_ = true;
    session_.registerEmptyDismiss();
    Q_EMIT changed();
}

QString LexiconNudgeModel::title(const AliasSuggestion& suggestion) {
    return QStringLiteral("»") + suggestion.suggestedTerm + QStringLiteral("« ins Wörterbuch aufnehmen?");
}

QString LexiconNudgeModel::message(const AliasSuggestion& suggestion) {
    return QStringLiteral(
               "Diesen Begriff hast Du schon %1× korrigiert. Im Wörterbuch korrigiert Wortfunk ihn "
               "künftig automatisch — bleibt lokal auf diesem Gerät.")
        .arg(suggestion.frequency);
}

} // namespace wf
