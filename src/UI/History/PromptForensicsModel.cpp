/*
 * Turns one stored dictation into the finished texts of the forensics sheet. Most getters format a
 * single stored value and return nothing where the entry lacks it, so that the sheet can leave the
 * row out. For encrypted texts the presence of the cipher decides whether there is something to
 * show, and the entry supplies the readable text. The stored fallback reason is mapped to a user
 * notice by a chain of cases that ends in a general one.
 */
#include "UI/History/PromptForensicsModel.h"

#include "History/HistoryEntry.h"
#include "Layer3/SmoothingFallbackReason.h"
#include "PostProcessing/Smoothing/SmoothingGenerationFigures.h"

namespace wf {

// The getters dereference the entry, so it must not be null.
PromptForensicsModel::PromptForensicsModel(std::shared_ptr<const HistoryEntry> entry)
    : entry_(std::move(entry)) {}

std::optional<QString> PromptForensicsModel::backendLabel() const {
    return entry_->stored().layer3Backend;
}

std::optional<QString> PromptForensicsModel::latencyText() const {
    // Presence is tested, not the value: a stored 0 still reads "0 ms".
    const auto& ms = entry_->stored().llmMs;
    if (!ms) {
        return std::nullopt;
    }
    return QString::number(*ms) + QStringLiteral(" ms");
}

std::optional<QString> PromptForensicsModel::generationText() const {
    const auto metadata = entry_->extraMetadata();
    if (!metadata) {
        return std::nullopt;
    }
    // The figures can be missing even when the entry has extra metadata, hence the second check.
    const auto figures = SmoothingGenerationFigures::from(*metadata);
    if (!figures) {
        return std::nullopt;
    }
    // Each arg() call fills the lowest marker left, so the calls must follow the order %1 to %6.
    // With 1180 reused of 1240 prompt tokens the reused count has to come first.
    return QStringLiteral("Prompt: %1 von %2 Token wiederverwendet · Entwurf: %3 Token, %4 übernommen · "
                          "%5 Decodes · %6 ms Generierung")
        .arg(figures->reusedPromptTokens)
        .arg(figures->promptTokens)
        .arg(figures->draftedTokens)
        .arg(figures->keptDraftTokens)
        .arg(figures->decodes)
        .arg(figures->generationMs);
}

std::optional<QString> PromptForensicsModel::hashText() const {
    const auto& hash = entry_->stored().layer3PromptHash;
    if (!hash) {
        return std::nullopt;
    }
    // A hash starting "0123456789abcdef" shows as "0123456789ab…"; the tooltip carries the rest.
    return hash->left(12) + QStringLiteral("…");
}

std::optional<QString> PromptForensicsModel::hashTooltip() const {
    const auto& hash = entry_->stored().layer3PromptHash;
    if (!hash) {
        return std::nullopt;
    }
    return QStringLiteral("Prompt-Hash: ") + *hash;
}

std::optional<QString> PromptForensicsModel::storedFallbackReason() const {
    return entry_->stored().fallbackReason;
}

std::optional<PromptSkipNotice> PromptForensicsModel::skipNotice(const std::optional<QString>& reason) {
    if (!reason || reason->isEmpty()) {
        return std::nullopt;
    }
    const QString title = QStringLiteral("Glättung übersprungen");
    using R = SmoothingFallbackReason;
    const auto parsed = smoothingFallbackReasonFromPersisted(*reason);
    // Neither value gets a notice, although a reason is stored. A reason matching none of the
    // cases from here on reaches the general notice at the end.
    if (parsed == R::ok || parsed == R::disabled) {
        return std::nullopt;
    }
    if (parsed == R::backendUnavailable) {
        return PromptSkipNotice{
            title,
            QStringLiteral("Backend war nicht verfügbar (Modell nicht geladen, Helper down) — "
                           "angezeigt wird der Layer-2-Text."),
            QStringLiteral("bolt.slash")};
    }
    if (parsed == R::backendError) {
        return PromptSkipNotice{
            title, QStringLiteral("Backend hat einen Fehler geworfen — angezeigt wird der Layer-2-Text."),
            QStringLiteral("exclamationmark.triangle")};
    }
    // The seconds come from the class constant and not from the entry, so every timeout notice
    // names 8 s, whenever the dictation was made.
    if (parsed == R::timeout) {
        return PromptSkipNotice{
            title,
            QStringLiteral("Backend hat das Zeitfenster (%1 s) überschritten — angezeigt wird "
                           "der Layer-2-Text.")
                .arg(timeoutWindow.count()),
            QStringLiteral("clock.badge.exclamationmark")};
    }
    // The share named in this text, like the percentage in the guardrail text below, is fixed
    // wording; if the limits of those checks change, the texts must be changed by hand.
    if (parsed == R::lossySubset) {
        return PromptSkipNotice{
            title,
            QStringLiteral("Der Glättungs-Output war ein verkürztes Fragment des Diktats "
                           "(Satzstruktur weggefallen, ≥1/3 Inhalt verloren) — angezeigt wird "
                           "der vollständige Layer-2-Text."),
            QStringLiteral("scissors")};
    }
    if (parsed == R::guardrail) {
        return PromptSkipNotice{
            title,
            QStringLiteral("Diff-Guardrail (>30 % Edit-Distanz) hat den LLM-Output verworfen — "
                           "angezeigt wird der Layer-2-Text."),
            QStringLiteral("shield.lefthalf.filled")};
    }
    // Shows the whole stored string, not the parsed value, so that no detail of an unlisted reason
    // is lost.
    return PromptSkipNotice{title, QStringLiteral("Grund: ") + *reason, QStringLiteral("info.circle")};
}

QStringList PromptForensicsModel::snapshotTags() const {
    const HistoryEntryFields& f = entry_->stored();
    QStringList tags;
    // Style, domain and emoji strategy give a tag whenever they are set, even to an empty string;
    // the lexicon hash and the stages must also be non-empty. The order here is the order on
    // screen.
    if (f.style) {
        tags << QStringLiteral("Tone: ") + *f.style;
    }
    if (f.domain) {
        tags << QStringLiteral("Domain: ") + *f.domain;
    }
    if (f.emojiStrategy) {
        tags << QStringLiteral("Emoji: ") + *f.emojiStrategy;
    }
    if (f.lexiconHash && !f.lexiconHash->isEmpty()) {
        tags << QStringLiteral("Wörterbuch: ") + f.lexiconHash->left(8);
    }
    if (f.postprocStages && !f.postprocStages->isEmpty()) {
        tags << QStringLiteral("Layer-2: ") + f.postprocStages->join(QStringLiteral(", "));
    }
    return tags;
}

QString PromptForensicsModel::userMessageText() const {
    // The cipher decides, not the decrypted result: a Layer-2 text that cannot be read gives an
    // empty message rather than passing off the raw transcript as the input.
    QString base = entry_->stored().subprocessedTextCipher ? entry_->subprocessedText().value_or(QString())
                                                           : entry_->rawText();
    if (expectedFlatPrompt()) {
        // "hallo welt" becomes "Transkript: hallo welt", a line break and "Korrektur:".
        return QStringLiteral("Transkript: ") + base + QStringLiteral("\nKorrektur:");
    }
    return base;
}

bool PromptForensicsModel::expectedFlatPrompt() const {
    // An entry without a backend compares unequal and so counts as not flat; the match is exact,
    // including case.
    return entry_->stored().layer3Backend == foundationModelBackend();
}

std::optional<QString> PromptForensicsModel::systemPrompt() const {
    // Keeps two cases apart: no value means that no prompt was stored, an empty string that the
    // stored one could not be read.
    if (!entry_->stored().smoothingPromptCipher) {
        return std::nullopt;
    }
    return entry_->smoothingPrompt().value_or(QString());
}

} // namespace wf
