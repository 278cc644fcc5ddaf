/*
 * Backs the quick settings with live reads: the menus combine the stored choice with the readiness
 * facts, and a selection is checked against those facts again before it is written through its
 * setting handle. Every source is wired to the single `changed` signal, on which views read
 * everything anew. The tone control depends on the Layer-3 health and the stored prompt styles,
 * and the quick add on the lexicon's user libraries. Availability and health are attached later
 * and may go away first, so each read copes with their absence.
 */
#include "UI/Menu/QuickSettingsModel.h"

#include "Settings/Domains/Layer3Settings.h"
#include "UI/Menu/QuickSettingsAvailability.h"

namespace wf {

QuickSettingsModel::QuickSettingsModel(Settings settings, LexiconLibrariesPort lexicon, QObject* parent)
    : QObject(parent)
    , settings_(settings)
    , lexicon_(std::move(lexicon)) {
    // Generic, because the observed settings have different value types and the value itself is
    // not needed.
    const auto notify = [this](const auto&) { Q_EMIT changed(); };
    observers_.emplace_back(settings_.sttBackend, notify);
    observers_.emplace_back(settings_.smoothingBackend, notify);
    observers_.emplace_back(settings_.hotkeyMode, notify);
    observers_.emplace_back(settings_.tone, notify);
    observers_.emplace_back(settings_.expertPromptStyle, notify);
    // The prompt styles are observed because `toneCapOn` depends on them. Pointers are used so
    // that the list does not copy the handles.
    for (const auto* style :
         {&settings_.qwen3PromptStyle, &settings_.gemma4PromptStyle, &settings_.remotePromptStyle}) {
        observers_.emplace_back(*style, notify);
    }
    lexicon_.librariesChanged(this, [this] { Q_EMIT changed(); });
}

QuickSettingsModel::~QuickSettingsModel() {
    // The channel may outlive this object, and its observer captures `this`.
    detachHealth();
}

void QuickSettingsModel::setAvailability(QuickSettingsAvailability* availability) {
    if (availability_ == availability) {
        return;
    }
    if (availability_) {
        // Drops both connections to the old object, so its later changes or its destruction no
        // longer reach this model.
        disconnect(availability_, nullptr, this, nullptr);
    }
    availability_ = availability;
    if (availability_) {
        connect(availability_, &QuickSettingsAvailability::changed, this, &QuickSettingsModel::changed);
        // QPointers are cleared before `destroyed` is emitted, so listeners that read during this
        // signal already find no facts.
        connect(availability_, &QObject::destroyed, this, &QuickSettingsModel::changed);
    }
    Q_EMIT changed();
}

// Swaps the observed channel: the old observer is removed before the new pointers are stored,
// because `detachHealth` works on the stored ones. Without an owner nothing resets the channel
// pointer, so such a channel must stay alive until it is replaced here or this model is gone.
void QuickSettingsModel::setSmoothingHealth(SmoothingHealthChannel* channel, QObject* healthOwner) {
    if (channel == healthChannel_ && healthOwner == healthOwner_) {
        return;
    }
    detachHealth();
    healthChannel_ = channel;
    healthOwner_ = healthOwner;
    if (healthChannel_ != nullptr) {
        healthObserver_ = healthChannel_->observe([this](const SmoothingHealth&) { Q_EMIT changed(); });
    }
    if (healthOwner_) {
        connect(healthOwner_, &QObject::destroyed, this, [this] {
            // The channel goes with its owner: nothing is left to detach.
            healthChannel_ = nullptr;
            Q_EMIT changed();
        });
    }
    Q_EMIT changed();
}

// Needs `healthChannel_` to be either null or still alive, as it calls into the channel.
// `healthObserver_` has a meaning only while the channel is set. Emits nothing, so callers
// announce the change themselves.
void QuickSettingsModel::detachHealth() {
    if (healthOwner_) {
        disconnect(healthOwner_, nullptr, this, nullptr);
    }
    if (healthChannel_ != nullptr) {
        healthChannel_->removeObserver(healthObserver_);
    }
    healthChannel_ = nullptr;
    healthOwner_ = nullptr;
}

// No channel gives `std::nullopt`, meaning "unknown". That differs from a health whose state is
// off: unknown leaves the tone usable, off does not.
std::optional<SmoothingHealth> QuickSettingsModel::health() const {
    if (healthChannel_ == nullptr) {
        return std::nullopt;
    }
    return healthChannel_->health();
}

// ---- engine menus ----------------------------------------------------------

std::vector<QuickSettingsModel::SttChoice> QuickSettingsModel::sttChoices() const {
    const QuickSettingsAvailability* facts = availability_.data();
    // Takes the fact as a member function pointer so that the null check stands in one place:
    // without facts, every engine asked through it is not ready.
    const auto ready = [facts](bool (QuickSettingsAvailability::*fact)() const) {
        return facts != nullptr && (facts->*fact)();
    };
    std::vector<SttChoice> choices{
        {SttTag::parakeet, QStringLiteral("Parakeet TDT v3"),
         ready(&QuickSettingsAvailability::parakeetReady)},
        {SttTag::whisper, QStringLiteral("Whisper Large v3"),
         ready(&QuickSettingsAvailability::whisperReady)},
    };
    // A speech analyser this system does not have is no choice at all, and
    // without the facts nothing says that it has one.
    if (facts != nullptr && facts->appleSpeechExists()) {
        choices.push_back({SttTag::apple, QStringLiteral("System-Spracherkennung"),
                           ready(&QuickSettingsAvailability::appleSpeechReady)});
    }
    choices.push_back({SttTag::remote, QStringLiteral("Externe API"),
                       ready(&QuickSettingsAvailability::sttRemoteConfigured)});
    return choices;
}

std::vector<QuickSettingsModel::LlmChoice> QuickSettingsModel::llmChoices() const {
    const QuickSettingsAvailability* facts = availability_.data();
    const auto ready = [facts](bool (QuickSettingsAvailability::*fact)() const) {
        return facts != nullptr && (facts->*fact)();
    };
    // No on-device system model exists here: Auto means the Qwen model, under
    // the one name the choice has everywhere, ready once the model is there.
    return {
        {LlmTag::automatic, displayName(SmoothingBackendChoice::automatic),
         ready(&QuickSettingsAvailability::qwenReady)},
        {LlmTag::llamaCppDefault, QStringLiteral("Qwen3-4B"), ready(&QuickSettingsAvailability::qwenReady)},
        {LlmTag::llamaCppHighQuality, QStringLiteral("Gemma 4 26B-A4B"),
         ready(&QuickSettingsAvailability::gemma4Ready)},
        {LlmTag::remote, QStringLiteral("Externe API"),
         ready(&QuickSettingsAvailability::llmRemoteConfigured)},
        {LlmTag::off, QStringLiteral("Aus"), true},
    };
}

QuickSettingsModel::SttTag QuickSettingsModel::currentSttTag() const {
    const STTBackendConfig backend = settings_.sttBackend.get();
    switch (backend.mode) {
    case STTEngineMode::remote:
        return SttTag::remote;
    case STTEngineMode::appleSpeech:
        return SttTag::apple;
    case STTEngineMode::local:
        break;
    }
    // The local engine counts only in local mode; under remote or Apple speech it is merely
    // remembered. Whatever is not Parakeet shows as Whisper.
    return backend.localEngine == LocalSTTEngine::parakeetTdtV3 ? SttTag::parakeet : SttTag::whisper;
}

QuickSettingsModel::LlmTag QuickSettingsModel::currentLlmTag() const {
    switch (settings_.smoothingBackend.get()) {
    case SmoothingBackendChoice::llamaCppDefault:
        return LlmTag::llamaCppDefault;
    case SmoothingBackendChoice::llamaCppHighQuality:
        return LlmTag::llamaCppHighQuality;
    case SmoothingBackendChoice::remote:
        return LlmTag::remote;
    case SmoothingBackendChoice::off:
        return LlmTag::off;
    case SmoothingBackendChoice::automatic:
    // A stored `appleFM` has no menu entry of its own and shows as automatic. The setting keeps
    // its value until the user picks something.
    case SmoothingBackendChoice::appleFM:
        break;
    }
    return LlmTag::automatic;
}

// Reverses `currentLlmTag` for all five tags. The `appleFM` value is never produced, so it cannot
// be chosen from here.
SmoothingBackendChoice QuickSettingsModel::smoothingChoice(LlmTag tag) {
    switch (tag) {
    case LlmTag::automatic:
        return SmoothingBackendChoice::automatic;
    case LlmTag::llamaCppDefault:
        return SmoothingBackendChoice::llamaCppDefault;
    case LlmTag::llamaCppHighQuality:
        return SmoothingBackendChoice::llamaCppHighQuality;
    case LlmTag::remote:
        return SmoothingBackendChoice::remote;
    case LlmTag::off:
        break;
    }
    return SmoothingBackendChoice::off;
}

// For example, "Externe API" becomes "Externe API — nicht geladen" when it is not ready.
QString QuickSettingsModel::choiceMenuLabel(const QString& label, bool isReady) {
    return isReady ? label : label + QString::fromUtf8(" — nicht geladen");
}

namespace {
template <typename Choice, typename Tag> bool isReady(const std::vector<Choice>& choices, Tag tag) {
    for (const Choice& choice : choices) {
        if (choice.tag == tag) {
            return choice.isReady;
        }
    }
    // A tag missing from the list counts as not ready, which also refuses the Apple choice on a
    // system where it is not offered.
    return false;
}
} // namespace

void QuickSettingsModel::selectStt(SttTag tag) {
    // Asked again at the moment of selection, since readiness may have changed after the menu was
    // drawn.
    if (!isReady(sttChoices(), tag)) {
        return;
    }
    const Setting<STTBackendConfig>& backend = settings_.sttBackend;
    // The whole configuration is read and written back with one field changed, so the remote
    // endpoint, its model and the remembered local engine survive a switch of mode.
    STTBackendConfig config = backend.get();
    switch (tag) {
    case SttTag::apple:
        config.mode = STTEngineMode::appleSpeech;
        backend.set(config);
        return;
    case SttTag::remote:
        config.mode = STTEngineMode::remote;
        backend.set(config);
        return;
    case SttTag::parakeet:
    case SttTag::whisper:
        break;
    }
    // Two complete changes, each with its own change handling: the mode
    // first, then the engine.
    config.mode = STTEngineMode::local;
    backend.set(config);
    // Read again because handlers of the first write may have stored something, which the older
    // copy would overwrite. Going from remote with Parakeet remembered to Whisper writes local
    // with Parakeet first, then local with Whisper, so observers can see the step in between.
    config = backend.get();
    config.localEngine =
        tag == SttTag::parakeet ? LocalSTTEngine::parakeetTdtV3 : LocalSTTEngine::whisperLargeV3;
    backend.set(config);
}

void QuickSettingsModel::selectLlm(LlmTag tag) {
    // "Aus" is listed as ready without asking any fact, so smoothing can be switched off even when
    // no backend is available.
    if (!isReady(llmChoices(), tag)) {
        return;
    }
    settings_.smoothingBackend.set(smoothingChoice(tag));
}

// ---- hotkey mode and tone --------------------------------------------------

HotkeyMode QuickSettingsModel::hotkeyMode() const {
    return settings_.hotkeyMode.get();
}

void QuickSettingsModel::setHotkeyMode(HotkeyMode mode) {
    settings_.hotkeyMode.set(mode);
}

ToneStyle QuickSettingsModel::toneStyle() const {
    return settings_.tone.get();
}

void QuickSettingsModel::setToneStyle(ToneStyle tone) {
    settings_.tone.set(tone);
}

namespace {
// A backend is reported only for the ready and degraded states. In any other state callers get no
// kind and treat the backend as unknown.
std::optional<SmoothingBackendKind> activeKind(const SmoothingHealth& health) {
    if (health.state == SmoothingHealth::Case::ready || health.state == SmoothingHealth::Case::degraded) {
        return health.actual;
    }
    return std::nullopt;
}
} // namespace

// Answers no in just two cases: smoothing is off, or the serving backend lacks the tone directive
// under its current prompt style. While the health is missing or names no backend the answer is
// yes, so the control is not locked on a guess.
bool QuickSettingsModel::toneCapOn() const {
    const std::optional<SmoothingHealth> health = this->health();
    if (!health) {
        return true;
    }
    if (health->state == SmoothingHealth::Case::off) {
        return false;
    }
    const std::optional<SmoothingBackendKind> kind = activeKind(*health);
    if (!kind) {
        return true;
    }
    // The prompt style as the Layer-3 settings resolve it for this backend.
    Layer3Settings styles;
    // Only the four fields that concern the prompt style are filled in; the rest of this temporary
    // object keeps its defaults.
    styles.expertPromptStyleEnabled = settings_.expertPromptStyle.get();
    styles.qwen3PromptStyleOverride = settings_.qwen3PromptStyle.get();
    styles.gemma4PromptStyleOverride = settings_.gemma4PromptStyle.get();
    styles.remotePromptStyleOverride = settings_.remotePromptStyle.get();
    const SmoothingPromptStyle style = styles.effectivePromptStyle(*kind);
    return kind->effectiveCapabilities(style).contains(SmoothingCapabilities::toneDirective);
}

// Does not look at the backend's capabilities: with a ready or degraded backend it returns a text
// even where the tone works. It therefore fits only when `toneCapOn` is false.
std::optional<QString> QuickSettingsModel::toneLockReason(const std::optional<SmoothingHealth>& health) {
    if (!health) {
        return std::nullopt;
    }
    if (health->state == SmoothingHealth::Case::off) {
        return QString::fromUtf8("Glättung ist aus — Tonalität wirkungslos.");
    }
    const std::optional<SmoothingBackendKind> kind = activeKind(*health);
    if (!kind) {
        return std::nullopt;
    }
    return kind->displayName() + QString::fromUtf8(" ignoriert die Tonalität.");
}

std::optional<QString> QuickSettingsModel::toneLockReason() const {
    return toneLockReason(health());
}

// ---- quick add -------------------------------------------------------------

std::vector<QuickSettingsModel::Library> QuickSettingsModel::userLibraries() const {
    std::vector<Library> out;
    // Keeps the order of the lexicon, on which `targetLibrary` relies when it falls back to the
    // first entry.
    for (const LexiconLibrary& library : lexicon_.libraries()) {
        if (library.kind.isUser()) {
            out.push_back({library.id, library.name});
        }
    }
    return out;
}

std::optional<QuickSettingsModel::Library> QuickSettingsModel::targetLibrary() const {
    const std::vector<Library> libraries = userLibraries();
    if (libraries.empty()) {
        return std::nullopt;
    }
    // A picked library that no longer exists is passed over without forgetting the pick. With A
    // and B and B picked the target is B; once B is deleted it is A, and B again should the same
    // id return.
    if (selectedLibraryID_) {
        for (const Library& library : libraries) {
            if (library.id == *selectedLibraryID_) {
                return library;
            }
        }
    }
    return libraries.front();
}

void QuickSettingsModel::setSelectedLibraryID(const QUuid& id) {
    if (selectedLibraryID_ == id) {
        return;
    }
    selectedLibraryID_ = id;
    Q_EMIT changed();
}

QString QuickSettingsModel::targetText() const {
    const std::optional<Library> target = targetLibrary();
    return QString::fromUtf8("→ ") + (target ? target->name : QString::fromUtf8("Mein Wörterbuch"));
}

void QuickSettingsModel::setNewTerm(const QString& text) {
    // An unchanged text emits nothing, so a view that writes its field back on `changed` does not
    // loop.
    if (newTerm_ == text) {
        return;
    }
    newTerm_ = text;
    Q_EMIT changed();
}

bool QuickSettingsModel::canAdd() const {
    // The term is stored as typed and trimmed only for this test and on adding, so spaces are not
    // taken away while the user is still typing.
    return !newTerm_.trimmed().isEmpty();
}

void QuickSettingsModel::addTerm() {
    const QString term = newTerm_.trimmed();
    if (term.isEmpty()) {
        return;
    }
    const std::optional<Library> target = targetLibrary();
    // Without a user library no id is passed, and the choice of library is left to the lexicon.
    lexicon_.add(target ? std::optional(target->id) : std::nullopt, term, std::nullopt, std::nullopt, false);
    // Cleared through the setter so that `changed` fires and the input field empties.
    setNewTerm(QString());
}

} // namespace wf
