#pragma once

namespace wf {

// A colour as the views share it: either fixed sRGB components or one of the
// desktop's own colours (resolved by the widget layer from the style palette).
struct PaletteColor {
    enum class System {
        none,
        controlBackground,
        separator,
        red,
        yellow,
        orange,
        green,
        secondaryLabel,
        accent,
        label
    };

    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;
    System system = System::none;

    static constexpr PaletteColor rgb(double r, double g, double b, double a = 1) {
        return PaletteColor{r, g, b, a, System::none};
    }
    static constexpr PaletteColor systemColor(System which, double a = 1) {
        return PaletteColor{0, 0, 0, a, which};
    }
    constexpr PaletteColor withOpacity(double a) const {
        PaletteColor copy = *this;
        copy.opacity = a;
        return copy;
    }
    constexpr bool operator==(const PaletteColor&) const = default;
};

// The named colours every page shares.
namespace Palette {
inline constexpr PaletteColor green = PaletteColor::rgb(0.10, 0.55, 0.35);
inline constexpr PaletteColor greenSoft = green.withOpacity(0.12);
inline constexpr PaletteColor blue = PaletteColor::rgb(0.18, 0.45, 0.85);
inline constexpr PaletteColor blueSoft = blue.withOpacity(0.12);
inline constexpr PaletteColor controlBackground =
    PaletteColor::systemColor(PaletteColor::System::controlBackground);
inline constexpr PaletteColor separator = PaletteColor::systemColor(PaletteColor::System::separator);
inline constexpr PaletteColor red = PaletteColor::systemColor(PaletteColor::System::red);
inline constexpr PaletteColor yellow = PaletteColor::systemColor(PaletteColor::System::yellow);
} // namespace Palette

} // namespace wf
