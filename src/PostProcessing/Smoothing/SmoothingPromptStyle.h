/*
 * Names the prompt styles and converts them to and from text. The way back has no table of its
 * own: smoothingPromptStyleFromRaw runs rawValue over allSmoothingPromptStyles, so a new style
 * must be added to both before its text can be read.
 */
#pragma once

#include <QString>
#include <array>
#include <optional>

namespace wf {

// How rich a Layer-3 system prompt is. Raw value = case name.
enum class SmoothingPromptStyle { minimal, structured, minimalWithLexicon };

inline constexpr std::array<SmoothingPromptStyle, 3> allSmoothingPromptStyles{
    SmoothingPromptStyle::minimal, SmoothingPromptStyle::structured,
    SmoothingPromptStyle::minimalWithLexicon};

inline QString rawValue(SmoothingPromptStyle style) {
    switch (style) {
    case SmoothingPromptStyle::minimal:
        return QStringLiteral("minimal");
    case SmoothingPromptStyle::structured:
        return QStringLiteral("structured");
    case SmoothingPromptStyle::minimalWithLexicon:
        return QStringLiteral("minimalWithLexicon");
    }
    return {};
}

inline std::optional<SmoothingPromptStyle> smoothingPromptStyleFromRaw(const QString& raw) {
    for (SmoothingPromptStyle style : allSmoothingPromptStyles) {
        // The comparison is exact and case-sensitive: "Minimal" matches no style.
        if (rawValue(style) == raw) {
            return style;
        }
    }
    return std::nullopt;
}

} // namespace wf
