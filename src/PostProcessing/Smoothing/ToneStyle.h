#pragma once

#include <QString>
#include <array>
#include <optional>

namespace wf {

// Tone of address the Layer-3 prompt asks for; `original` adds no directive
// (tone off). Raw value = case name.
enum class ToneStyle { formal, original, casual };

inline constexpr std::array<ToneStyle, 3> kAllToneStyles{ToneStyle::formal, ToneStyle::original,
                                                         ToneStyle::casual};

// The choices the settings offer; the off case is a switch of its own.
inline constexpr std::array<ToneStyle, 2> kToneStylePickerCases{ToneStyle::formal, ToneStyle::casual};

QString rawValue(ToneStyle value);
std::optional<ToneStyle> toneStyleFromRaw(const QString& raw);

// German label for the settings.
QString displayName(ToneStyle value);
// The sentence the prompt gets; empty for `original`.
QString promptDirective(ToneStyle value);

} // namespace wf
