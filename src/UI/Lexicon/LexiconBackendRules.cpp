/*
 * Works out what the active smoothing backend does with the lexicon and turns it into tile values
 * and German notices. current gathers a LexiconBackendState from the health monitor, the
 * prompt-style settings and the lexicon; the other rule functions work on that snapshot or on
 * plain numbers, so they can be called in any order. LexiconBackendWatch keeps the three sources,
 * emits changed when one of them reports a change, and has current build a new snapshot on each
 * call of state(), so nothing is cached in between.
 */
#include "UI/Lexicon/LexiconBackendRules.h"

#include "Settings/Domains/Layer3Settings.h"
#include "Supervision/SmoothingHealthMonitor.h"
#include "UI/Components/GermanFormat.h"

#include <QStringList>
#include <algorithm>
#include <array>

namespace wf::LexiconBackendRules {

namespace {

// The capabilities libraryPageNotice looks at: a backend left with none of them gets one general
// text, a backend lacking some gets a list of those.
const SmoothingCapabilities lexiconCapabilities = SmoothingCapabilities::lexiconTerms |
                                                  SmoothingCapabilities::pronunciations |
                                                  SmoothingCapabilities::protectedTerms;

// Dereferences activeKind without a check, so callers must have found it set. The prompt style
// counts as well: a backend that can take lexicon terms may still come out without them.
SmoothingCapabilities effectiveCapabilities(const LexiconBackendState& state) {
    return state.activeKind->effectiveCapabilities(state.promptStyle);
}

QString notUsedText(const SmoothingBackendKind& kind) {
    return QStringLiteral("Aktives Backend (") + kind.displayName() +
           QStringLiteral(
               ") nutzt die Wörterbücher nicht im Glättungs-Prompt (Layer 3). Die feste Ersetzung "
               "„klingt wie → korrektes Wort“ (Layer 2) greift aber unabhängig vom Backend — deine "
               "Pflege wirkt weiter.");
}

} // namespace

// Without a monitor the kind stays empty and promptStyle keeps its initial value, which the rules
// below do not read without a kind. The term count is filled in either way.
LexiconBackendState current(const SmoothingHealthMonitor* health,
                            const std::optional<LexiconPromptStyleSettings>& styles,
                            const LexiconLibrariesPort& lexicon) {
    LexiconBackendState state;
    if (health != nullptr) {
        state.activeKind = health->activeKind();
    }
    if (state.activeKind) {
        state.promptStyle = styles ? styles->promptStyle(*state.activeKind)
                                   : Layer3Settings{}.effectivePromptStyle(*state.activeKind);
    }
    state.activeTermCount = lexicon.aggregateActiveTermCount();
    return state;
}

// Having no active backend does not count as ignoring the lexicon; capTile then goes on to show
// the plain count.
bool ignoresLexicon(const LexiconBackendState& state) {
    if (!state.activeKind) {
        return false;
    }
    return !effectiveCapabilities(state).contains(SmoothingCapabilities::lexiconTerms);
}

// Empty for two reasons that callers cannot tell apart: there is no active backend, or the active
// one sets no limit.
std::optional<int> cap(const LexiconBackendState& state) {
    if (!state.activeKind) {
        return std::nullopt;
    }
    return state.activeKind->smoothingCapabilityLimits().maxLexiconTerms;
}

// With a cap of 200, 150 terms give 0.75 and 250 are held at 1.0. A cap of zero or less counts as
// full, which also avoids dividing by zero. The cast comes before the division, since dividing two
// ints would turn 0.75 into 0.
double progressValue(int used, int cap) {
    return cap > 0 ? std::min(static_cast<double>(used) / cap, 1.0) : 1.0;
}

// With a cap of 200, 159 terms (0.795) stay in the accent colour, 160 (0.8) turn orange and 200
// turn red. Red thus starts at a full cap, while librariesBanner speaks up only above it, from
// 201.
CapTile::Tint progressTint(int used, int cap) {
    const double ratio = cap > 0 ? static_cast<double>(used) / cap : 1.0;
    if (ratio >= 1.0) {
        return CapTile::Tint::red;
    }
    return ratio >= 0.8 ? CapTile::Tint::orange : CapTile::Tint::accent;
}

// Asks first whether the lexicon is ignored, because a term limit means nothing when no terms
// reach the prompt.
CapTile capTile(const LexiconBackendState& state) {
    CapTile tile;
    if (ignoresLexicon(state)) {
        tile.value = QStringLiteral("—");
        tile.dimmed = true;
        // activeKind is certain to be set here, as ignoresLexicon returns true only with one.
        if (state.activeKind->kindCase() == SmoothingBackendKind::Case::appleFM) {
            tile.note = QStringLiteral(
                "Das On-Device-Systemmodell ohne Glättungs-Cap — die Layer-2-Ersetzung wirkt trotzdem.");
        } else {
            tile.note = state.activeKind->displayName() +
                        QStringLiteral(" mit minimalem Prompt-Stil — die Layer-2-Ersetzung wirkt trotzdem.");
        }
        return tile;
    }
    if (const auto limit = cap(state)) {
        tile.value =
            GermanFormat::count(state.activeTermCount) + QStringLiteral(" / ") + GermanFormat::count(*limit);
        tile.progress = progressValue(state.activeTermCount, *limit);
        tile.tint = progressTint(state.activeTermCount, *limit);
        return tile;
    }
    // Reached by a backend without a limit and also when no backend is active. progress stays
    // empty, so the tile has no bar.
    tile.value = GermanFormat::count(state.activeTermCount);
    tile.note = QStringLiteral("Backend ohne Cap");
    return tile;
}

std::optional<QString> librariesBanner(const LexiconBackendState& state) {
    if (state.activeKind && ignoresLexicon(state)) {
        return notUsedText(*state.activeKind);
    }
    if (const auto limit = cap(state); limit && state.activeTermCount > *limit) {
        const QString n = GermanFormat::count(*limit);
        return QStringLiteral("Aktive Wörterbücher überschreiten den Cap (") + n +
               QStringLiteral(") — die ersten ") + n +
               QStringLiteral(" Einträge werden im Prompt verwendet (ADR-0036).");
    }
    return std::nullopt;
}

// Returns at most one text, going from the widest restriction to the narrowest: nothing of the
// lexicon gets through, parts are missing, or only the cap is exceeded.
std::optional<QString> libraryPageNotice(const LexiconBackendState& state) {
    if (!state.activeKind) {
        return std::nullopt;
    }
    const SmoothingBackendKind& kind = *state.activeKind;
    const SmoothingCapabilities caps = effectiveCapabilities(state);
    if ((caps & lexiconCapabilities).isEmpty()) {
        // Separates two causes. Either the backend itself has none of the capabilities, or it has
        // some and loses them to its prompt style; only in the second case does the text suggest
        // changing the style.
        if ((kind.smoothingCapabilities() & lexiconCapabilities).isEmpty()) {
            return notUsedText(kind);
        }
        return kind.displayName() +
               QStringLiteral(
                   " läuft mit minimalem Prompt-Stil — die Wörterbücher fließen hier nicht in die "
                   "LLM-Glättung (Layer 3) ein. Die feste „klingt wie“-Ersetzung (Layer 2) wirkt "
                   "weiter; für Lexikon-Kontext im Prompt den Stil im Experten-Modus umstellen oder "
                   "ein anderes Backend wählen.");
    }
    struct Named {
        SmoothingCapabilities capability;
        const char* name;
    };
    const std::array named = {Named{SmoothingCapabilities::lexiconTerms, "Wörterbücher"},
                              Named{SmoothingCapabilities::pronunciations, "IPA-Aussprache"},
                              Named{SmoothingCapabilities::protectedTerms, "Geschützte Begriffe"}};
    // Follows the order of named, so a backend lacking the last two reads "IPA-Aussprache,
    // Geschützte Begriffe".
    QStringList missing;
    for (const Named& n : named) {
        if (!caps.contains(n.capability)) {
            missing << QString::fromUtf8(n.name);
        }
    }
    if (!missing.isEmpty()) {
        QString text = kind.displayName() +
                       QStringLiteral(" bezieht in die LLM-Glättung (Layer 3) nicht ein: ") +
                       missing.join(QStringLiteral(", ")) + QStringLiteral(".");
        if (!caps.contains(SmoothingCapabilities::lexiconTerms)) {
            text += QStringLiteral(" Die feste „klingt wie“-Ersetzung (Layer 2) wirkt unabhängig davon.");
        }
        return text;
    }
    // Only a backend with all three capabilities gets this far.
    if (const auto limit = kind.smoothingCapabilityLimits().maxLexiconTerms;
        limit && state.activeTermCount > *limit) {
        return kind.displayName() + QStringLiteral(" nutzt nur die ersten ") + GermanFormat::count(*limit) +
               QStringLiteral(" Einträge des Aggregats aller aktiven Wörterbücher (ADR-0036).");
    }
    return std::nullopt;
}

} // namespace wf::LexiconBackendRules

