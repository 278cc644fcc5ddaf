#pragma once

#include "Hotkey/HotkeyConfig.h"
#include "Layer3/SmoothingHealth.h"
#include "Lexicon/LexiconLibrariesPort.h"
#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"
#include "PostProcessing/Smoothing/SmoothingPromptStyle.h"
#include "PostProcessing/Smoothing/ToneStyle.h"
#include "Settings/Setting.h"
#include "Transcription/STTBackendConfig.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace wf {

class QuickSettingsAvailability;

// The quick settings of the tray panel: speech engine and Layer-3 backend
// menus, hotkey mode, tone and a quick add to the lexicon. Keeps only the
// typed term and the picked library; everything else is read afresh from
// its setting handles, the lexicon, the readiness facts and the Layer-3
// health on every call, and every choice is written at once through its
// handle. `changed` fires whenever any of those sources changed. GUI thread.
class QuickSettingsModel final : public QObject {
    Q_OBJECT

public:
    enum class SttTag { parakeet, whisper, apple, remote };
    enum class LlmTag { automatic, llamaCppDefault, llamaCppHighQuality, remote, off };

    template <typename Tag> struct Choice {
        Tag tag;
        QString label;
        bool isReady = false;
        bool operator==(const Choice&) const = default;
    };
    using SttChoice = Choice<SttTag>;
    using LlmChoice = Choice<LlmTag>;

    // A user library as the quick add offers it.
    struct Library {
        QUuid id;
        QString name;
        bool operator==(const Library&) const = default;
    };

    // The settings the panel reads and writes.
    struct Settings {
        Setting<STTBackendConfig> sttBackend;
        Setting<SmoothingBackendChoice> smoothingBackend;
        Setting<HotkeyMode> hotkeyMode;
        Setting<ToneStyle> tone;
        // What decides the prompt style of the backend that serves Layer 3.
        Setting<bool> expertPromptStyle;
        Setting<SmoothingPromptStyle> qwen3PromptStyle;
        Setting<SmoothingPromptStyle> gemma4PromptStyle;
        Setting<SmoothingPromptStyle> remotePromptStyle;
    };

    QuickSettingsModel(Settings settings, LexiconLibrariesPort lexicon, QObject* parent = nullptr);
    ~QuickSettingsModel() override;

    // The readiness facts and the Layer-3 health; either may be absent (no
    // facts: nothing but "Aus" is ready; no health: the tone always counts).
    // `healthOwner` guards the channel's lifetime.
    void setAvailability(QuickSettingsAvailability* availability);
    void setSmoothingHealth(SmoothingHealthChannel* channel, QObject* healthOwner);

    // ---- engine menus ----
    std::vector<SttChoice> sttChoices() const;
    std::vector<LlmChoice> llmChoices() const;
    SttTag currentSttTag() const;
    LlmTag currentLlmTag() const;
    static SmoothingBackendChoice smoothingChoice(LlmTag tag);

    // The menu button's text: the current choice's label (ready or not), else
    // "(unbekannt)".
    template <typename Tag>
    static QString menuButtonLabel(const std::vector<Choice<Tag>>& choices, Tag current) {
        for (const auto& choice : choices) {
            if (choice.tag == current) {
                return choice.label;
            }
        }
        return QStringLiteral("(unbekannt)");
    }
    // An item's text: the label, followed by " — nicht geladen" when not ready.
    static QString choiceMenuLabel(const QString& label, bool isReady);
    // Only a ready current choice carries the checkmark.
    static bool showsCheckmark(bool isReady, bool isCurrent) { return isReady && isCurrent; }

    // Each re-checks readiness and does nothing for a choice that is not ready.
    void selectStt(SttTag tag);
    void selectLlm(LlmTag tag);

    // ---- hotkey mode and tone ----
    HotkeyMode hotkeyMode() const;
    void setHotkeyMode(HotkeyMode mode);
    ToneStyle toneStyle() const;
    void setToneStyle(ToneStyle tone);
    // Whether the tone has any effect with the backend that serves Layer 3.
    bool toneCapOn() const;
    // The text under a disabled tone control, if any.
    std::optional<QString> toneLockReason() const;
    // The lock reason on a plain value (no health: `std::nullopt`).
    static std::optional<QString> toneLockReason(const std::optional<SmoothingHealth>& health);

    // ---- quick add ----
    // The user libraries in store order, switched on or not.
    std::vector<Library> userLibraries() const;
    // The picked library, else the first user library; none without one.
    std::optional<Library> targetLibrary() const;
    std::optional<QUuid> selectedLibraryID() const { return selectedLibraryID_; }
    void setSelectedLibraryID(const QUuid& id);
    // Two or more user libraries: a picker; else the target as text.
    bool showsLibraryPicker() const { return userLibraries().size() >= 2; }
    // "→ " and the target's name, or "Mein Wörterbuch" when there is none.
    QString targetText() const;

    const QString& newTerm() const { return newTerm_; }
    void setNewTerm(const QString& text);
    bool canAdd() const;
    // Adds the trimmed term to the target (or the primary user library,
    // created when missing) and clears the term. A blank term changes nothing.
    void addTerm();

Q_SIGNALS:
    void changed();

private:
    std::optional<SmoothingHealth> health() const;
    void detachHealth();

    Settings settings_;
    std::vector<SettingObserver> observers_;
    LexiconLibrariesPort lexicon_;
    QPointer<QuickSettingsAvailability> availability_;
    SmoothingHealthChannel* healthChannel_ = nullptr;
    QPointer<QObject> healthOwner_;
    int healthObserver_ = 0;
    QString newTerm_;
    std::optional<QUuid> selectedLibraryID_;
};

} // namespace wf
