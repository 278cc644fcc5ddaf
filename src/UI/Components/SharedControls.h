#pragma once

#include "UI/Components/Palette.h"

#include <QString>
#include <optional>

namespace wf {

// Colours the small controls use besides the palette's own.
namespace ControlColors {
inline constexpr PaletteColor orange = PaletteColor::systemColor(PaletteColor::System::orange);
inline constexpr PaletteColor secondary = PaletteColor::systemColor(PaletteColor::System::secondaryLabel);
inline constexpr PaletteColor accent = PaletteColor::systemColor(PaletteColor::System::accent);
inline constexpr PaletteColor primary = PaletteColor::systemColor(PaletteColor::System::label);
inline constexpr PaletteColor clear = PaletteColor::rgb(0, 0, 0, 0);
} // namespace ControlColors

// The thumbs-down / thumbs-up rating of a dictation: -1, +1 or none. Pure.
namespace RatingThumbs {
// Clicking a thumb (`thumb` is -1 or +1): the active thumb clears the rating,
// the other one switches straight to its own value; any other stored number
// is replaced.
std::optional<int> toggle(const std::optional<int>& value, int thumb);
// Whether the thumb `thumb` is drawn filled.
bool isActive(const std::optional<int>& value, int thumb);
// What a screen reader says for the whole control.
QString accessibilityText(const std::optional<int>& value);
} // namespace RatingThumbs

} // namespace wf