namespace wf {

// Reads the stored values on each call, so the answer follows the settings without any refresh.
SmoothingPromptStyle LexiconPromptStyleSettings::promptStyle(const SmoothingBackendKind& kind) const {
    // The rule of the Layer-3 group, over the four values it reads.
    Layer3Settings values;
    values.expertPromptStyleEnabled = expertMode.get();
    values.qwen3PromptStyleOverride = qwen3.get();
    values.gemma4PromptStyleOverride = gemma4.get();
    values.remotePromptStyleOverride = remote.get();
    return values.effectivePromptStyle(kind);
}

LexiconBackendWatch::LexiconBackendWatch(SmoothingHealthMonitor* health,
                                         std::optional<LexiconPromptStyleSettings> styles,
                                         LexiconLibrariesPort lexicon, QObject* parent)
    : QObject(parent)
    , health_(health)
    , styles_(styles)
    , lexicon_(std::move(lexicon)) {
    if (health != nullptr) {
        // The id is kept for the destructor: the channel belongs to the monitor and can outlive
        // this object, whose address the lambda holds.
        observer_ = health->channel().observe([this](const SmoothingHealth&) { Q_EMIT changed(); });
    }
    if (styles_) {
        stylesObserver_ = JointSettingObserver([this] { Q_EMIT changed(); });
        stylesObserver_.follow(styles_->expertMode)
            .follow(styles_->qwen3)
            .follow(styles_->gemma4)
            .follow(styles_->remote);
    }
    lexicon_.librariesChanged(this, [this] { Q_EMIT changed(); });
}

LexiconBackendWatch::~LexiconBackendWatch() {
    // The QPointer is null once the monitor has been destroyed; its channel went with it, and
    // there is nothing left to remove.
    if (health_) {
        health_->channel().removeObserver(observer_);
    }
}

LexiconBackendState LexiconBackendWatch::state() const {
    return LexiconBackendRules::current(health_.data(), styles_, lexicon_);
}

} // namespace wf
