#pragma once

#include "PostProcessing/Smoothing/SmoothingBackendKind.h"
#include "PostProcessing/Smoothing/SmoothingCapabilities.h"

#include <QString>
#include <array>
#include <map>
#include <optional>
#include <variant>

// The vocabulary of prompt modules: the short German instructions a Layer-3
// system prompt is composed of. Immutable values; any thread.
namespace wf {

enum class PromptModuleTheme { core, style, lexicon, safety, output, userCustom };
inline constexpr std::array<PromptModuleTheme, 6> kAllPromptModuleThemes{
    PromptModuleTheme::core,   PromptModuleTheme::style,  PromptModuleTheme::lexicon,
    PromptModuleTheme::safety, PromptModuleTheme::output, PromptModuleTheme::userCustom};

// What a dynamic module renders from the current styles and lexicon material.
enum class PromptModuleDynamicKind {
    toneDirective,
    emojiDirective,
    domainGlossary,
    lexiconTerms,
    protectedTerms,
    pronunciations
};
inline constexpr std::array<PromptModuleDynamicKind, 6> kAllPromptModuleDynamicKinds{
    PromptModuleDynamicKind::toneDirective,  PromptModuleDynamicKind::emojiDirective,
    PromptModuleDynamicKind::domainGlossary, PromptModuleDynamicKind::lexiconTerms,
    PromptModuleDynamicKind::protectedTerms, PromptModuleDynamicKind::pronunciations};

enum class PromptModuleOrigin { builtIn, userDefined };
inline constexpr std::array<PromptModuleOrigin, 2> kAllPromptModuleOrigins{PromptModuleOrigin::builtIn,
                                                                           PromptModuleOrigin::userDefined};

// A backend as prompt modules see it; the raw values are the backend keys of
// the activation file. Every remote kind, whatever its model, is `remote`.
enum class SmoothingBackendKindKey { appleFM, llamaCppQwen34B, llamaCppGemma4_26B_A4B, remote };
inline constexpr std::array<SmoothingBackendKindKey, 4> kAllSmoothingBackendKindKeys{
    SmoothingBackendKindKey::appleFM, SmoothingBackendKindKey::llamaCppQwen34B,
    SmoothingBackendKindKey::llamaCppGemma4_26B_A4B, SmoothingBackendKindKey::remote};

SmoothingBackendKindKey smoothingBackendKindKey(const SmoothingBackendKind& kind);

// Raw values are the case names; parsing is exact (case-sensitive).
QString rawValue(PromptModuleTheme value);
QString rawValue(PromptModuleDynamicKind value);
QString rawValue(PromptModuleOrigin value);
QString rawValue(SmoothingBackendKindKey value);
std::optional<PromptModuleTheme> promptModuleThemeFromRaw(const QString& raw);
std::optional<PromptModuleDynamicKind> promptModuleDynamicKindFromRaw(const QString& raw);
std::optional<PromptModuleOrigin> promptModuleOriginFromRaw(const QString& raw);
std::optional<SmoothingBackendKindKey> smoothingBackendKindKeyFromRaw(const QString& raw);

// A module's text: fixed, or generated at render time.
using PromptModuleBody = std::variant<QString, PromptModuleDynamicKind>;

struct PromptModule {
    // Theme word, a dot, a lower-camel-case name ("core.basis"); the key of the
    // module in activation and user-extension maps.
    QString id{};
    PromptModuleTheme theme = PromptModuleTheme::core;
    QString displayName{};
    QString description{};
    PromptModuleBody body{};
    // What the backend must honour for the module to be rendered; empty = nothing.
    SmoothingCapabilities requiredCapabilities{};
    // On or off for a backend nobody has overridden; a missing backend is off.
    std::map<SmoothingBackendKindKey, bool> defaultEnabledByBackend{};
    PromptModuleOrigin origin = PromptModuleOrigin::builtIn;
    bool customizable = false;
    // Position in the composed prompt; lower comes first.
    int order = 0;
    // Revision of the module's text.
    int version = 1;

    bool defaultEnabled(SmoothingBackendKindKey backend) const;

    bool operator==(const PromptModule&) const = default;
};

// Module id -> on/off, as the renderer takes it.
using PromptModuleActivations = std::map<QString, bool>;
// Module id -> text appended to the module's text.
using PromptModuleUserExtensions = std::map<QString, QString>;

} // namespace wf
