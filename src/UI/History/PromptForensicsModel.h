#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace wf {

class HistoryEntry;

// The notice the prompt forensics show when smoothing was skipped.
struct PromptSkipNotice {
    QString title;
    QString message;
    QString symbol;
    bool operator==(const PromptSkipNotice&) const = default;
};

// What the prompt forensics sheet shows of one stored dictation: backend,
// run time, prompt hash, why smoothing was skipped, the style in force, the
// user message and the system prompt. Reads the entry afresh on every call
// and never writes it. Texts that cannot be decrypted read as empty. GUI
// thread.
class PromptForensicsModel {
public:
    // The deadline the timeout notice names.
    static constexpr std::chrono::seconds timeoutWindow{8};
    // The backend whose prompts have their own format and whose user
    // message is wrapped.
    static QString foundationModelBackend() { return QStringLiteral("Apple Intelligence"); }

    explicit PromptForensicsModel(std::shared_ptr<const HistoryEntry> entry);

    std::optional<QString> backendLabel() const;
    // "412 ms".
    std::optional<QString> latencyText() const;
    // How the model made the answer, where the entry tells: "Prompt: 1180 von
    // 1240 Token wiederverwendet · Entwurf: 42 Token, 37 übernommen · 23
    // Decodes · 1234 ms Generierung". Absent for entries without the figures
    // (other backends, entries stored before they were kept).
    std::optional<QString> generationText() const;
    // The hash's first 12 characters and "…" (also after a shorter hash).
    std::optional<QString> hashText() const;
    // "Prompt-Hash: " and the whole hash.
    std::optional<QString> hashTooltip() const;
    std::optional<PromptSkipNotice> skipNotice() const { return skipNotice(storedFallbackReason()); }
    // None for no reason, an empty one, "ok" and "disabled"; judged by the
    // last ";"-part without "layer3-"; others show the reason as stored.
    static std::optional<PromptSkipNotice> skipNotice(const std::optional<QString>& reason);
    // "Tone: …", "Domain: …", "Emoji: …", "Wörterbuch: <8 characters>",
    // "Layer-2: <steps>", each when the entry has it.
    QStringList snapshotTags() const;
    // The Layer-2 text (else the raw transcript); wrapped as that backend
    // receives it for the foundation model.
    QString userMessageText() const;
    bool expectedFlatPrompt() const;
    // Absent when no prompt was stored.
    std::optional<QString> systemPrompt() const;

    static QString title() { return QStringLiteral("Layer-3 Prompt-Forensik"); }
    static QString privacyNote() {
        return QStringLiteral("Bleibt verschlüsselt auf diesem Gerät — wird nicht hochgeladen.");
    }

private:
    std::optional<QString> storedFallbackReason() const;

    std::shared_ptr<const HistoryEntry> entry_;
};

} // namespace wf
