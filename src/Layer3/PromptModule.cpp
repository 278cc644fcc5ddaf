/*
 * Turns the prompt-module enumerations into the strings that files carry and back again, and
 * reduces a smoothing backend to the key that modules know it by. A caller first maps its backend
 * with smoothingBackendKindKey; that key then selects a default in PromptModule::defaultEnabled,
 * or, as a raw value, the backend's overrides in the activation state. The functions keep no state
 * of their own.
 */
#include "Layer3/PromptModule.h"

#include "Storage/RawValueEnum.h"

namespace wf {

// With no default label, a compiler that warns about unhandled enumerators can point here when
// Case grows.
SmoothingBackendKindKey smoothingBackendKindKey(const SmoothingBackendKind& kind) {
    switch (kind.kindCase()) {
    case SmoothingBackendKind::Case::appleFM:
        return SmoothingBackendKindKey::appleFM;
    case SmoothingBackendKind::Case::llamaCppQwen34B:
        return SmoothingBackendKindKey::llamaCppQwen34B;
    case SmoothingBackendKind::Case::llamaCppGemma4_26B_A4B:
        return SmoothingBackendKindKey::llamaCppGemma4_26B_A4B;
    case SmoothingBackendKind::Case::remote:
        return SmoothingBackendKindKey::remote;
    }
    // Reached only by a Case value that no label matches; such a backend gets the defaults and
    // overrides of `remote`.
    return SmoothingBackendKindKey::remote;
}

QString rawValue(PromptModuleTheme value) {
    switch (value) {
    case PromptModuleTheme::core:
        return QStringLiteral("core");
    case PromptModuleTheme::style:
        return QStringLiteral("style");
    case PromptModuleTheme::lexicon:
        return QStringLiteral("lexicon");
    case PromptModuleTheme::safety:
        return QStringLiteral("safety");
    case PromptModuleTheme::output:
        return QStringLiteral("output");
    case PromptModuleTheme::userCustom:
        return QStringLiteral("userCustom");
    }
    // A null string stands for a value outside the enumeration; the other rawValue overloads do
    // the same.
    return {};
}

QString rawValue(PromptModuleDynamicKind value) {
    switch (value) {
    case PromptModuleDynamicKind::toneDirective:
        return QStringLiteral("toneDirective");
    case PromptModuleDynamicKind::emojiDirective:
        return QStringLiteral("emojiDirective");
    case PromptModuleDynamicKind::domainGlossary:
        return QStringLiteral("domainGlossary");
    case PromptModuleDynamicKind::lexiconTerms:
        return QStringLiteral("lexiconTerms");
    case PromptModuleDynamicKind::protectedTerms:
        return QStringLiteral("protectedTerms");
    case PromptModuleDynamicKind::pronunciations:
        return QStringLiteral("pronunciations");
    }
    return {};
}

QString rawValue(PromptModuleOrigin value) {
    switch (value) {
    case PromptModuleOrigin::builtIn:
        return QStringLiteral("builtIn");
    case PromptModuleOrigin::userDefined:
        return QStringLiteral("userDefined");
    }
    return {};
}

// These strings key the stored overrides: setActive writes under them and effectiveActivations
// looks them up again. Changing one leaves overrides already saved under the old string unfound,
// and that backend falls back to the module defaults.
QString rawValue(SmoothingBackendKindKey value) {
    switch (value) {
    case SmoothingBackendKindKey::appleFM:
        return QStringLiteral("appleFM");
    case SmoothingBackendKindKey::llamaCppQwen34B:
        return QStringLiteral("llamaCppQwen34B");
    case SmoothingBackendKindKey::llamaCppGemma4_26B_A4B:
        return QStringLiteral("llamaCppGemma4_26B_A4B");
    case SmoothingBackendKindKey::remote:
        return QStringLiteral("remote");
    }
    return {};
}

// The lookup gets just the list of values and the text, so a new enumerator must join
// kAllPromptModuleThemes as well as rawValue before it can be read back. The three parsers below
// depend on their lists likewise.
std::optional<PromptModuleTheme> promptModuleThemeFromRaw(const QString& raw) {
    return enumFromRaw(kAllPromptModuleThemes, raw);
}

std::optional<PromptModuleDynamicKind> promptModuleDynamicKindFromRaw(const QString& raw) {
    return enumFromRaw(kAllPromptModuleDynamicKinds, raw);
}

std::optional<PromptModuleOrigin> promptModuleOriginFromRaw(const QString& raw) {
    return enumFromRaw(kAllPromptModuleOrigins, raw);
}

std::optional<SmoothingBackendKindKey> smoothingBackendKindKeyFromRaw(const QString& raw) {
    return enumFromRaw(kAllSmoothingBackendKindKeys, raw);
}

bool PromptModule::defaultEnabled(SmoothingBackendKindKey backend) const {
    // Looks up with find because operator[] would insert a missing backend and cannot be called on
    // a const map.
    const auto it = defaultEnabledByBackend.find(backend);
    return it != defaultEnabledByBackend.end() && it->second;
}

} // namespace wf
