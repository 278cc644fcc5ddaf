/*
 * Resolves the shared colours against one palette and, where text needs it, raises their contrast.
 * toQColor is the base step: badgeColors and textColor both call it first, then pass the outcome
 * to readableOn together with the opaque background the text will stand on.
 */
#include "UI/Components/PaletteColors.h"

namespace wf {

QColor toQColor(const PaletteColor& color, const QPalette& palette) {
    QColor result;
    switch (color.system) {
    case PaletteColor::System::none:
        result = QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                                  static_cast<float>(color.blue));
        break;
    case PaletteColor::System::controlBackground:
        result = palette.color(QPalette::Base);
        break;
    case PaletteColor::System::separator:
        result = palette.color(QPalette::Mid);
        break;
    case PaletteColor::System::secondaryLabel:
        result = palette.color(QPalette::PlaceholderText);
        break;
    case PaletteColor::System::accent:
        result = palette.color(QPalette::Highlight);
        break;
    case PaletteColor::System::label:
        result = palette.color(QPalette::WindowText);
        break;
    case PaletteColor::System::red:
        result = QColor(0xff, 0x3b, 0x30);
        break;
    case PaletteColor::System::yellow:
        result = QColor(0xff, 0xcc, 0x00);
        break;
    case PaletteColor::System::orange:
        result = QColor(0xff, 0x95, 0x00);
        break;
    case PaletteColor::System::green:
        result = QColor(0x34, 0xc7, 0x59);
        break;
    }
    // Multiplied, not replaced, so a palette colour that is itself translucent stays so: a role at
    // alpha 0.5 with opacity 0.18 ends at 0.09.
    result.setAlphaF(result.alphaF() * static_cast<float>(color.opacity));
    return result;
}

BadgeColors badgeColors(const PaletteColor& tint, const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    const QColor fill = toQColor(tint.withOpacity(0.18), palette);
    // The fill is translucent, so the contrast is measured against the fill laid over the window
    // colour.
    return {fill, readableOn(toQColor(tint, palette), over(fill, window))};
}

QColor textColor(const PaletteColor& color, const QPalette& palette) {
    const QColor drawn = toQColor(color, palette);
    if (color.system != PaletteColor::System::label && color.system != PaletteColor::System::secondaryLabel) {
        return drawn;
    }
    const QColor window = palette.color(QPalette::Window);
    // Flattened over the window first, since contrast needs an opaque colour; the result for the
    // window is then adjusted once more for the base colour.
    return readableOn(readableOn(over(drawn, window), window), palette.color(QPalette::Base));
}

} // namespace wf
